// The panel against a real server: the live view, moderation through the API, the guards every
// request passes, supervision of a managed server, and a panel killed at random moments.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "client/ServerLauncher.h"
#include "support/AdminServerTest.h"
#include "support/PanelProcess.h"
#include "support/ServerProcess.h"
#include "support/TempDir.h"
#include "support/TestClient.h"
#include "support/UdpPeer.h"

namespace {

constexpr const char* kUserPassword = "correct horse battery";

class PanelTest : public AdminServerTest {
protected:
    PanelTest() : AdminServerTest("panel-admin-password", "panel-plus-password") {}

    void SetUp() override {
        AdminServerTest::SetUp();
        if (HasFatalFailure()) return;
        m_panel.writeConfig("[server live]\nMode attach\nDir " + m_server.dir().path() + "\n");
        ASSERT_TRUE(m_panel.addUser("boss", "admin", kUserPassword));
        ASSERT_TRUE(m_panel.addUser("mod", "moderator", kUserPassword));
        ASSERT_TRUE(m_panel.addUser("watcher", "viewer", kUserPassword));
        ASSERT_TRUE(m_panel.start()) << m_panel.consoleText();
        ASSERT_TRUE(m_admin.login("boss", kUserPassword));
        ASSERT_TRUE(eventually([&] { return state() == "running"; }, 10000))
            << m_admin.get("/api/v1/servers").body;
    }

    std::string state() {
        const auto reply = m_admin.get("/api/v1/servers");
        if (reply.status != 200 || reply.json["servers"].empty()) return "";
        return reply.json["servers"][0].value("state", "");
    }

    // The player row of `nick` in the live view, or null.
    nlohmann::json playerRow(const std::string& nick) {
        const auto reply = m_admin.get("/api/v1/servers/live");
        for (const auto& row : reply.json["players"]) {
            if (row.value("nick", "") == nick) return row;
        }
        return nullptr;
    }

