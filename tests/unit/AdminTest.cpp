/*
 * Checks the admin side of the session from outside: which logins are refused and in which order,
 * which succeed, how wrong passwords count per address up to a ban, how password checks are
 * rate-limited, and what each admin command does to players, admins, the console and the ban and
 * motd files. AdminTest cases send exact datagrams with deliverAdmin (or deliver, for game
 * players) and compare what each address received and what the console printed, with clearSent
 * between cases so an expectation covers one request. Tests that change m_settings call
 * startSession before logging admins in, and Clock is moved by hand where timing matters. Two
 * AdminRules tests call readAdminLogin and filterBanAddress directly.
 */
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "admin/AdminRules.h"
#include "admin/Ban.h"
#include "admin/WarnList.h"
#include "core/Clock.h"
#include "net/ByteReader.h"
#include "support/SessionTest.h"

using namespace std::string_literals;

namespace {

// [code, payload bytes].
Bytes datagram(std::uint8_t code, const std::string& payload = "") {
    // The payload goes in byte for byte, so the "..."s literals below can carry NULs and bytes
    // after them.
    Bytes out{code};
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

// Appends the text with no NUL; callers add '\0' where the wire format ends with one.
Bytes withText(Bytes head, const std::string& text) {
    head.insert(head.end(), text.begin(), text.end());
    return head;
}

// Admins talk to the session through processAdminCommand with exactly sized datagrams; game
// players join through processCommand.
class AdminTest : public SessionTest {
protected:
    // Two admin addresses reused across tests; loopbackAddress(20, 6001) elsewhere plays a
    // stranger at Boss's host on another port.
    const sockaddr_in m_boss = loopbackAddress(20, 6000);
    const sockaddr_in m_plus = loopbackAddress(21, 6001);
};

using Replies = Packets;

}  // namespace

// Cases run in order against one session, so state carries over: Boss stays logged in for the
// first case, and wrong-password counts build up per address.
TEST_F(AdminTest, LoginRefusalsComeInTheirOrder) {
    ASSERT_EQ(loginAdmin(m_boss, "Boss", 1), 0);
    // Banned up front for the two ban cases; the second shows the ban answer comes before the
    // request is parsed.
    Ban::getInstance()->addIP("127.0.0.30");
    clearSent();
    struct Case {
        const char* name;
        sockaddr_in from;
        Bytes request;
        bool adminPlus;
        Bytes reply;
        std::string log;
    };
    // Replies are [6, reason]; going by the case names, 0 is a nick in use, 1 a banned address, 2
    // an address already logged in, 4 a wrong password, 6 a malformed request and 11 admin plus
    // switched off.
    const Case cases[] = {
        {"already logged in, other nick and level",
         m_boss,
         adminLoginRequest(2, "Other", kAdminPlusPassword),
         true,
         {6, 2},
         ""},
        {"banned address",
         loopbackAddress(30, 6000),
         adminLoginRequest(1, "Ban", kAdminPassword),
         true,
         {6, 1},
         ""},
        {"banned comes before malformed",
         loopbackAddress(30, 6001),
         datagram(13, "1\x01x|secret\0"s),
         true,
         {6, 1},
         ""},
        {"marker not 0",
         loopbackAddress(31, 6000),
         datagram(13, "1\x01Nick|secret\0"s),
         true,
         {6, 6},
         ""},
        {"level 0",
         loopbackAddress(31, 6000),
         adminLoginRequest(0, "Nick", kAdminPassword),
         true,
         {6, 6},
         ""},
        {"level 3",
         loopbackAddress(31, 6000),
         adminLoginRequest(3, "Nick", kAdminPassword),
         true,
         {6, 6},
         ""},
        {"no level at all", loopbackAddress(31, 6000), datagram(13, "0"), true, {6, 6}, ""},
        {"nick in use in another case comes before admin plus and password",
         loopbackAddress(32, 6000),
         adminLoginRequest(2, "bOSS", "wrong"),
         false,
         {6, 0},
         ""},
        {"admin plus disabled comes before the password",
         loopbackAddress(33, 6000),
         adminLoginRequest(2, "Plus", "wrong"),
         false,
         {6, 11},
         ""},
        // The same address again: attempt 1 shows that the [6, 11] was not counted.
        {"level 1 with the admin plus password",
         loopbackAddress(33, 6000),
         adminLoginRequest(1, "Plus", kAdminPlusPassword),
         true,
         {6, 4},
         "ADMIN-ERROR: Unable to add 'Plus' password is incorrect. Attempt 1.\n"},
        {"level 2 with the admin password",
         loopbackAddress(34, 6000),
         adminLoginRequest(2, "Plus", kAdminPassword),
         true,
         {6, 4},
         "ADMINPLUS-ERROR: Unable to add 'Plus' password is incorrect. Attempt 1.\n"},
        {"password case counts",
         loopbackAddress(35, 6000),
         adminLoginRequest(1, "Nick", "Secret"),
         true,
         {6, 4},
         "ADMIN-ERROR: Unable to add 'Nick' password is incorrect. Attempt 1.\n"},
        {"password is not a prefix",
         loopbackAddress(35, 6001),
         adminLoginRequest(1, "Nick", "secre"),
         true,
         {6, 4},
         "ADMIN-ERROR: Unable to add 'Nick' password is incorrect. Attempt 2.\n"},
        {"14-character nick reads its password from inside the nick",
         loopbackAddress(36, 6000),
         adminLoginRequest(1, "ABCDEFGHIJKLMN", kAdminPassword),
         true,
         {6, 4},
         "ADMIN-ERROR: Unable to add 'ABCDEFGHIJKLM' password is incorrect. Attempt 1.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set before each delivery, so only the cases expecting [6, 11] need it off.
        m_session->setAdminPlusEnabled(c.adminPlus);
        deliverAdmin(c.from, c.request);
        EXPECT_EQ(receivedByAdmin(c.from), Replies{c.reply});
        EXPECT_EQ(console(), c.log);
        EXPECT_TRUE(m_game.sent.empty());
        clearSent();
    }
    // After every refusal only Boss is logged in.
    EXPECT_EQ(admins().getPlayerCount(), 1);
}

// No admin leaves, so ids go 0 to 4 in case order and each log line quotes its id with the
// filtered nick.
TEST_F(AdminTest, LoginsThatSucceed) {
    struct Case {
        const char* name;
        sockaddr_in from;
        Bytes request;
        int level;
        std::string nick;
        std::string log;
    };
    const Case cases[] = {
        {"13-character nick", loopbackAddress(40, 6000),
         adminLoginRequest(1, "ABCDEFGHIJKLM", kAdminPassword), 1, "ABCDEFGHIJKLM",
         "ADMIN-JOIN: 'ABCDEFGHIJKLM', ID = 0 (127.0.0.40)\n"},
        {"control characters removed from the nick", loopbackAddress(41, 6000),
         adminLoginRequest(2, "P\x01l\x1Fu\x7Fs\xC3", kAdminPlusPassword), 2, "Plus",
         "ADMINPLUS-JOIN: 'Plus', ID = 1 (127.0.0.41)\n"},
        {"same address, another port", loopbackAddress(41, 6001),
         adminLoginRequest(1, "Third", kAdminPassword), 1, "Third",
         "ADMIN-JOIN: 'Third', ID = 2 (127.0.0.41)\n"},
        {"bytes after the password's NUL do not count", loopbackAddress(42, 6000),
         datagram(13, "0\x01Nick|secret\0junk"s), 1, "Nick",
         "ADMIN-JOIN: 'Nick', ID = 3 (127.0.0.42)\n"},
        {"empty nick", loopbackAddress(43, 6000), adminLoginRequest(1, "", kAdminPassword), 1, "",
         "ADMIN-JOIN: '', ID = 4 (127.0.0.43)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The nick loses control and high bytes (\x01, \x1F, \x7F, \xC3), a 13-character nick is
        // kept whole, and the same host on another port is a separate admin.
        deliverAdmin(c.from, c.request);
        int id = admins().getPlayerID(&c.from);
        ASSERT_GE(id, 0);
        char nick[50] = {};
        admins().getPlayerNick(id, nick, sizeof(nick));
        EXPECT_EQ(std::string(nick), c.nick);
        EXPECT_EQ(m_session->getAdminType(id), c.level);
        std::vector<Bytes> replies = receivedByAdmin(c.from);
        ASSERT_EQ(replies.size(), 1u);
        // A join reply starts with 1 and carries the admin's id at byte 4.
        EXPECT_EQ(replies[0][0], 1);
        EXPECT_EQ(replies[0][4], id);
        EXPECT_EQ(console(), c.log);
        clearSent();
    }
    // An id no admin holds gives -1.
    EXPECT_EQ(m_session->getAdminType(99), -1);
}

TEST_F(AdminTest, JoinResponseToAnAdminIsPlainAndHasNoKey) {
    JoinedPlayer ann = join(10, "Ann");
    // Score and money are set so they can be found in Ann's entry of the reply.
    players().setPlayerScore(ann.id, 3);
    players().setPlayerMoney(ann.id, 500);
    clearSent();
    ASSERT_EQ(loginAdmin(m_boss, "Boss", 1), 0);
    EXPECT_TRUE(m_game.sent.empty());
    std::vector<Bytes> replies = receivedByAdmin(m_boss);
    ASSERT_EQ(replies.size(), 1u);
    const Bytes& r = replies[0];
    // 21 header bytes, a 50-byte server name, 255 further bytes and one 11-byte entry for the only
    // player, Ann.
    ASSERT_EQ(r.size(), 21u + 50u + 255u + 11u);
    const Bytes header = {1,    1,    3,    0,    0,    32,   12,   30,   0,    0x34, 0xA3,
                          0x7F, 0xD3, 0xA4, 0x92, 0xFF, 0xF3, 0x68, 0xA8, 0x24, 0xE9};
    // Compared byte for byte as sent: an admin's join reply is not sealed and carries no key.
    EXPECT_EQ(Bytes(r.begin(), r.begin() + 21), header);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&r[21])), "Unit Server");
    // The last byte of the name field is 0.
    EXPECT_EQ(r[21 + 49], 0);
    // Score 3 appears as 03 00 and money 500 as F4 01 00 00, low byte first, before the nick.
    const Bytes entry = {0, 3, 0, 0xF4, 0x01, 0, 0, 'A', 'n', 'n', 7};
    EXPECT_EQ(Bytes(r.end() - 11, r.end()), entry);
}

