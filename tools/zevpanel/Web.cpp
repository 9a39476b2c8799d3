#include "zevpanel/Web.h"

#include <httplib.h>

#include "zevpanel/WebGuard.h"

namespace zevpanel {

namespace {

// Long enough for every page's event stream and a few requests besides.
constexpr std::size_t kWorkerThreads = 48;

constexpr const char* kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
    "connect-src 'self'; object-src 'none'; base-uri 'none'; form-action 'self'; "
    "frame-ancestors 'none'";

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
    if (!server.bind_to_port(m_context.config.listenHost.c_str(), m_context.config.listenPort)) {
        *error = "cannot listen on " + m_context.config.listenHost + ":" +
                 std::to_string(m_context.config.listenPort);
        return false;
    }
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
