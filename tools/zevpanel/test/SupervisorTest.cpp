/*
 * Drives Supervisor, which decides when a game server process is spawned, terminated or killed,
 * with a fake monotonic clock in milliseconds and a wall clock that moves with it. tick() returns
 * the steps to take, and the test reports back what followed through started(), answered(),
 * exited() and spawnFailed(). The cases cover restart delays that double, the stop after five
 * exits in five minutes, operator stop, start and restart, hang detection, and a daily restart
 * schedule with warnings and a one-time skip.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "zevpanel/Supervisor.h"

using zevpanel::LocalTime;
using zevpanel::OperatorResult;
using zevpanel::RestartSchedule;
using zevpanel::ServerState;
using zevpanel::Supervisor;
using zevpanel::SupervisorSettings;
using zevpanel::SupervisorStep;

namespace {

constexpr std::int64_t kStart = 1'000'000;
// 03:45:00 UTC on some day; the tests run at UTC offset 0.
constexpr std::int64_t kWallStart = 19676LL * 86400 + 3 * 3600 + 45 * 60;

// Builds a wait status as waitpid reports a normal exit, with the code in the second byte;
// signalStatus leaves the signal number in the low bits.
int exitStatus(int code) { return code << 8; }
int signalStatus(int signal) { return signal; }

// One supervisor and a fake clock; the wall clock moves with the monotonic one.
class PanelSupervisor : public ::testing::Test {
protected:
    void make(SupervisorSettings settings = {}, bool stopped = false) {
        m_supervisor = std::make_unique<Supervisor>(std::move(settings), stopped);
    }

    Supervisor& sup() { return *m_supervisor; }
    // Whole seconds elapsed on the fake clock are added to the 03:45 start, so 1500 ms later is
    // 03:45:01.
    LocalTime wall() const { return LocalTime{kWallStart + (m_now - kStart) / 1000, 0}; }
    std::int64_t wallAt(int hour, int minute) const {
        // Subtracting 03:45 gives midnight of the test day; wallAt(4, 0) is kWallStart + 900.
        return kWallStart - (3 * 3600 + 45 * 60) + hour * 3600 + minute * 60;
    }

    // Ticks at `ms` after the start and names the steps: "spawn", "terminate", "kill",
    // "say:TEXT", joined with commas.
    std::string at(std::int64_t ms) {
        m_now = kStart + ms;
        return names(sup().tick(m_now, wall()));
    }

    static std::string names(const std::vector<SupervisorStep>& steps) {
        std::string out;
        for (const SupervisorStep& step : steps) {
            if (!out.empty()) out += ",";
            switch (step.kind) {
                case SupervisorStep::Kind::Spawn:
                    out += "spawn";
                    break;
                case SupervisorStep::Kind::Terminate:
                    out += "terminate";
                    break;
                case SupervisorStep::Kind::Kill:
                    out += "kill";
                    break;
                case SupervisorStep::Kind::Announce:
                    out += "say:" + step.text;
                    break;
            }
        }
        return out;
    }

    // Spawns at `ms` and reports the process started and answering.
    void runAt(std::int64_t ms) {
        // A spawn must be the only step at that moment; started() then answered() bring the state
        // to Running.
        ASSERT_EQ(at(ms), "spawn");
        sup().started(m_now);
        sup().answered(m_now);
        ASSERT_EQ(sup().state(), ServerState::Running);
    }

    std::int64_t ms() const { return m_now - kStart; }

    std::int64_t m_now = kStart;
    std::unique_ptr<Supervisor> m_supervisor;
};

SupervisorSettings scheduled(const char* times) {
    SupervisorSettings settings;
    std::string error;
    EXPECT_TRUE(RestartSchedule::parse(times, &settings.schedule, &error)) << error;
    return settings;
}

}  // namespace

TEST_F(PanelSupervisor, ExitRestartsAfterADelayThatGrows) {
    make();
    EXPECT_EQ(sup().state(), ServerState::Starting);
    runAt(0);
    EXPECT_EQ(sup().startedAt(), kStart);
    // The delay doubles after each exit while each run lasts only 1 s: 2, 4 and 8 s here, and 16 s
    // for the fourth.
    const std::int64_t delays[] = {2000, 4000, 8000};
    std::int64_t t = 100'000;
    for (std::int64_t delay : delays) {
        m_now = kStart + t;
        sup().exited(m_now, exitStatus(1));
        EXPECT_EQ(sup().state(), ServerState::Restarting);
        EXPECT_EQ(sup().detail(),
                  "exited with status 1; restarting in " + std::to_string(delay / 1000) + " s");
        EXPECT_FALSE(sup().startedAt().has_value());
        EXPECT_EQ(sup().nextTick(), m_now + delay);
        EXPECT_EQ(at(t + delay - 1), "");
        runAt(t + delay);
        t += delay + 1000;
    }
    sup().exited(m_now, signalStatus(SIGSEGV));
    // The signal is named with its number, and the same doubling gives 16 s.
    EXPECT_EQ(sup().detail(), "killed by signal 11 (SIGSEGV); restarting in 16 s");
}

TEST_F(PanelSupervisor, CrashLoopStopsAtFiveExitsInFiveMinutes) {
    // Each run ends `gap` after its start: when five exits fall within 5 minutes the restarts
    // stop, spread wider they go on.
    struct Case {
        std::int64_t gap;
        bool crashed;
    };
    // With delays doubling as above, exits 60 s after each start fall at 60, 122, 186, 254 and 330
    // s, five within 270 s, so restarts stop; at 70 s gaps the fifth exit comes at 380 s, 310 s
    // after the first, and restarts go on.
    const Case cases[] = {{70'000, false}, {3'000, true}, {60'000, true}};
    for (const Case& c : cases) {
        make();
        m_now = kStart;
        runAt(0);
        for (int exit = 1; exit <= 8; ++exit) {
            m_now += c.gap;
            sup().exited(m_now, exitStatus(2));
            if (sup().state() == ServerState::Crashed) break;
            // Respawns exactly when the restart delay ends.
            runAt(sup().nextTick() - kStart);
        }
        EXPECT_EQ(sup().state() == ServerState::Crashed, c.crashed) << c.gap;
    }

    // After the loop: nothing until an operator starts it, and the count begins again.
    EXPECT_EQ(sup().detail(),
              "stopped restarting: 5 exits in 5 minutes, the last: exited with status 2; start it "
              "from the page once fixed");
    EXPECT_EQ(sup().nextTick(), Supervisor::kNever);
    // An hour later a crashed server is still not respawned, and it is not marked as stopped by an
    // operator.
    EXPECT_EQ(at(ms() + 3'600'000), "");
    EXPECT_FALSE(sup().stoppedByOperator());
    EXPECT_TRUE(sup().start(m_now).ok);
    runAt(ms());
    sup().exited(m_now, exitStatus(2));
    EXPECT_EQ(sup().state(), ServerState::Restarting);
    // After the operator's start the first exit again waits only 2 s, so the exit count and delay
    // were reset.
    EXPECT_EQ(sup().nextTick(), m_now + 2000);
}

TEST_F(PanelSupervisor, FailedStartsCountAsFailures) {
    make();
    for (int i = 0; i < 5; ++i) {
        // Each spawn happens at the later of now and the due restart time; delays of 2, 4, 8 and
        // 16 s keep all five failures within 30 s, inside the five-minute window.
        ASSERT_EQ(at(std::max(ms(), sup().nextTick() - kStart)), "spawn");
        sup().spawnFailed(m_now, "cannot run /opt/zevserver: No such file or directory");
    }
    EXPECT_EQ(sup().state(), ServerState::Crashed);
    EXPECT_NE(sup().detail().find("the last: cannot start: cannot run /opt/zevserver"),
              std::string::npos)
        << sup().detail();
}

TEST_F(PanelSupervisor, StopStaysStopped) {
    make();
    runAt(0);
    OperatorResult stopped = sup().stop(m_now);
    EXPECT_TRUE(stopped.ok);
    EXPECT_EQ(sup().state(), ServerState::Stopped);
    EXPECT_TRUE(sup().stoppedByOperator());
    // stop() only changes the state; the terminate comes at the next tick.
    EXPECT_EQ(at(10), "terminate");
    sup().exited(m_now, signalStatus(SIGTERM));
    EXPECT_EQ(sup().state(), ServerState::Stopped);
    EXPECT_EQ(sup().detail(), "stopped by an operator");
    EXPECT_EQ(sup().nextTick(), Supervisor::kNever);
    EXPECT_EQ(at(3'600'000), "");
    EXPECT_FALSE(sup().stop(m_now).ok);

    // As the panel restarts with the flag it kept.
    make({}, true);
    EXPECT_EQ(sup().state(), ServerState::Stopped);
    EXPECT_EQ(at(0), "");
    EXPECT_TRUE(sup().start(m_now).ok);
    EXPECT_FALSE(sup().stoppedByOperator());
    runAt(1);
    EXPECT_FALSE(sup().start(m_now).ok);
}

TEST_F(PanelSupervisor, StopKillsAServerThatDoesNotEnd) {
    make();
    runAt(0);
    sup().stop(kStart + 1000);
    EXPECT_EQ(at(1000), "terminate");
    // The kill is due 10 s after the terminate.
    EXPECT_EQ(sup().nextTick(), kStart + 11'000);
    EXPECT_EQ(at(10'999), "");
    EXPECT_EQ(at(11'000), "kill");
    EXPECT_EQ(at(60'000), "");
    sup().exited(m_now, signalStatus(SIGKILL));
    EXPECT_EQ(sup().state(), ServerState::Stopped);
    EXPECT_EQ(at(120'000), "");
}

TEST_F(PanelSupervisor, RestartRequestTerminatesThenSpawns) {
    make();
    runAt(0);
    // Requested restarts are not failures, however many.
    for (int i = 1; i <= 8; ++i) {
        std::int64_t t = i * 1000;
        EXPECT_TRUE(sup().restart(kStart + t).ok);
        EXPECT_EQ(sup().state(), ServerState::Restarting);
        EXPECT_FALSE(sup().restart(kStart + t).ok);
        EXPECT_EQ(at(t), "terminate");
        sup().exited(m_now, signalStatus(SIGTERM));
        EXPECT_EQ(sup().detail(), "restarted by an operator");
        // Eight exits in eight seconds would stop a crashing server, but these requested ones do
        // not count.
        runAt(t);
    }
}

TEST_F(PanelSupervisor, HangIsTerminatedKilledAndRestarted) {
    make();
    runAt(0);
    // The checks every 15 s: unreachable from the first silent one, a restart at 60 s.
    EXPECT_EQ(at(14'999), "");
    EXPECT_EQ(sup().state(), ServerState::Running);
    EXPECT_EQ(at(15'000), "");
    EXPECT_EQ(sup().state(), ServerState::Unreachable);
    EXPECT_EQ(at(45'000), "");
    // Silence is checked every 15 s, so after 45 s the next check, at 60 s, is the one that ends
    // it.
    EXPECT_EQ(sup().nextTick(), kStart + 60'000);
    EXPECT_EQ(at(60'000), "terminate");
    EXPECT_EQ(sup().state(), ServerState::Restarting);
    EXPECT_EQ(sup().detail(), "no answer for 60 s; stopping it to start it again");
    // A late answer from the dying process changes nothing.
    sup().answered(m_now + 1);
    EXPECT_EQ(at(69'999), "");
    // The kill follows 10 s after the terminate, as with a stop.
    EXPECT_EQ(at(70'000), "kill");
    sup().exited(m_now + 5, signalStatus(SIGKILL));
    // After the exit at 70,005 the first delay of 2 s applies, so the spawn is due at 72,005.
    EXPECT_EQ(sup().detail(), "no answer for 60 s; restarting in 2 s");
    runAt(72'005);
}

// started() without any answer leaves the server Starting, and the 60 s hang limit counts from the
// spawn.
TEST_F(PanelSupervisor, StartingServerGetsTheHangTimeFromItsSpawn) {
    make();
    ASSERT_EQ(at(0), "spawn");
    sup().started(m_now);
    EXPECT_EQ(at(45'000), "");
    EXPECT_EQ(sup().state(), ServerState::Starting);
    EXPECT_EQ(at(60'000), "terminate");
}

TEST_F(PanelSupervisor, SlowMomentUnderTheTimeoutDoesNothing) {
    SupervisorSettings settings;
    settings.hangTimeoutMs = 30'000;
    settings.hangCheckMs = 5'000;
    make(settings);
    runAt(0);
    sup().answered(kStart + 1'000);
    EXPECT_EQ(at(20'000), "");
    // The check finds 19 s of silence since the answer at 1,000: shown as unreachable, but under
    // the 30 s limit nothing is done.
    EXPECT_EQ(sup().state(), ServerState::Unreachable);
    EXPECT_EQ(sup().detail(), "not answering; restarted after 30 s without an answer");
    EXPECT_EQ(at(30'000), "");
    // An answer returns the state to Running and restarts the silence count.
    sup().answered(kStart + 30'500);
    EXPECT_EQ(sup().state(), ServerState::Running);
    EXPECT_EQ(at(35'000), "");
    EXPECT_EQ(at(55'000), "");
    EXPECT_EQ(sup().state(), ServerState::Unreachable);
    // Exactly 30 s after the answer at 30,500 the terminate comes.
    EXPECT_EQ(at(60'500), "terminate");
}

namespace {

// One step asked for by a tick, with the wall time of that tick in seconds.
struct Heard {
    std::int64_t wall;
    std::string steps;
};

}  // namespace

// A running server answering every 5 s from 03:45; the owner wakes at nextTick() or at an
// answer, whichever comes first, until `untilWall`. What each tick asked for, with its wall time.
static std::vector<Heard> drive(Supervisor& supervisor, std::int64_t* now, std::int64_t untilMs) {
    std::vector<Heard> heard;
    std::int64_t nextAnswer = *now;
    // Each pass jumps the clock to whichever comes first: the supervisor's due time, the next 5 s
    // answer, or the end of the run.
    while (*now < kStart + untilMs) {
        *now = std::min({supervisor.nextTick(), nextAnswer, kStart + untilMs});
        if (*now == nextAnswer) {
            supervisor.answered(*now);
            nextAnswer += 5000;
        }
        LocalTime wall{kWallStart + (*now - kStart) / 1000, 0};
        std::vector<SupervisorStep> steps = supervisor.tick(*now, wall);
        for (const SupervisorStep& step : steps) {
            std::string name = step.kind == SupervisorStep::Kind::Announce    ? "say:" + step.text
                               : step.kind == SupervisorStep::Kind::Terminate ? "terminate"
                                                                              : "other";
            heard.push_back({wall.epochSeconds, name});
            // Stops at the first terminate and returns what was heard so far; the caller then
            // reports the exit itself.
            if (step.kind == SupervisorStep::Kind::Terminate) return heard;
        }
    }
    return heard;
}

TEST_F(PanelSupervisor, ScheduledRestartWarnsAt10And5And1Minutes) {
    make(scheduled("04:00 16:00"));
    runAt(0);
    // From 03:45 the next of 04:00 and 16:00 is 04:00.
    EXPECT_EQ(sup().nextRestart(), wallAt(4, 0));
    std::vector<Heard> heard = drive(sup(), &m_now, 20 * 60'000);
    ASSERT_EQ(heard.size(), 5u);
    // Warnings fall 10, 5 and 1 minute before 04:00, then at 04:00 a last announcement and the
    // terminate come in one tick.
    const Heard expected[] = {
        {wallAt(3, 50), "say:Server restart in 10 minutes."},
        {wallAt(3, 55), "say:Server restart in 5 minutes."},
        {wallAt(3, 59), "say:Server restart in 1 minute."},
        {wallAt(4, 0), "say:Server restarting now."},
        {wallAt(4, 0), "terminate"},
    };
    for (std::size_t i = 0; i < heard.size(); ++i) {
        EXPECT_EQ(heard[i].wall, expected[i].wall) << i;
        EXPECT_EQ(heard[i].steps, expected[i].steps) << i;
    }
    EXPECT_EQ(sup().state(), ServerState::Restarting);
    EXPECT_EQ(sup().detail(), "scheduled restart at 04:00");
    sup().exited(m_now, signalStatus(SIGTERM));
    // The respawn is due at once, with no restart delay, and the next restart moves on to 16:00.
    runAt(ms());
    EXPECT_EQ(sup().nextRestart(), wallAt(16, 0));
}

TEST_F(PanelSupervisor, PanelStartedLateWarnsWithTheTimeLeft) {
    make(scheduled("03:52"));
    runAt(0);
    std::vector<Heard> heard = drive(sup(), &m_now, 60'000);
    ASSERT_FALSE(heard.empty());
    // Started at 03:45 with a restart at 03:52, the 10-minute mark is already past, so the first
    // warning gives the 7 minutes left.
    EXPECT_EQ(heard[0].steps, "say:Server restart in 7 minutes.");
}

TEST_F(PanelSupervisor, SkipCancelsTheNextRestartOnce) {
    make(scheduled("04:00 16:00"));
    runAt(0);
    // Up to 03:50 plus 1 ms only the 10-minute warning is heard.
    std::vector<Heard> heard = drive(sup(), &m_now, 5 * 60'000 + 1);
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].steps, "say:Server restart in 10 minutes.");

    OperatorResult skipped = sup().skipNextRestart(wall());
    EXPECT_TRUE(skipped.ok);
    EXPECT_EQ(skipped.sentence, "The restart at 04:00 is skipped; the next is at 16:00.");
    EXPECT_EQ(sup().skippedRestart(), wallAt(4, 0));
    EXPECT_EQ(sup().nextRestart(), wallAt(16, 0));
    // The cancellation is announced to players at the next tick.
    EXPECT_EQ(at(ms()), "say:The scheduled server restart is cancelled.");
    EXPECT_FALSE(sup().skipNextRestart(wall()).ok);

    heard = drive(sup(), &m_now, 30 * 60'000);
    EXPECT_TRUE(heard.empty()) << heard[0].steps;
    // Once 04:00 has passed without a restart, the stored skip is cleared to 0.
    EXPECT_EQ(sup().skippedRestart(), 0);
    EXPECT_EQ(sup().state(), ServerState::Running);

    // A panel restarted with the skip it stored keeps it.
    make(scheduled("04:00 16:00"));
    m_now = kStart;
    // The stored skip is given back before the first tick, so from the start the next restart is
    // 16:00.
    sup().restoreSkippedRestart(wallAt(4, 0));
    runAt(0);
    EXPECT_EQ(sup().nextRestart(), wallAt(16, 0));
    EXPECT_TRUE(drive(sup(), &m_now, 30 * 60'000).empty());
}

TEST_F(PanelSupervisor, ScheduleActsOnlyOnARunningServer) {
    make(scheduled("04:00"), true);
    EXPECT_EQ(at(0), "");
    // A stopped server has no next restart and no due tick, and no warnings come over 20 minutes
    // that span 04:00.
    EXPECT_EQ(sup().nextRestart(), 0);
    EXPECT_EQ(sup().nextTick(), Supervisor::kNever);
    for (std::int64_t t = 0; t <= 20 * 60'000; t += 30'000) EXPECT_EQ(at(t), "") << t;
}
