/*
 * Checks what a game session's constructor writes to the console and puts in an admin's join reply
 * for each map, player limit and rich MOTD URL setting, and the session's state just after it
 * starts. Each test changes m_settings and then calls startSession, which builds the session and
 * returns its console output. adminReply hands back the reply bytes, which the tests inspect by
 * offset. motdUrlSeen reads the URL out of that reply at a fixed position after the server name
 * field.
 */
#include <cstring>
#include <string>

#include "core/Log.h"
#include "net/Protocol.h"
#include "support/SessionTest.h"

namespace {

class GameSessionTest : public SessionTest {
protected:
    // The rich MOTD address field of an admin's join reply, up to its first NUL.
    std::string motdUrlSeen() {
        // The URL field begins 21 bytes plus the full width of the server name field into the
        // reply.
        constexpr std::size_t kUrlOffset = 21 + protocol::kServerNameField;
        Bytes reply = adminReply();
        const char* field = reinterpret_cast<const char*>(reply.data() + kUrlOffset);
        // strnlen is bounded by the field width, so an unterminated field is read up to its end
        // and no further.
        return std::string(field, strnlen(field, protocol::kMotdUrlField));
    }
};

}  // namespace

TEST_F(GameSessionTest, ConstructorNamesTheMapAndPlayerLimit) {
    struct Case {
        int map;
        const char* line;
        int clientType;
    };
    // Maps 1 and 2 answer with client type 2 and maps 3 to 5 with type 1. Reply byte 2 echoes the
    // map number and byte 5 the player limit.
    const Case cases[] = {
        {1, "Map: Vice City : Deathmatch", 2},
        {2, "Map: Vice City : Stunt", 2},
        {3, "Map: Liberty City : Portland", 1},
        {4, "Map: Liberty City : Shore Side Vale", 1},
        {5, "Map: Liberty City : Staunton Island", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.map);
        m_settings.gameMap = c.map;
        m_settings.maxPlayers = 8;
        // The constructor writes the map line, then the player limit line, then an empty line.
        EXPECT_EQ(startSession(), std::string(c.line) + "\nMaximum Players: 8\n\n");
        EXPECT_EQ(m_session->getMaxPlayers(), 8);
        Bytes reply = adminReply();
        EXPECT_EQ(reply[1], c.clientType);
        EXPECT_EQ(reply[2], c.map);
        EXPECT_EQ(reply[5], 8);
    }
}

TEST_F(GameSessionTest, StartsWithTheConfiguredClockAndNoShutdown) {
    EXPECT_EQ(worldSeen(), (Bytes{12, 30, 0}));
    // A freshly started session never asks for shutdown.
    EXPECT_FALSE(m_session->killServer());
}

TEST_F(GameSessionTest, RichMotdUrlRules) {
    const std::string urlError = "ERROR: Rich MOTD URLs must begin include the initial http://.\n";
    const std::string header = "Map: Liberty City : Portland\nMaximum Players: 32\n";
    struct Case {
        const char* name;
        TextSetting motdUrl;
        bool listen;
        std::string lines;  // what the constructor writes before its empty line
        const char* url;
    };
    const Case cases[] = {
        {"absent", TextSetting{}, false, header, ""},
        {"accepted", textSetting("http://zev.example/motd"), false,
         header + "Rich MOTD source: http://zev.example/motd\n", "http://zev.example/motd"},
        {"upper-case scheme", textSetting("HTTP://zev.example/motd"), false, header + urlError, ""},
        {"other scheme", textSetting("ftp://zev.example/motd"), false, header + urlError, ""},
        {"scheme cut short", textSetting("http:/"), false, header + urlError, ""},
        {"two values ignored", TextSetting{true, {"http://a.example", "http://b.example"}}, false,
         header, ""},
        {"key without value", TextSetting{true, {}}, false, header, ""},
        {"listen mode writes no progress lines", textSetting("http://zev.example/motd"), true, "",
         "http://zev.example/motd"},
        {"listen mode still reports a bad url", textSetting("https://zev.example"), true, urlError,
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Listen mode drops the map and limit lines but keeps the error line, as the last two
        // cases show.
        Log::getInstance()->setListenMode(c.listen);
        m_settings.motdUrl = c.motdUrl;
        // Each case starts a new session, so the settings changed above take effect.
        EXPECT_EQ(startSession(), c.lines + "\n");
        EXPECT_EQ(motdUrlSeen(), c.url);
    }
}

TEST_F(GameSessionTest, OverlongMotdUrlIsCutToTheFieldWithItsNul) {
    m_settings.motdUrl = textSetting("http://" + std::string(400, 'x'));
    startSession();
    EXPECT_EQ(motdUrlSeen(), "http://" + std::string(254 - 7, 'x'));
}