    PanelProcess m_panel;
    PanelSession m_admin{m_panel.port()};
};

TEST_F(PanelTest, LiveViewFollowsJoinsAndKickIsLogged) {
    TestClient client = player(21);
    joinOk(client, "Tommy");
    ASSERT_TRUE(eventually([&] { return !playerRow("Tommy").is_null(); }, 2000));
    const auto row = playerRow("Tommy");
    EXPECT_EQ(row["address"], "127.0.0.21");
    EXPECT_EQ(row["money"], 0) << "Portland carries money";

    const int id = row["id"];
    const auto kick = m_admin.post("/api/v1/servers/live/players/" + std::to_string(id) + "/kick",
                                   {{"reason", "testing"}});
    ASSERT_EQ(kick.status, 200) << kick.body;
    EXPECT_TRUE(playerRow("Tommy").is_null());

    const auto actions = m_admin.get("/api/v1/actions");
    ASSERT_EQ(actions.status, 200);
    bool logged = false;
    for (const auto& action : actions.json["actions"]) {
        if (action["action"] == "kick" && action["user"] == "boss") {
            logged = action["result"] == "kicked Tommy" && action["detail"] == "testing";
            break;
        }
    }
    EXPECT_TRUE(logged) << actions.body;
    const auto activity = m_admin.get("/api/v1/servers/live/activity");
    EXPECT_NE(activity.body.find("Tommy joined from 127.0.0.21"), std::string::npos);
}

TEST_F(PanelTest, BanHoldsWithReasonAndUnbanLiftsIt) {
    TestClient client = player(22);
    joinOk(client, "Cheater");
    ASSERT_TRUE(eventually([&] { return !playerRow("Cheater").is_null(); }, 2000));
    const int id = playerRow("Cheater")["id"];
    const auto ban = m_admin.post("/api/v1/servers/live/players/" + std::to_string(id) + "/ban",
                                  {{"reason", "aimbot"}, {"minutes", 60}});
    ASSERT_EQ(ban.status, 200) << ban.body;

    const auto bans = m_admin.get("/api/v1/bans?server=live");
    ASSERT_EQ(bans.json["bans"].size(), 1u) << bans.body;
    const auto record = bans.json["bans"][0];
    EXPECT_EQ(record["address"], "127.0.0.22");
    EXPECT_EQ(record["reason"], "aimbot");
    EXPECT_EQ(record["bannedBy"], "boss");
    EXPECT_EQ(record["expires"].get<std::int64_t>() - record["created"].get<std::int64_t>(), 3600);
    EXPECT_TRUE(m_server.dir().read("banned.txt").find("127.0.0.22") != std::string::npos);

    TestClient again = player(22);
    const auto refused = again.join("Cheater");
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ((*refused)[0], 6) << "a banned address is refused";

    const auto lift =
        m_admin.post("/api/v1/bans/" + std::to_string(record["id"].get<std::int64_t>()) + "/remove",
                     nlohmann::json::object());
    ASSERT_EQ(lift.status, 200) << lift.body;
    EXPECT_EQ(m_admin.get("/api/v1/bans?server=live").json["bans"].size(), 0u);
    // A third join so soon would count as a join flood; the ban file tells enough.
    EXPECT_EQ(m_server.dir().read("banned.txt").find("127.0.0.22"), std::string::npos);
}

TEST_F(PanelTest, BansMadeOutsideThePanelAreListed) {
    const auto ban = m_admin.post(
        "/api/v1/bans",
        {{"server", "live"}, {"address", "10.9.0.0"}, {"reason", "range"}, {"minutes", 10}});
    ASSERT_EQ(ban.status, 200) << ban.body;
    // Another admin console bans an address; the panel's next look at the list records it,
    // with no reason known, and the panel's own record stands.
    const std::string zevadmin =
        std::string(ZEVADMIN_PATH) + " -p " + std::to_string(m_adminPort) +
        " -n Ops --password panel-admin-password ban-ip 10.8.7.6 >/dev/null";
    ASSERT_EQ(std::system(zevadmin.c_str()), 0);
    ASSERT_EQ(m_admin.post("/api/v1/servers/live/chat", {{"text", "look"}}).status, 200);
    const auto bans = m_admin.get("/api/v1/bans?server=live");
    ASSERT_EQ(bans.json["bans"].size(), 2u) << bans.body;
    for (const auto& record : bans.json["bans"]) {
        if (record["address"] == "10.8.7.6") {
            EXPECT_EQ(record["source"], "server");
        } else {
            EXPECT_EQ(record["address"], "10.9.0.0");
            EXPECT_EQ(record["reason"], "range");
            EXPECT_EQ(record["source"], "panel");
        }
    }
    // The server's log names the admin who banned; the panel puts that beside the record.
    EXPECT_TRUE(eventually(
        [&] {
            const auto now = m_admin.get("/api/v1/bans?server=live");
            for (const auto& record : now.json["bans"]) {
                if (record["address"] == "10.8.7.6") return record["bannedBy"] == "Ops";
            }
            return false;
        },
        5000))
        << m_server.logText();
}

TEST_F(PanelTest, EveryRequestIsChecked) {
    PanelSession stranger(m_panel.port());
    PanelSession mod(m_panel.port());
    PanelSession watcher(m_panel.port());
    ASSERT_TRUE(mod.login("mod", kUserPassword));
    ASSERT_TRUE(watcher.login("watcher", kUserPassword));
    const std::string chat = "/api/v1/servers/live/chat";
    const nlohmann::json hello = {{"text", "hello"}};
    const httplib::Headers withCookie = {{"Cookie", m_admin.cookie()}};

    struct Case {
        const char* what;
        HttpReply reply;
        int status;
    } cases[] = {
        {"no session", stranger.post(chat, hello), 401},
        {"no CSRF token", m_admin.postRaw(chat, hello.dump(), withCookie), 403},
        {"another site",
         m_admin.postRaw(chat, hello.dump(),
                         {{"Cookie", m_admin.cookie()}, {"Origin", "http://evil.example"}}),
         403},
        {"a form post",
         m_admin.postRaw(chat, "text=hello", withCookie, "application/x-www-form-urlencoded"), 403},
        {"malformed JSON", m_admin.post(chat, "not an object"), 400},
        {"missing field", m_admin.post(chat, nlohmann::json::object()), 400},
        {"unknown server", m_admin.post("/api/v1/servers/nope/chat", hello), 404},
        {"unknown player", m_admin.post("/api/v1/servers/live/players/77/kick", hello), 404},
        {"viewer chats", watcher.post(chat, hello), 403},
        {"moderator bans for good",
         mod.post("/api/v1/bans", {{"server", "live"}, {"address", "10.1.2.3"}, {"minutes", 0}}),
         403},
        {"moderator sets the time",
         mod.post("/api/v1/servers/live/time", {{"hour", 3}, {"minute", 0}}), 403},
        {"moderator chats", mod.post(chat, hello), 200},
        {"bad time", m_admin.post("/api/v1/servers/live/time", {{"hour", 24}, {"minute", 0}}), 400},
        {"chat command", m_admin.post(chat, {{"text", "/kick 0"}}), 400},
        {"oversized body", m_admin.post(chat, {{"text", std::string(70000, 'a')}}), 413},
        {"viewer lists users", watcher.get("/api/v1/users"), 403},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.what);
        EXPECT_EQ(test.reply.status, test.status) << test.reply.body;
        if (test.status != 200) {
            EXPECT_TRUE(test.reply.json.contains("error")) << test.reply.body;
        }
    }
    // A page without a session goes to the login page; every answer carries the policy.
    httplib::Client plain("127.0.0.1", m_panel.port());
    const auto page = plain.Get("/");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 303);
    EXPECT_EQ(page->get_header_value("Content-Security-Policy").find("script-src 'self'") !=
                  std::string::npos,
              true);
}

