/*
 * Checks the admin wire codec against datagrams written by hand. It covers the login request
 * layout and its size limit, and the join reply with and without money per player and when cut
 * short. It also covers the decoding of each admin event code into an AdminEvent, the rejection of
 * short or unknown datagrams, and the splitting of the ban list text. Decoding is also swept over
 * every first byte and many lengths, so that a sanitizer build can catch any read past the end.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ClientTestSupport.h"
#include "client/AdminWire.h"
#include "net/Protocol.h"

using namespace zevclient;

TEST(AdminWire, LoginRequestLayout) {
    // Code 13, the character '0', the level, then the nick and password joined by '|' and ended
    // with a NUL.
    EXPECT_EQ(encodeLogin(2, "Boss", "pw"), withText({13, '0', 2}, "Boss|pw"));
    EXPECT_EQ(encodeLogin(1, "", ""), (Bytes{13, '0', 1, '|', 0}));
    // Code, marker, level, one nick byte, "|" and the NUL leave 1018 bytes for the password.
    EXPECT_EQ(encodeLogin(1, "A", std::string(1018, 'p')).size(), protocol::kMaxDatagram);
    EXPECT_TRUE(encodeLogin(1, "A", std::string(1019, 'p')).empty());
}

TEST(AdminWire, JoinReplyGivesTheSettingsAndThePlayers) {
    JoinInfo info;
    Bytes liberty = adminJoinReply(1, 4, {{0, 3, 250, "Ann"}, {2, -1, -7, "Bob"}});
    ASSERT_TRUE(decodeJoinReply(liberty.data(), liberty.size(), &info));
    EXPECT_EQ(info.adminId, 4);
    EXPECT_EQ(info.clientType, 1);
    EXPECT_EQ(info.mapNumber, 3);
    EXPECT_EQ(info.gameMode, 2);
    EXPECT_EQ(info.serverName, "Test Server");
    EXPECT_EQ(info.motdUrl, "http://motd.example");
    EXPECT_EQ(std::vector<int>({info.hour, info.minute, info.weather, info.maxPlayers}),
              std::vector<int>({23, 59, 2, 32}));
    EXPECT_FALSE(info.cut);
    ASSERT_EQ(info.players.size(), 2u);
    EXPECT_EQ(info.players[1].id, 2);
    EXPECT_EQ(info.players[1].nick, "Bob");
    EXPECT_EQ(info.players[1].score, -1);
    EXPECT_EQ(info.players[1].money, -7);
    // Money read from a GTA3 entry sets hasMoney, and ping is -1 because the join reply carries
    // none.
    EXPECT_TRUE(info.players[1].hasMoney);
    EXPECT_EQ(info.players[1].ping, -1);

    // Vice City entries carry no money.
    Bytes vice = adminJoinReply(2, 0, {{1, 5, 0, "Cy"}});
    ASSERT_TRUE(decodeJoinReply(vice.data(), vice.size(), &info));
    ASSERT_EQ(info.players.size(), 1u);
    EXPECT_EQ(info.players[0].nick, "Cy");
    EXPECT_EQ(info.players[0].score, 5);
    EXPECT_FALSE(info.players[0].hasMoney);

    // No players: the reply ends with its fixed part.
    Bytes empty = adminJoinReply(1, 0, {});
    // Nine single-byte values, twelve zeros and the two text fields add up to 326 bytes, the
    // length of the fixed part.
    ASSERT_EQ(empty.size(), 326u);
    ASSERT_TRUE(decodeJoinReply(empty.data(), empty.size(), &info));
    EXPECT_TRUE(info.players.empty());
}

TEST(AdminWire, AJoinReplyCutShortKeepsTheLoginAndSaysTheListIsCut) {
    // Cut inside the last entry: the login stands with the whole entries, and the cut is told,
    // so that a reader that must see every player does not take the list for complete.
    Bytes reply = adminJoinReply(2, 0, {{1, 5, 0, "Cy"}, {3, 0, 0, "Dee"}});
    // Each VC entry is the id, two score bytes, the nick and an end byte. Cy takes 6 bytes after
    // the 326 of the fixed part, so 326 + 7 stops one byte into Dee's 7-byte entry, and the other
    // two cuts also fall inside it.
    const std::size_t cuts[] = {reply.size() - 1, reply.size() - 4, 326 + 7};
    for (std::size_t size : cuts) {
        SCOPED_TRACE(size);
        JoinInfo info;
        ASSERT_TRUE(decodeJoinReply(reply.data(), size, &info));
        EXPECT_TRUE(info.cut);
        ASSERT_EQ(info.players.size(), 1u);
        EXPECT_EQ(info.players[0].nick, "Cy");
    }
    // Cut inside the fixed part, or not a join reply at all: no login.
    JoinInfo info;
    // One byte short of the fixed part.
    EXPECT_FALSE(decodeJoinReply(reply.data(), 325, &info));
    const Bytes refusal{6, 4};
    EXPECT_FALSE(decodeJoinReply(refusal.data(), refusal.size(), &info));
}

TEST(AdminWire, EveryDatagramAnAdminGetsDecodes) {
    struct Case {
        Bytes datagram;
        EventKind kind;
        int id;
        int value;
        std::string text;
    };
    // Multi-byte numbers are little-endian: 0xFF 0xFF is a score of -1, 0xE8 0x03 a ping of 1000,
    // and 0xFB 0xFF 0xFF 0xFF money of -5. For code 9 the second byte goes to value and the third
    // to id. A join without the NUL after the nick still gives the nick.
    const Case cases[] = {
        {{4}, EventKind::Ping, -1, 0, ""},
        {{6, 4}, EventKind::Refused, -1, 4, ""},
        {{6}, EventKind::Refused, -1, -1, ""},
        {withText({3, 1, 2}, "hello"), EventKind::Chat, 1, 2, "hello"},
        {withText({8, 1, 'B', 'o', 'b', 0}, "127.0.0.11", false), EventKind::PlayerJoined, 1, 0,
         "Bob"},
        {{8, 2, 'C', 'y'}, EventKind::PlayerJoined, 2, 0, "Cy"},
        {{9, 2, 5}, EventKind::PlayerLeft, 5, 2, ""},
        {{10, 3, 0, 0, 0}, EventKind::PlayerState, 3, 0, ""},
        {{12, 1, 0xFF, 0xFF}, EventKind::Score, 1, -1, ""},
        {{22, 0, 0xE8, 0x03}, EventKind::PingReport, 0, 1000, ""},
        {{30}, EventKind::ScoresReset, -1, 0, ""},
        {{33, 3}, EventKind::Weather, -1, 3, ""},
        {{35, 2}, EventKind::WeatherSet, -1, 2, ""},
        {{34}, EventKind::MoneyReset, -1, 0, ""},
        {{36, 0, 0x10, 0x27, 0, 0}, EventKind::Money, 0, 10000, ""},
        {{38, 0xFB, 0xFF, 0xFF, 0xFF}, EventKind::MoneyAdded, -1, -5, ""},
        {withText({29, 1}, "127.0.0.11", false), EventKind::PlayerAddress, 1, 0, "127.0.0.11"},
        {{16, 1}, EventKind::UnbanResult, -1, 1, ""},
        {{18, 4}, EventKind::ShutdownResult, -1, 4, ""},
        {{26, 0}, EventKind::MotdReloadResult, -1, 0, ""},
        {{27, 1}, EventKind::PasswordResult, -1, 1, ""},
        {{28, 0}, EventKind::BanAddressResult, -1, 0, ""},
        {{40, 1}, EventKind::MotdSaveResult, -1, 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.datagram));
        AdminEvent event = decodeAdminEvent(c.datagram.data(), c.datagram.size());
        EXPECT_EQ(event.kind, c.kind);
        EXPECT_EQ(event.id, c.id);
        EXPECT_EQ(event.value, c.value);
        EXPECT_EQ(event.text, c.text);
    }

    Bytes join = withText({8, 1, 'B', 'o', 'b', 0}, "127.0.0.11", false);
    EXPECT_EQ(decodeAdminEvent(join.data(), join.size()).address, "127.0.0.11");
    const Bytes time{31, 23, 59};
    AdminEvent set = decodeAdminEvent(time.data(), time.size());
    EXPECT_EQ(set.kind, EventKind::TimeSet);
    EXPECT_EQ(set.hour * 100 + set.minute, 2359);
    const Bytes kill{11, 0, 1, 16, 0, 0, 0};
    AdminEvent death = decodeAdminEvent(kill.data(), kill.size());
    EXPECT_EQ(death.kind, EventKind::Death);
    EXPECT_EQ(death.killer, 1);
    EXPECT_EQ(death.weapon, 16);
    // With kNoKiller in the killer byte, three bytes are enough for a Death. With a real killer,
    // {11, 0, 1} is refused in the next test.
    const Bytes died{11, 0, protocol::kNoKiller};
    EXPECT_EQ(decodeAdminEvent(died.data(), died.size()).kind, EventKind::Death);
    // The trailing '|' ends the last address and adds no empty entry.
    Bytes list = withText({17}, "1.2.3.4|10.0.0.0|", false);
    EXPECT_EQ(decodeAdminEvent(list.data(), list.size()).bans,
              (std::vector<std::string>{"1.2.3.4", "10.0.0.0"}));
    Bytes reply = adminJoinReply(1, 7, {});
    AdminEvent login = decodeAdminEvent(reply.data(), reply.size());
    EXPECT_EQ(login.kind, EventKind::JoinReply);
    EXPECT_EQ(login.join.adminId, 7);
}

TEST(AdminWire, ShortAndUnknownDatagramsMeanNothing) {
    const Bytes cases[] = {
        {},         {4, 0},     {3, 1},    {8},         {9, 1},        {11, 0, 1},
        {12, 1, 0}, {22, 0, 1}, {31, 1},   {33},        {36, 0, 1, 2}, {38, 1, 2, 3},
        {29},       {16},       {1, 1, 3}, {200, 1, 2}, {7},
    };
    for (const Bytes& datagram : cases) {
        SCOPED_TRACE(::testing::PrintToString(datagram));
        EXPECT_EQ(decodeAdminEvent(datagram.data(), datagram.size()).kind, EventKind::None);
    }
    // Every code at every length up to a full datagram of 0xFF bytes is read within its bytes
    // (the sanitizer build checks).
    Bytes fill(protocol::kMaxDatagram, 0xFF);
    // The lengths visited are 1 to 16, then 117, 218 and onward in steps of 101 up to 925. Only
    // reads within the bytes are checked here, not the result.
    for (int code = 0; code < 256; ++code) {
        fill[0] = static_cast<unsigned char>(code);
        for (std::size_t size = 1; size <= fill.size(); size += size < 16 ? 1 : 101) {
            decodeAdminEvent(fill.data(), size);
        }
    }
}

TEST(AdminWire, BanListText) {
    const unsigned char text[] = "10.1.1.1|10.2.2.2|x";
    // 18 bytes end after the second '|' and leave out the x. At 19 the trailing x counts as an
    // address although no '|' follows it. A length of 0 gives nothing.
    EXPECT_EQ(splitBanList(text, 18), (std::vector<std::string>{"10.1.1.1", "10.2.2.2"}));
    EXPECT_EQ(splitBanList(text, 19), (std::vector<std::string>{"10.1.1.1", "10.2.2.2", "x"}));
    EXPECT_TRUE(splitBanList(text, 0).empty());
    // A reply with no room left for one more address entry may have been cut.
    EXPECT_FALSE(banListMayBeCut(1008));
    // 1009 is the first length treated as possibly cut.
    EXPECT_TRUE(banListMayBeCut(1009));
}
