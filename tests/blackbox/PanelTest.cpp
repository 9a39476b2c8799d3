// The panel against a real server: the live view, moderation through the API, the guards every
// request passes, supervision of a managed server, and a panel killed at random moments.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "client/ServerLauncher.h"
#include "support/AdminServerTest.h"
#include "support/PanelProcess.h"
#include "support/ServerProcess.h"
#include "support/TempDir.h"
#include "support/TestClient.h"
#include "support/UdpPeer.h"

namespace {

// Every panel user in both fixtures logs in with this one password, so the guessing tests can tell
// a wrong guess from the right password.
constexpr const char* kUserPassword = "correct horse battery";

// Puts a panel on top of the admin-enabled server that AdminServerTest provides, attached to that
// server's directory under the name live. It has one user per role: boss as admin, mod as
// moderator and watcher as viewer. m_admin is boss's session and is logged in before any test body
// runs.
class PanelTest : public AdminServerTest {
protected:
    PanelTest() : AdminServerTest("panel-admin-password", "panel-plus-password") {}

    // The base fixture must start the server first, because the panel's config names its
    // directory; after a fatal failure there, nothing below could work, so it is skipped. Users
    // are added before the panel starts, and boss logs in only once it is listening.
    void SetUp() override {
        AdminServerTest::SetUp();
        if (HasFatalFailure()) return;
        m_panel.writeConfig("[server live]\nMode attach\nDir " + m_server.dir().path() + "\n");
        ASSERT_TRUE(m_panel.addUser("boss", "admin", kUserPassword));
        ASSERT_TRUE(m_panel.addUser("mod", "moderator", kUserPassword));
        ASSERT_TRUE(m_panel.addUser("watcher", "viewer", kUserPassword));
        ASSERT_TRUE(m_panel.start()) << m_panel.consoleText();
        ASSERT_TRUE(m_admin.login("boss", kUserPassword));
        // Tests begin only once the panel reports the attached server as running, polled for up to
        // ten seconds; on failure the message carries the last server list.
        ASSERT_TRUE(eventually([&] { return state() == "running"; }, 10000))
            << m_admin.get("/api/v1/servers").body;
    }

    // The state of the first listed server, which is live since the config holds just one. It
    // returns an empty string on a non-200 answer or an empty list, so polling callers simply keep
    // waiting.
    std::string state() {
        const auto reply = m_admin.get("/api/v1/servers");
        if (reply.status != 200 || reply.json["servers"].empty()) return "";
        return reply.json["servers"][0].value("state", "");
    }

    // The player row of `nick` in the live view, or null.
    nlohmann::json playerRow(const std::string& nick) {
        const auto reply = m_admin.get("/api/v1/servers/live");
        // Rows are matched by nick, and the first row with that nick is returned.
        for (const auto& row : reply.json["players"]) {
            if (row.value("nick", "") == nick) return row;
        }
        return nullptr;
    }