TEST_F(AdminTest, TenthWrongPasswordBansTheAddressWhateverPortNickAndLevel) {
    for (int attempt = 1; attempt <= 9; ++attempt) {
        SCOPED_TRACE(attempt);
        sockaddr_in from = loopbackAddress(50, static_cast<std::uint16_t>(7000 + attempt));
        int level = attempt % 2 == 0 ? 2 : 1;
        std::string nick = "N" + std::to_string(attempt);
        deliverAdmin(from, adminLoginRequest(level, nick, "bad"));
        EXPECT_EQ(receivedByAdmin(from), (Replies{{6, 4}}));
        EXPECT_EQ(console(),
                  std::string(level == 2 ? "ADMINPLUS" : "ADMIN") + "-ERROR: Unable to add '" +
                      nick + "' password is incorrect. Attempt " + std::to_string(attempt) + ".\n");
        clearSent();
        // Password checks are rate-limited; these come a little apart, as a person types.
        Clock::advanceMillis(200);
    }
    // Another address counts on its own.
    deliverAdmin(loopbackAddress(51, 7000), adminLoginRequest(1, "Other", "bad"));
    EXPECT_EQ(console(), "ADMIN-ERROR: Unable to add 'Other' password is incorrect. Attempt 1.\n");
    clearSent();
    Clock::advanceMillis(200);

    sockaddr_in tenth = loopbackAddress(50, 7010);
    // The tenth bans the address: the reply is still a wrong-password [6, 4], while the console
    // and ban file show the ban.
    deliverAdmin(tenth, adminLoginRequest(1, "N10", "bad"));
    EXPECT_EQ(receivedByAdmin(tenth), (Replies{{6, 4}}));
    EXPECT_EQ(console(), "BANNED: '127.0.0.50', Too many bad admin password attempts.\n");
    EXPECT_EQ(banFile(), "127.0.0.50\n");
    clearSent();

    sockaddr_in eleventh = loopbackAddress(50, 7011);
    // Even the right password is now answered as banned, [6, 1], and no admin is added.
    deliverAdmin(eleventh, adminLoginRequest(1, "Good", kAdminPassword));
    EXPECT_EQ(receivedByAdmin(eleventh), (Replies{{6, 1}}));
    EXPECT_EQ(admins().getPlayerCount(), 0);
}

// Ten checks at the same instant use up the budget, so the eleventh, from another host and with
// the right password, gets no reply and logs nothing.
TEST_F(AdminTest, PasswordChecksBeyondTenASecondAreDroppedUnanswered) {
    for (int attempt = 1; attempt <= 10; ++attempt) {
        deliverAdmin(loopbackAddress(70, static_cast<std::uint16_t>(attempt)),
                     adminLoginRequest(1, "X", "bad"));
    }
    clearSent();
    clearConsole();
    sockaddr_in late = loopbackAddress(71, 1);
    deliverAdmin(late, adminLoginRequest(1, "Late", kAdminPassword));
    EXPECT_EQ(receivedByAdmin(late), Replies{}) << "no answer, not even to the right password";
    EXPECT_EQ(console(), "");
    EXPECT_EQ(admins().getPlayerCount(), 0);
    // After 100 ms one check is allowed again and Late logs in.
    Clock::advanceMillis(100);
    deliverAdmin(late, adminLoginRequest(1, "Late", kAdminPassword));
    EXPECT_EQ(admins().getPlayerCount(), 1) << "one check comes back every tenth of a second";
}