TEST_F(PanelTest, LoginLockoutAndEndedSessions) {
    PanelSession guesser(m_panel.port());
    int status = 0;
    for (int i = 0; i < 6; ++i) {
        status = guesser.post("/api/v1/login", {{"user", "mod"}, {"password", "wrong"}}).status;
    }
    EXPECT_EQ(status, 429);
    const auto locked =
        guesser.post("/api/v1/login", {{"user", "mod"}, {"password", kUserPassword}});
    EXPECT_EQ(locked.status, 429) << "the right password waits too";
    EXPECT_NE(locked.json.value("error", "").find("try again in"), std::string::npos);

    PanelSession second(m_panel.port());
    ASSERT_TRUE(second.login("boss", kUserPassword));
    const auto sessions = m_admin.get("/api/v1/sessions");
    ASSERT_EQ(sessions.json["sessions"].size(), 2u);
    std::int64_t other = 0;
    for (const auto& session : sessions.json["sessions"]) {
        if (!session["current"].get<bool>()) other = session["id"];
    }
    ASSERT_EQ(
        m_admin.post("/api/v1/sessions/" + std::to_string(other) + "/end", nlohmann::json::object())
            .status,
        200);
    EXPECT_EQ(second.get("/api/v1/me").status, 401);
}

// A panel that is killed at any moment comes back with its records whole.
TEST_F(PanelTest, SurvivesSigkill) {
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        for (int i = 0; i < 5; ++i) {
            m_admin.post("/api/v1/servers/live/chat", {{"text", "round " + std::to_string(round)}});
        }
        m_panel.kill(SIGKILL);
        ASSERT_TRUE(m_panel.start()) << m_panel.consoleText();
        ASSERT_TRUE(m_admin.login("boss", kUserPassword));
        ASSERT_TRUE(eventually([&] { return state() == "running"; }, 10000));
    }
    const auto actions = m_admin.get("/api/v1/actions?limit=500");
    int chats = 0;
    for (const auto& action : actions.json["actions"]) chats += action["action"] == "chat";
    EXPECT_EQ(chats, 20);
}

}  // namespace

namespace {

// A server that the panel runs itself.
class ManagedPanelTest : public ::testing::Test {
protected:
    void SetUp() override {
        TestConfig config = TestConfig::standard();
        config.enableAdmin(pickFreeUdpPort(), "managed-admin-password", "");
        m_serverDir.write("zevserver.conf", config.text());
        m_panel.writeConfig("[server arena]\nMode manage\nDir " + m_serverDir.path() + "\nBinary " +
                            ZEVSERVER_PATH + "\n");
        ASSERT_TRUE(m_panel.addUser("boss", "admin", kUserPassword));
        ASSERT_TRUE(m_panel.start()) << m_panel.consoleText();
        ASSERT_TRUE(m_admin.login("boss", kUserPassword));
    }

    nlohmann::json summary() {
        const auto reply = m_admin.get("/api/v1/servers");
        return reply.status == 200 && !reply.json["servers"].empty() ? reply.json["servers"][0]
                                                                     : nlohmann::json();
    }
    bool isIn(const std::string& state, int timeoutMs) {
        return eventually([&] { return summary().value("state", "") == state; }, timeoutMs);
    }
    // The process id of the server's last start, from the activity feed.
    pid_t lastPid() {
        pid_t pid = -1;
        const auto reply = m_admin.get("/api/v1/servers/arena/activity");
        for (const auto& event : reply.json["events"]) {
            const std::string text = event.value("text", "");
            const auto at = text.find("(process ");
            if (at != std::string::npos) pid = std::atoi(text.c_str() + at + 9);
        }
        return pid;
    }

    TempDir m_serverDir;
    PanelProcess m_panel;
    PanelSession m_admin{m_panel.port()};
};

TEST_F(ManagedPanelTest, RestartsACrashAndAStopHoldsAcrossPanelRestarts) {
    ASSERT_TRUE(isIn("running", 10000)) << summary().dump();
    const auto console = m_admin.get("/api/v1/servers/arena/console");
    EXPECT_FALSE(console.json["lines"].empty()) << "the server's console is captured";

    const pid_t first = lastPid();
    ASSERT_GT(first, 0);
    ::kill(first, SIGKILL);
    ASSERT_TRUE(eventually([&] { return lastPid() != first && lastPid() > 0; }, 10000));
    ASSERT_TRUE(isIn("running", 10000)) << summary().dump();

    ASSERT_EQ(m_admin.post("/api/v1/servers/arena/stop", nlohmann::json::object()).status, 200);
    ASSERT_TRUE(isIn("stopped", 15000)) << summary().dump();
    EXPECT_EQ(m_panel.stop(), 0);
    ASSERT_TRUE(m_panel.start());
    ASSERT_TRUE(m_admin.login("boss", kUserPassword));
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_EQ(summary().value("state", ""), "stopped") << "an operator's stop holds";

    ASSERT_EQ(m_admin.post("/api/v1/servers/arena/start", nlohmann::json::object()).status, 200);
    EXPECT_TRUE(isIn("running", 10000)) << summary().dump();
}

}  // namespace
