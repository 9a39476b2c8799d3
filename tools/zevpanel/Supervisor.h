// The decisions for one managed server: when to start it, when to stop it, when it has hung,
// when a crash loop must stop restarting it, and the scheduled restarts with their warnings.
// Pure: no system calls and no clocks. The owner reports what happened (operator requests,
// process started or ended, an answer from the server) and calls tick(), which returns what the
// owner must do now; every call takes `now` in milliseconds of a monotonic clock.
#pragma once

#include <cstdint>
#include <deque>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "zevpanel/RestartSchedule.h"

namespace zevpanel {

enum class ServerState { Stopped, Starting, Running, Restarting, Crashed, Unreachable };

// The word the API uses: "stopped", "starting", "running", "restarting", "crashed",
// "unreachable".
const char* stateName(ServerState state);

// "exited with status 1" / "killed by signal 9", from a waitpid status.
std::string describeExit(int waitStatus);

struct SupervisorSettings {
    // A started process that has not answered for this long is terminated and started again.
    std::int64_t hangTimeoutMs = 60'000;
    // How often the silence is compared with hangTimeoutMs.
    std::int64_t hangCheckMs = 15'000;
    // A running server shows as unreachable after this long without an answer.
    std::int64_t unreachableAfterMs = 15'000;
    // SIGKILL when a terminated process has not ended this long after SIGTERM.
    std::int64_t killAfterMs = 10'000;
    // The pause before a restart after the first failure; it doubles with each failure in the
    // crash window, up to maxRestartDelayMs.
    std::int64_t restartDelayMs = 2'000;
    std::int64_t maxRestartDelayMs = 30'000;
    // This many failures (exits, hangs, failed starts) within crashWindowMs stop the restarts.
    int crashLoopExits = 5;
    std::int64_t crashWindowMs = 5 * 60'000;
    RestartSchedule schedule;
};

struct SupervisorStep {
    enum class Kind {
        Spawn,      // start the process, then call started() or spawnFailed()
        Terminate,  // SIGTERM
        Kill,       // SIGKILL
        Announce,   // send `text` to the players as admin chat
    };
    Kind kind;
    std::string text;
};

// The answer to an operator's request: `sentence` is for the page (the result when ok, the
// reason it is not possible now otherwise).
struct OperatorResult {
    bool ok = false;
    std::string sentence;
};

class Supervisor {
public:
    static constexpr std::int64_t kNever = std::numeric_limits<std::int64_t>::max();

    // A server that an operator stopped (as the panel recorded it) stays stopped; any other is
    // started at the first tick.
    explicit Supervisor(SupervisorSettings settings, bool stoppedByOperator = false);

    // Operator requests. Each resets the crash-loop count.
    OperatorResult start(std::int64_t now);
    OperatorResult stop(std::int64_t now);
    OperatorResult restart(std::int64_t now);
    // Skips the next scheduled restart (one at a time); cancels its pending warnings.
    OperatorResult skipNextRestart(const LocalTime& wall);
    // The skipped restart as the owner stored it (epoch seconds; 0 for none).
    void restoreSkippedRestart(std::int64_t epochSeconds);

    // What happened to the process.
    void started(std::int64_t now);
    void spawnFailed(std::int64_t now, const std::string& reason);
    void exited(std::int64_t now, int waitStatus);
    // The admin port or the query port answered.
    void answered(std::int64_t now);

    // The steps due now, in order. Call after every input and whenever nextTick() comes.
    std::vector<SupervisorStep> tick(std::int64_t now, const LocalTime& wall);
    // When tick() must run again at the latest (monotonic ms); kNever when nothing waits.
    std::int64_t nextTick() const;

    ServerState state() const { return m_state; }
    const std::string& detail() const { return m_detail; }
    // What the owner keeps across panel restarts.
    bool stoppedByOperator() const { return m_state == ServerState::Stopped; }
    std::int64_t skippedRestart() const { return m_skipped; }
    // The next scheduled restart that will happen (epoch seconds), for the page; 0 when there is
    // none or the server is not meant to run. Known after the first tick.
    std::int64_t nextRestart() const;
    // When the current process was started (monotonic ms), for the uptime.
    std::optional<std::int64_t> startedAt() const;

private:
    enum class AfterExit { Fail, Respawn, StayStopped };

    void setState(ServerState state, std::string detail);
    void requestSpawn(std::int64_t at);
    void terminate(std::int64_t now, AfterExit afterExit, std::string reason);
    void fail(std::int64_t now, const std::string& why);
    void resetFailures() { m_failures.clear(); }
    bool processLive() const { return m_alive && !m_terminating; }
    void checkHang(std::int64_t now);
    void runSchedule(std::int64_t now, const LocalTime& wall);
    std::int64_t upcomingRestart(std::int32_t utcOffsetSeconds) const;
    std::int64_t wallToMonotonic(std::int64_t epochSeconds) const;

    SupervisorSettings m_settings;
    ServerState m_state = ServerState::Starting;
    std::string m_detail;
    std::vector<SupervisorStep> m_steps;

    bool m_wantSpawn = false;
    std::int64_t m_spawnAt = 0;
    bool m_spawnPending = false;

    bool m_alive = false;
    bool m_answeredOnce = false;
    std::int64_t m_startedAt = 0;
    std::int64_t m_lastAnswer = 0;
    std::int64_t m_nextHangCheck = 0;

    bool m_terminating = false;
    bool m_killed = false;
    std::int64_t m_terminatedAt = 0;
    AfterExit m_afterExit = AfterExit::Fail;
    std::string m_exitReason;

    std::deque<std::int64_t> m_failures;

    bool m_clockKnown = false;
    std::int64_t m_lastNow = 0;
    LocalTime m_lastWall;
    std::int64_t m_scheduleDoneUntil = 0;
    std::int64_t m_skipped = 0;
    std::int64_t m_warnedFor = 0;
    int m_warnedSeconds = 0;
};

}  // namespace zevpanel
