// A server the panel runs itself: the process with its console, the supervisor's decisions, and
// what of them survives a panel restart (stopped by the operator, a skipped scheduled restart).
// The glue between ManagedProcess, Supervisor and ServerStates, driven by the server's watch.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "zevpanel/Action.h"
#include "zevpanel/ManagedProcess.h"
#include "zevpanel/PanelConfig.h"
#include "zevpanel/Supervisor.h"

namespace zevpanel {

class ServerStates;

class ManagedServer {
public:
    // What one turn brought: console lines, chat lines to announce to the players, notes for
    // the activity feed, and whether a new process started.
    struct Turn {
        std::vector<std::string> console;
        std::vector<std::string> announcements;
        std::vector<std::string> notes;
        bool spawned = false;
        bool exited = false;
        bool changed = false;
    };

    // The first service() starts the server unless an operator had stopped it.
    ManagedServer(const ServerConfig& config, ServerStates& states);

    std::vector<int> fds() const;
    std::int64_t nextWake() const;
    void service(std::int64_t now, std::int64_t wall, Turn* turn);
    void answered(std::int64_t now) { m_supervisor.answered(now); }
    // How a stop is asked of the running server before SIGTERM: the owner's admin shutdown
    // command, which runs the server's own shutdown (in the foreground SIGTERM ends it at once,
    // without its closing lines). Returns false when the owner cannot send it.
    void setGentleStop(std::function<bool()> stop) { m_gentleStop = std::move(stop); }
    // The server's log file, kept as FILE.previous before each start, since the server empties
    // it when it starts: the log of a run that crashed stays readable.
    void setLogFile(const std::string& path) { m_logFile = path; }

    std::string stateName() const { return zevpanel::stateName(m_supervisor.state()); }
    std::string detail() const { return m_supervisor.detail(); }
    // Wall seconds since the process started; 0 when none runs.
    std::int64_t runningSince() const;
    std::int64_t nextRestart() const { return m_supervisor.nextRestart(); }

    ActionResult start(std::int64_t now, std::int64_t wall);
    ActionResult stop(std::int64_t now, std::int64_t wall);
    ActionResult restart(std::int64_t now, std::int64_t wall);
    ActionResult skipRestart(std::int64_t now, std::int64_t wall);

    // The panel stops: SIGTERM to a running process, without recording an operator's stop.
    void end();
    // Whether the process still runs (reaping it when it has ended).
    bool stillRunning();

private:
    static SupervisorSettings settingsOf(const ServerConfig& config);
    ActionResult answer(const OperatorResult& result);
    void remember();

    ServerConfig m_config;
    ServerStates& m_states;
    Supervisor m_supervisor;
    ManagedProcess m_process;
    std::int64_t m_startedWall = 0;
    bool m_savedStopped = false;
    std::int64_t m_savedSkip = 0;
    std::function<bool()> m_gentleStop;
    std::string m_logFile;
    ServerState m_shownState = ServerState::Stopped;
    std::string m_shownDetail;
};

}  // namespace zevpanel
