// The panel's HTTP side: pages, static files and the JSON API under /api/v1/, on cpp-httplib's
// worker threads. Routes live in one file per area (WebAccount, WebServers, WebBans, WebPages)
// and check the caller through one helper (WebGuard) before they act.
#pragma once

#include <memory>
#include <string>
#include <thread>

#include "zevpanel/PanelConfig.h"

namespace httplib {
class Server;
}

namespace zevpanel {

class Hub;
class Users;
class Sessions;
class LoginLimits;
class ActionLog;
class ApiTokens;
class BanRecords;
class PlayerRecords;

struct WebContext {
    const PanelConfig& config;
    Hub& hub;
    Users& users;
    Sessions& sessions;
    LoginLimits& limits;
    ActionLog& actions;
    BanRecords& bans;
    ApiTokens& tokens;
    PlayerRecords& players;
    std::string webRoot;  // the page files
    bool tls = false;
};

class Web {
public:
    explicit Web(const WebContext& context);
    ~Web();

    // Binds the configured address and serves on a thread of its own. False with a reason.
    bool start(std::string* error);
    void stop();

private:
    WebContext m_context;
    std::unique_ptr<httplib::Server> m_server;
    std::thread m_thread;
};

// The routes of each area, added to the server by Web::start().
void addPageRoutes(httplib::Server& server, const WebContext& context);
void addAccountRoutes(httplib::Server& server, const WebContext& context);
void addServerRoutes(httplib::Server& server, const WebContext& context);
void addBanRoutes(httplib::Server& server, const WebContext& context);
void addEventRoutes(httplib::Server& server, const WebContext& context);
void addPlayerRoutes(httplib::Server& server, const WebContext& context);

}  // namespace zevpanel