    PanelProcess m_panel;
    // Declared after m_panel on purpose: members are built in declaration order, and the session
    // needs the panel's port.
    PanelSession m_admin{m_panel.port()};
};

// Joins a player, finds its row and kicks it by the row's id. The kick must then show in three
// places: the row is gone, an action log entry names boss with the kicked nick and the reason, and
// the join line is in the activity feed.
TEST_F(PanelTest, LiveViewFollowsJoinsAndKickIsLogged) {
    TestClient client = player(21);
    joinOk(client, "Tommy");
    // The live view follows the join with some delay, so the row is polled for rather than read
    // once.
    ASSERT_TRUE(eventually([&] { return !playerRow("Tommy").is_null(); }, 10000));
    const auto row = playerRow("Tommy");
    EXPECT_EQ(row["address"], "127.0.0.21");
    EXPECT_EQ(row["money"], 0) << "Portland carries money";

    // The kick route takes this id from the live view, not the nick.
    const int id = row["id"];
    const auto kick = m_admin.post("/api/v1/servers/live/players/" + std::to_string(id) + "/kick",
                                   {{"reason", "testing"}});
    ASSERT_EQ(kick.status, 200) << kick.body;
    // Read once, with no polling: the kick's 200 is expected only after the row has left the live
    // view.
    EXPECT_TRUE(playerRow("Tommy").is_null());

    const auto actions = m_admin.get("/api/v1/actions");
    ASSERT_EQ(actions.status, 200);
    bool logged = false;
    // Only the first kick entry by boss in the list is compared; a match further down would not
    // count.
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

// A reader thread holds the event stream open and appends every chunk to received under the mutex,
// which seen() also takes on the main thread. ended turns true only when the blocking Get returns,
// which the logout at the end must cause.
TEST_F(PanelTest, TheEventStreamCarriesAJoinAndEndsWithItsSession) {
    std::mutex mutex;
    std::string received;
    std::atomic<bool> ended{false};
    httplib::Client stream("127.0.0.1", m_panel.port());
    // Thirty seconds outlasts every wait below, so a quiet stream is not cut by the client's own
    // timeout.
    stream.set_read_timeout(30, 0);
    std::thread reader([&] {
        stream.Get("/api/v1/events?server=live", {{"Cookie", m_admin.cookie()}},
                   [&](const char* data, std::size_t length) {
                       std::lock_guard lock(mutex);
                       received.append(data, length);
                       // Returning true asks the client to keep reading.
                       return true;
                   });
        ended = true;
    });
    const auto seen = [&](const std::string& text) {
        std::lock_guard lock(mutex);
        return received.find(text) != std::string::npos;
    };
    // The stream opens with a reset event; waiting for it means the join below happens while the
    // stream is already listening.
    EXPECT_TRUE(eventually([&] { return seen("event: reset"); }, 10000));
    TestClient client = player(23);
    joinOk(client, "Streamer");
    EXPECT_TRUE(eventually([&] { return seen("\"nick\":\"Streamer\""); }, 10000));
    EXPECT_TRUE(eventually([&] { return seen("Streamer joined from 127.0.0.23"); }, 10000));
    // Logging out ends the session, and the stream with it.
    ASSERT_EQ(m_admin.post("/api/v1/logout", nlohmann::json::object()).status, 200);
    EXPECT_TRUE(eventually([&] { return ended.load(); }, 10000));
    // stop() makes a Get that is still blocked return, so join() cannot hang if the logout did not
    // end the stream.
    stream.stop();
    reader.join();
}

// A 60-minute ban by boss must show in the panel's list with its reason and author, reach the
// server's banned.txt and refuse the next join. Lifting it must empty the list, keep the record
// under removed=1 with its remover, and take the address out of the file.
TEST_F(PanelTest, BanHoldsWithReasonAndUnbanLiftsIt) {
    TestClient client = player(22);
    joinOk(client, "Cheater");
    ASSERT_TRUE(eventually([&] { return !playerRow("Cheater").is_null(); }, 10000));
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
    // minutes 60 becomes an expiry 3600 seconds after creation, both stored as seconds.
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
    const auto lifted = m_admin.get("/api/v1/bans?server=live&removed=1");
    ASSERT_EQ(lifted.json["bans"].size(), 1u) << lifted.body;
    EXPECT_EQ(lifted.json["bans"][0]["removedBy"], "boss") << "who lifted it, not 'outside'";
    // A third join so soon would count as a join flood; the ban file tells enough.
    EXPECT_EQ(m_server.dir().read("banned.txt").find("127.0.0.22"), std::string::npos);
}

// The panel's own ban is made first, so the list then holds one record from each source.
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
    // zevadmin talks to the server's admin port directly as nick Ops, bypassing the panel; exit
    // status 0 means the server accepted the ban.
    ASSERT_EQ(std::system(zevadmin.c_str()), 0);
    // A chat through the panel comes between the outside ban and the listing, and the list must
    // hold both bans straight after it.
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
            // The author of the outside ban arrives later than the record itself, so the list is
            // polled until that record names Ops; the result is false while the record is absent
            // or names anyone else.
            const auto now = m_admin.get("/api/v1/bans?server=live");
            for (const auto& record : now.json["bans"]) {
                if (record["address"] == "10.8.7.6") return record["bannedBy"] == "Ops";
            }
            return false;
        },
        5000))
        << m_server.logText();
}

