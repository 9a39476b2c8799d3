#include <algorithm>

#include "core/Clock.h"
#include "core/Log.h"
#include "net/AdminServer.h"
#include "net/Server.h"
#include "server/MainLoop.h"
#include "support/SessionTest.h"

namespace {

// The main loop's periodic part on a pinned clock: the fixture's session with random weather,
// the clock at 12:00, and the real (unopened) endpoints in the context for the send-limit period.
class MainLoopTest : public SessionTest {
protected:
    void SetUp() override {
        SessionTest::SetUp();
        m_settings.gameMins = 0;
        m_settings.randomWeather = true;
        startSession();
        m_context.server = Server::getInstance();
        m_context.adminServer = AdminServer::getInstance();
        m_context.session = m_session.get();
    }

    // What player `id` was sent, opened with its key; what was sent is forgotten.
    Packets takeReceived(int id) {
        Packets out = receivedBy(id);
        m_game.clear();
        return out;
    }

    ServerContext m_context;
};

}  // namespace

// An administrator or a time daemon sets the wall clock back an hour. Housekeeping runs on the
// monotonic clock and goes on as before: pings every second (one report spoilt by the step,
// as a lost reply would), the silent player dropped on time, the time and weather packets on
// their periods, the game clock a minute a second. Only the log prefix shows the step.
TEST_F(MainLoopTest, WallClockSteppedBackAnHourLeavesHousekeepingRunning) {
    Log::getInstance()->setSTDTime(true);
    int ann = join(10, "Ann").id;  // never answers
    int bob = join(11, "Bob").id;
    ASSERT_GE(ann, 0);
    ASSERT_GE(bob, 0);
    takeReceived(bob);
    clearConsole();

    Schedule schedule;
    schedule.start(Clock::monotonicSeconds());
    int pings = 0, times = 0, weathers = 0, lastReport = -1, worstReport = 0;
    Clock::advanceMillis(1000);
    for (int second = 1; second <= 150; ++second) {
        runDueTasks(m_context, schedule);
        if (second == 5) Clock::pin(Clock::wallSeconds() - 3600, Clock::monotonicMillis());
        Clock::advanceMillis(20);
        deliver(bob, pingReply(bob, "Bob", 7));
        for (const Bytes& got : takeReceived(bob)) {
            if (got == Bytes{4}) ++pings;
            if (got[0] == 32) ++times;
            if (got[0] == 33) ++weathers;
            if (got[0] == 22 && got.size() == 4) {
                lastReport = got[2] | (got[3] << 8);
                worstReport = std::max(worstReport, lastReport);
            }
        }
        ASSERT_EQ(m_players.doesPlayerExist(ann), second < 17) << second;
        Clock::advanceMillis(980);
    }
    EXPECT_EQ(pings, 150);
    EXPECT_EQ(times, 2);
    EXPECT_EQ(weathers, 1);
    EXPECT_EQ(worstReport, 1000) << "the reply that straddles the step";
    EXPECT_EQ(lastReport, 20);
    m_session->sendTime();
    EXPECT_EQ(takeReceived(bob), (Packets{{32, 14, 30, 0}}));
    // 03:04:05 plus 17 seconds, less the hour.
    EXPECT_EQ(console(), "( 2:04:22) QUIT: 'Ann', PlayerID = 0 ... quit due to timeout.\n");
}
