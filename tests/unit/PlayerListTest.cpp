/*
 * Tests the game players' table, which is reached through a singleton and can also be constructed
 * on its own. The tests cover id allocation, the fields a new record starts with, and lookups by
 * address and by nick. They also cover chat repetition, nick copying, ping arithmetic, per-player
 * counters, and what each call does for an id with no player. Several tests replace the random
 * source, which supplies each player's 16-byte key and keyed cipher at join. Replacing it with
 * fixed byte patterns pins down the key ranges, and replacing it with a failing source shows that
 * a join fails without leaving a record.
 */
#include <arpa/inet.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "core/Random.h"
#include "game/PlayerList.h"
#include "net/CRijndael.h"
#include "support/CoreTest.h"

namespace {

sockaddr_in makeAddress(const char* ip, std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // sockaddr_in needs the port in network byte order. The value-initialised rest makes two calls
    // with the same arguments byte-identical, which the memcmp in AddedRecordStartsFresh depends
    // on.
    address.sin_port = htons(port);
    inet_pton(AF_INET, ip, &address.sin_addr);
    return address;
}

bool fillZeros(void* out, std::size_t n) {
    // Succeeds with every byte 0x00, the lowest draw for each key byte.
    std::memset(out, 0x00, n);
    return true;
}

bool fillOnes(void* out, std::size_t n) {
    // Succeeds with every byte 0xFF, the highest draw.
    std::memset(out, 0xFF, n);
    return true;
}

// Every byte value in turn, so each key byte sees a different draw.
bool fillCounting(void* out, std::size_t n) {
    auto* bytes = static_cast<unsigned char*>(out);
    // 37 is odd, so i * 37 + 11 modulo 256 gives 256 distinct values before repeating. The first
    // bytes are 11, 48 and 85.
    for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<unsigned char>(i * 37 + 11);
    return true;
}

// Reports failure, which addPlayer must treat as a failed join.
bool fillNothing(void*, std::size_t) { return false; }

// Each test starts from a fresh game players' table and the operating system's random source.
class PlayerListTest : public CoreTest {
protected:
    static PlayerList& table() { return *PlayerList::getInstance(); }

    // Returns the id addPlayer gives, or a negative value when the join fails. Each player gets
    // the same address and port unless the test passes others.
    static int add(const char* nick, const char* ip = "10.0.0.1", std::uint16_t port = 5000,
                   int adminLevel = 0) {
        sockaddr_in address = makeAddress(ip, port);
        return table().addPlayer(&address, nick, adminLevel);
    }

    static std::string nickOf(int id) {
        // 50 bytes is far more than a nick cut to 13 characters needs, so the copy rule in
        // NickIsCopiedOnlyWhenShorterThanSizeMinusOne never refuses it here.
        char buffer[50] = {};
        return table().getPlayerNick(id, buffer, sizeof(buffer));
    }
};

}  // namespace

TEST_F(PlayerListTest, NewIdIsTheSmallestFreeNumber) {
    // Ids 0 to 3 are taken, and removing 2 frees it. The smallest free id is 2, and once 2 is
    // refilled it is 4.
    EXPECT_EQ(table().getNewPlayerID(), 0);
    for (const char* nick : {"a", "b", "c", "d"}) add(nick);
    table().removePlayer(2);
    EXPECT_EQ(table().getNewPlayerID(), 2);
    EXPECT_EQ(add("e"), 2);
    EXPECT_EQ(table().getNewPlayerID(), 4);
    EXPECT_EQ(add("f"), 4);

    // After the table is emptied, numbering starts again from 0.
    table().removeAllPlayers();
    EXPECT_EQ(table().getPlayerCount(), 0);
    EXPECT_EQ(add("g"), 0);
}

TEST_F(PlayerListTest, AddedRecordStartsFresh) {
    sockaddr_in address = makeAddress("192.168.100.200", 4321);
    int id = table().addPlayer(&address, "Admin", 2);
    ASSERT_EQ(id, 0);

    const Player& player = table().getPlayerMap()[id];
    // The whole sockaddr_in is compared, padding included, so the stored address must be a byte
    // copy.
    EXPECT_EQ(std::memcmp(&player.address, &address, sizeof(address)), 0);
    EXPECT_STREQ(player.addressText, "192.168.100.200");
    EXPECT_TRUE(player.connected);
    EXPECT_STREQ(player.nick, "Admin");
    EXPECT_EQ(player.adminLevel, 2);
    // getClientType reports the level passed to addPlayer, 2 here.
    EXPECT_EQ(table().getClientType(id), 2);
    EXPECT_EQ(player.timeout, 0);
    EXPECT_EQ(player.score, 0);
    EXPECT_EQ(player.money, 0);
    EXPECT_TRUE(player.lastChat.empty());
    EXPECT_FALSE(player.dead);
    EXPECT_TRUE(player.uniqueCipher.isKeyed());
    EXPECT_EQ(table().getPlayerConnectedCount(), 1);
}

