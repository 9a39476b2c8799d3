/*
 * Checks the join handshake pieces against exact bytes. readJoinNick splits a request into nick
 * and password, isReservedNick decides which nicks a client kind may not take, and writeJoinReply
 * serialises the reply into a caller's buffer. The parsing and reserved-nick tests run case tables
 * under SCOPED_TRACE, so a failure names its case. The reply tests share a fixture whose
 * PlayerList holds three players. Each expected datagram is built from little-endian words,
 * zero-padded fixed fields and plain bytes, joined in order.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "game/JoinRules.h"
#include "game/PlayerList.h"
#include "net/ByteReader.h"

namespace {

// A join payload: version, kind, four check bytes, then `rest`.
std::string payload(const std::string& rest) { return std::string("2\0\0\0\0\0", 6) + rest; }

}  // namespace

// The table pins the parsing rules. The nick stops after twelve kept bytes, and the thirteenth
// byte, M here, lands in neither string. Bytes below 0x20, 0x7F and bytes above it are dropped.
// 0x02 drops itself and the six bytes after it. The final payload byte never enters the nick, so a
// bare Ann yields An. A password with no NUL runs to the end.
TEST(JoinRules, ReadsNickAndPassword) {
    struct Case {
        const char* name;
        std::string payload;
        std::string nick;
        std::string password;
    };
    const Case cases[] = {
        {"plain", payload("Ann|secret\0"), "Ann", "secret"},
        {"empty password", payload("Ann|\0"), "Ann", ""},
        {"password without NUL ends with the datagram", payload("Ann|pw"), "Ann", "pw"},
        {"fifteen characters cut to twelve", payload("ABCDEFGHIJKLMNO|pw\0"), "ABCDEFGHIJKL",
         "NO|pw"},
        {"control and high bytes skipped", payload("A\x01n\x7Fn\xE9|x\0"), "Ann", "x"},
        {"0x02 skips seven bytes", payload("A\x02xxxxxxBob|p\0"), "ABob", "p"},
        {"last payload byte never in the nick", payload("Ann"), "An", ""},
        {"only control bytes", payload("\x01\x1F|p\0"), "", "p"},
        {"no nick at all", payload(""), "", ""},
        {"skip runs past the end", payload("A\x02xy"), "A", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ByteReader request(reinterpret_cast<const unsigned char*>(c.payload.data()),
                           c.payload.size());
        // Skips the six header bytes that payload() prepends, so readJoinNick starts at the nick.
        request.skip(6);
        JoinNick read = readJoinNick(request);
        EXPECT_EQ(read.nick, c.nick);
        EXPECT_EQ(read.password, c.password);
    }
}

// A nick starting with admin, in any letter case, is reserved for every kind listed. A five-byte
// tag at the start of the nick is reserved unless the client kind is 3: an opening bracket, zev,
// then a closing bracket. Round, square and curly brackets may be mixed, as in (ZEV}, but angle
// brackets do not count.
TEST(JoinRules, ReservedNicks) {
    struct Case {
        const char* nick;
        int clientKind;
        bool reserved;
    };
    const Case cases[] = {
        {"admin", 0, true},   {"AdMiN", 3, true},  {"adminX", 0, true},  {"adm", 0, false},
        {"admi", 0, false},   {"[zev]x", 0, true}, {"[zev]x", 3, false}, {"(ZEV}", 0, true},
        {"{Zev)", 1, true},   {"[zev", 0, false},  {"[zevx", 0, false},  {"<zev>", 0, false},
        {"x[zev]", 0, false}, {"[zex]", 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.nick) + " kind " + std::to_string(c.clientKind));
        EXPECT_EQ(isReservedNick(c.nick, c.clientKind), c.reserved);
    }
}

namespace {

using Bytes = std::vector<std::uint8_t>;

// Lowest byte first: 0x11223344 becomes 44 33 22 11.
Bytes le32(std::uint32_t value) {
    return {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
            static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
}

// Copies the text and pads it with zeros to size. Longer text is cut to size, so a caller wanting
// a final NUL passes a shorter string.
Bytes field(const std::string& text, std::size_t size) {
    Bytes out(text.begin(), text.end());
    out.resize(size, 0);
    return out;
}

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// Ann (id 0, score 3, money 500), Bob (id 1, score -2, money -1) and a player without a nick.
class JoinReplyTest : public ::testing::Test {
protected:
    // Players are added in order, so they get ids 0, 1 and 2. Each port is 5000 plus the current
    // count, giving three distinct addresses.
    void SetUp() override {
        for (const char* nick : {"Ann", "Bob", ""}) {
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(static_cast<std::uint16_t>(5000 + m_players.getPlayerCount()));
            ASSERT_GE(m_players.addPlayer(&address, nick, 0), 0);
        }
        m_players.setPlayerScore(0, 3);
        m_players.setPlayerMoney(0, 500);
        m_players.setPlayerScore(1, -2);
        m_players.setPlayerMoney(1, -1);
    }

    // capacity can be set below the 1024-byte array to reach the overflow path. Only the size
    // writeJoinReply returns is kept, so a refused write yields an empty vector.
    Bytes reply(const JoinReplyFields& fields, int id, bool forAdmin,
                std::size_t capacity = 1024) const {
        unsigned char out[1024];
        std::size_t size = writeJoinReply(out, capacity, fields, m_players, id, forAdmin);
        return Bytes(out, out + size);
    }

    Bytes keyOf(int id) const {
        char key[16];
        m_players.getPlainKey(id, key);
        return Bytes(key, key + 16);
    }

    PlayerList m_players;
};

}  // namespace

TEST_F(JoinReplyTest, GameFormCarriesTheKeyAndListsTheOthersWithMoneyOnGta3) {
    JoinReplyFields fields;
    fields.clientType = 1;
    fields.mapNumber = 4;
    fields.gameMode = 0x105;
    fields.maxPlayers = 32;
    fields.gameHour = 23;
    fields.gameMins = 59;
    fields.weather = 3;
    fields.serverName = "Unit Server";
    fields.motdUrl = "http://zev.example/motd";
    // After the nine header bytes come three fixed check words, the receiver's 16-byte key, the
    // 50-byte name and the 255-byte address field. gameMode 0x105 shows as the two bytes 05 01.
    // Only Ann is listed, since Bob is the receiver and the third player has no nick. Her entry is
    // id 0, score 3 as two bytes, money 500 as F4 01 00 00, the nick and a 7.
    const Bytes expected = cat({{1, 1, 4, 0x05, 1, 32, 23, 59, 3},
                                le32(0x7FDF0DED),
                                le32(0xF3FF92A4),
                                le32(0xE924A868),
                                keyOf(1),
                                field("Unit Server", 50),
                                field("http://zev.example/motd", 255),
                                {0, 3, 0, 0xF4, 0x01, 0, 0, 'A', 'n', 'n', 7}});
    EXPECT_EQ(reply(fields, 1, false), expected);
}

TEST_F(JoinReplyTest, AdminFormHasNoKeyAndListsEveryPlayerWithoutMoneyOnGtaVc) {
    struct Case {
        int map;
        std::uint32_t mapCheck;
    };
    // The first check word changes with the map number, while the other two stay the same for both
    // maps.
    for (const Case& c : {Case{1, 0x6AD94B53}, Case{2, 0xD060D818}}) {
        SCOPED_TRACE(c.map);
        JoinReplyFields fields;
        fields.clientType = 2;
        fields.mapNumber = c.map;
        fields.maxPlayers = 26;
        fields.gameHour = 12;
        fields.gameMins = 30;
        // The name keeps a NUL in its field; no address leaves the field empty.
        fields.serverName = "A server name far too long for the fifty bytes of its field";
        // Unlike the game form, the requester Ann (id 0) is listed too. No money bytes follow each
        // score, and Bob's -2 shows as FE FF.
        const Bytes expected = cat({{1, 2, static_cast<std::uint8_t>(c.map), 0, 0, 26, 12, 30, 0},
                                    le32(c.mapCheck),
                                    le32(0xE63869A0),
                                    le32(0x5B28BF00),
                                    field(std::string(fields.serverName, 49), 50),
                                    Bytes(255, 0),
                                    {0, 3, 0, 'A', 'n', 'n', 7},
                                    {1, 0xFE, 0xFF, 'B', 'o', 'b', 7}});
        EXPECT_EQ(reply(fields, 0, true), expected);
    }
}

// The full reply is 342 fixed bytes (9 header, 12 check, 16 key, 50 name, 255 address) plus Bob's
// 11-byte entry. One byte less capacity gives nothing rather than a cut reply.
TEST_F(JoinReplyTest, ABufferTooSmallGetsNothing) {
    JoinReplyFields fields;
    fields.clientType = 1;
    fields.mapNumber = 3;
    EXPECT_EQ(reply(fields, 0, false).size(), 342u + 11u);
    EXPECT_TRUE(reply(fields, 0, false, 342 + 10).empty());
}
