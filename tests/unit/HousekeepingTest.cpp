/*
 * Drives the session's periodic housekeeping methods by hand, one simulated second at a time, and
 * checks what players, admins and the console receive. The areas covered are timeouts, ping
 * reports, chat and join flood handling, unanswered client checks, and the weather and time
 * broadcasts. Tests move time forward with Clock or tickClock and call each housekeeping method
 * directly. They read m_game.sent for players and m_admin.sent for admins, clearing these buffers
 * before a step so that only that step's output is compared.
 */
#include <algorithm>
#include <cstdlib>

#include "admin/Ban.h"
#include "core/Clock.h"
#include "support/SessionTest.h"

namespace {

// A session with the clock at 23:59; players join through processCommand and what they receive
// is opened with their own keys.
class HousekeepingTest : public SessionTest {
protected:
    // The clock must be set before startSession. This lets the first tickClock wrap to 0:00, which
    // the time test depends on.
    void SetUp() override {
        SessionTest::SetUp();
        m_settings.gameHour = 23;
        m_settings.gameMins = 59;
        startSession();
    }
};

}  // namespace

TEST_F(HousekeepingTest, SilentPlayerIsDroppedAfterSixteenSeconds) {
    int ann = join(10, "Ann").id;
    int bob = join(11, "Bob").id;
    // Each pass checks timeouts against 15 before adding a second. On pass 16 Ann's count is still
    // 15, which is not above the limit, so she stays and only then reaches 16.
    for (int second = 1; second <= 16; ++second) {
        m_session->removeTimedOutPlayers(15);
        m_session->updateAllPlayerTimeouts(1);
        // Bob's datagram resets his count, so only Ann ever reaches the limit.
        deliver(bob, Bytes{7});  // any datagram keeps a player alive
        ASSERT_TRUE(players().doesPlayerExist(ann)) << second;
    }
    EXPECT_EQ(players().getPlayerTimeout(ann), 16);
    m_game.sent.clear();
    clearConsole();
    m_session->removeTimedOutPlayers(15);
    EXPECT_FALSE(players().doesPlayerExist(ann));
    // Once Ann is removed, the remaining player gets one notice and the console gives timeout as
    // the reason.
    EXPECT_EQ(receivedBy(bob), (Packets{{9, 2, 0}}));
    EXPECT_EQ(console(), "QUIT: 'Ann', PlayerID = 0 ... quit due to timeout.\n");
}

TEST_F(HousekeepingTest, AdminsTimeOutWithALogLineOnly) {
    sockaddr_in address = loopbackAddress(20, 6000);
    // Admins live in their own list, and their timeout is set directly rather than counted up.
    int admin = m_session->getAdminList().addPlayer(&address, "Boss", 2);
    m_session->getAdminList().updatePlayerTimeout(admin, 16);
    clearConsole();
    m_session->removeTimedOutPlayers(15);
    EXPECT_FALSE(m_session->getAdminList().doesPlayerExist(admin));
    EXPECT_EQ(console(), "ADMINPLUS-QUIT: 'Boss', ID = 0 ... quit due to timeout.\n");
    EXPECT_TRUE(m_game.sent.empty());
}

TEST_F(HousekeepingTest, PingReportAveragesTheLastTwoAndCapsLostReplies) {
    int ann = join(10, "Ann").id;
    // Stamps run modulo 65536: start just below the wrap.
    Clock::pin(0, 0);
    // Starting 20 ms below 65536 makes the stamps wrap during the first round. The 10 ms
    // measurement therefore also checks subtraction across the wrap.
    Clock::advanceMillis(65536 - 20);
    auto pingRound = [&](int replyAfterMs) {
        m_session->pingAllPlayers();
        if (replyAfterMs < 0) return;
        Clock::advanceMillis(replyAfterMs);
        deliver(ann, pingReply(ann, "Ann", 7));
    };
    auto lastReport = [&]() -> int {
        Packets got = receivedBy(ann);
        m_game.sent.clear();
        for (auto it = got.rbegin(); it != got.rend(); ++it) {
            // Report packets begin with 22 and carry the value little-endian in bytes 2 and 3. The
            // scan keeps the newest report and returns -1 if there is none.
            if (!it->empty() && (*it)[0] == 22) return (*it)[2] | ((*it)[3] << 8);
        }
        return -1;
    };
    pingRound(10);  // measured at the next request
    Clock::advanceMillis(1000 - 10);
    lastReport();
    pingRound(31);
    // A reply is measured only at the next request. That is why this report averages the 10 ms
    // sample with 0.
    EXPECT_EQ(lastReport(), 5) << "(10 + 0) / 2: the report lags one request";
    Clock::advanceMillis(1000 - 31);
    pingRound(31);
    EXPECT_EQ(lastReport(), 20) << "(31 + 10) / 2";
    Clock::advanceMillis(1000 - 31);
    pingRound(-1);  // this reply is lost
    EXPECT_EQ(lastReport(), -1) << "no reply, no report";
    Clock::advanceMillis(1000);
    pingRound(40);
    // After the lost reply, the next two reports read 1000. Only once two 40 ms samples are held
    // does the report fall to 40.
    EXPECT_EQ(lastReport(), 1000);
    Clock::advanceMillis(1000 - 40);
    pingRound(40);
    EXPECT_EQ(lastReport(), 1000);
    Clock::advanceMillis(1000 - 40);
    pingRound(40);
    EXPECT_EQ(lastReport(), 40);
}

