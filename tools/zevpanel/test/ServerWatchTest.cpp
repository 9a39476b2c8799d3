// One server's watch against a fake server on a loopback port, with the test's own clock: the
// login and when it is tried again, actions judged by the ban-list reply that follows them,
// and bans that end by themselves.
#include <poll.h>

#include <fstream>

#include "client/ClientTestSupport.h"
#include "support/UdpPeer.h"
#include "zevpanel/ActionLog.h"
#include "zevpanel/BanRecords.h"
#include "zevpanel/Recorder.h"
#include "zevpanel/Samples.h"
#include "zevpanel/ServerStates.h"
#include "zevpanel/ServerWatch.h"
#include "zevpanel/test/StoreFixture.h"

namespace zevpanel::test {
namespace {

using zevclient::Bytes;

constexpr std::int64_t kWall = 1'800'000'000;

class ServerWatchTest : public StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        writeConf("right-password");
        m_config.name = "arena";
        m_config.dir = m_dir.file("");
        m_config.dir.pop_back();
        m_watch = std::make_unique<ServerWatch>(
            m_config, Records{m_bans, m_actions, m_states, m_samples, m_recorder});
        m_watch->begin(m_now, kWall);
    }

    void writeConf(const std::string& password) {
        std::ofstream(m_dir.file("zevserver.conf"))
            << "ServerPort 4000\nGameMap 3\nMaxPlayers 32\nAdminServer 1\nAdminPort "
            << m_server.port() << "\nAdminPassword " << password << "\nBannedFile banned.txt\n";
    }

    // Runs the watch's turns for `ms` of the test's clock, a datagram's wait at a time.
    void run(std::int64_t ms) {
        const std::int64_t end = m_now + ms;
        do {
            std::vector<pollfd> fds;
            for (int fd : m_watch->fds()) fds.push_back({fd, POLLIN, 0});
            poll(fds.data(), fds.size(), 1);
            m_watch->service(m_now, kWall + m_now / 1000);
            m_now += std::min<std::int64_t>(250, std::max<std::int64_t>(end - m_now, 0));
        } while (m_now < end);
        m_watch->service(m_now, kWall + m_now / 1000);
    }

    // The next datagram the fake server got; empty when none came.
    Bytes serverGets(int timeoutMs = 300) {
        std::vector<std::uint8_t> datagram;
        sockaddr_in from{};
        if (!m_server.receive(datagram, timeoutMs, &from)) return {};
        m_client = ntohs(from.sin_port);
        return datagram;
    }
    void serverSends(const Bytes& datagram) { ASSERT_TRUE(m_server.sendTo(m_client, datagram)); }

    // Everything the server got up to now, first bytes only.
    std::vector<int> codesReceived() {
        std::vector<int> codes;
        for (Bytes datagram = serverGets(50); !datagram.empty(); datagram = serverGets(50)) {
            codes.push_back(datagram[0]);
        }
        return codes;
    }

    void logIn() {
        run(10);
        const Bytes login = serverGets();
        ASSERT_FALSE(login.empty());
        ASSERT_EQ(login[0], 13);
        serverSends(zevclient::adminJoinReply(protocol::kClientGta3, 0, {{0, 5, 100, "Ann"}}));
        run(10);
        ASSERT_EQ(m_watch->summary(kWall)["state"], "running");
        codesReceived();  // the address and ban-list requests that follow a login
        serverSends({17});
        run(10);
    }

    // A list of `count` addresses in the server's ban file, and the reply that holds what fits
    // of it: 1023 bytes of list text, the last entry cut.
    Bytes longList(int count, const std::string& lacking = "") {
        std::ofstream file(m_dir.file("banned.txt"), std::ios::trunc);
        std::string text;
        for (int i = 1; i <= count; ++i) {
            const std::string entry = "10.1." + std::to_string(i / 100) + "." + std::to_string(i);
            text += entry + "|";
            if (entry != lacking) file << entry << "\n";
        }
        Bytes reply{17};
        reply.insert(reply.end(), text.begin(), text.begin() + 1023);
        return reply;
    }

    std::vector<std::string> notesWith(const std::string& part) {
        std::vector<std::string> found;
        for (const auto& line : m_watch->activity().after(0, 1000)) {
            if (line.text.find(part) != std::string::npos) found.push_back(line.text);
        }
        return found;
    }