// "FourteenChars!AndThenSomeMore" keeps only its first 13 characters.
TEST_F(PlayerListTest, NickIsCutToThirteenCharacters) {
    add("ThirteenChars");  // the longest admin nick fits whole
    add("FourteenChars!AndThenSomeMore");
    EXPECT_EQ(nickOf(0), "ThirteenChars");
    EXPECT_EQ(nickOf(1), "FourteenChars");
}

TEST_F(PlayerListTest, AddressLookupNeedsAddressAndPortAndPrefersHighestId) {
    // Players 0 and 2 share an address and port. The lookup returns the higher id, and after 2 is
    // removed it falls back to 0.
    add("a", "10.0.0.1", 5000);
    add("b", "10.0.0.2", 5000);
    add("c", "10.0.0.1", 5000);

    sockaddr_in same = makeAddress("10.0.0.1", 5000);
    sockaddr_in otherPort = makeAddress("10.0.0.1", 5001);
    sockaddr_in otherHost = makeAddress("10.0.0.3", 5000);
    EXPECT_EQ(table().getPlayerID(&same), 2);
    EXPECT_EQ(table().getPlayerID(&otherPort), -1);
    EXPECT_EQ(table().getPlayerID(&otherHost), -1);
    // The cast selects the address overload, since nullptr alone would be ambiguous against the
    // nick overload.
    EXPECT_EQ(table().getPlayerID(static_cast<const sockaddr_in*>(nullptr)), -1);

    table().removePlayer(2);
    EXPECT_EQ(table().getPlayerID(&same), 0);
}

TEST_F(PlayerListTest, NickLookupIgnoresCaseAndTakesLowestId) {
    // The match is case-insensitive but must cover the whole nick. "BOB" finds "bob" at 0 before
    // "BOB" at 2, while "bo" and "bobby" find nothing.
    add("bob");
    add("Alice");
    add("BOB");
    EXPECT_EQ(table().getPlayerID("BOB"), 0);
    EXPECT_EQ(table().getPlayerID("alice"), 1);
    EXPECT_EQ(table().getPlayerID("bo"), -1);
    EXPECT_EQ(table().getPlayerID("bobby"), -1);
    EXPECT_EQ(table().getPlayerID(static_cast<const char*>(nullptr)), -1);

    // A player marked not connected is skipped, so the same nick now resolves to id 2.
    table().getPlayerMap()[0].connected = false;
    EXPECT_EQ(table().getPlayerID("bob"), 2);
}

TEST_F(PlayerListTest, ChatRepetitionIsExactAndRemembersOnlyNewLines) {
    add("a");
    add("b");
    // isChatRepeated returns whether the line equals the player's last line, and stores the line
    // only when it differs. The trace: "hello" is new, then repeated; "Hello" is new and replaces
    // it; "hello" is new again.
    EXPECT_FALSE(table().isChatRepeated(0, "hello"));
    EXPECT_TRUE(table().isChatRepeated(0, "hello"));
    EXPECT_FALSE(table().isChatRepeated(0, "Hello"));
    EXPECT_FALSE(table().isChatRepeated(0, "hello"));
    EXPECT_FALSE(table().isChatRepeated(1, "hello"));  // each player has its own last line

    // Resetting clears the last line, so "hello" no longer counts as a repeat.
    table().resetChatFloodLastChatForPlayer(0);
    EXPECT_FALSE(table().isChatRepeated(0, "hello"));

    add("c");
    // Since a new player's last line is empty, an empty line counts as a repeat. Id 7 has no
    // player, so it gives false.
    EXPECT_TRUE(table().isChatRepeated(2, ""));  // a new player's last line is empty
    EXPECT_FALSE(table().isChatRepeated(7, "hello"));
}

TEST_F(PlayerListTest, NickIsCopiedOnlyWhenShorterThanSizeMinusOne) {
    // "abcd" is 4 characters and is copied only when 4 < size - 1. Size 6 copies it and size 5
    // does not. Sizes 0 and -1 and the absent id 3 also leave the buffer as it was, and the buffer
    // pointer is returned in every case.
    add("abcd");
    struct Case {
        int id;
        int size;
        const char* expected;
    } cases[] = {
        {0, 5, "zzzzzz"}, {0, 6, "abcd"}, {0, 0, "zzzzzz"}, {0, -1, "zzzzzz"}, {3, 50, "zzzzzz"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "id " << c.id << " size " << c.size);
        // The buffer is reset for every case, so a copy in one case cannot carry into the next.
        char buffer[8] = "zzzzzz";
        EXPECT_EQ(table().getPlayerNick(c.id, buffer, c.size), buffer);
        EXPECT_STREQ(buffer, c.expected);
    }
}

