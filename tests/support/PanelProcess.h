// The panel for black-box tests: a zevpanel on a free loopback port with a configuration and a
// database in a folder of its own, users made through its command line, and an HTTP session
// that logs in, keeps the cookie and sends the CSRF token like the panel's own page.
#pragma once

#include <httplib.h>
#include <sys/types.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/TempDir.h"

class PanelProcess {
public:
    PanelProcess();
    ~PanelProcess();

    TempDir& dir() { return m_dir; }
    int port() const { return m_port; }
    // Writes zevpanel.conf: Listen and DataDir, then `sections` as they are.
    void writeConfig(const std::string& sections);
    // `zevpanel -c CONF user add NAME --role ROLE`, the password on standard input.
    bool addUser(const std::string& name, const std::string& role, const std::string& password);
    // `zevpanel -c CONF ARGS`: its standard output, and its exit status in *status.
    std::string command(const std::string& args, int* status);
    bool start();
    // Waits until the panel answers HTTP.
    bool waitReady(int timeoutMs = 10000);
    void kill(int signal);
    // SIGTERM and a wait; the exit status as a shell gives it, -1 when it did not end.
    int stop(int timeoutMs = 20000);
    std::string consoleText() const { return m_dir.read("panel-stdout.txt"); }

private:
    TempDir m_dir;
    int m_port = 0;
    pid_t m_pid = -1;
};

struct HttpReply {
    int status = 0;
    nlohmann::json json;
    std::string body;
};

// One browser's worth of state: the session cookie and the CSRF token.
class PanelSession {
public:
    explicit PanelSession(int port);

    bool login(const std::string& user, const std::string& password);
    HttpReply get(const std::string& path);
    HttpReply post(const std::string& path, const nlohmann::json& body);
    // A get with every header given by the caller (no cookie added).
    HttpReply getRaw(const std::string& path, const httplib::Headers& headers);
    // A post with every header given by the caller (no cookie or token added).
    HttpReply postRaw(const std::string& path, const std::string& body,
                      const httplib::Headers& headers,
                      const std::string& type = "application/json");

    const std::string& cookie() const { return m_cookie; }
    void setCsrf(const std::string& csrf) { m_csrf = csrf; }

private:
    HttpReply reply(const httplib::Result& result);

    httplib::Client m_client;
    std::string m_cookie;
    std::string m_csrf;
};

// Polls `check` every 50 ms until it holds or `timeoutMs` passes.
bool eventually(const std::function<bool()>& check, int timeoutMs);