    UdpPeer m_server;
    std::uint16_t m_client = 0;
    BanRecords m_bans{m_db};
    ActionLog m_actions{m_db};
    ServerStates m_states{m_db};
    Samples m_samples{m_db};
    PlayerRecords m_players{m_db};
    Recorder m_recorder{m_players, {}};
    ServerConfig m_config;
    std::unique_ptr<ServerWatch> m_watch;
    std::int64_t m_now = 1000;
};

TEST_F(ServerWatchTest, AWrongPasswordIsNotTriedAgainUntilTheConfigurationChanges) {
    run(10);
    ASSERT_FALSE(serverGets().empty());
    serverSends({6, protocol::Refusal::kWrongPassword});
    run(10 * 60 * 1000);
    EXPECT_EQ(codesReceived(), std::vector<int>{}) << "every wrong password counts towards a ban";
    EXPECT_EQ(m_watch->summary(kWall)["state"], "unreachable");

    writeConf("new-password");
    run(31 * 1000);
    const Bytes login = serverGets();
    ASSERT_FALSE(login.empty());
    const std::string text(login.begin(), login.end());
    EXPECT_NE(text.find("|new-password"), std::string::npos);
}

TEST_F(ServerWatchTest, AKickIsJudgedByTheBanListThatFollowsIt) {
    logIn();
    auto completion = std::make_shared<Completion>();
    ActionRequest kick;
    kick.kind = ActionKind::Kick;
    kick.server = "arena";
    kick.user = "boss";
    kick.player = 0;
    kick.text = "camping";
    m_watch->perform(kick, completion, m_now, kWall);
    // The reason goes to the player first, then the kick, then the ban-list request.
    EXPECT_EQ(codesReceived(), (std::vector<int>{3, 14, 17}));
    EXPECT_FALSE(completion->done);
    serverSends({9, protocol::Leave::kAdmin, 0});
    serverSends({17});
    run(10);
    ASSERT_TRUE(completion->done);
    EXPECT_EQ(completion->result.status, 200);
    EXPECT_EQ(completion->result.message, "kicked Ann");
    const auto logged = m_actions.list(0, 10, "arena");
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].target, "#0 Ann") << "named as it was before it left";
    EXPECT_EQ(logged[0].detail, "camping");
}

// The panel's admin id and a player's id are both 0 here: its own chat and the echo of its
// private messages still read as the panel user's.
TEST_F(ServerWatchTest, ThePanelsOwnLinesAreShownAsItsUsers) {
    logIn();
    const struct {
        ActionKind kind;
        const char* text;
        Bytes echo;
        const char* shown;
    } cases[] = {
        {ActionKind::Chat, "hello all", zevclient::withText({3, 0, 0}, "hello all"),
         "boss (admin chat): hello all"},
        {ActionKind::Warn, "no camping",
         zevclient::withText({3, 0, 0}, "/msgr Warning: no camping"),
         "boss to Ann: Warning: no camping"},
        {ActionKind::Chat, "again", zevclient::withText({3, 0, 0}, "hello all"), "Ann: hello all"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.shown);
        ActionRequest action;
        action.kind = test.kind;
        action.server = "arena";
        action.user = "boss";
        action.player = 0;
        action.text = test.text;
        auto completion = std::make_shared<Completion>();
        m_watch->perform(action, completion, m_now, kWall);
        codesReceived();
        serverSends(test.echo);
        serverSends({17});
        run(10);
        ASSERT_TRUE(completion->done);
        EXPECT_EQ(m_watch->activity().after(0, 1).back().text, test.shown);
    }
}

TEST_F(ServerWatchTest, AnActionWithoutAnswerFailsAndAnUnknownPlayerIsRefused) {
    logIn();
    auto lost = std::make_shared<Completion>();
    ActionRequest chat;
    chat.kind = ActionKind::Chat;
    chat.server = "arena";
    chat.text = "hello";
    m_watch->perform(chat, lost, m_now, kWall);
    run(6000);
    ASSERT_TRUE(lost->done);
    EXPECT_EQ(lost->result.status, 504);

    auto unknown = std::make_shared<Completion>();
    ActionRequest kick;
    kick.kind = ActionKind::Kick;
    kick.player = 9;
    m_watch->perform(kick, unknown, m_now, kWall);
    ASSERT_TRUE(unknown->done);
    EXPECT_EQ(unknown->result.status, 404);
}

