/*
 * Black-box tests of the join handshake against a running server process. Each test builds the
 * standard config plus its own overrides, connects TestClients from distinct loopback addresses,
 * and checks the raw reply bytes, the refusal answers and the lines in the server's log. A client
 * sends under the general key until it has joined, and under the key from its join reply after
 * that. Requests that are meant to be refused therefore go through sendWithGeneralKey and
 * receiveWithGeneralKey. A standalone test checks that a malformed GeneralKey setting makes the
 * server exit without reporting a successful start.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

#include "support/ServerProcess.h"
#include "support/TestClient.h"

namespace {

// Every client gets an address of its own: joins are counted per address, not per port.
class JoinTest : public ::testing::Test {
protected:
    // Overrides are written over the standard entries, so a key given here replaces the standard
    // value, and args go to the server's command line. A failed ASSERT ends only this helper, and
    // the calling test then fails on its next step.
    void startServer(const std::map<std::string, std::string>& extra = {},
                     const std::vector<std::string>& args = {}) {
        m_config = TestConfig::standard();
        for (const auto& [key, value] : extra) m_config.entries[key] = value;
        m_server.writeConfig(m_config);
        ASSERT_TRUE(m_server.startAndWaitReady(args)) << m_server.consoleText();
    }

    // The host is the last octet of a loopback address, so client(10) uses 127.0.0.10. Giving each
    // client its own host keeps the per-address join counting from treating two clients as one.
    TestClient client(int host) {
        return TestClient(m_config.gamePort(), "127.0.0." + std::to_string(host));
    }

    // Joins and skips the message of the day that may follow.
    void joinOk(TestClient& player, const std::string& nick) {
        std::optional<Bytes> reply = player.join(nick);
        ASSERT_TRUE(reply.has_value());
        // On a refusal the second byte is the reason. The conditional yields an int, so a one-byte
        // refusal prints -1 rather than a character.
        ASSERT_EQ((*reply)[0], 1) << "refused with reason "
                                  << int(reply->size() > 1 ? (*reply)[1] : -1);
    }

    TestConfig m_config;
    ServerProcess m_server;
};

// A refusal is code 6 followed by one reason byte; the nick-check case below expects the 6 alone,
// with no reason.
Bytes refusal(int reason) { return Bytes{6, static_cast<std::uint8_t>(reason)}; }

}  // namespace

TEST_F(JoinTest, ReplyCarriesGameStateKeyNameAndOtherPlayers) {
    // Taken before the start, so the elapsed whole seconds bound how far the world clock can have
    // advanced by the time of the reply.
    const auto started = std::chrono::steady_clock::now();
    startServer({{"GameMap", "4"},
                 {"MaxPlayers", "12"},
                 {"GameHour", "7"},
                 {"GameMins", "30"},
                 {"MOTDURL", "http://example.org/motd"}});
    TestClient first = client(10);
    joinOk(first, "Ann");
    TestClient second = client(11);
    std::optional<Bytes> reply = second.join("Bob");
    ASSERT_TRUE(reply.has_value());
    const Bytes& r = *reply;
    // A fixed part plus one 11-byte player entry, the size of the entry checked at the end,
    // because only Ann has joined before Bob.
    ASSERT_EQ(r.size(), 342u + 11u);
    // The world clock gains a game minute each second the server has run, and a slow machine
    // may take more than a second from the start to this reply.
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started)
            .count();
    EXPECT_GE(r[7], 30);
    // With GameMins 30 and, say, 2 s elapsed, byte 7 must lie in 30..32.
    EXPECT_LE(r[7], 30 + seconds);
    // Byte 7 is copied from the reply because it was bounded above. The other bytes include the
    // GameMap, MaxPlayers and GameHour settings (4, 12 and 7).
    const Bytes header = {1, 1, 4, 0, 1, 12, 7, r[7], 0};
    EXPECT_EQ(Bytes(r.begin(), r.begin() + 9), header);
    const Bytes checks = {0xED, 0x0D, 0xDF, 0x7F, 0xA4, 0x92, 0xFF, 0xF3, 0x68, 0xA8, 0x24, 0xE9};
    EXPECT_EQ(Bytes(r.begin() + 9, r.begin() + 21), checks);
    // Building a std::string from a char pointer stops at the first NUL, so only the name up to
    // its terminator is compared.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&r[37])), "Test Server");
    EXPECT_EQ(r[37 + 49], 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&r[87])), "http://example.org/motd");
    // Ann: id 0, score 0, money 0 (Liberty City maps carry money), her nick, 0x07.
    const Bytes entry = {0, 0, 0, 0, 0, 0, 0, 'A', 'n', 'n', 7};
    EXPECT_EQ(Bytes(r.end() - 11, r.end()), entry);

    // The key in the reply is the one the newcomer's traffic uses from now on.
    ASSERT_TRUE(second.send(Bytes{2}));
    std::optional<Bytes> left = first.waitFor(9);
    ASSERT_TRUE(left.has_value());
    // The last byte is the leaver's id, and Bob is 1; OthersAreToldOfNewcomerAndOfQuit sees 0 when
    // Ann leaves.
    EXPECT_EQ(*left, (Bytes{9, 0, 1}));
}

TEST_F(JoinTest, ViceCityEntriesHaveNoMoney) {
    startServer({{"GameMap", "1"}, {"MaxPlayers", "26"}});
    TestClient first = client(10);
    joinOk(first, "Ann");
    TestClient second = client(11);
    std::optional<Bytes> reply = second.join("Bob");
    ASSERT_TRUE(reply.has_value());
    // Byte 2 echoes GameMap 1 here, just as it carried 4 in the test above.
    EXPECT_EQ(Bytes(reply->begin() + 1, reply->begin() + 3), (Bytes{2, 1}));
    EXPECT_EQ(Bytes(reply->begin() + 9, reply->begin() + 13), (Bytes{0x53, 0x4B, 0xD9, 0x6A}));
    // Ann's entry is four bytes shorter than the 11-byte entry on map 4: id, three zero bytes,
    // nick and the trailing 7.
    EXPECT_EQ(Bytes(reply->end() - 7, reply->end()), (Bytes{0, 0, 0, 'A', 'n', 'n', 7}));
}

TEST_F(JoinTest, OthersAreToldOfNewcomerAndOfQuit) {
    startServer();
    TestClient first = client(10);
    joinOk(first, "Ann");
    TestClient second = client(11);
    joinOk(second, "Bob");
    std::optional<Bytes> joined = first.waitFor(8);
    ASSERT_TRUE(joined.has_value());
    // Code 8, the newcomer's id 1, then his nick with no terminator.
    EXPECT_EQ(*joined, (Bytes{8, 1, 'B', 'o', 'b'}));

    ASSERT_TRUE(first.send(Bytes{2}));
    std::optional<Bytes> left = second.waitFor(9);
    ASSERT_TRUE(left.has_value());
    EXPECT_EQ(*left, (Bytes{9, 0, 0}));
    EXPECT_TRUE(m_server.waitForText("server.log", "QUIT: 'Ann', PlayerID = 0"));
    // The join was logged before the quit, so once the quit line has appeared a single read of the
    // log is enough.
    EXPECT_NE(m_server.logText().find("JOIN: 'Bob', PlayerID = 1 (127.0.0.11)"), std::string::npos);
}

TEST_F(JoinTest, RefusalsInTheirOrder) {
    m_server.dir().write("banned.txt", "127.0.0.20\n");
    // MaxPlayers 2 lets Ann and the tagged client fill the server, so that Late is refused.
    startServer({{"MaxPlayers", "2"}, {"ServerPasswordEnabled", "1"}, {"ServerPassword", "pw"}});
    TestClient ann = client(10);
    ASSERT_TRUE(ann.join("Ann", "pw").has_value());

    struct Case {
        int host;
        Bytes request;
        Bytes answer;
    };
    // Each case pairs a request from its own address with the exact answer expected. The last case
    // reuses host 20 with a different version and still expects the ban reason, so the ban is
    // checked before the version.
    const Case cases[] = {
        {20, TestClient::joinRequest("Ban", "pw"), refusal(1)},
        {21, TestClient::joinRequest("Ver", "pw", '1'), refusal(6)},
        {22, TestClient::joinRequest("Chk", "pw", '2', 0, 0x12345678), refusal(8)},
        {23, TestClient::joinRequest("\x01\x1F", "pw"), Bytes{6}},
        {24, TestClient::joinRequest("aNN", "pw"), refusal(0)},
        {25, TestClient::joinRequest("AdMin", "pw"), refusal(10)},
        {26, TestClient::joinRequest("[zev]x", "pw"), refusal(10)},
        {27, TestClient::joinRequest("Pwd", "PW"), refusal(4)},
        // The banned address is refused for the ban even when the versions differ.
        {20, TestClient::joinRequest("Ban", "pw", '1'), refusal(1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        TestClient newcomer = client(c.host);
        // A refused newcomer never receives a key of its own, so both the request and the answer
        // use the general key.
        ASSERT_TRUE(newcomer.sendWithGeneralKey(c.request));
        std::optional<Bytes> answer = newcomer.receiveWithGeneralKey();
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ(*answer, c.answer);
    }
    EXPECT_TRUE(m_server.waitForText("server.log",
                                     "ERROR: Unable to add 'Pwd' from '127.0.0.27,' password is "
                                     "incorrect."));

    // A tag with clientKind 3 is allowed; then the server is full.
    TestClient tagged = client(30);
    // The fourth argument of joinRequest is clientKind. With 3 this bracketed nick is accepted,
    // whereas the "[zev]x" form above was refused.
    ASSERT_TRUE(tagged.sendWithGeneralKey(TestClient::joinRequest("(ZEV}x", "pw", '2', 3)));
    std::optional<Bytes> reply = tagged.receiveWithGeneralKey();
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ((*reply)[0], 1);
    TestClient late = client(31);
    ASSERT_TRUE(late.sendWithGeneralKey(TestClient::joinRequest("Late", "pw")));
    EXPECT_EQ(late.receiveWithGeneralKey(), refusal(7));

    // A joined player asking again is refused under the general key.
    ASSERT_TRUE(ann.waitFor(8).has_value());
    // Ann sends under her own key, yet the refusal comes back under the general key.
    ASSERT_TRUE(ann.send(TestClient::joinRequest("Ann", "pw")));
    EXPECT_EQ(ann.receiveWithGeneralKey(), refusal(2));
}

TEST_F(JoinTest, RejoiningSoonFromTheSameAddressIsAJoinFlood) {
    startServer();
    TestClient first = client(10);
    joinOk(first, "Ann");
    ASSERT_TRUE(first.send(Bytes{2}));
    // Waiting for the quit line means "Ann" is no longer in use, so refusal 12 comes from the
    // rejoin and not from a nick clash.
    ASSERT_TRUE(m_server.waitForText("server.log", "QUIT: 'Ann'"));
    // Another port of the same address counts as the same address.
    TestClient again = client(10);
    ASSERT_TRUE(again.sendWithGeneralKey(TestClient::joinRequest("Ann")));
    EXPECT_EQ(again.receiveWithGeneralKey(), refusal(12));
}

TEST_F(JoinTest, MessageOfTheDayFollowsTheReply) {
    // The file line ends in CRLF, and the expected message carries the text without it.
    m_server.dir().write("motd.txt", "Welcome to the test\r\n");
    startServer({{"MOTDEnabled", "1"}});
    TestClient player = client(10);
    joinOk(player, "Ann");
    // A plain receive is used because the message of the day is expected as the very next datagram
    // after the reply.
    std::optional<Bytes> motd = player.receive();
    ASSERT_TRUE(motd.has_value());
    const std::string text = "Welcome to the test";
    // Code 21, the text, then a NUL terminator.
    Bytes expected = {21};
    expected.insert(expected.end(), text.begin(), text.end());
    expected.push_back(0);
    EXPECT_EQ(*motd, expected);
}

TEST_F(JoinTest, DebugLineNamesCommandSenderLengthAndId) {
    startServer({{"DebugOutput", "1"}});
    TestClient player = client(10);
    // Built only to learn its size, which the debug line reports as numbytes.
    Bytes request = TestClient::joinRequest("Ann");
    joinOk(player, "Ann");
    // The trailing -1 is the id field; the join request is handled before the sender has joined.
    EXPECT_TRUE(m_server.waitForText(
        "server.log", "SERVER-DEBUG: processCommand: 1 from '127.0.0.10' (numbytes = " +
                          std::to_string(request.size()) + ") - -1"));
}

TEST_F(JoinTest, GeneralKeySettingReplacesTheBuiltInKey) {
    startServer({{"GeneralKey", "000102030405060708090A0B0C0D0E0F"}});
    TestClient wrongKey = client(10);
    ASSERT_TRUE(wrongKey.sendWithGeneralKey(TestClient::joinRequest("Ann")));
    // The server now uses a different key, so a request under the built-in key gets no answer at
    // all within 300 ms, not even a refusal.
    EXPECT_TRUE(wrongKey.quietFor(300));

    TestClient player = client(11);
    // The same sixteen bytes as the hex GameKey setting, 00 through 0F.
    const std::uint8_t key[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    player.setGeneralKey(key);
    joinOk(player, "Bob");
}

TEST(GeneralKey, MalformedSettingStopsTheStart) {
    ServerProcess server;
    TestConfig config = TestConfig::standard();
    // Ten hex digits where 32 are required.
    config.entries["GeneralKey"] = "0001020304";
    server.writeConfig(config);
    ASSERT_TRUE(server.start());
    int status = -1;
    ASSERT_TRUE(server.waitForExit(&status));
    // The server exits with status 0 even though its start failed.
    EXPECT_EQ(status, 0);
    std::vector<std::string> lines = strippedLines(server.logText());
    EXPECT_TRUE(containsLines(
        lines, {"ERROR: GeneralKey must be 32 hexadecimal digits.", "- ZEVServer log closed -"}))
        << server.logText();
    EXPECT_EQ(server.consoleText().find("Server successfully started"), std::string::npos);
}