TEST_F(PlayerListTest, PingIsStampDifferenceModulo65536) {
    // The ping is the new stamp minus the old one, wrapped to 16 bits.
    add("a");
    table().storeOldPingStamp(0, 65500);
    table().storeNewPingStamp(0, 36);
    // 36 - 65500 = -65464, and adding 65536 gives 72.
    EXPECT_EQ(table().getPlayerPing(0), 72);
    table().storeOldPingStamp(0, 1000);
    table().storeNewPingStamp(0, 1250);
    EXPECT_EQ(table().getPlayerPing(0), 250);
}

TEST_F(PlayerListTest, CountersChangeOnlyTheNamedPlayer) {
    // Only player 1 is changed, and player 0 must keep its zero values.
    add("a");
    add("b");
    table().incrementPlayerDeathCountPerSecond(1);
    table().incrementPlayerDeathCountPerSecond(1);
    table().incrementChatFloodCountForPlayer(1);
    table().updatePlayerTimeout(1, 9);
    table().setPlayerScore(1, -3);
    table().setPlayerMoney(1, 70000);
    table().setPlayerDead(1, true);
    table().getPlayerMap()[1].outstandingCrcRequests = 4;

    EXPECT_EQ(table().getPlayerDeathCountPerSecond(1), 2u);
    EXPECT_EQ(table().getPlayerMap()[1].chatFloodCount, 1);
    EXPECT_EQ(table().getPlayerTimeout(1), 9);
    EXPECT_EQ(table().getPlayerScore(1), -3);
    EXPECT_EQ(table().getPlayerMoney(1), 70000);
    EXPECT_TRUE(table().getPlayerDead(1));
    // These checks show the calls on player 1 did not reach player 0.
    EXPECT_EQ(table().getPlayerDeathCountPerSecond(0), 0u);
    EXPECT_EQ(table().getPlayerTimeout(0), 0);
    EXPECT_FALSE(table().getPlayerDead(0));

    table().resetPlayerDeathCountPerSecond(1);
    table().resetChatFloodCountForPlayer(1);
    table().resetTimeoutForPlayer(1);
    table().resetOutstandingClientCRCRequests(1);
    EXPECT_EQ(table().getPlayerDeathCountPerSecond(1), 0u);
    EXPECT_EQ(table().getPlayerMap()[1].chatFloodCount, 0);
    EXPECT_EQ(table().getPlayerTimeout(1), 0);
    EXPECT_EQ(table().getPlayerMap()[1].outstandingCrcRequests, 0);
}

TEST_F(PlayerListTest, AbsentIdGivesDefaultsAndCreatesNothing) {
    // Every call below names id 5, which has no player. Each must do nothing, and the count must
    // stay at 1.
    add("a");
    const int absent = 5;
    table().setPlayerScore(absent, 10);
    table().setPlayerMoney(absent, 10);
    table().setPlayerDead(absent, true);
    table().incrementPlayerDeathCountPerSecond(absent);
    table().incrementChatFloodCountForPlayer(absent);
    table().updatePlayerTimeout(absent, 3);
    table().storeNewPingStamp(absent, 10);
    table().resetChatFloodLastChatForPlayer(absent);
    table().removePlayer(absent);

    struct Case {
        const char* name;
        // long holds every getter's result, so bool and unsigned results are compared in one
        // table. Absent ids give -1 for client type and timeout, and 0 for the rest.
        long actual;
        long expected;
    } cases[] = {
        {"getClientType", table().getClientType(absent), -1},
        {"getPlayerTimeout", table().getPlayerTimeout(absent), -1},
        {"getPlayerScore", table().getPlayerScore(absent), 0},
        {"getPlayerMoney", table().getPlayerMoney(absent), 0},
        {"getPlayerDeathCountPerSecond",
         static_cast<long>(table().getPlayerDeathCountPerSecond(absent)), 0},
        {"getPlayerDead", table().getPlayerDead(absent), 0},
        {"getPlayerPing", table().getPlayerPing(absent), 0},
        {"doesPlayerExist", table().doesPlayerExist(absent), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.actual, c.expected);
    }
    // The pointer getters give null for an absent id.
    EXPECT_EQ(table().getPlayerAddr(absent), nullptr);
    EXPECT_EQ(table().getPlayerEncryption(absent), nullptr);
    EXPECT_EQ(table().getPlayerCount(), 1);
}