// A ban of an address that is banned already neither cuts the ban in force short (a moderator's
// minute would end an admin's permanent ban) nor writes the address into the ban file twice.
TEST_F(PanelTest, ABanInForceIsNotCutShort) {
    const auto occurrences = [&](const std::string& address) {
        const std::string file = m_server.dir().read("banned.txt");
        int count = 0;
        for (auto at = file.find(address); at != std::string::npos; at = file.find(address, at + 1))
            ++count;
        return count;
    };
    // Posts a ban through the given session with a fixed reason. minutes 0 asks for a permanent
    // ban, which the list shows as a null expiry.
    const auto ban = [](PanelSession& session, const char* address, int minutes) {
        return session.post(
            "/api/v1/bans",
            {{"server", "live"}, {"address", address}, {"reason", "r"}, {"minutes", minutes}});
    };
    PanelSession mod(m_panel.port());
    ASSERT_TRUE(mod.login("mod", kUserPassword));
    // Case one: boss bans for good, then mod tries one minute on the same address. The panel
    // answers 409, and the record stays boss's, permanent and written once in the file.
    ASSERT_EQ(ban(m_admin, "10.7.7.7", 0).status, 200);
    const auto shorter = ban(mod, "10.7.7.7", 1);
    EXPECT_EQ(shorter.status, 409) << shorter.body;
    auto bans = m_admin.get("/api/v1/bans?server=live");
    ASSERT_EQ(bans.json["bans"].size(), 1u) << bans.body;
    EXPECT_TRUE(bans.json["bans"][0]["expires"].is_null());
    EXPECT_EQ(bans.json["bans"][0]["bannedBy"], "boss");
    EXPECT_EQ(occurrences("10.7.7.7"), 1);

    // Case two: boss's ban is the shorter one, 10 minutes, so mod's 60 minutes extends it. The
    // record passes to mod, its expiry lands about 3600 seconds after creation with five seconds
    // of slack, and the file still holds the address once.
    ASSERT_EQ(ban(m_admin, "10.7.7.8", 10).status, 200);
    const auto longer = ban(mod, "10.7.7.8", 60);
    EXPECT_EQ(longer.status, 200) << longer.body;
    bans = m_admin.get("/api/v1/bans?server=live");
    for (const auto& record : bans.json["bans"]) {
        if (record["address"] != "10.7.7.8") continue;
        EXPECT_EQ(record["bannedBy"], "mod");
        EXPECT_NEAR(record["expires"].get<std::int64_t>() - record["created"].get<std::int64_t>(),
                    3600, 5);
    }
    EXPECT_EQ(occurrences("10.7.7.8"), 1);
}

