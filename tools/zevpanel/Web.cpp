#include "zevpanel/Web.h"

#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "zevpanel/WebGuard.h"

namespace zevpanel {

namespace {

// Long enough for every page's event stream and a few requests besides.
constexpr std::size_t kWorkerThreads = 48;

constexpr const char* kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
    "connect-src 'self'; object-src 'none'; base-uri 'none'; form-action 'self'; "
    "frame-ancestors 'none'";

// The HTTP library listens with a backlog of 5, which a page's burst of requests from a few
// browsers overflows (connections then stall or break). The listening socket is found among
// this process's descriptors by its port and given the system's backlog instead.
void widenBacklog(int port) {
    for (int fd = 0; fd < 1024; ++fd) {
        int listening = 0;
        socklen_t size = sizeof listening;
        if (getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) != 0 || !listening) {
            continue;
        }
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) continue;
        int bound = 0;
        if (address.ss_family == AF_INET) {
            bound = ntohs(reinterpret_cast<const sockaddr_in*>(&address)->sin_port);
        } else if (address.ss_family == AF_INET6) {
            bound = ntohs(reinterpret_cast<const sockaddr_in6*>(&address)->sin6_port);
        }
        if (bound == port) listen(fd, SOMAXCONN);
    }
}

}  // namespace

Web::Web(const WebContext& context) : m_context(context) {}

Web::~Web() { stop(); }

bool Web::start(std::string* error) {
    if (m_context.tls) {
        m_server = std::make_unique<httplib::SSLServer>(m_context.config.tlsCertificate.c_str(),
                                                        m_context.config.tlsKey.c_str());
    } else {
        m_server = std::make_unique<httplib::Server>();
    }
    if (!m_server->is_valid()) {
        *error = "cannot load the TLS certificate or key";
        return false;
    }
    httplib::Server& server = *m_server;
    server.new_task_queue = [] { return new httplib::ThreadPool(kWorkerThreads); };
    server.set_payload_max_length(kMaxBody);
    server.set_read_timeout(10, 0);
    server.set_keep_alive_max_count(100);
    // Headers and body go out in two writes; without this the body of every later answer on a
    // kept-alive connection waits for the browser's delayed acknowledgement (some 40 ms).
    server.set_tcp_nodelay(true);
    const bool tls = m_context.tls;
    server.set_post_routing_handler([tls](const httplib::Request&, httplib::Response& response) {
        response.set_header("Content-Security-Policy", kContentSecurityPolicy);
        response.set_header("X-Content-Type-Options", "nosniff");
        response.set_header("Referrer-Policy", "no-referrer");
        response.set_header("X-Frame-Options", "DENY");
        if (tls) response.set_header("Strict-Transport-Security", "max-age=31536000");
    });
    server.set_error_handler([](const httplib::Request& request, httplib::Response& response) {
        if (!response.body.empty()) return;
        const bool api = request.path.compare(0, 5, "/api/") == 0;
        const std::string message = response.status == 413   ? "the request is too large"
                                    : response.status == 404 ? "no such page"
                                    : response.status == 400 ? "the request is malformed"
                                                             : "the request failed";
        if (api) {
            sendError(response, response.status, message);
        } else {
            response.set_content(message + "\n", "text/plain");
        }
    });
    server.set_exception_handler(
        [](const httplib::Request&, httplib::Response& response, std::exception_ptr) {
            sendError(response, 500, "the panel failed on this request");
        });
    addPageRoutes(server, m_context);
    addAccountRoutes(server, m_context);
    addServerRoutes(server, m_context);
    addBanRoutes(server, m_context);
    addEventRoutes(server, m_context);
    addPlayerRoutes(server, m_context);
    if (!server.bind_to_port(m_context.config.listenHost.c_str(), m_context.config.listenPort)) {
        *error = "cannot listen on " + m_context.config.listenHost + ":" +
                 std::to_string(m_context.config.listenPort);
        return false;
    }
    widenBacklog(m_context.config.listenPort);
    m_thread = std::thread([&server] { server.listen_after_bind(); });
    return true;
}

void Web::stop() {
    if (!m_server) return;
    m_server->stop();
    if (m_thread.joinable()) m_thread.join();
    m_server.reset();
}

}  // namespace zevpanel