TEST_F(HousekeepingTest, ChatFloodKicksOrBans) {
    for (bool ban : {false, true}) {
        SCOPED_TRACE(ban ? "ban" : "kick");
        m_settings.banOnChatFlood = ban;
        startSession();
        // Each pass uses its own hosts, so a kick in the first pass cannot collide with the ban
        // pass.
        int host = ban ? 30 : 20;
        int flooder = join(host, ban ? "Flo" : "Fred").id;
        int calm = join(host + 1, ban ? "Cal" : "Carl").id;
        // Two lines a second is the limit: they stay.
        deliver(flooder, {3, 0, 'a', 0});
        deliver(flooder, {3, 0, 'b', 0});
        // Two lines are within the limit of 2 passed here. The three lines that follow push the
        // flooder over it.
        m_session->handleChatFloodingPlayers(2);
        ASSERT_TRUE(players().doesPlayerExist(flooder));
        for (char line : {'c', 'd', 'e'})
            deliver(flooder, {3, 0, static_cast<std::uint8_t>(line), 0});
        m_game.sent.clear();
        clearConsole();
        m_session->handleChatFloodingPlayers(2);
        EXPECT_FALSE(players().doesPlayerExist(flooder));
        EXPECT_TRUE(players().doesPlayerExist(calm));
        // Only the flooder is sent packet 6, whose second byte is 1 for a ban and 3 for a kick.
        // Only a ban adds the address to Ban.
        EXPECT_EQ(receivedBy(flooder), (Packets{{6, static_cast<std::uint8_t>(ban ? 1 : 3)}}));
        std::string address = "127.0.0." + std::to_string(host);
        EXPECT_EQ(Ban::getInstance()->isBanned(address.c_str()), ban);
        EXPECT_EQ(console(), ban ? "BANNED: 'Flo', PlayerID = " + std::to_string(flooder) +
                                       " ... banned due to chat flood.\n"
                                 : "QUIT: 'Fred', PlayerID = " + std::to_string(flooder) +
                                       " ... quit due to chat flood.\n");
    }
}

TEST_F(HousekeepingTest, RepeatedChatIsForgottenEveryFourthSecond) {
    int ann = join(10, "Ann").id;
    deliver(ann, {3, 0, 'h', 'i', 0});
    EXPECT_TRUE(players().isChatRepeated(ann, "hi"));
    // The remembered line survives three calls and is forgotten on the fourth, so the reset counts
    // its own calls.
    for (int second = 1; second <= 3; ++second) m_session->resetChatFloodCountForAllPlayers();
    EXPECT_TRUE(players().isChatRepeated(ann, "hi"));
    m_session->resetChatFloodCountForAllPlayers();
    EXPECT_FALSE(players().isChatRepeated(ann, "hi"));
}

TEST_F(HousekeepingTest, JoinFloodBansOnTheThirdRequest) {
    for (int requests : {2, 3}) {
        SCOPED_TRACE(requests);
        int host = 40 + requests;
        std::string address = "127.0.0." + std::to_string(host);
        int id = join(host, "J" + std::to_string(requests)).id;
        ASSERT_GE(id, 0);
        sockaddr_in again = loopbackAddress(host, 5001);
        // requests counts the original join plus the extra requests from the same host on another
        // port.
        for (int i = 1; i < requests; ++i) deliver(again, TestClient::joinRequest("Other"));
        // Five calls leave the entry alone. The sixth judges it, banning the address at three
        // requests but not at two, and then removes the entry.
        for (int second = 1; second <= 5; ++second) m_session->handleJoinFloodingPlayers();
        EXPECT_FALSE(Ban::getInstance()->isBanned(address.c_str())) << "judged only once aged";
        m_session->handleJoinFloodingPlayers();
        EXPECT_EQ(Ban::getInstance()->isBanned(address.c_str()), requests == 3);
        EXPECT_TRUE(players().doesPlayerExist(id)) << "the joined player stays";
        // The entry is gone: unless banned, the address may join again.
        sockaddr_in late = loopbackAddress(host, 5002);
        deliver(late, TestClient::joinRequest("L" + std::to_string(requests)));
        // A non-negative ID for the late address means its join was accepted.
        EXPECT_EQ(players().getPlayerID(&late) >= 0, requests == 2);
    }
}

