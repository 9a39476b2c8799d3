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
        m_watch = std::make_unique<ServerWatch>(m_config,
                                                Records{m_bans, m_actions, m_states, m_recorder});
        m_watch->begin(m_now, kWall);
    }

    void writeConf(const std::string& password) {
        std::ofstream(m_dir.file("zevserver.conf"))
            << "ServerPort 4000\nGameMap 3\nMaxPlayers 32\nAdminServer 1\nAdminPort "
            << m_server.port() << "\nAdminPassword " << password << "\n";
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

    UdpPeer m_server;
    std::uint16_t m_client = 0;
    BanRecords m_bans{m_db};
    ActionLog m_actions{m_db};
    ServerStates m_states{m_db};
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

}  // namespace
}  // namespace zevpanel::test