TEST_F(AdminTest, FullWarnListEvictsTheOldestAddressThatIsNotBanned) {
    // Room for two: a counts to 9, b takes the other slot, and a's tenth returns kWarnListBanned
    // and writes the ban file. Eviction then passes over banned a and takes the oldest unbanned
    // entry, so b and c push each other out and restart at 1.
    ResetWarnList(2);
    const sockaddr_in a = loopbackAddress(60, 1);
    const sockaddr_in b = loopbackAddress(61, 1);
    const sockaddr_in c = loopbackAddress(62, 1);
    for (int attempt = 1; attempt <= 9; ++attempt) {
        ASSERT_EQ(AddToWarnList("127.0.0.60", &a), attempt);
    }
    EXPECT_EQ(AddToWarnList("127.0.0.61", &b), 1);
    // The list is full: a tracked address still counts to its tenth.
    EXPECT_EQ(AddToWarnList("127.0.0.60", &a), kWarnListBanned);
    EXPECT_EQ(banFile(), "127.0.0.60\n");

    EXPECT_EQ(AddToWarnList("127.0.0.62", &c), 1);  // evicts b, the banned a stays
    EXPECT_EQ(AddToWarnList("127.0.0.61", &b), 1);  // b starts over and evicts c
    EXPECT_EQ(AddToWarnList("127.0.0.61", &b), 2);
    EXPECT_EQ(AddToWarnList("127.0.0.62", &c), 1);  // c starts over and evicts b

    // a was kept with its count: after an unban its next wrong password bans it again.
    ASSERT_TRUE(Ban::getInstance()->removeIP("127.0.0.60"));
    EXPECT_EQ(AddToWarnList("127.0.0.60", &a), kWarnListBanned);
    EXPECT_TRUE(Ban::getInstance()->isBanned("127.0.0.60"));

    // With room for one, b and c evict each other on every call.
    ResetWarnList(1);
    EXPECT_EQ(AddToWarnList("127.0.0.61", &b), 1);
    EXPECT_EQ(AddToWarnList("127.0.0.62", &c), 1);
    EXPECT_EQ(AddToWarnList("127.0.0.61", &b), 1) << "one address fits";
}