TEST_F(HousekeepingTest, UnansweredClientChecksDropThePlayerOnTheNinthRun) {
    int ann = join(10, "Ann").id;
    int bob = join(11, "Bob").id;
    // Ann never answers the client check (packet 25), while Bob replies after every run. Eight
    // runs leave Ann connected, having received eight checks.
    for (int run = 1; run <= 8; ++run) {
        m_session->handleClientCRCForAllPlayers();
        deliver(bob, {25, 0xE9, 0xC3, 0x17, 0x5A});
    }
    Packets annGot = receivedBy(ann);
    EXPECT_EQ(std::count(annGot.begin(), annGot.end(), Bytes{25}), 8);
    m_game.sent.clear();
    m_session->handleClientCRCForAllPlayers();
    EXPECT_FALSE(players().doesPlayerExist(ann));
    EXPECT_TRUE(players().doesPlayerExist(bob));
    // The ninth run drops Ann with packet {6, 9}. Bob receives that run's check and a notice that
    // Ann has left.
    EXPECT_EQ(receivedBy(ann), (Packets{{6, 9}}));
    Packets bobGot = receivedBy(bob);
    EXPECT_EQ(bobGot, (Packets{{25}, {9, 6, 0}}));
}

TEST_F(HousekeepingTest, WeatherDrawAndHold) {
    m_settings.randomWeather = true;
    startSession();
    sockaddr_in address = loopbackAddress(20, 6000);
    m_session->getAdminList().addPlayer(&address, "Boss", 1);
    // The draw's thresholds against the generator's own sequence.
    auto drawn = [](unsigned seed) {
        // Reseeding std::srand before sendWeather lets this lambda repeat the session's draw. For
        // example, a draw of 30 lies above 25 and at most 35, so it gives weather 1.
        std::srand(seed);
        int draw = std::rand() % 51;
        return static_cast<std::uint8_t>(draw <= 25 ? 0 : draw <= 35 ? 1 : draw <= 43 ? 2 : 3);
    };
    for (unsigned seed : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u}) {
        SCOPED_TRACE(seed);
        std::uint8_t expected = drawn(seed);
        std::srand(seed);
        m_admin.sent.clear();
        m_session->sendWeather();
        ASSERT_EQ(m_admin.sent.size(), 1u);
        EXPECT_EQ(m_admin.sent[0].bytes, (Bytes{33, expected}));
    }

    // An admin's weather holds against the draws for 120 ticks of the clock.
    deliverAdmin(address, Bytes{35, 2});
    m_admin.sent.clear();
    for (int second = 0; second < 120; ++second) {
        m_session->sendWeather();
        m_session->tickClock();
    }
    EXPECT_EQ(m_admin.sent.size(), 120u);
    for (const SentDatagram& sent : m_admin.sent) EXPECT_EQ(sent.bytes, (Bytes{33, 2}));
    unsigned seed = 1;
    while (drawn(seed) == 2) ++seed;
    std::uint8_t expected = drawn(seed);
    std::srand(seed);
    m_admin.sent.clear();
    m_session->sendWeather();
    ASSERT_EQ(m_admin.sent.size(), 1u);
    EXPECT_EQ(m_admin.sent[0].bytes, (Bytes{33, expected}));
}

TEST_F(HousekeepingTest, TimeGoesToPlayersEncryptedAndAdminsPlain) {
    int ann = join(10, "Ann").id;
    sockaddr_in address = loopbackAddress(20, 6000);
    m_session->getAdminList().addPlayer(&address, "Boss", 1);
    m_game.sent.clear();
    m_session->tickClock();  // 23:59 -> 0:00
    m_session->sendTime();
    // Players and admins both see 0:00 after the wrap. receivedBy opens each player's datagrams
    // with that player's own key.
    EXPECT_EQ(receivedBy(ann), (Packets{{32, 0, 0, 0}}));
    ASSERT_EQ(m_admin.sent.size(), 1u);
    EXPECT_EQ(m_admin.sent[0].bytes, (Bytes{32, 0, 0, 0}));
}
