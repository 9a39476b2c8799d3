/*
 * Connects one managed server's process, supervisor and saved state. Each loop turn, service()
 * reads the console, reaps an ended process and reports its exit to the supervisor, then carries
 * out the steps that the supervisor's tick returns: spawn, terminate, kill or announce. Operator
 * actions go straight to the supervisor and answer 200 or 409. remember() writes the
 * operator-stopped flag and the skipped restart to ServerStates only when they differ from the
 * last values it saved, so the store is written on change rather than every turn.
 */
#include "zevpanel/ManagedServer.h"

#include <cstdio>

#include "zevpanel/ServerStates.h"

namespace zevpanel {

// The restartAt words are joined with spaces, so words A and B become "A B ", and parsed as one
// text. An empty list skips parsing and keeps the default schedule, and the parse's error text is
// not used.
SupervisorSettings ManagedServer::settingsOf(const ServerConfig& config) {
    SupervisorSettings settings;
    // The 1000LL makes the product 64-bit before it is stored.
    settings.hangTimeoutMs = config.hangTimeoutSeconds * 1000LL;
    std::string joined;
    for (const auto& time : config.restartAt) joined += time + " ";
    std::string error;
    if (!joined.empty()) RestartSchedule::parse(joined, &settings.schedule, &error);
    return settings;
}

ManagedServer::ManagedServer(const ServerConfig& config, ServerStates& states)
    : m_config(config),
      m_states(states),
      m_supervisor(settingsOf(config), states.stoppedByOperator(config.name)) {
    // The saved copies start equal to what the store holds, so the first remember() writes nothing
    // unless the supervisor changes.
    m_savedStopped = m_supervisor.stoppedByOperator();
    m_savedSkip = states.skipRestartAt(config.name);
    m_supervisor.restoreSkippedRestart(m_savedSkip);
}

// Holds the console pipe and the process-end pidfd, each only while open; it is empty when neither
// is.
std::vector<int> ManagedServer::fds() const {
    std::vector<int> fds;
    if (m_process.fd() >= 0) fds.push_back(m_process.fd());
    if (m_process.exitFd() >= 0) fds.push_back(m_process.exitFd());
    return fds;
}

std::int64_t ManagedServer::nextWake() const { return m_supervisor.nextTick(); }

std::int64_t ManagedServer::runningSince() const { return m_process.running() ? m_startedWall : 0; }

// The console is read before reaping and again after it, so lines the process wrote just before it
// ended come ahead of the exit note in the same turn.
void ManagedServer::service(std::int64_t now, std::int64_t wall, Turn* turn) {
    m_process.readConsole(&turn->console);
    int status = 0;
    if (m_process.running() && m_process.reap(&status)) {
        m_process.readConsole(&turn->console);
        m_supervisor.exited(now, status);
        turn->exited = true;
        const std::string how = describeExit(status);
        // rfind at 0 is a prefix test: a description starting "killed" reads "the server was
        // killed ...", and any other reads "the server " plus the description.
        turn->notes.push_back((how.rfind("killed", 0) == 0 ? "the server was " : "the server ") +
                              how);
    }
    for (const auto& step : m_supervisor.tick(now, currentLocalTime())) {
        switch (step.kind) {
            case SupervisorStep::Kind::Spawn: {
                std::string error;
                // The rename's result is not checked, so a missing log file does not stop the
                // start.
                if (!m_logFile.empty()) {
                    std::rename(m_logFile.c_str(), (m_logFile + ".previous").c_str());
                }
                if (m_process.start(m_config.binary, {}, m_config.dir, &error)) {
                    m_supervisor.started(now);
                    m_startedWall = wall;
                    turn->spawned = true;
                    turn->notes.push_back("the server started (process " +
                                          std::to_string(m_process.pid()) + ")");
                } else {
                    m_supervisor.spawnFailed(now, error);
                    turn->notes.push_back("the server could not start: " + error);
                }
                break;
            }
            case SupervisorStep::Kind::Terminate:
                // The gentle stop is tried first; SIGTERM is sent only when none is set or it
                // returns false.
                if (!m_gentleStop || !m_gentleStop()) m_process.terminate();
                break;
            case SupervisorStep::Kind::Kill:
                m_process.kill();
                break;
            case SupervisorStep::Kind::Announce:
                turn->announcements.push_back(step.text);
                break;
        }
    }
    // changed is set only when the state or detail differ from what was last shown, so repeated
    // turns with no change report nothing.
    if (m_supervisor.state() != m_shownState || m_supervisor.detail() != m_shownDetail) {
        m_shownState = m_supervisor.state();
        m_shownDetail = m_supervisor.detail();
        turn->changed = true;
    }
    // Ticks can change the supervisor's persisted flags too, not just operator actions, so they
    // are saved after every turn.
    remember();
}

void ManagedServer::remember() {
    if (m_supervisor.stoppedByOperator() != m_savedStopped) {
        m_savedStopped = m_supervisor.stoppedByOperator();
        m_states.setStoppedByOperator(m_config.name, m_savedStopped);
    }
    if (m_supervisor.skippedRestart() != m_savedSkip) {
        m_savedSkip = m_supervisor.skippedRestart();
        m_states.setSkipRestartAt(m_config.name, m_savedSkip);
    }
}

// Saving comes before the answer, so an operator's stop or skip is stored even if the reply is
// never read.
ActionResult ManagedServer::answer(const OperatorResult& result) {
    remember();
    return {result.ok ? 200 : 409, result.sentence, {}};
}

ActionResult ManagedServer::start(std::int64_t now, std::int64_t) {
    return answer(m_supervisor.start(now));
}

ActionResult ManagedServer::stop(std::int64_t now, std::int64_t) {
    return answer(m_supervisor.stop(now));
}

ActionResult ManagedServer::restart(std::int64_t now, std::int64_t) {
    return answer(m_supervisor.restart(now));
}

// A skip works on the local clock, not on the monotonic now the other actions use.
ActionResult ManagedServer::skipRestart(std::int64_t, std::int64_t) {
    return answer(m_supervisor.skipNextRestart(currentLocalTime()));
}

// Only SIGTERM: the supervisor is not told, so a server not stopped by the operator starts again
// with the next panel.
void ManagedServer::end() {
    if (m_process.running()) m_process.terminate();
}

// A process that has ended is reaped here and then counts as not running.
bool ManagedServer::stillRunning() {
    int status = 0;
    if (m_process.running() && m_process.reap(&status)) return false;
    return m_process.running();
}

}  // namespace zevpanel