TEST(AdminRules, ReadAdminLogin) {
    // As the cases show: a marker byte that must be '0', a level byte of 1 or 2, then nick, '|'
    // and password up to a NUL or the end.
    struct Case {
        const char* name;
        std::string payload;
        bool wellFormed;
        int level;
        std::string nick;
        std::string password;
    };
    // In the 14-character case the byte after the 13th kept character is dropped as if it were the
    // bar, so N is lost and the password starts at '|'.
    const Case cases[] = {
        {"plain",
         "0\x01"
         "Boss|pw\0"s,
         true, 1, "Boss", "pw"},
        {"level 2",
         "0\x02"
         "Boss|pw\0"s,
         true, 2, "Boss", "pw"},
        {"password ends at the first NUL",
         "0\x01"
         "Boss|pw\0rest\0"s,
         true, 1, "Boss", "pw"},
        {"password ends at the datagram's end",
         "0\x01"
         "Boss|pw"s,
         true, 1, "Boss", "pw"},
        {"cut right after the bar",
         "0\x01"
         "Boss|"s,
         true, 1, "Boss", ""},
        {"no bar",
         "0\x01"
         "Boss"s,
         true, 1, "Boss", ""},
        {"bar right away", "0\x01|pw\0"s, true, 1, "", "pw"},
        {"control and high bytes skipped and not counted",
         "0\x01\x01"
         "ABCDEFG\x1F\x80HIJKLM|pw\0"s,
         true, 1, "ABCDEFGHIJKLM", "pw"},
        {"the scan stops after 13 kept characters",
         "0\x01"
         "ABCDEFGHIJKLMN|pw\0"s,
         true, 1, "ABCDEFGHIJKLM", "|pw"},
        {"marker not 0",
         "1\x01"
         "Boss|pw\0"s,
         false, 1, "Boss", "pw"},
        {"level 3",
         "0\x03"
         "Boss|pw\0"s,
         false, 3, "Boss", "pw"},
        {"one byte", "0"s, false, 0, "", ""},
        {"empty", ""s, false, 0, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Exactly sized, so that a read past the payload is caught by the sanitizer.
        auto buffer = std::make_unique<unsigned char[]>(c.payload.size());
        std::memcpy(buffer.get(), c.payload.data(), c.payload.size());
        ByteReader payload(buffer.get(), c.payload.size());
        AdminLogin login = readAdminLogin(payload);
        // wellFormed is false for a wrong marker or level, yet level, nick and password are still
        // read out.
        EXPECT_EQ(login.wellFormed, c.wellFormed);
        // An empty payload has no level byte, so its level goes unchecked; a lone '0' reports
        // level 0.
        if (!c.payload.empty()) {
            EXPECT_EQ(login.level, c.level);
        }
        EXPECT_EQ(login.nick, c.nick);
        EXPECT_EQ(login.password, c.password);
    }
}

// Keeps digits and dots from the first 20 bytes, stopping at a NUL; fewer than 7 kept characters
// give an empty result.
TEST(AdminRules, FilterBanAddress) {
    struct Case {
        std::string payload;
        std::string kept;
    };
    const Case cases[] = {
        {"1.2.3.4x5\0"s, "1.2.3.45"},
        {"abc\0"s, ""},
        {"1.2.3\0"s, ""},
        {"1.2.34\0"s, ""},        // 6 characters
        {"1.2.3.4"s, "1.2.3.4"},  // 7, no NUL
        {"1.2.3.4\0"
         "5"s,
         "1.2.3.4"},                     // up to the first NUL
        {" 10.0. 0.1 \0"s, "10.0.0.1"},  // spaces dropped
        {"123.123.123.123.4567"
         "89"s,
         "123.123.123.123.4567"},         // only 20 bytes count
        {"xxxxxxxxxxxxxxx1.2.3.4"s, ""},  // 5 digits and dots in 20 bytes
        {""s, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.payload);
        // The reader spans the whole string, embedded NULs and the bytes after them included.
        ByteReader payload(reinterpret_cast<const unsigned char*>(c.payload.data()),
                           c.payload.size());
        EXPECT_EQ(filterBanAddress(payload), c.kept);
    }
}

// r is 1 for a first request, 3 for a second under 5000 ms after it, and 2 for a late one, which
// becomes the new first. For 0, 10000 and 12000: 10000 is late and restarts, 12000 is 2000 ms on,
// so 3.
TEST_F(AdminTest, SecondShutdownRequestWithinFourSecondsStopsTheServer) {
    struct Case {
        const char* name;
        std::vector<int> atMillis;
        Bytes replies;  // the r of each [18, r]
    };
    const Case cases[] = {
        {"at 0 s and 3 s", {0, 3000}, {1, 3}},
        {"four whole seconds still count", {0, 4999}, {1, 3}},
        {"five are too late", {0, 5000}, {1, 2}},
        {"0 s, 10 s and 12 s", {0, 10000, 12000}, {1, 2, 3}},
        {"every late request restarts the window", {0, 5000, 10000, 15000}, {1, 2, 2, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh session and a pinned clock per case, so no first request carries over.
        startSession();
        Clock::pin(kPinnedWall, 0);
        ASSERT_EQ(loginAdmin(m_boss, "Boss", 1), 0);
        ASSERT_EQ(loginAdmin(m_plus, "Helper", 2), 1);
        clearSent();
        std::string expectedLog;
        for (std::size_t i = 0; i < c.atMillis.size(); ++i) {
            // The times are absolute; advancing by the difference puts each request at its time.
            Clock::advanceMillis(c.atMillis[i] - (i == 0 ? 0 : c.atMillis[i - 1]));
            // The window belongs to the server: the two admins take turns.
            const sockaddr_in& from = i % 2 == 0 ? m_boss : m_plus;
            const std::string nick = i % 2 == 0 ? "Boss" : "Helper";
            deliverAdmin(from, Bytes{18});
            EXPECT_EQ(receivedByAdmin(from), Replies{Bytes({18, c.replies[i]})}) << i;
            // Only admin traffic is cleared; the console builds up and is checked once per case.
            m_admin.sent.clear();
            if (c.replies[i] == 1)
                expectedLog +=
                    "ADMIN-KILLSERVER: First Attempt was received from '" + nick + "'.\n";
            if (c.replies[i] == 2)
                expectedLog +=
                    "ADMIN-KILLSERVER: Too late on Second Attempt ... updating First Attempt.\n";
            if (c.replies[i] == 3)
                expectedLog += "ADMIN-KILLSERVER: Second Attempt was received from '" + nick +
                               "' .... Killing Server.\n";
        }
        // killServer is true only when a case ends with a 3; in these cases a 3 comes last or not
        // at all.
        EXPECT_EQ(m_session->killServer(), c.replies.back() == 3);
        EXPECT_EQ(console(), expectedLog);
    }
}

TEST_F(AdminTest, RemoteShutdownCanBeDisabled) {
    // With remote shutdown off each request gets [18, 4], so two in a row never reach 3.
    m_settings.adminAllowShutdown = false;
    startSession();
    ASSERT_EQ(loginAdmin(m_boss, "Boss", 1), 0);
    clearSent();
    deliverAdmin(m_boss, Bytes{18});
    deliverAdmin(m_boss, Bytes{18});
    EXPECT_EQ(receivedByAdmin(m_boss), (Replies{{18, 4}, {18, 4}}));
    EXPECT_EQ(console(),
              "ADMIN-KILLSERVER: Remote Shutdown has been disabled.\n"
              "ADMIN-KILLSERVER: Remote Shutdown has been disabled.\n");
    EXPECT_FALSE(m_session->killServer());
}

// Each command is relayed to both players and both admins, the sender included.
TEST_F(AdminTest, BroadcastCommandsReachEveryPlayerThenEveryAdmin) {
    JoinedPlayer ann = join(10, "Ann");
    JoinedPlayer bob = join(11, "Bob");
    players().setPlayerScore(ann.id, 5);
    players().setPlayerScore(bob.id, -2);
    players().setPlayerMoney(ann.id, 500);
    ASSERT_EQ(loginAdmin(m_boss, "Boss", 1), 0);
    ASSERT_EQ(loginAdmin(m_plus, "Plus", 2), 1);
    clearSent();
    struct Case {
        Bytes request;
        Bytes packet;
        std::string log;
    };
    const Case cases[] = {
        {{30}, {30}, "RESET-SCORES: Requested by Admin Boss\n"},
        {{34}, {34}, "RESET-MONEY: Requested by Admin Boss\n"},
        {{38, 1, 2, 3, 4, 9}, {38, 1, 2, 3, 4}, "ADD-MONEY: Requested by Admin Boss\n"},
        {{38, 0xFF, 0xFF, 0xFF, 0xFF},
         {38, 0xFF, 0xFF, 0xFF, 0xFF},
         "ADD-MONEY: Requested by Admin Boss\n"},
        {{31, 23, 59},
         {31, 23, 59},
         "CHANGE-TIME: Game Time Changed, Hour = '23', Minute = '59' By Admin Boss\n"},
        {{31, 0, 0},
         {31, 0, 0},
         "CHANGE-TIME: Game Time Changed, Hour = '0', Minute = '0' By Admin Boss\n"},
    };
    // Add money relays four bytes, so the fifth byte 9 is dropped; 0xFF in all four passes as it
    // is.
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.request[0]));
        deliverAdmin(m_boss, c.request);
        EXPECT_EQ(receivedBy(ann), Replies{c.packet});
        EXPECT_EQ(receivedBy(bob), Replies{c.packet});
        EXPECT_EQ(receivedByAdmin(m_boss), Replies{c.packet});
        EXPECT_EQ(receivedByAdmin(m_plus), Replies{c.packet});
        EXPECT_EQ(console(), c.log);
        clearSent();
    }
    // Resetting scores clears the server's scores, Bob's -2 included.
    EXPECT_EQ(players().getPlayerScore(ann.id), 0);
    EXPECT_EQ(players().getPlayerScore(bob.id), 0);
    EXPECT_EQ(players().getPlayerMoney(ann.id), 500) << "the server keeps its money values";
    // worldSeen holds hour, minute and weather, here the last change to 0:00 with weather 0.
    EXPECT_EQ(worldSeen(), (Bytes{0, 0, 0}));
}

TEST_F(AdminTest, RequestsOutOfRangeOrTooShortAreIgnored) {
    JoinedPlayer ann = join(10, "Ann");
    ASSERT_EQ(loginAdmin(m_boss, "Boss", 1), 0);
    // 23:59 is set first, so any change a rejected request made would show in worldSeen.
    deliverAdmin(m_boss, Bytes{31, 23, 59});
    clearSent();
    // Rejected: hour 24 and up, minute 60 and up, weather 4 and up, money under four bytes, kick,
    // ban and address requests for id 7, which no player has, these commands cut short, and codes
    // the admin side does not act on.
    const Bytes cases[] = {
        {31, 24, 0}, {31, 0, 60}, {31, 0xFF, 0}, {31, 0, 0x80}, {31, 5}, {31},    {35, 4},
        {35, 0xFF},  {35},        {38, 1, 2, 3}, {38},          {14, 7}, {15, 7}, {14},
        {15},        {29, 7},     {29},          {99},          {1},     {4},     {0xC8},
    };
    for (const Bytes& request : cases) {
        SCOPED_TRACE(testing::PrintToString(request));
        deliverAdmin(m_boss, request);
        EXPECT_TRUE(m_admin.sent.empty());
        EXPECT_TRUE(m_game.sent.empty());
        EXPECT_EQ(console(), "");
        EXPECT_EQ(worldSeen(), (Bytes{23, 59, 0}));
        EXPECT_TRUE(players().doesPlayerExist(ann.id));
        clearSent();
    }
    EXPECT_EQ(banFile(), "");
}