// A ban whose answer was lost, or whose panel was killed before it came, keeps the panel's facts
// once a later list shows it, instead of becoming a permanent ban of unknown origin that the
// moderator who made it could not lift.
TEST_F(ServerWatchTest, ABanWhoseAnswerWasLostKeepsThePanelsFacts) {
    logIn();
    auto lost = std::make_shared<Completion>();
    ActionRequest ban;
    ban.kind = ActionKind::BanAddress;
    ban.server = "arena";
    ban.user = "mod";
    ban.address = "10.9.9.9";
    ban.text = "spam";
    ban.minutes = 60;
    m_watch->perform(ban, lost, m_now, kWall);
    EXPECT_EQ(codesReceived(), (std::vector<int>{28, 17}));
    run(6000);
    ASSERT_TRUE(lost->done);
    EXPECT_EQ(lost->result.status, 504);

    // The next list, here after a chat line, has the address.
    auto said = std::make_shared<Completion>();
    ActionRequest chat;
    chat.kind = ActionKind::Chat;
    chat.server = "arena";
    chat.text = "hello";
    m_watch->perform(chat, said, m_now, kWall + m_now / 1000);
    const auto codes = codesReceived();
    ASSERT_FALSE(codes.empty());
    EXPECT_EQ(codes.back(), 17);
    serverSends(zevclient::withText({17}, "10.9.9.9|"));
    run(10);
    const auto record = m_bans.findActive("arena", "10.9.9.9");
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->source, "panel");
    EXPECT_EQ(record->bannedBy, "mod");
    EXPECT_EQ(record->reason, "spam");
    EXPECT_EQ(record->expires, record->created + 3600);
    EXPECT_EQ(notesWith("took effect after all").size(), 1u);

    // A panel killed between a ban and its answer: the next one finds what it meant.
    ban.address = "10.8.8.8";
    ban.minutes = 0;
    m_watch->perform(ban, std::make_shared<Completion>(), m_now, kWall + m_now / 1000);
    EXPECT_EQ(codesReceived(), (std::vector<int>{28, 17}));
    m_watch = std::make_unique<ServerWatch>(
        m_config, Records{m_bans, m_actions, m_states, m_samples, m_recorder});
    m_watch->begin(m_now, kWall + m_now / 1000);
    run(10);
    ASSERT_EQ(serverGets()[0], 13);
    serverSends(zevclient::adminJoinReply(protocol::kClientGta3, 0, {}));
    run(10);
    codesReceived();
    serverSends(zevclient::withText({17}, "10.9.9.9|10.8.8.8|"));
    run(10);
    const auto kept = m_bans.findActive("arena", "10.8.8.8");
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(kept->source, "panel");
    EXPECT_EQ(kept->bannedBy, "mod");
    EXPECT_EQ(kept->expires, 0);
    EXPECT_TRUE(m_bans.intents("arena").empty());
}

TEST_F(ServerWatchTest, AnExpiredBanIsLiftedAlsoWhenItEndedWhileThePanelWasDown) {
    // Banned an hour for ten minutes: it ended while nobody watched.
    const std::int64_t id =
        m_bans.add("arena", "10.0.0.7", "spam", "boss", kWall - 3600, kWall - 3000, "panel");
    run(10);
    serverGets();
    serverSends(zevclient::adminJoinReply(protocol::kClientGta3, 0, {}));
    run(10);
    codesReceived();
    serverSends(zevclient::withText({17}, "10.0.0.7|"));
    run(2500);
    const Bytes unban = serverGets();
    ASSERT_FALSE(unban.empty());
    EXPECT_EQ(unban, zevclient::withText({16}, "10.0.0.7"));
    EXPECT_EQ(codesReceived(), (std::vector<int>{17}));
    serverSends({17});
    run(10);
    const auto record = m_bans.find(id);
    ASSERT_TRUE(record.has_value());
    EXPECT_FALSE(record->active);
    EXPECT_EQ(record->removedBy, "expired");
    const auto logged = m_actions.list(0, 10, "arena");
    ASSERT_FALSE(logged.empty());
    EXPECT_EQ(logged[0].user, "panel");
    EXPECT_EQ(logged[0].action, "unban");
}

