/*
 * Tracks one managed server process and decides when it should be spawned, asked to end, killed or
 * warned about. It does not touch the process itself: its methods queue SupervisorSteps (Spawn,
 * Terminate, Kill, Announce), tick() hands the queued steps to the caller, and the caller reports
 * back through started(), spawnFailed(), exited() and answered(). Operator calls (start, stop,
 * restart, skipNextRestart) only change the wanted spawn, the pending termination and the shown
 * state; the next tick() acts on them. `now` is monotonic milliseconds, while the restart schedule
 * works in wall epoch seconds, and nextTick() converts between the two through the last tick's
 * pair of clocks.
 */
#include "zevpanel/Supervisor.h"

#include <string.h>
#include <sys/wait.h>

#include <algorithm>
#include <utility>

namespace zevpanel {

namespace {

// The warnings before a scheduled restart, in seconds before it, latest last.
constexpr int kWarnings[] = {600, 300, 60};

// Rounds up to whole seconds: 1500 ms gives "2 s", 1000 ms gives "1 s".
std::string seconds(std::int64_t ms) { return std::to_string((ms + 999) / 1000) + " s"; }

// Whole minutes read as minutes (600000 ms gives "10 minutes"); anything else falls back to
// seconds (90000 ms gives "90 s").
std::string span(std::int64_t ms) {
    if (ms % 60'000 == 0) {
        std::int64_t minutes = ms / 60'000;
        return std::to_string(minutes) + (minutes == 1 ? " minute" : " minutes");
    }
    return seconds(ms);
}

}  // namespace

const char* stateName(ServerState state) {
    switch (state) {
        case ServerState::Stopped:
            return "stopped";
        case ServerState::Starting:
            return "starting";
        case ServerState::Running:
            return "running";
        case ServerState::Restarting:
            return "restarting";
        case ServerState::Crashed:
            return "crashed";
        case ServerState::Unreachable:
            return "unreachable";
    }
    // Reached only for a value outside the enumerators.
    return "stopped";
}

// Example: a process ended by signal 9 reads "killed by signal 9 (SIGKILL)". glibc's sigabbrev_np
// gives the name without its SIG prefix, or null for an unknown number, in which case only the
// number is shown.
std::string describeExit(int waitStatus) {
    if (WIFEXITED(waitStatus))
        return "exited with status " + std::to_string(WEXITSTATUS(waitStatus));
    if (WIFSIGNALED(waitStatus)) {
        int signal = WTERMSIG(waitStatus);
        std::string text = "killed by signal " + std::to_string(signal);
        if (const char* name = sigabbrev_np(signal)) text += std::string(" (SIG") + name + ")";
        return text;
    }
    return "ended";
}

Supervisor::Supervisor(SupervisorSettings settings, bool stoppedByOperator)
    : m_settings(std::move(settings)) {
    if (stoppedByOperator) {
        setState(ServerState::Stopped, "stopped by an operator");
    } else {
        // A spawn due at 0 is taken by the first tick whose now is at least 0.
        requestSpawn(0);
        setState(ServerState::Starting, "");
    }
}

void Supervisor::setState(ServerState state, std::string detail) {
    m_state = state;
    m_detail = std::move(detail);
}

void Supervisor::requestSpawn(std::int64_t at) {
    m_wantSpawn = true;
    m_spawnAt = at;
}

// Only the first call while a termination is under way queues a Terminate step and starts the kill
// timer. Later calls only replace what happens after the exit and its reason, so a stop during a
// restart turns it into staying stopped without a second signal. Clearing m_warnedFor lets the
// schedule warn again later.
void Supervisor::terminate(std::int64_t now, AfterExit afterExit, std::string reason) {
    if (!m_terminating) {
        m_steps.push_back({SupervisorStep::Kind::Terminate, ""});
        m_terminating = true;
        m_killed = false;
        m_terminatedAt = now;
    }
    m_afterExit = afterExit;
    m_exitReason = std::move(reason);
    m_warnedFor = 0;
}

OperatorResult Supervisor::start(std::int64_t now) {
    // A stop may still be waiting for the old process to end. Switching afterExit to Respawn makes
    // exited() request the spawn, so two processes never run at once.
    if (m_state == ServerState::Stopped || m_state == ServerState::Crashed) {
        resetFailures();
        if (m_alive) {
            m_afterExit = AfterExit::Respawn;
            m_exitReason = "started by an operator";
            setState(ServerState::Restarting, "starting again once the old process has ended");
            return {true, "The server starts again once the old process has ended."};
        }
        requestSpawn(now);
        setState(ServerState::Starting, "");
        return {true, "Starting the server."};
    }
    // Restarting with no process and no spawn under way means a backoff wait in fail(); moving the
    // spawn time to now cuts that wait short.
    if (m_state == ServerState::Restarting && !m_alive && !m_spawnPending) {
        resetFailures();
        requestSpawn(now);
        return {true, "Starting the server now."};
    }
    if (m_state == ServerState::Restarting) return {false, "The server is already restarting."};
    if (m_state == ServerState::Starting) return {false, "The server is already starting."};
    return {false, "The server is already running."};
}

OperatorResult Supervisor::stop(std::int64_t now) {
    if (m_state == ServerState::Stopped) return {false, "The server is already stopped."};
    resetFailures();
    // Clearing the wanted spawn cancels a backoff spawn. A spawn already handed out is caught in
    // started(), which ends the new process at once because the state is Stopped.
    m_wantSpawn = false;
    if (m_alive) {
        terminate(now, AfterExit::StayStopped, "");
        setState(ServerState::Stopped, "stopping: waiting for the server to end");
    } else {
        setState(ServerState::Stopped, "stopped by an operator");
    }
    return {true, "Stopping the server."};
}

OperatorResult Supervisor::restart(std::int64_t now) {
    if (m_alive) {
        // A termination for a stop or a hang is turned into a restart by the terminate() call
        // below, since only afterExit and the reason change.
        if (m_terminating && m_afterExit == AfterExit::Respawn) {
            return {false, "The server is already restarting."};
        }
        resetFailures();
        terminate(now, AfterExit::Respawn, "restarted by an operator");
        setState(ServerState::Restarting, "restarting: waiting for the server to end");
        return {true, "Restarting the server."};
    }
    if (m_spawnPending) return {false, "The server is already starting."};
    resetFailures();
    requestSpawn(now);
    setState(ServerState::Starting, "");
    return {true, "Starting the server."};
}

OperatorResult Supervisor::skipNextRestart(const LocalTime& wall) {
    const RestartSchedule& schedule = m_settings.schedule;
    if (schedule.empty()) return {false, "No restart is scheduled for this server."};
    std::int32_t offset = wall.utcOffsetSeconds;
    // Once the clock is known, the base is the last schedule time handled, so the restart named
    // here is the one upcomingRestart() would pick; before the first tick, the wall time stands in
    // for it.
    std::int64_t base = m_clockKnown ? m_scheduleDoneUntil : wall.epochSeconds;
    std::int64_t next = schedule.nextAfter(base, offset);
    std::int64_t after = schedule.nextAfter(next, offset);
    std::string nextText = RestartSchedule::timeOfDay(next, offset);
    std::string afterText = RestartSchedule::timeOfDay(after, offset);
    if (m_skipped == next) {
        return {false, "The restart at " + nextText + " is already skipped; the next is at " +
                           afterText + "."};
    }
    m_skipped = next;
    // The players were told of this restart, so an announcement takes the warning back.
    if (m_warnedFor == next) {
        m_steps.push_back(
            {SupervisorStep::Kind::Announce, "The scheduled server restart is cancelled."});
        m_warnedFor = 0;
    }
    return {true, "The restart at " + nextText + " is skipped; the next is at " + afterText + "."};
}

void Supervisor::restoreSkippedRestart(std::int64_t epochSeconds) { m_skipped = epochSeconds; }

// Setting m_lastAnswer to the start time gives the new process a full hang timeout before
// checkHang() can end it. AfterExit::Fail makes any exit not asked for count as a failure.
void Supervisor::started(std::int64_t now) {
    m_spawnPending = false;
    m_alive = true;
    m_answeredOnce = false;
    m_startedAt = now;
    m_lastAnswer = now;
    m_nextHangCheck = now + m_settings.hangCheckMs;
    m_terminating = false;
    m_killed = false;
    m_afterExit = AfterExit::Fail;
    m_exitReason.clear();
    if (m_state == ServerState::Stopped) {
        terminate(now, AfterExit::StayStopped, "");
        setState(ServerState::Stopped, "stopping: waiting for the server to end");
        return;
    }
    setState(ServerState::Starting, "");
}

void Supervisor::spawnFailed(std::int64_t now, const std::string& reason) {
    m_spawnPending = false;
    // A spawn that fails after an operator stop counts as no failure.
    if (m_state == ServerState::Stopped) return;
    fail(now, "cannot start: " + reason);
}

void Supervisor::exited(std::int64_t now, int waitStatus) {
    // An exit reported while no process is known alive is ignored, so a duplicate report changes
    // nothing.
    if (!m_alive) return;
    m_alive = false;
    m_terminating = false;
    m_killed = false;
    AfterExit afterExit = std::exchange(m_afterExit, AfterExit::Fail);
    std::string reason = std::exchange(m_exitReason, std::string());
    switch (afterExit) {
        case AfterExit::StayStopped:
            setState(ServerState::Stopped, "stopped by an operator");
            break;
        case AfterExit::Respawn:
            requestSpawn(now);
            setState(ServerState::Restarting, reason);
            break;
        case AfterExit::Fail:
            // A reason stored by terminate(), such as a hang, is shown in place of the wait
            // status.
            fail(now, reason.empty() ? describeExit(waitStatus) : reason);
            break;
    }
}

void Supervisor::fail(std::int64_t now, const std::string& why) {
    m_failures.push_back(now);
    while (m_failures.front() <= now - m_settings.crashWindowMs) m_failures.pop_front();
    int count = static_cast<int>(m_failures.size());
    if (count >= m_settings.crashLoopExits) {
        m_wantSpawn = false;
        setState(ServerState::Crashed, "stopped restarting: " + std::to_string(count) +
                                           " exits in " + span(m_settings.crashWindowMs) +
                                           ", the last: " + why +
                                           "; start it from the page once fixed");
        return;
    }
    std::int64_t delay = m_settings.restartDelayMs;
    // The delay doubles once for each earlier failure still in the window and is capped: with a
    // restart delay of 2000 ms, a maximum of 60000 ms and three failures, the spawn waits 8000 ms.
    for (int i = 1; i < count && delay < m_settings.maxRestartDelayMs; ++i) delay *= 2;
    delay = std::min(delay, m_settings.maxRestartDelayMs);
    requestSpawn(now + delay);
    setState(ServerState::Restarting, why + "; restarting in " + seconds(delay));
}

void Supervisor::answered(std::int64_t now) {
    // Taking the maximum keeps an answer reported with an older time from moving the last answer
    // back.
    m_lastAnswer = std::max(m_lastAnswer, now);
    if (!processLive()) return;
    m_answeredOnce = true;
    if (m_state == ServerState::Starting || m_state == ServerState::Unreachable) {
        setState(ServerState::Running, "");
    }
}

void Supervisor::checkHang(std::int64_t now) {
    // The hang test runs at most once per hangCheckMs, so a hang is acted on up to that long after
    // the timeout. A terminate() while a termination is under way queues no second step.
    if (now >= m_nextHangCheck) {
        m_nextHangCheck = now + m_settings.hangCheckMs;
        if (now - m_lastAnswer >= m_settings.hangTimeoutMs) {
            std::string why = "no answer for " + seconds(m_settings.hangTimeoutMs);
            terminate(now, AfterExit::Fail, why);
            setState(ServerState::Restarting, why + "; stopping it to start it again");
            return;
        }
    }
    // This test runs on every tick while the process is live, so the page can show Unreachable
    // before the hang timeout ends the process.
    if (m_state == ServerState::Running && now - m_lastAnswer >= m_settings.unreachableAfterMs) {
        setState(ServerState::Unreachable, "not answering; restarted after " +
                                               seconds(m_settings.hangTimeoutMs) +
                                               " without an answer");
    }
}

// This is the first schedule time after the last one handled, or the one after it when that time
// was skipped.
std::int64_t Supervisor::upcomingRestart(std::int32_t utcOffsetSeconds) const {
    std::int64_t at = m_settings.schedule.nextAfter(m_scheduleDoneUntil, utcOffsetSeconds);
    if (at == m_skipped) at = m_settings.schedule.nextAfter(at, utcOffsetSeconds);
    return at;
}

void Supervisor::runSchedule(std::int64_t now, const LocalTime& wall) {
    const RestartSchedule& schedule = m_settings.schedule;
    if (schedule.empty()) return;
    // Restarts that fell while the panel was not running are not made up for.
    if (!m_clockKnown) m_scheduleDoneUntil = wall.epochSeconds;
    std::int64_t due = 0;
    // Every schedule time passed since the last tick is marked as handled, and only the latest one
    // not skipped is kept as due, so a long gap between ticks leads to one restart, not several.
    while (true) {
        std::int64_t at = schedule.nextAfter(m_scheduleDoneUntil, wall.utcOffsetSeconds);
        if (at > wall.epochSeconds) break;
        m_scheduleDoneUntil = at;
        if (at != m_skipped) due = at;
    }
    // A skip is cleared once its time has passed, so it cannot match a later restart.
    if (m_skipped != 0 && m_skipped <= m_scheduleDoneUntil) m_skipped = 0;

    bool up =
        processLive() && (m_state == ServerState::Running || m_state == ServerState::Unreachable);
    if (due != 0 && up) {
        std::string why =
            "scheduled restart at " + RestartSchedule::timeOfDay(due, wall.utcOffsetSeconds);
        // The announcement goes out only when the state is Running, not Unreachable.
        if (m_state == ServerState::Running) {
            m_steps.push_back({SupervisorStep::Kind::Announce, "Server restarting now."});
        }
        terminate(now, AfterExit::Respawn, why);
        setState(ServerState::Restarting, why);
        return;
    }
    if (!processLive() || m_state != ServerState::Running) return;

    std::int64_t target = upcomingRestart(wall.utcOffsetSeconds);
    std::int64_t remaining = target - wall.epochSeconds;
    int level = 0;
    // The level is the smallest warning the remaining time has reached. Example: 250 s left gives
    // level 300 and "Server restart in 5 minutes", since (250 + 59) / 60 is 5.
    for (int warning : kWarnings) {
        if (remaining <= warning) level = warning;
    }
    // A warning is repeated only for a new target or a closer level than the last one given.
    if (level == 0 || (m_warnedFor == target && m_warnedSeconds <= level)) return;
    std::int64_t minutes = (remaining + 59) / 60;
    m_steps.push_back({SupervisorStep::Kind::Announce,
                       minutes == 1
                           ? std::string("Server restart in 1 minute.")
                           : "Server restart in " + std::to_string(minutes) + " minutes."});
    m_warnedFor = target;
    m_warnedSeconds = level;
}

std::vector<SupervisorStep> Supervisor::tick(std::int64_t now, const LocalTime& wall) {
    m_lastNow = now;
    // Operator calls and exits only ask for a spawn; the Spawn step itself is queued here once its
    // time has come.
    if (m_wantSpawn && !m_alive && !m_spawnPending && now >= m_spawnAt) {
        m_wantSpawn = false;
        m_spawnPending = true;
        m_steps.push_back({SupervisorStep::Kind::Spawn, ""});
        setState(ServerState::Starting, "");
    }
    // A process still alive killAfterMs after the Terminate step gets one Kill step.
    if (m_terminating && !m_killed && now >= m_terminatedAt + m_settings.killAfterMs) {
        m_killed = true;
        m_steps.push_back({SupervisorStep::Kind::Kill, ""});
    }
    if (processLive()) checkHang(now);
    runSchedule(now, wall);
    m_lastWall = wall;
    // The clock is marked known only after runSchedule(), so the first schedule run starts from
    // the current wall time.
    m_clockKnown = true;
    return std::exchange(m_steps, {});
}

// Example: if the last tick had now 5,000,000 and wall 1000, wall second 1600 maps to 5,600,000.
std::int64_t Supervisor::wallToMonotonic(std::int64_t epochSeconds) const {
    return m_lastNow + (epochSeconds - m_lastWall.epochSeconds) * 1000;
}

std::int64_t Supervisor::nextTick() const {
    // Steps already queued by an operator call are due at once: the last tick's time has already
    // passed.
    if (!m_steps.empty()) return m_lastNow;
    std::int64_t next = kNever;
    if (m_wantSpawn && !m_alive && !m_spawnPending) next = std::min(next, m_spawnAt);
    if (m_terminating && !m_killed) {
        next = std::min(next, m_terminatedAt + m_settings.killAfterMs);
    }
    if (processLive()) {
        next = std::min(next, m_nextHangCheck);
        if (m_state == ServerState::Running) {
            next = std::min(next, m_lastAnswer + m_settings.unreachableAfterMs);
        }
        if (!m_settings.schedule.empty() && m_clockKnown) {
            std::int64_t target = upcomingRestart(m_lastWall.utcOffsetSeconds);
            // The wake falls on the next warning point still ahead, or on the restart itself, so
            // tick() runs when a warning or the restart falls due.
            for (int before : {600, 300, 60, 0}) {
                if (target - before > m_lastWall.epochSeconds) {
                    next = std::min(next, wallToMonotonic(target - before));
                    break;
                }
            }
        }
    }
    return next;
}

// 0 when there is no schedule, before the first tick, or while the server is stopped or crashed.
std::int64_t Supervisor::nextRestart() const {
    if (m_settings.schedule.empty() || !m_clockKnown || m_state == ServerState::Stopped ||
        m_state == ServerState::Crashed) {
        return 0;
    }
    return upcomingRestart(m_lastWall.utcOffsetSeconds);
}

std::optional<std::int64_t> Supervisor::startedAt() const {
    if (!m_alive) return std::nullopt;
    return m_startedAt;
}

}  // namespace zevpanel