TEST_F(AdminTest, WeatherWithRandomWeatherOffIsStoredSilently) {
    JoinedPlayer ann = join(10, "Ann");
    ASSERT_EQ(loginAdmin(m_boss, "Boss", 1), 0);
    clearSent();
    // Random weather is off here: the new weather is stored but neither announced nor logged.
    deliverAdmin(m_boss, Bytes{35, 2});
    EXPECT_TRUE(m_admin.sent.empty());
    EXPECT_TRUE(m_game.sent.empty());
    EXPECT_EQ(console(), "");
    EXPECT_TRUE(players().doesPlayerExist(ann.id));
    // The weather is held against the periodic draws.
    for (int draw = 0; draw < 10; ++draw) {
        m_session->sendWeather();
        EXPECT_EQ(worldSeen(), (Bytes{12, 30, 2}));
    }
    EXPECT_TRUE(m_admin.sent.empty());
}

// With random weather on, each change is relayed to players and admins and logged by name; names[]
// is indexed by the weather byte, as the log text shows.
TEST_F(AdminTest, WeatherWithRandomWeatherOnIsLoggedAndSent) {
    m_settings.randomWeather = true;
    startSession();
    JoinedPlayer ann = join(10, "Ann");
    ASSERT_EQ(loginAdmin(m_boss, "Boss", 1), 0);
    ASSERT_EQ(loginAdmin(m_plus, "Plus", 2), 1);
    const char* names[] = {"Sun", "Cloud", "Rain", "Fog"};
    for (std::uint8_t weather : {3, 0, 1, 2}) {
        SCOPED_TRACE(names[weather]);
        clearSent();
        deliverAdmin(m_boss, Bytes{35, weather});
        EXPECT_EQ(worldSeen(), (Bytes{12, 30, weather}));
        const Bytes packet{35, weather};
        EXPECT_EQ(receivedBy(ann), Replies{packet});
        EXPECT_EQ(receivedByAdmin(m_boss), Replies{packet});
        EXPECT_EQ(receivedByAdmin(m_plus), Replies{packet});
        EXPECT_EQ(console(), "CHANGE-WEATHER: Weather Changed, Type = '" +
                                 std::string(names[weather]) + "' By Admin Boss\n");
    }
}

