/*
 * Runs the zevpanel binary as a child process and talks to it over HTTP for black-box tests.
 * PanelProcess picks a free TCP port when it is built and writes the configuration into its
 * TempDir. It runs one-shot commands through popen, and start forks the long-running panel with
 * its output in panel-stdout.txt, then polls /login until it answers. PanelSession wraps one
 * httplib client; each reply can replace the kept cookie, and get and post send that cookie back
 * along with the CSRF token that login reads from the JSON body. writeConfig comes first, because
 * addUser, command and start all pass zevpanel.conf with -c.
 */
#include "support/PanelProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

#include "support/UdpPeer.h"

namespace {}  // namespace

bool eventually(const std::function<bool()>& check, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        if (check()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // One last check after the deadline, so a condition that becomes true during the final sleep
    // still counts.
    return check();
}

PanelProcess::PanelProcess() : m_port(pickFreeTcpPort()) {}

PanelProcess::~PanelProcess() {
    // A panel still running at destruction gets the same SIGTERM-then-SIGKILL treatment as an
    // explicit stop.
    if (m_pid > 0) stop(20000);
}

void PanelProcess::writeConfig(const std::string& sections) {
    m_dir.write("zevpanel.conf", "Listen 127.0.0.1:" + std::to_string(m_port) + "\nDataDir " +
                                     m_dir.path() + "/data\n" + sections);
}

bool PanelProcess::addUser(const std::string& name, const std::string& role,
                           const std::string& password) {
    const std::string command = std::string(ZEVPANEL_PATH) + " -c " + m_dir.file("zevpanel.conf") +
                                " user add " + name + " --role " + role + " >/dev/null";
    FILE* pipe = popen(command.c_str(), "w");
    if (pipe == nullptr) return false;
    // The password goes to the command's standard input with a newline. pclose waits for the
    // command and gives its wait status, so only an exit code of 0 counts as success.
    fputs((password + "\n").c_str(), pipe);
    return pclose(pipe) == 0;
}

std::string PanelProcess::command(const std::string& args, int* status) {
    const std::string line =
        std::string(ZEVPANEL_PATH) + " -c " + m_dir.file("zevpanel.conf") + " " + args;
    FILE* pipe = popen(line.c_str(), "r");
    if (pipe == nullptr) {
        *status = -1;
        return "";
    }
    std::string out;
    char buffer[256];
    while (const std::size_t read = fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, read);
    const int result = pclose(pipe);
    *status = WIFEXITED(result) ? WEXITSTATUS(result) : -1;
    return out;
}

bool PanelProcess::start() {
    m_pid = fork();
    if (m_pid < 0) return false;
    if (m_pid == 0) {
        const int out =
            open(m_dir.file("panel-stdout.txt").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        // In the child, stdout and stderr both append to panel-stdout.txt, which consoleText
        // reads. Stdin is /dev/null, so any read from it sees end of file.
        dup2(out, STDOUT_FILENO);
        dup2(out, STDERR_FILENO);
        const int in = open("/dev/null", O_RDONLY);
        dup2(in, STDIN_FILENO);
        const std::string conf = m_dir.file("zevpanel.conf");
        execl(ZEVPANEL_PATH, ZEVPANEL_PATH, "-c", conf.c_str(), static_cast<char*>(nullptr));
        // Reached only if execl failed. _exit ends the child without running the test process's
        // exit handlers; 127 is the shell's code for a command that could not run.
        _exit(127);
    }
    return waitReady();
}

bool PanelProcess::waitReady(int timeoutMs) {
    httplib::Client client("127.0.0.1", m_port);
    // A 200 ms connect timeout keeps each poll short. Any HTTP answer counts as ready, whatever
    // its status, because the Result only tests that a response arrived.
    client.set_connection_timeout(0, 200000);
    return eventually([&] { return static_cast<bool>(client.Get("/login")); }, timeoutMs);
}

void PanelProcess::kill(int signal) {
    if (m_pid <= 0) return;
    ::kill(m_pid, signal);
    // Only SIGKILL is reaped here, since it always ends the child. After any other signal m_pid
    // stays set, so stop or the destructor can still wait for the child.
    if (signal == SIGKILL) {
        waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }
}

int PanelProcess::stop(int timeoutMs) {
    if (m_pid <= 0) return -1;
    ::kill(m_pid, SIGTERM);
    int status = 0;
    const bool ended =
        eventually([&] { return waitpid(m_pid, &status, WNOHANG) == m_pid; }, timeoutMs);
    if (!ended) {
        ::kill(m_pid, SIGKILL);
        waitpid(m_pid, &status, 0);
        m_pid = -1;
        return -1;
    }
    m_pid = -1;
    // Shell-style status: an exit with code 3 gives 3, and death by SIGTERM (15) gives 143.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

PanelSession::PanelSession(int port) : m_client("127.0.0.1", port) {
    m_client.set_read_timeout(15, 0);
}

HttpReply PanelSession::reply(const httplib::Result& result) {
    HttpReply answer;
    if (!result) {
        // Status stays 0 when no answer came, and the body names the client error.
        answer.body = "no answer: " + httplib::to_string(result.error());
        return answer;
    }
    answer.status = result->status;
    answer.body = result->body;
    // Parsed without exceptions: a body that is not JSON leaves a discarded value in json, while
    // body still holds the raw text.
    answer.json = nlohmann::json::parse(result->body, nullptr, false);
    const std::string setCookie = result->get_header_value("Set-Cookie");
    const auto equals = setCookie.find('=');
    const auto semicolon = setCookie.find(';');
    if (equals != std::string::npos && semicolon != std::string::npos) {
        // Keeps only the name=value part before the first semicolon, so "sid=abc; Path=/" becomes
        // "sid=abc". A reply without a usable Set-Cookie leaves the old cookie in place.
        m_cookie = setCookie.substr(0, semicolon);
    }
    return answer;
}

bool PanelSession::login(const std::string& user, const std::string& password) {
    const auto answer =
        post("/api/v1/login", nlohmann::json{{"user", user}, {"password", password}});
    if (answer.status != 200) return false;
    // A reply with no csrf field leaves the token empty, and post then sends no X-CSRF-Token
    // header.
    m_csrf = answer.json.value("csrf", "");
    return true;
}

HttpReply PanelSession::get(const std::string& path) {
    httplib::Headers headers;
    if (!m_cookie.empty()) headers.emplace("Cookie", m_cookie);
    return reply(m_client.Get(path.c_str(), headers));
}

HttpReply PanelSession::post(const std::string& path, const nlohmann::json& body) {
    httplib::Headers headers;
    if (!m_cookie.empty()) headers.emplace("Cookie", m_cookie);
    if (!m_csrf.empty()) headers.emplace("X-CSRF-Token", m_csrf);
    return reply(m_client.Post(path.c_str(), headers, body.dump(), "application/json"));
}

HttpReply PanelSession::getRaw(const std::string& path, const httplib::Headers& headers) {
    // No headers are added to the request, but reply still takes any cookie the answer sets.
    return reply(m_client.Get(path.c_str(), headers));
}

HttpReply PanelSession::postRaw(const std::string& path, const std::string& body,
                                const httplib::Headers& headers, const std::string& type) {
    return reply(m_client.Post(path.c_str(), headers, body, type.c_str()));
}
