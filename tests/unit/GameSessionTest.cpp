#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "UnitSupport.h"
#include "game/GameSession.h"
#include "game/PlayerList.h"
#include "game/VehicleList.h"
#include "support/FakeEndpoint.h"
#include "support/TestClient.h"

namespace {

class GameSessionTest : public CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        configure();
    }
    // A Portland session for 32 players starting at 12:30.
    static void configure() {
        setConf("GameMap", "3");
        setConf("MaxPlayers", "32");
        setConf("GameHour", "12");
        setConf("GameMins", "30");
    }

    // A session on the settings as they stand now.
    std::unique_ptr<GameSession> startSession() {
        return std::make_unique<GameSession>(currentSettings(), m_players, m_vehicles, m_game,
                                             m_admin);
    }

    // The join reply an admin with id 0 would receive now.
    Bytes adminReply(GameSession& session) {
        const sockaddr_in admin = loopbackAddress(20, 6000);
        session.sendJoinResponse(&admin, 0, true);
        Bytes reply = m_admin.sent.back().bytes;
        m_admin.sent.clear();
        return reply;
    }
    // The rich MOTD address field of an admin's join reply, up to its first NUL.
    std::string motdUrlSeen(GameSession& session) {
        constexpr std::size_t kUrlOffset = 21 + 50;
        Bytes reply = adminReply(session);
        const char* field = reinterpret_cast<const char*>(reply.data() + kUrlOffset);
        return std::string(field, strnlen(field, 255));
    }

    PlayerList m_players;
    VehicleList m_vehicles;
    FakeEndpoint m_game;
    FakeEndpoint m_admin;
};

}  // namespace

TEST_F(GameSessionTest, ConstructorNamesTheMapAndPlayerLimit) {
    struct Case {
        const char* map;
        const char* line;
        int clientType;
    };
    const Case cases[] = {
        {"1", "Map: Vice City : Deathmatch", 2},
        {"2", "Map: Vice City : Stunt", 2},
        {"3", "Map: Liberty City : Portland", 1},
        {"4", "Map: Liberty City : Shore Side Vale", 1},
        {"5", "Map: Liberty City : Staunton Island", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.map);
        clearConsole();
        ASSERT_TRUE(Conf::getInstance()->setConfEntryValue("GameMap", c.map, 0));
        ASSERT_TRUE(Conf::getInstance()->setConfEntryValue("MaxPlayers", "8", 0));
        std::unique_ptr<GameSession> session = startSession();
        EXPECT_EQ(console(), std::string(c.line) + "\nMaximum Players: 8\n\n");
        EXPECT_EQ(session->getMaxPlayers(), 8);
        Bytes reply = adminReply(*session);
        EXPECT_EQ(reply[1], c.clientType);
        EXPECT_EQ(reply[2], std::stoi(c.map));
        EXPECT_EQ(reply[5], 8);
    }
}

TEST_F(GameSessionTest, StartsWithTheConfiguredClockAndNoShutdown) {
    std::unique_ptr<GameSession> session = startSession();
    Bytes reply = adminReply(*session);
    EXPECT_EQ(Bytes(reply.begin() + 6, reply.begin() + 9), (Bytes{12, 30, 0}));
    EXPECT_FALSE(session->killServer());
}

TEST_F(GameSessionTest, RichMotdUrlRules) {
    const std::string urlError = "ERROR: Rich MOTD URLs must begin include the initial http://.\n";
    const std::string header = "Map: Liberty City : Portland\nMaximum Players: 32\n";
    struct Case {
        const char* name;
        std::optional<std::string> motdUrl;  // value text of the key; nullopt: absent
        bool listen;
        std::string lines;  // what the constructor writes before its empty line
        const char* url;
    };
    const Case cases[] = {
        {"absent", std::nullopt, false, header, ""},
        {"accepted", "http://zev.example/motd", false,
         header + "Rich MOTD source: http://zev.example/motd\n", "http://zev.example/motd"},
        {"upper-case scheme", "HTTP://zev.example/motd", false, header + urlError, ""},
        {"other scheme", "ftp://zev.example/motd", false, header + urlError, ""},
        {"scheme cut short", "http:/", false, header + urlError, ""},
        {"two values ignored", "\"http://a.example\" \"http://b.example\"", false, header, ""},
        {"key without value", "", false, header, ""},
        {"listen mode writes no progress lines", "http://zev.example/motd", true, "",
         "http://zev.example/motd"},
        {"listen mode still reports a bad url", "https://zev.example", true, urlError, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        delete Conf::getInstance();
        configure();
        clearConsole();
        Log::getInstance()->setListenMode(c.listen);
        if (c.motdUrl) setConf("MOTDURL", *c.motdUrl);
        std::unique_ptr<GameSession> session = startSession();
        EXPECT_EQ(console(), c.lines + "\n");
        EXPECT_EQ(motdUrlSeen(*session), c.url);
    }
}

TEST_F(GameSessionTest, OverlongMotdUrlIsCutToTheFieldWithItsNul) {
    setConf("MOTDURL", "http://" + std::string(400, 'x'));
    std::unique_ptr<GameSession> session = startSession();
    EXPECT_EQ(motdUrlSeen(*session), "http://" + std::string(254 - 7, 'x'));
}