// Each case's request is sent while the array is built, in the order written, because braced
// initializers are evaluated left to right. The loop afterwards only checks each status and that
// every refusal carries an error field. The moderator's successful chat therefore comes after
// every refusal listed above it.
TEST_F(PanelTest, EveryRequestIsChecked) {
    PanelSession stranger(m_panel.port());
    PanelSession mod(m_panel.port());
    PanelSession watcher(m_panel.port());
    ASSERT_TRUE(mod.login("mod", kUserPassword));
    ASSERT_TRUE(watcher.login("watcher", kUserPassword));
    const std::string chat = "/api/v1/servers/live/chat";
    const nlohmann::json hello = {{"text", "hello"}};
    // Boss's session cookie on its own, for the raw requests that must fail even though the
    // session is valid.
    const httplib::Headers withCookie = {{"Cookie", m_admin.cookie()}};

    // what labels a failure through SCOPED_TRACE; status is the answer the request must get.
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
        {"a pattern that bans the panel itself",
         m_admin.post("/api/v1/bans",
                      {{"server", "live"}, {"address", "127.0.0.0"}, {"minutes", 5}}),
         400},
        {"moderator bans a wide range",
         mod.post("/api/v1/bans", {{"server", "live"}, {"address", "10.0.0.0"}, {"minutes", 5}}),
         403},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.what);
        EXPECT_EQ(test.reply.status, test.status) << test.reply.body;
        if (test.status != 200) {
            EXPECT_TRUE(test.reply.json.contains("error")) << test.reply.body;
        }
    }
    // A viewer may still read the server log, which holds the server's start line.
    const auto log = watcher.get("/api/v1/servers/live/log");
    EXPECT_EQ(log.status, 200);
    EXPECT_NE(log.body.find("Server successfully started"), std::string::npos);
    // A page without a session goes to the login page; every answer carries the policy.
    httplib::Client plain("127.0.0.1", m_panel.port());
    // A request without a cookie: the root page must answer with a 303 redirect, and its
    // Content-Security-Policy header must restrict scripts to the panel's own origin.
    const auto page = plain.Get("/");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 303);
    EXPECT_EQ(page->get_header_value("Content-Security-Policy").find("script-src 'self'") !=
                  std::string::npos,
              true);
}

// Six wrong passwords for mod from one session make the last answer 429, and from then on even the
// right password is refused with a wait time in the error. Boss's second session is then ended
// from m_admin through the sessions API and must get 401 at once.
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
    // Boss has exactly two sessions: m_admin's, which this listing marks as current, and second's.
    ASSERT_EQ(sessions.json["sessions"].size(), 2u);
    std::int64_t other = 0;
    for (const auto& session : sessions.json["sessions"]) {
        // The session not marked current belongs to second; the end route takes its id.
        if (!session["current"].get<bool>()) other = session["id"];
    }
    ASSERT_EQ(
        m_admin.post("/api/v1/sessions/" + std::to_string(other) + "/end", nlohmann::json::object())
            .status,
        200);
    EXPECT_EQ(second.get("/api/v1/me").status, 401);
}

// Guesses sent all at once are checked one after another, so the limit holds for them too; a
// session's password change is no way around it.
TEST_F(PanelTest, ParallelGuessesStayWithinTheLimits) {
    // Twenty threads, each with its own session and a different wrong password, log in as watcher
    // at once. Each thread writes only its own slot of the pre-sized statuses vector, so no lock
    // is needed.
    std::vector<std::thread> guessers;
    std::vector<HttpReply> statuses(20);
    for (std::size_t i = 0; i < statuses.size(); ++i) {
        guessers.emplace_back([&, i] {
            PanelSession guesser(m_panel.port());
            statuses[i] = guesser.post(
                "/api/v1/login", {{"user", "watcher"}, {"password", "guess " + std::to_string(i)}});
        });
    }
    for (auto& guesser : guessers) guesser.join();
    // Exactly five attempts may reach the password check, each logged as a wrong name or password;
    // the other fifteen must be turned away by the limit, whatever order they arrive in.
    int checked = 0;
    const auto actions = m_admin.get("/api/v1/actions?limit=500");
    for (const auto& action : actions.json["actions"]) {
        if (action["user"] == "watcher" && action["result"] == "wrong user name or password") {
            ++checked;
        }
    }
    EXPECT_EQ(checked, 5) << "the name's limit allows five guesses";
    // No guess may succeed or fail any other way: 401 for a checked guess, 429 for a refused one.
    for (const auto& reply : statuses) {
        EXPECT_TRUE(reply.status == 401 || reply.status == 429) << reply.status << reply.body;
    }

    PanelSession mod(m_panel.port());
    ASSERT_TRUE(mod.login("mod", kUserPassword));
    int status = 0;
    // The same limit guards the current password in a password change: six wrong tries, and then
    // even the right one is refused.
    for (int i = 0; i < 6; ++i) {
        status = mod.post("/api/v1/account/password", {{"current", "guess " + std::to_string(i)},
                                                       {"password", "new password 1"}})
                     .status;
    }
    EXPECT_EQ(status, 429);
    const auto locked = mod.post("/api/v1/account/password",
                                 {{"current", kUserPassword}, {"password", "new password 1"}});
    EXPECT_EQ(locked.status, 429) << locked.body;
}