TEST_F(PlayerListTest, KeyBytesStayInTheirRanges) {
    // Each key byte i must lie between 2 * i and 254. Byte 15's lowest value is therefore 30. The
    // all-0xFF source checks the upper bound, and the counting source checks a spread of draws.
    struct Case {
        const char* name;
        Random::Source source;
    } cases[] = {{"zeros", fillZeros}, {"ones", fillOnes}, {"counting", fillCounting}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The source chosen here stays in force for each later add in this test.
        Random::setSourceForTesting(c.source);
        int id = add(c.name);
        ASSERT_GE(id, 0);
        const Player& player = table().getPlayerMap()[id];
        for (int i = 0; i < 16; ++i) {
            // A failure message names the byte index.
            EXPECT_GE(player.uniqueKey[i], 2 * i) << "byte " << i;
            EXPECT_LE(player.uniqueKey[i], 254) << "byte " << i;
        }
    }
    // A draw of zero gives each byte its lowest value.
    for (int i = 0; i < 16; ++i) EXPECT_EQ(table().getPlayerMap()[0].uniqueKey[i], 2 * i);
}

TEST_F(PlayerListTest, NoRandomBytesMeansNoPlayer) {
    // With no random bytes, the join fails and no record is left.
    Random::setSourceForTesting(fillNothing);
    EXPECT_LT(add("a"), 0);
    EXPECT_EQ(table().getPlayerCount(), 0);
}

TEST_F(PlayerListTest, PlayersJoiningTogetherGetDifferentKeys) {
    // This uses the operating system's source, and two joins in a row must not get the same 16
    // bytes.
    add("a");
    add("b");
    EXPECT_NE(
        std::memcmp(table().getPlayerMap()[0].uniqueKey, table().getPlayerMap()[1].uniqueKey, 16),
        0);
}

TEST_F(PlayerListTest, KeyAndCipherAreHandedOutForPresentIdsOnly) {
    Random::setSourceForTesting(fillCounting);
    add("a");

    char key[20] = {};
    // getPlainKey returns the buffer it was given.
    EXPECT_EQ(table().getPlainKey(0, key), key);
    EXPECT_EQ(std::memcmp(key, table().getPlayerMap()[0].uniqueKey, 16), 0);
    // It writes the 16 key bytes and then 4 zero bytes, 20 in all, which is why the buffers here
    // are 20 bytes long.
    EXPECT_EQ(std::memcmp(key + 16, "\0\0\0\0", 4), 0);

    // The stored cipher encrypts as a cipher freshly keyed with the handed-out key.
    const CRijndael* stored = table().getPlayerEncryption(0);
    ASSERT_NE(stored, nullptr);
    // Encrypting with a copy leaves the table's own cipher as it was.
    CRijndael copy = *stored;
    CRijndael expected;
    // This keys a fresh cipher with the handed-out key, using a 16-byte key and a 16-byte block.
    expected.MakeKey(key, CRijndael::sm_chain0, 16, 16);
    const char block[16] = "fifteen chars!!";
    char got[16] = {};
    char want[16] = {};
    copy.Encrypt(block, got, 16, CRijndael::ECB);
    expected.Encrypt(block, want, 16, CRijndael::ECB);
    EXPECT_EQ(std::memcmp(got, want, 16), 0);
    // The ciphertext must differ from the plaintext, so matching outputs cannot come from two
    // ciphers that both do nothing.
    EXPECT_NE(std::memcmp(got, block, 16), 0);

    char untouched[20];
    // 0x5A fills the buffer so that any write for the absent id 1 would show.
    std::memset(untouched, 0x5A, sizeof(untouched));
    EXPECT_EQ(table().getPlainKey(1, untouched), untouched);
    for (char c : untouched) EXPECT_EQ(c, 0x5A);
    EXPECT_EQ(table().getPlayerEncryption(1), nullptr);
}

TEST_F(PlayerListTest, OwnedTablesAreIndependentOfTheSingleton) {
    // The singleton holds one player.
    PlayerList* game = PlayerList::getInstance();
    add("player");
    {
        // A table built with PlayerList's own constructor numbers its players from 0 and counts
        // them apart from the singleton.
        PlayerList admins;
        sockaddr_in address = makeAddress("10.0.0.9", 4003);
        EXPECT_EQ(admins.addPlayer(&address, "admin", 1), 0);
        EXPECT_EQ(admins.getPlayerCount(), 1);
        EXPECT_EQ(game->getPlayerCount(), 1);
    }
    EXPECT_EQ(PlayerList::getInstance(), game);  // destroying another table leaves it alone

    // Deleting the singleton is allowed, and the next getInstance call gives an empty table.
    delete game;
    EXPECT_EQ(PlayerList::getInstance()->getPlayerCount(), 0);
}