// A ban for all servers that this server lacks is sent when the panel connects, once: the reply
// to a list asked before the ban arrived does not make it go out again. Removed, it is lifted.
TEST_F(ServerWatchTest, AnAllServersBanIsSentOnceAndLiftedWhenRemoved) {
    const std::int64_t id = m_bans.add("*", "10.5.0.0", "range", "boss", kWall - 60, 0, "panel");
    run(10);
    serverGets();
    serverSends(zevclient::adminJoinReply(protocol::kClientGta3, 0, {}));
    run(10);
    EXPECT_EQ(codesReceived(), (std::vector<int>{17}));
    ActionRequest chat;
    chat.kind = ActionKind::Chat;
    chat.server = "arena";
    chat.text = "hello";
    auto completion = std::make_shared<Completion>();
    m_watch->perform(chat, completion, m_now, kWall);
    EXPECT_EQ(codesReceived(), (std::vector<int>{3, 17}));

    serverSends({17});  // the list asked on connect
    run(10);
    EXPECT_EQ(serverGets(), zevclient::withText({28}, "10.5.0.0"));
    EXPECT_EQ(codesReceived(), (std::vector<int>{17}));
    serverSends({17});  // the chat's list, asked before the ban arrived
    run(10);
    EXPECT_EQ(codesReceived(), (std::vector<int>{})) << "the ban is in flight";
    serverSends(zevclient::withText({17}, "10.5.0.0|"));
    run(10);
    EXPECT_EQ(m_bans.appliedOn({id})[id], (std::vector<std::string>{"arena"}));

    m_bans.markRemoved(id, "boss", kWall);
    m_watch->refreshList(m_now, kWall);
    EXPECT_EQ(codesReceived(), (std::vector<int>{17}));
    serverSends(zevclient::withText({17}, "10.5.0.0|"));
    run(10);
    EXPECT_EQ(serverGets(), zevclient::withText({16}, "10.5.0.0"));
    EXPECT_EQ(codesReceived(), (std::vector<int>{17}));
    serverSends({17});
    run(10);
    EXPECT_TRUE(m_bans.appliedOn({id})[id].empty());
    EXPECT_TRUE(m_bans.list("arena", false, 10).empty()) << "no record made of the entry";
}

// A sample a minute while the server answers, each for the minute it stands for; once the
// connection is lost, none: a gap in the chart, not an empty server.
TEST_F(ServerWatchTest, SamplesAMinuteAtATimeOnlyWhileConnected) {
    logIn();
    for (int second = 0; second < 180; second += 10) {
        serverSends({22, 0, 120, 0});  // Ann's ping: 120 ms
        run(10 * 1000);
    }
    ASSERT_TRUE(m_samples.flush());
    const auto rows = [&] {
        std::vector<std::vector<std::int64_t>> found;
        Database::Lock lock(m_db.mutex());
        Statement select(m_db,
                         "SELECT at - ?1, span, players_avg * 100, players_max, p150 FROM samples "
                         "WHERE server = 'arena' ORDER BY at");
        select.bindInt(1, kWall);
        while (select.step() == Statement::Step::Row) {
            found.push_back({select.columnInt(0), select.columnInt(1), select.columnInt(2),
                             select.columnInt(3), select.columnInt(4)});
        }
        return found;
    };
    const std::vector<std::vector<std::int64_t>> expected = {
        {0, 59, 100, 1, 1}, {60, 60, 100, 1, 1}, {120, 60, 100, 1, 1}};
    EXPECT_EQ(rows(), expected) << "the first minute was seen from the login on";

    run(4 * 60 * 1000);
    ASSERT_TRUE(m_samples.flush());
    EXPECT_NE(m_watch->summary(kWall)["state"], "running");
    EXPECT_EQ(rows(), expected);
}