// A connection that asks for the event stream and stays open; status() is the answer's status.
class OpenStream {
public:
    // Speaks HTTP by hand so that the connection stays open as long as the object lives. Only the
    // first twelve bytes of the status line, such as HTTP/1.1 200, are read, and the code is
    // parsed from offset 9. Any step that fails leaves the status at 0.
    OpenStream(int port, const std::string& cookie) {
        m_fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return;
        const std::string request =
            "GET /api/v1/events HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: " + cookie + "\r\n\r\n";
        if (send(m_fd, request.data(), request.size(), 0) < 0) return;
        // One byte longer than the read and zeroed, so the text is terminated for atoi.
        char head[13] = {};
        // MSG_WAITALL waits for all twelve bytes; a shorter read leaves m_status at 0.
        if (recv(m_fd, head, 12, MSG_WAITALL) == 12) m_status = std::atoi(head + 9);
    }
    // Closing the socket is what ends the stream; until then it counts as open.
    ~OpenStream() {
        if (m_fd >= 0) close(m_fd);
    }
    int status() const { return m_status; }

private:
    int m_fd = -1;
    int m_status = 0;
};

// Tokens for scripts: made on the command line, checked on every call and judged alone; their
// text is written nowhere, and guessing them meets the login limit.
TEST_F(PanelTest, ApiTokens) {
    // Creates a token on the panel's command line and returns it without its line end. The output
    // must be the token alone, starting with zevp_, with exactly one newline, at its very end.
    auto addToken = [&](const std::string& name, const std::string& role) {
        int status = 0;
        std::string line = m_panel.command("token add " + name + " --role " + role, &status);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(line.rfind("zevp_", 0), 0u) << line;
        EXPECT_EQ(line.find('\n'), line.size() - 1) << "the token alone, on one line";
        if (!line.empty()) line.pop_back();
        return line;
    };
    const std::string bot = addToken("bot", "moderator");
    const std::string reader = addToken("reader", "viewer");
    int status = 0;
    // The test expects BOT to clash with the existing bot and fail with status 1; its error output
    // is discarded.
    m_panel.command("token add BOT --role admin 2>/dev/null", &status);
    EXPECT_EQ(status, 1) << "a name is taken once";

    PanelSession script(m_panel.port());
    // Builds the Authorization header that carries a token.
    const auto bearer = [](const std::string& token) {
        return httplib::Headers{{"Authorization", "Bearer " + token}};
    };
    const std::string chat = "/api/v1/servers/live/chat";
    const std::string hello = nlohmann::json{{"text", "hello from a bot"}}.dump();
    // A viewer token may read the server list.
    const auto servers = script.getRaw("/api/v1/servers", bearer(reader));
    ASSERT_EQ(servers.status, 200) << servers.body;
    EXPECT_EQ(servers.json["servers"][0]["name"], "live");

    // Each request is sent while the array is built. A token decides alone: a viewer token stays a
    // viewer even beside an admin's cookie, and a moderator token posts without a CSRF token.
    // Unknown, malformed and empty tokens all get 401.
    struct Case {
        const char* what;
        HttpReply reply;
        int status;
    } cases[] = {
        {"viewer token chats", script.postRaw(chat, hello, bearer(reader)), 403},
        {"viewer token with an admin's cookie",
         script.getRaw("/api/v1/users",
                       {{"Authorization", "Bearer " + reader}, {"Cookie", m_admin.cookie()}}),
         403},
        {"moderator token, no CSRF token", script.postRaw(chat, hello, bearer(bot)), 200},
        {"unknown token", script.getRaw("/api/v1/servers", bearer("zevp_" + std::string(43, 'A'))),
         401},
        {"malformed token", script.getRaw("/api/v1/servers", bearer("letmein")), 401},
        {"empty token", script.getRaw("/api/v1/servers", bearer("")), 401},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.what);
        EXPECT_EQ(test.reply.status, test.status) << test.reply.body;
        if (test.status != 200) {
            EXPECT_TRUE(test.reply.json.contains("error")) << test.reply.body;
        }
    }

    const auto actions = m_admin.get("/api/v1/actions");
    bool logged = false;
    for (const auto& action : actions.json["actions"]) {
        // Chat sent with the bot token is logged under the user token:bot.
        logged = logged || (action["action"] == "chat" && action["user"] == "token:bot");
    }
    EXPECT_TRUE(logged) << actions.body;

    // Revoking takes effect on the very next request. The listing keeps the revoked token, with
    // name and role separated by a tab.
    m_panel.command("token revoke bot", &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(script.postRaw(chat, hello, bearer(bot)).status, 401) << "revoked fails at once";
    const std::string list = m_panel.command("token list", &status);
    EXPECT_NE(list.find("bot\tmoderator"), std::string::npos) << list;
    EXPECT_NE(list.find("revoked"), std::string::npos) << list;
    EXPECT_NE(list.find("reader\tviewer"), std::string::npos) << list;

    // Four failures so far; the tenth locks the address, for tokens and logins alike.
    for (int i = 0; i < 6; ++i) script.getRaw("/api/v1/servers", bearer("wrong"));
    // Even a valid token is now refused with 429, and so is boss's correct login from the same
    // address.
    EXPECT_EQ(script.getRaw("/api/v1/servers", bearer(reader)).status, 429);
    EXPECT_EQ(script.post("/api/v1/login", {{"user", "boss"}, {"password", kUserPassword}}).status,
              429);

    // Every place a token could leak: the token list, both action listings and the panel's console
    // output.
    const std::string everywhere =
        list + actions.body + m_panel.consoleText() + m_admin.get("/api/v1/actions").body;
    for (const auto& token : {bot, reader}) {
        // substr(5) drops the zevp_ prefix, so only the part after it is searched for.
        EXPECT_EQ(everywhere.find(token.substr(5)), std::string::npos);
    }
}