// A kick answers Bob with reason 3, a ban with reason 1 and his address in the ban file; both tell
// the others [9, 1, 1].
TEST_F(AdminTest, KickAndBanRemoveThePlayerAndTellEveryone) {
    struct Case {
        std::uint8_t code;
        std::uint8_t reason;
        std::string log;
        std::string banFile;
    };
    const Case cases[] = {
        {14, 3, "KICKED: 'Bob', PlayerID = 1 by Admin Boss\n", ""},
        {15, 1, "BANNED: 'Bob', PlayerID = 1 by Admin Boss\n", "127.0.0.11\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.code));
        // A fresh session per case, so Bob gets id 1 again.
        startSession();
        JoinedPlayer ann = join(10, "Ann");
        JoinedPlayer bob = join(11, "Bob");
        JoinedPlayer cid = join(12, "Cid");
        ASSERT_EQ(bob.id, 1);
        ASSERT_EQ(loginAdmin(m_boss, "Boss", 1), 0);
        ASSERT_EQ(loginAdmin(m_plus, "Plus", 2), 1);
        clearSent();

        deliverAdmin(m_boss, Bytes{c.code, 1});
        EXPECT_FALSE(players().doesPlayerExist(bob.id));
        EXPECT_EQ(receivedBy(bob), Replies{Bytes({6, c.reason})});
        const Bytes left{9, 1, 1};
        EXPECT_EQ(receivedBy(ann), Replies{left});
        EXPECT_EQ(receivedBy(cid), Replies{left});
        EXPECT_EQ(receivedByAdmin(m_boss), Replies{left});
        EXPECT_EQ(receivedByAdmin(m_plus), Replies{left});
        EXPECT_EQ(console(), c.log);
        EXPECT_EQ(banFile(), c.banFile);
        clearSent();

        // The id is gone now: the same request does nothing.
        deliverAdmin(m_boss, Bytes{c.code, 1});
        EXPECT_TRUE(m_game.sent.empty());
        EXPECT_TRUE(m_admin.sent.empty());
        EXPECT_EQ(console(), "");
    }
}

TEST_F(AdminTest, UnbanRemovesOnlyAnExactEntryOfAtMost31Characters) {
    const std::string entry31 = "1111111111.2222222222.333333333";
    const std::string entry32 = "1111111111.2222222222.3333333333";
    ASSERT_EQ(entry31.size(), 31u);
    m_dir.write("banned.txt", "1.2.3.4\n10.0.0.0\n" + entry31 + "\n" + entry32 + "\na\tb\n");
    ASSERT_EQ(Ban::getInstance()->load(m_dir.file("banned.txt").c_str()), Ban::LoadResult::Loaded);
    ASSERT_EQ(loginAdmin(m_boss, "Boss", 1), 0);
    clearSent();
    struct Case {
        std::string payload;
        int result;
        std::string log;
    };
    const Case cases[] = {
        {"1.2.3.4\0"s, 1, "UNBANNED: '1.2.3.4', by Admin Boss\n"},
        {"1.2.3.4\0"s, 0, ""},
        {"10.0.0.5\0"s, 0, ""},  // banned only through the wildcard entry
        {entry31 + "9\0"s, 1, "UNBANNED: '" + entry31 + "', by Admin Boss\n"},
        {entry32 + '\0', 0, ""},  // read as its first 31 characters
        {"a\tb"s, 1, "UNBANNED: 'a\\x09b', by Admin Boss\n"},
        {"\0"s, 0, ""},
        {""s, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.payload);
        deliverAdmin(m_boss, datagram(16, c.payload));
        EXPECT_EQ(receivedByAdmin(m_boss),
                  Replies{Bytes({16, static_cast<std::uint8_t>(c.result)})});
        // The tab is logged escaped as \x09.
        EXPECT_EQ(console(), c.log);
        clearSent();
    }
    EXPECT_EQ(banFile(), "10.0.0.0\n" + entry32 + "\n");
}

// Code 28 bans the address text filtered as in FilterBanAddress: reply 1 and a log line when an
// address is kept, 0 when nothing is.
TEST_F(AdminTest, BanAddressKeepsDigitsAndDotsOfTheFirstTwentyBytes) {
    JoinedPlayer ann = join(10, "Ann");
    ASSERT_EQ(loginAdmin(m_boss, "Boss", 1), 0);
    clearSent();
    struct Case {
        std::string payload;
        int result;
        std::string log;
    };
    const Case cases[] = {
        {"1.2.3.4x5\0"s, 1, "BANNED: '1.2.3.45', by Admin Boss\n"},
        {"abc\0"s, 0, ""},
        {"1.2.34\0"s, 0, ""},
        {""s, 0, ""},
        {"127.0.0.10"s, 1, "BANNED: '127.0.0.10', by Admin Boss\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.payload);
        deliverAdmin(m_boss, datagram(28, c.payload));
        EXPECT_EQ(receivedByAdmin(m_boss),
                  Replies{Bytes({28, static_cast<std::uint8_t>(c.result)})});
        EXPECT_EQ(console(), c.log);
        clearSent();
    }
    // Entries are appended in the order they were banned.
    EXPECT_EQ(banFile(), "1.2.3.45\n127.0.0.10\n");
    EXPECT_TRUE(players().doesPlayerExist(ann.id)) << "a connected player stays";
    EXPECT_TRUE(m_game.sent.empty());
}

// Code 17 lists entries in file order, each followed by a bar, up to 1023 bytes of text: 1020 plus
// "ab|" is 1023 and fits, "abcd|" would make 1025, so the list stops there.
TEST_F(AdminTest, BanListReplyListsEntriesAndStopsBeforeTheFirstThatDoesNotFit) {
    ASSERT_EQ(loginAdmin(m_boss, "Boss", 1), 0);
    // 68 entries of 14 characters take 1020 bytes with their bars.
    std::string lines;
    std::string listed;
    for (int i = 0; i < 68; ++i) {
        char entry[16];
        std::snprintf(entry, sizeof(entry), "10.100.100.%03d", i);
        lines += std::string(entry) + "\n";
        listed += std::string(entry) + "|";
    }
    struct Case {
        const char* name;
        std::string file;
        std::string text;
    };
    const Case cases[] = {
        {"empty list", "", ""},
        {"two entries", "1.2.3.4\n10.0.0.0\n", "1.2.3.4|10.0.0.0|"},
        {"exactly 1023 bytes", lines + "ab\nz\n", listed + "ab|"},
        // "abcd|" does not fit; "z|" would, but the list is cut before "abcd".
        {"cut after the last whole entry that fits", lines + "abcd\nz\n", listed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_dir.write("banned.txt", c.file);
        // Each case reloads the list from its own file.
        ASSERT_EQ(Ban::getInstance()->load(m_dir.file("banned.txt").c_str()),
                  Ban::LoadResult::Loaded);
        clearSent();
        deliverAdmin(m_boss, Bytes{17});
        EXPECT_EQ(receivedByAdmin(m_boss), Replies{withText({17}, c.text)});
    }
}

// After code 27 with "new", joins are checked against the new password and the old one fails.
TEST_F(AdminTest, ChangedServerPasswordIsTheOneJoinsNeed) {
    m_settings.serverPassword = textSetting("old");
    startSession();
    m_session->setPasswordRequired(true);
    ASSERT_EQ(loginAdmin(m_boss, "Boss", 1), 0);
    clearSent();
    deliverAdmin(m_boss, datagram(27, "new\0"s));
    ASSERT_EQ(receivedByAdmin(m_boss), (Replies{{27, 1}}));
    auto joins = [&](int host, const std::string& password) {
        const sockaddr_in from = loopbackAddress(host, 5000);
        deliver(from, TestClient::joinRequest("P" + std::to_string(host), password));
        return players().getPlayerID(&from) >= 0;
    };
    EXPECT_FALSE(joins(10, "old"));
    EXPECT_TRUE(joins(11, "new"));
}

// Without a ServerPassword setting the change is refused with [27, 0] and nothing is stored or
// logged.
TEST_F(AdminTest, SetServerPasswordNeedsTheKeyAndAText) {
    ASSERT_EQ(loginAdmin(m_boss, "Boss", 1), 0);
    clearSent();
    deliverAdmin(m_boss, datagram(27, "new\0"s));
    EXPECT_EQ(receivedByAdmin(m_boss), (Replies{{27, 0}})) << "no ServerPassword key";
    EXPECT_EQ(m_session->getServerPassword(), std::nullopt);
    EXPECT_EQ(console(), "");

    m_settings.serverPassword = textSetting("old");
    startSession();
    ASSERT_EQ(loginAdmin(m_boss, "Boss", 1), 0);
    struct Case {
        std::string payload;
        int result;
        std::string stored;
    };
    // Cases run in order, so a refused empty text leaves the earlier "new" in place; text ends at
    // a NUL or the datagram's end and is cut to 32 characters.
    const Case cases[] = {
        {"new\0"s, 1, "new"},     {"\0"s, 0, "new"},
        {""s, 0, "new"},          {"nul\0after"s, 1, "nul"},
        {"no-nul"s, 1, "no-nul"}, {std::string(40, 'p'), 1, std::string(32, 'p')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.payload);
        clearSent();
        deliverAdmin(m_boss, datagram(27, c.payload));
        EXPECT_EQ(receivedByAdmin(m_boss),
                  Replies{Bytes({27, static_cast<std::uint8_t>(c.result)})});
        EXPECT_EQ(m_session->getServerPassword(), c.stored);
        EXPECT_EQ(console(),
                  c.result == 1 ? "PASSWORD: The Server Password was successfully changed.\n" : "");
    }
}

TEST_F(AdminTest, PlayerAddressIsDottedTextWithoutNul) {
    join(10, "Ann");
    JoinedPlayer bob = join(11, "Bob");
    ASSERT_EQ(loginAdmin(m_boss, "Boss", 1), 0);
    clearSent();
    // Code 29 with Bob's id answers only the asking admin with [29, 1] and his dotted address, no
    // NUL.
    deliverAdmin(m_boss, Bytes{29, static_cast<std::uint8_t>(bob.id)});
    EXPECT_EQ(receivedByAdmin(m_boss), Replies{withText({29, 1}, "127.0.0.11")});
    EXPECT_TRUE(m_game.sent.empty());
    EXPECT_EQ(console(), "");
}

TEST_F(AdminTest, ReloadMessageOfTheDay) {
    ASSERT_EQ(loginAdmin(m_boss, "Boss", 1), 0);
    clearSent();

    // Code 26 reloads motd.txt: [26, 0] and an error line when it cannot be opened, [26, 1]
    // otherwise.
    deliverAdmin(m_boss, Bytes{26});
    EXPECT_EQ(receivedByAdmin(m_boss), (Replies{{26, 0}}));
    EXPECT_EQ(console(), "ERROR: 'motd.txt' could not be opened for reading.\n");
    EXPECT_EQ(motdSeen(), std::nullopt);
    clearSent();

    m_dir.write("motd.txt", "Welcome!!\n");  // 10 bytes, 9 characters of text
    deliverAdmin(m_boss, Bytes{26});
    EXPECT_EQ(receivedByAdmin(m_boss), (Replies{{26, 1}}));
    EXPECT_EQ(console(), "");
    JoinedPlayer ann = join(10, "Ann");
    std::vector<Bytes> got = receivedBy(ann);
    ASSERT_FALSE(got.empty());
    // A player joining after the reload gets [21, text, NUL] last, the file's line end dropped.
    EXPECT_EQ(got.back(), withText({21}, "Welcome!!"s + '\0'));
    clearSent();

    // A failed reload keeps the message already loaded.
    std::remove(m_dir.file("motd.txt").c_str());
    deliverAdmin(m_boss, Bytes{26});
    EXPECT_EQ(receivedByAdmin(m_boss), (Replies{{26, 0}}));
    EXPECT_EQ(motdSeen(), "Welcome!!");
}

// Code 40 skips four leading bytes, writes the text up to the first NUL or the end to motd.txt and
// reloads it, so the admin gets [40, 1] then [26, 1]. The file keeps "\r\n" while the loaded
// message drops it; a payload under four bytes still writes an empty file.
TEST_F(AdminTest, SaveMessageOfTheDayWritesTheTextBytesThenReloads) {
    ASSERT_EQ(loginAdmin(m_boss, "Boss", 1), 0);
    clearSent();
    struct Case {
        const char* name;
        std::string payload;
        std::string file;
        std::string message;
    };
    const Case cases[] = {
        {"text and NUL", "\x01\x02\x03\x04New text\0"s, "New text", "New text"},
        {"no NUL", "\0\0\0\0abc"s, "abc", "abc"},
        {"up to the first NUL", "\0\0\0\0Hi\0junk\0"s, "Hi", "Hi"},
        {"line end kept in the file", "\0\0\0\0Line\r\n\0"s, "Line\r\n", "Line"},
        {"no text", "\0\0\0\0"s, "", ""},
        {"field cut short", "\x01\x02"s, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Refilled before each case so an unwritten file would show.
        m_dir.write("motd.txt", std::string(50, 'o'));
        deliverAdmin(m_boss, datagram(40, c.payload));
        EXPECT_EQ(receivedByAdmin(m_boss), (Replies{{40, 1}, {26, 1}}));
        EXPECT_EQ(m_dir.read("motd.txt"), c.file);
        EXPECT_EQ(console(), "Admin: Saved new motd to motd.txt.\n");
        EXPECT_EQ(motdSeen(), c.message);
        clearSent();
    }
}

TEST_F(AdminTest, FailedSaveOfMessageOfTheDayLeavesTheOldFile) {
    m_dir.write("motd.txt", "Old\n");
    // The replacement is written beside the file first; a folder in its way makes it fail.
    ASSERT_EQ(mkdir(m_dir.file("motd.txt.tmp").c_str(), 0755), 0);
    ASSERT_EQ(loginAdmin(m_boss, "Boss", 1), 0);
    clearSent();
    deliverAdmin(m_boss, datagram(40, "\0\0\0\0New\0"s));
    // A failed write answers [40, 0] but still reloads, and the old text stays in both the file
    // and the message.
    EXPECT_EQ(receivedByAdmin(m_boss), (Replies{{40, 0}, {26, 1}}));
    EXPECT_EQ(m_dir.read("motd.txt"), "Old\n");
    EXPECT_EQ(console(), "Admin: Could not save new motd to motd.txt.\n");
    EXPECT_EQ(motdSeen(), "Old");
    rmdir(m_dir.file("motd.txt.tmp").c_str());
}

// Type byte 5 is chat to all: the filtered text goes out as [3, 0, 5, text, NUL] to both players
// and both admins, while the console gets it escaped rather than filtered. Of slash commands only
// /me, with its space, and /slap pass; a line with nothing printable sends nothing.
TEST_F(AdminTest, AdminChatIsBroadcastToPlayersAndAdmins) {
    JoinedPlayer ann = join(10, "Ann");
    JoinedPlayer bob = join(11, "Bob");
    ASSERT_EQ(loginAdmin(m_boss, "Boss", 1), 0);
    ASSERT_EQ(loginAdmin(m_plus, "Plus", 2), 1);
    clearSent();
    struct Case {
        const char* name;
        std::string payload;  // type byte, text, NUL
        std::string text;     // what is broadcast; empty: nothing is
        std::string log;
    };
    const Case cases[] = {
        {"ordinary chat", "\x05hello all\0"s, "hello all", "***> Boss: hello all\n"},
        {"colour codes and control bytes filtered, the log escaped",
         "\x05\x02"
         "FF000hi\x01 there\xE9\0"s,
         "hi there", "***> Boss: \\x02FF000hi\\x01 there\\xE9\n"},
        {"/me", "\x05/me waves\0"s, "/me waves", "***> Boss: /me waves\n"},
        {"/slap", "\x05/slap Bob\0"s, "/slap Bob", "***> Boss: /slap Bob\n"},
        {"other commands vanish", "\x05/kick 3\0"s, "", ""},
        {"/me without its space", "\x05/me\0"s, "", ""},
        {"nothing printable", "\x05\x01\x1F\0"s, "", ""},
        {"only 129 bytes count", "\x05"s + std::string(200, 'a') + '\0', std::string(126, 'a'),
         "***> Boss: " + std::string(127, 'a') + "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        deliverAdmin(m_boss, datagram(3, c.payload));
        Replies expected;
        if (!c.text.empty()) expected.push_back(withText({3, 0, 5}, c.text + '\0'));
        EXPECT_EQ(receivedBy(ann), expected);
        EXPECT_EQ(receivedBy(bob), expected);
        EXPECT_EQ(receivedByAdmin(m_boss), expected) << "the sender gets its copy";
        EXPECT_EQ(receivedByAdmin(m_plus), expected);
        EXPECT_EQ(console(), c.log);
        clearSent();
    }
}

// Type 7 takes "/msg targets text": comma-separated #id or nick in any case, only the first three
// counting. Each target gets "/msg text", the sender an echo "/msgr text" whenever the text is
// non-empty, found or not, and no other admin hears it. Here a line is logged only when it names
// one to three targets and all are found.
TEST_F(AdminTest, AdminPrivateMessagesGoToTheirTargetsAndEchoToTheSender) {
    JoinedPlayer ann = join(10, "Ann");
    JoinedPlayer bob = join(11, "Bob");
    JoinedPlayer cid = join(12, "Cid");
    JoinedPlayer dan = join(13, "Dan");
    ASSERT_EQ(dan.id, 3);
    ASSERT_EQ(loginAdmin(m_boss, "Boss", 1), 0);
    ASSERT_EQ(loginAdmin(m_plus, "Plus", 2), 1);
    clearSent();
    struct Case {
        std::string text;
        std::vector<const JoinedPlayer*> targets;
        std::string message;  // empty: no echo
        bool logged;
    };
    const Case cases[] = {
        {"/msg #3,BOB hello", {&bob, &dan}, "hello", true},
        {"/msg #99 hi", {}, "hi", false},
        {"/msg #1,nobody hi", {&bob}, "hi", false},
        {"/msg cid,#0 two words", {&ann, &cid}, "two words", true},
        {"/msg #0,#1,#2 three", {&ann, &bob, &cid}, "three", true},
        {"/msg #0,#1,#2,#3 four", {&ann, &bob, &cid}, "four", false},
        {"/msg bob", {}, "", false},
        {"/msg  hi", {}, "hi", false},  // an empty target list
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        deliverAdmin(m_boss, datagram(3, "\x07" + c.text + '\0'));
        const Bytes forTarget = withText({3, 0, 7}, "/msg " + c.message + '\0');
        for (const JoinedPlayer* player : {&ann, &bob, &cid, &dan}) {
            bool targeted = false;
            for (const JoinedPlayer* t : c.targets) targeted = targeted || t == player;
            EXPECT_EQ(receivedBy(*player), targeted ? Replies{forTarget} : Replies{})
                << "player " << player->id;
        }
        Replies echo;
        if (!c.message.empty()) echo.push_back(withText({3, 0, 7}, "/msgr " + c.message + '\0'));
        EXPECT_EQ(receivedByAdmin(m_boss), echo);
        EXPECT_TRUE(receivedByAdmin(m_plus).empty());
        EXPECT_EQ(console(), c.logged ? "***> Boss: " + c.text + "\n" : "");
        clearSent();
    }
}

TEST_F(AdminTest, AdminPrivateMessageWaitsForTheTargetsFirstDatagram) {
    JoinedPlayer ann = join(10, "Ann", false);
    ASSERT_EQ(loginAdmin(m_boss, "Boss", 1), 0);
    clearSent();
    // Until Ann's address has sent a datagram (the {7} below) messages to her are dropped, not
    // held: she never gets the first two. The echo and the log come either way.
    deliverAdmin(m_boss, datagram(3, "\x07/msg #0 hi\0"s));
    deliverAdmin(m_boss, datagram(3, "\x07/msg ann again\0"s));
    EXPECT_EQ(receivedBy(ann), Replies{});
    EXPECT_EQ(receivedByAdmin(m_boss), (Replies{withText({3, 0, 7}, "/msgr hi"s + '\0'),
                                                withText({3, 0, 7}, "/msgr again"s + '\0')}));
    EXPECT_EQ(console(), "***> Boss: /msg #0 hi\n***> Boss: /msg ann again\n");

    deliver(ann.address, Bytes{7});
    deliverAdmin(m_boss, datagram(3, "\x07/msg #0 now\0"s));
    EXPECT_EQ(receivedBy(ann), Replies{withText({3, 0, 7}, "/msg now"s + '\0')});
}

TEST_F(AdminTest, ChatIsNotLoggedWhenTheSettingSaysSo) {
    // The setting silences the log for chat and /msg lines alike; delivery is unchanged, and a
    // /msg under type 5 reaches Ann as type 5 chat with the target name removed.
    m_settings.doNotOutputChatToLog = true;
    startSession();
    JoinedPlayer ann = join(10, "Ann");
    ASSERT_EQ(loginAdmin(m_boss, "Boss", 1), 0);
    clearSent();
    deliverAdmin(m_boss, datagram(3, "\x05hello\0"s));
    deliverAdmin(m_boss, datagram(3, "\x05/msg ann psst\0"s));
    EXPECT_EQ(receivedBy(ann), (Replies{withText({3, 0, 5}, "hello"s + '\0'),
                                        withText({3, 0, 5}, "/msg psst"s + '\0')}));
    EXPECT_EQ(console(), "");
}

TEST_F(AdminTest, QuitLogsTheLevelAndEndsTheSession) {
    ASSERT_EQ(loginAdmin(m_boss, "Boss", 1), 0);
    ASSERT_EQ(loginAdmin(m_plus, "Plus", 2), 1);
    clearSent();
    // Code 2 logs the quit with the admin's level and frees the id, trailing bytes or not; no
    // reply goes out.
    deliverAdmin(m_plus, Bytes{2});
    EXPECT_EQ(console(), "ADMINPLUS-QUIT: 'Plus', ID = 1\n");
    EXPECT_EQ(m_session->getAdminType(1), -1);
    deliverAdmin(m_plus, Bytes{17});  // no longer an admin
    deliverAdmin(m_boss, Bytes{2, 'x'});
    EXPECT_EQ(console(), "ADMINPLUS-QUIT: 'Plus', ID = 1\nADMIN-QUIT: 'Boss', ID = 0\n");
    EXPECT_EQ(admins().getPlayerCount(), 0);
    EXPECT_TRUE(m_admin.sent.empty());
    EXPECT_TRUE(m_game.sent.empty());
}

// Any datagram from the logged-in address, even one with no valid command, sets its timeout back
// to 0; the same host on another port does not.
TEST_F(AdminTest, AnyDatagramFromAnAdminResetsItsTimeout) {
    int boss = loginAdmin(m_boss, "Boss", 1);
    ASSERT_EQ(boss, 0);
    clearSent();
    for (const Bytes& request : {Bytes{5}, Bytes{5, 1, 2, 3}, Bytes{99}, Bytes{31, 24, 0}}) {
        SCOPED_TRACE(testing::PrintToString(request));
        admins().updatePlayerTimeout(boss, 10);
        deliverAdmin(loopbackAddress(20, 6001), request);  // another port is someone else
        EXPECT_EQ(admins().getPlayerTimeout(boss), 10);
        deliverAdmin(m_boss, request);
        EXPECT_EQ(admins().getPlayerTimeout(boss), 0);
    }
    EXPECT_TRUE(m_admin.sent.empty());
    EXPECT_EQ(console(), "");
}

// Every admin code from the admin's host on another port is dropped: no reply, log, kick, ban,
// shutdown, weather or motd change.
TEST_F(AdminTest, DatagramsFromSendersThatAreNotLoggedInAreIgnored) {
    JoinedPlayer ann = join(10, "Ann");
    ASSERT_EQ(loginAdmin(m_boss, "Boss", 1), 0);
    Ban::getInstance()->addIP("9.9.9.9");
    clearSent();
    const Bytes cases[] = {
        {2},
        withText({3, 5}, "hello"s + '\0'),
        {5},
        {14, 0},
        {15, 0},
        withText({16}, "9.9.9.9"s + '\0'),
        {17},
        {18},
        {26},
        withText({27}, "pw"s + '\0'),
        withText({28}, "1.2.3.4"s + '\0'),
        {29, 0},
        {30},
        {31, 1, 1},
        {34},
        {35, 1},
        {38, 1, 2, 3, 4},
        withText({40, 0, 0, 0, 0}, "motd"s + '\0'),
    };
    // The same address as the admin, from another port.
    const sockaddr_in stranger = loopbackAddress(20, 6001);
    for (const Bytes& request : cases) {
        SCOPED_TRACE(testing::PrintToString(request));
        deliverAdmin(stranger, request);
        EXPECT_TRUE(m_admin.sent.empty());
        EXPECT_TRUE(m_game.sent.empty());
        EXPECT_EQ(console(), "");
    }
    EXPECT_TRUE(players().doesPlayerExist(ann.id));
    EXPECT_EQ(worldSeen(), (Bytes{12, 30, 0}));
    EXPECT_FALSE(m_session->killServer());
    EXPECT_FALSE(m_dir.exists("motd.txt"));
    EXPECT_EQ(banFile(), "9.9.9.9\n");
    EXPECT_EQ(admins().getPlayerCount(), 1);
}