// What the loop sees reaches the player records: the login's list opens sessions, a join, a kill
// and a leave follow, a warning counts, and every activity line is kept.
TEST_F(ServerWatchTest, TheGameReachesThePlayerRecords) {
    logIn();
    serverSends(zevclient::withText({8, 1}, "Bob"));
    serverSends({11, 0, 1, 3});  // Bob kills Ann
    serverSends({9, protocol::Leave::kTimeout, 1});
    run(10);
    auto completion = std::make_shared<Completion>();
    ActionRequest warn;
    warn.kind = ActionKind::Warn;
    warn.server = "arena";
    warn.user = "boss";
    warn.player = 0;
    warn.text = "no camping";
    m_watch->perform(warn, completion, m_now, kWall);
    codesReceived();
    serverSends({17});
    run(10);
    ASSERT_TRUE(completion->done);
    EXPECT_EQ(m_players.find(1).has_value(), false) << "nothing is written by the loop itself";
    m_recorder.flush();

    bool more = false;
    const auto ann = m_players.search("Ann", 10, &more);
    ASSERT_EQ(ann.size(), 1u);
    EXPECT_EQ(ann[0].deaths, 1);
    EXPECT_EQ(ann[0].warnings, 1);
    const auto bob = m_players.search("Bob", 10, &more);
    ASSERT_EQ(bob.size(), 1u);
    EXPECT_EQ(bob[0].kills, 1);
    const auto page = m_players.page(bob[0].id, 0);
    ASSERT_EQ(page->sessions.size(), 1u);
    EXPECT_EQ(page->sessions[0].reason, "timed out");
    std::vector<std::string> lines;
    for (const auto& line : page->activity) lines.push_back(line.text);
    EXPECT_EQ(lines, (std::vector<std::string>{"Bob left: timed out", "Bob joined"}));
    EXPECT_EQ(queryInt("SELECT count(*) FROM activity WHERE server = 'arena'"),
              static_cast<std::int64_t>(m_watch->activity().after(0, 1000).size()));
}

// A list longer than the server's reply is read from the server's ban file: an all-servers ban
// the server lacks is sent, one it has past the reply's end is not sent again, and one lifted
// outside the panel is noticed.
TEST_F(ServerWatchTest, ALongListIsReadFromTheBanFile) {
    logIn();
    const std::int64_t pending = m_bans.add("*", "10.9.9.9", "", "boss", kWall, 0, "panel");
    const std::int64_t listed = m_bans.add("*", "10.1.1.190", "", "boss", kWall, 0, "panel");
    const std::int64_t lifted = m_bans.add("*", "10.2.0.1", "", "boss", kWall, 0, "panel");
    m_bans.markApplied(lifted, "arena", kWall);
    const Bytes reply = longList(200);
    ASSERT_EQ(reply.size(), 1024u);
    m_watch->refreshList(m_now, kWall);
    codesReceived();
    serverSends(reply);
    run(10);
    EXPECT_EQ(serverGets(), zevclient::withText({28}, "10.9.9.9"));
    EXPECT_EQ(codesReceived(), (std::vector<int>{17}));
    EXPECT_EQ(m_bans.appliedOn({listed})[listed], (std::vector<std::string>{"arena"}));
    EXPECT_FALSE(m_bans.find(lifted)->active);
    EXPECT_EQ(m_bans.find(lifted)->removedBy, "outside the panel on arena");
    EXPECT_TRUE(m_bans.find(pending)->active);
    EXPECT_EQ(m_bans.list("arena", false, 1000).size(), 199u + 2u)
        << "an entry past the reply's end is recorded too";
    EXPECT_TRUE(notesWith("ban file").empty());
}

// Without a usable file a long reply proves no absence, as before, and the feed says so once. A
// file that lacks an entry the reply showed is being rewritten, or is not the server's: it is
// not believed either.
TEST_F(ServerWatchTest, ALongListWithoutAUsableFileIsCautious) {
    logIn();
    const std::int64_t lifted = m_bans.add("*", "10.2.0.1", "", "boss", kWall, 0, "panel");
    m_bans.markApplied(lifted, "arena", kWall);
    m_bans.add("*", "10.9.9.9", "", "boss", kWall, 0, "panel");
    const Bytes reply = longList(200);
    for (const bool unreadable : {true, false}) {
        SCOPED_TRACE(unreadable ? "unreadable" : "lacking an entry of the reply");
        if (unreadable) {
            std::remove(m_dir.file("banned.txt").c_str());
        } else {
            longList(200, "10.1.0.1");
        }
        for (int i = 0; i < 3; ++i) {
            m_watch->refreshList(m_now, kWall);
            codesReceived();
            serverSends(reply);
            run(10);
            EXPECT_EQ(codesReceived(), (std::vector<int>{})) << "nothing sent";
        }
        EXPECT_TRUE(m_bans.find(lifted)->active);
    }
    const std::vector<std::string> notes = notesWith("ban file");
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0],
              "the ban list is longer than the server's reply and its ban file cannot be "
              "read: bans for all servers may not reach this server (" +
                  m_dir.file("banned.txt") + ")");
}

}  // namespace
}  // namespace zevpanel::test