// Eight event streams of one viewer are kept open in the vector. A ninth from the same user gets
// 503, while boss can still open one.
TEST_F(PanelTest, OneUserCannotTakeEveryEventStream) {
    PanelSession watcher(m_panel.port());
    ASSERT_TRUE(watcher.login("watcher", kUserPassword));
    std::vector<std::unique_ptr<OpenStream>> streams;
    for (int i = 0; i < 8; ++i) {
        streams.push_back(std::make_unique<OpenStream>(m_panel.port(), watcher.cookie()));
        ASSERT_EQ(streams.back()->status(), 200) << "stream " << i;
    }
    // The temporary closes its connection at the end of the statement.
    EXPECT_EQ(OpenStream(m_panel.port(), watcher.cookie()).status(), 503);
    EXPECT_EQ(OpenStream(m_panel.port(), m_admin.cookie()).status(), 200);
}

// A panel that is killed at any moment comes back with its records whole.
TEST_F(PanelTest, SurvivesSigkill) {
    // Four rounds of five chats, each round ending in a SIGKILL right after the last chat's
    // answer. Each round waits for the server to run again, so the next round's chats can go
    // through. All twenty chats must then be in the action log.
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
    // limit=500 makes the listing long enough to hold all twenty chats beside the other logged
    // actions.
    const auto actions = m_admin.get("/api/v1/actions?limit=500");
    int chats = 0;
    // Adds one per chat action, the comparison's bool counting as 0 or 1.
    for (const auto& action : actions.json["actions"]) chats += action["action"] == "chat";
    EXPECT_EQ(chats, 20);
}

}  // namespace

