// The one owner of the live state: a thread that runs the event loop over every server's
// connections and console, and the lock under which HTTP handlers read JSON views and post
// actions. No handler talks to a server itself.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "zevpanel/Action.h"
#include "zevpanel/PanelConfig.h"
#include "zevpanel/ServerWatch.h"

namespace zevpanel {

struct OnlinePlayer {
    std::string server;
    int id = -1;
    std::string nick;
    std::string address;  // empty until the server gave it
};

class Hub {
public:
    Hub(const PanelConfig& config, Records records);
    ~Hub();

    // Starts the loop thread; false with a reason when the loop cannot run.
    bool start(std::string* error);
    // Ends the loop: logs out of every server and stops the managed ones (SIGTERM, then
    // SIGKILL after their grace time).
    void stop();

    bool hasServer(const std::string& name) const;
    bool isManaged(const std::string& name) const;

    nlohmann::json summaries() const;
    // False for an unknown server.
    bool detail(const std::string& name, nlohmann::json* json) const;
    bool activity(const std::string& name, std::int64_t after, nlohmann::json* json) const;
    bool console(const std::string& name, std::int64_t after, const std::string& query,
                 nlohmann::json* json) const;
    // The log file of the server's current run, or with `previous` of the run before (kept for
    // a managed server).
    std::string logFile(const std::string& name, bool previous) const;
    std::string motdFile(const std::string& name) const;
    // Everyone in the game on every connected server, for the player pages' `online` fields.
    std::vector<OnlinePlayer> onlinePlayers() const;

    // Hands the action to the loop and waits for its result (a 504 result after the wait).
    ActionResult perform(const ActionRequest& request);

    // A number that grows whenever a page's view may have changed; waitForChange() returns
    // when it passes `seen` or after `timeoutMs`.
    std::uint64_t changes() const;
    std::uint64_t waitForChange(std::uint64_t seen, int timeoutMs) const;
    // True once stop() has begun: streams end.
    bool stopping() const;

private:
    struct Posted {
        ActionRequest request;
        std::shared_ptr<Completion> completion;
    };

    void run();
    void turn(std::int64_t now, std::int64_t wall);
    const ServerWatch* find(const std::string& name) const;
    void wake();

    PanelConfig m_config;
    std::vector<std::unique_ptr<ServerWatch>> m_servers;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::deque<Posted> m_posted;
    std::uint64_t m_changes = 1;
    std::uint64_t m_seenVersions = 0;
    bool m_stopping = false;
    int m_wakeFd = -1;
    std::thread m_thread;
};

}  // namespace zevpanel