namespace {

// A server that the panel runs itself.
class ManagedPanelTest : public ::testing::Test {
protected:
    // The server's config goes into a directory of its own, with the admin port on a free UDP
    // port. The panel is told to manage the server from that directory with the server binary, so
    // the panel starts it. SetUp does not wait for it to run; each test waits with isIn.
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

    // The summary of the first and only server, or null json when the request fails or lists none.
    nlohmann::json summary() {
        const auto reply = m_admin.get("/api/v1/servers");
        return reply.status == 200 && !reply.json["servers"].empty() ? reply.json["servers"][0]
                                                                     : nlohmann::json();
    }
    // Polls the summary until its state equals state or timeoutMs passes.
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
            // The number after the nine characters of "(process " is read with atoi. A later match
            // overwrites an earlier one, so the final match in the feed's order wins, and -1
            // remains when none matches.
            if (at != std::string::npos) pid = std::atoi(text.c_str() + at + 9);
        }
        return pid;
    }

    TempDir m_serverDir;
    PanelProcess m_panel;
    PanelSession m_admin{m_panel.port()};
};

// The panel must restart a server that was killed behind its back. A stop asked for through the
// API must hold, even across a clean panel restart, until a start is asked for.
TEST_F(ManagedPanelTest, RestartsACrashAndAStopHoldsAcrossPanelRestarts) {
    ASSERT_TRUE(isIn("running", 10000)) << summary().dump();
    const auto console = m_admin.get("/api/v1/servers/arena/console");
    EXPECT_FALSE(console.json["lines"].empty()) << "the server's console is captured";

    const pid_t first = lastPid();
    ASSERT_GT(first, 0);
    ::kill(first, SIGKILL);
    // A new process id in the activity feed is the sign of the restart.
    ASSERT_TRUE(eventually([&] { return lastPid() != first && lastPid() > 0; }, 10000));
    ASSERT_TRUE(isIn("running", 10000)) << summary().dump();

    ASSERT_EQ(m_admin.post("/api/v1/servers/arena/stop", nlohmann::json::object()).status, 200);
    ASSERT_TRUE(isIn("stopped", 15000)) << summary().dump();
    // Stopped through the admin shutdown command: the server ran its own shutdown.
    EXPECT_TRUE(eventually(
        [&] {
            return m_serverDir.read("server.log").find("Server successfully shutdown.") !=
                   std::string::npos;
        },
        5000))
        << m_serverDir.read("server.log");
    // The panel stops cleanly with exit status 0 before it is started again.
    EXPECT_EQ(m_panel.stop(), 0);
    ASSERT_TRUE(m_panel.start());
    ASSERT_TRUE(m_admin.login("boss", kUserPassword));
    // A second for the restarted panel to act on its own; the state must then still be stopped.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_EQ(summary().value("state", ""), "stopped") << "an operator's stop holds";

    ASSERT_EQ(m_admin.post("/api/v1/servers/arena/start", nlohmann::json::object()).status, 200);
    EXPECT_TRUE(isIn("running", 10000)) << summary().dump();
}

}  // namespace

namespace {

// When the panel dies by SIGKILL, its managed server must end too, and the next panel starts a new
// server process rather than reusing the old one.
TEST_F(ManagedPanelTest, APanelKilledTakesItsServerAlongAndTheNextStartsAFreshOne) {
    ASSERT_TRUE(isIn("running", 10000)) << summary().dump();
    const pid_t first = lastPid();
    ASSERT_GT(first, 0);
    m_panel.kill(SIGKILL);
    // The orphan would hold the ports that the next panel's server needs.
    EXPECT_TRUE(eventually([&] { return ::kill(first, 0) != 0; }, 5000));
    ASSERT_TRUE(m_panel.start()) << m_panel.consoleText();
    ASSERT_TRUE(m_admin.login("boss", kUserPassword));
    EXPECT_TRUE(isIn("running", 10000)) << summary().dump();
    EXPECT_NE(lastPid(), first);
}

}  // namespace
