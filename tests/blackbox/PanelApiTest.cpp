// The panel's API as a bot uses it: a token from the command line or the tokens page, the
// servers and the whole activity feed of the machine, moderation with the token's name in the
// action log; and the tokens API itself, which only an admin's session may use.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/Protocol.h"
#include "support/AdminServerTest.h"
#include "support/PanelProcess.h"
#include "support/TestClient.h"

namespace {

// One password shared by both panel users created in SetUp.
constexpr const char* kUserPassword = "correct horse battery";

httplib::Headers bearer(const std::string& token) { return {{"Authorization", "Bearer " + token}}; }

// name comes from the block's "event: " line and data from its "data: " line.
struct StreamEvent {
    std::string name;
    nlohmann::json data;
};

// An event stream read on a thread of its own, split into its events as they arrive.
class EventStream {
public:
    // The reader thread starts at once. Each chunk of the body is appended under m_mutex, and
    // returning true keeps the connection open. The 30-second read timeout bounds how long a
    // silent stream blocks the reader.
    EventStream(int port, const std::string& path, const httplib::Headers& headers)
        : m_client("127.0.0.1", port) {
        m_client.set_read_timeout(30, 0);
        m_reader = std::thread([this, path, headers] {
            const auto result =
                m_client.Get(path, headers, [this](const char* data, std::size_t length) {
                    std::lock_guard lock(m_mutex);
                    m_text.append(data, length);
                    return true;
                });
            // status is set only when a response arrived, but m_ended is set in every case,
            // including when the destructor stops the client.
            if (result) m_status = result->status;
            m_ended = true;
        });
    }
    ~EventStream() {
        // stop() makes the blocking Get return, so join() does not wait out the read timeout.
        m_client.stop();
        m_reader.join();
    }

    bool ended() const { return m_ended; }
    int status() const { return m_status; }

    // Reparses all text received so far on every call. A block counts only once its closing blank
    // line has arrived, so a half-received event shows up on a later call.
    std::vector<StreamEvent> events() {
        std::lock_guard lock(m_mutex);
        std::vector<StreamEvent> list;
        std::size_t at = 0;
        for (auto end = m_text.find("\n\n"); end != std::string::npos;
             at = end + 2, end = m_text.find("\n\n", at)) {
            StreamEvent item;
            const std::string block = m_text.substr(at, end - at);
            std::size_t line = 0;
            while (line < block.size()) {
                auto stop = block.find('\n', line);
                if (stop == std::string::npos) stop = block.size();
                const std::string text = block.substr(line, stop - line);
                if (text.rfind("event: ", 0) == 0) item.name = text.substr(7);
                if (text.rfind("data: ", 0) == 0) {
                    // With exceptions turned off, malformed JSON gives a discarded value instead
                    // of throwing on the test thread.
                    item.data = nlohmann::json::parse(text.substr(6), nullptr, false);
                }
                line = stop + 1;
            }
            // Blocks that have no event line are dropped.
            if (!item.name.empty()) list.push_back(item);
        }
        return list;
    }

    // An activity line of `server` of that kind whose text holds `text`.
    bool hasActivity(const std::string& server, const std::string& kind, const std::string& text) {
        for (const auto& item : events()) {
            if (item.name == "activity" && item.data.value("server", "") == server &&
                item.data.value("kind", "") == kind &&
                item.data.value("text", "").find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }

private:
    httplib::Client m_client;
    std::mutex m_mutex;
    std::string m_text;
    // Atomic because the reader thread writes these fields while the test thread reads them.
    std::atomic<bool> m_ended{false};
    std::atomic<int> m_status{0};
    // Declared last, so the thread starts only after the client, mutex and text it uses have been
    // constructed.
    std::thread m_reader;
};

class PanelApiTest : public AdminServerTest {
protected:
    PanelApiTest() : AdminServerTest("api-admin-password", "api-plus-password") {}

    void SetUp() override {
        AdminServerTest::SetUp();
        // A failed ASSERT in the base SetUp only returns from it, so this check stops the panel
        // from being set up against a server that never started.
        if (HasFatalFailure()) return;
        // Attach mode with the server's directory, so the panel follows the server that the base
        // fixture started.
        m_panel.writeConfig("[server live]\nMode attach\nDir " + m_server.dir().path() + "\n");
        ASSERT_TRUE(m_panel.addUser("boss", "admin", kUserPassword));
        ASSERT_TRUE(m_panel.addUser("mod", "moderator", kUserPassword));
        ASSERT_TRUE(m_panel.start()) << m_panel.consoleText();
        ASSERT_TRUE(m_admin.login("boss", kUserPassword));
        // Tests start only once the panel reports the server as running, so nothing runs against a
        // half-attached server.
        ASSERT_TRUE(eventually(
            [&] {
                const auto reply = m_admin.get("/api/v1/servers");
                return reply.status == 200 && !reply.json["servers"].empty() &&
                       reply.json["servers"][0].value("state", "") == "running";
            },
            10000));
    }

    std::string addToken(const std::string& name, const std::string& role) {
        int status = 0;
        // The command's output, with trailing newlines stripped, is taken as the token.
        std::string line = m_panel.command("token add " + name + " --role " + role, &status);
        EXPECT_EQ(status, 0);
        while (!line.empty() && line.back() == '\n') line.pop_back();
        return line;
    }

    // Every entry of the action log, as the API gives it.
    nlohmann::json actions() { return m_admin.get("/api/v1/actions?limit=500").json["actions"]; }

    // Everything the panel wrote where a person or a backup could read it.
    std::string everythingWritten() {
        // Both the database and its WAL file are included, so a token held only in the WAL would
        // still be found.
        return m_panel.consoleText() + m_admin.get("/api/v1/actions?limit=500").body +
               m_panel.dir().read("data/panel.db") + m_panel.dir().read("data/panel.db-wal");
    }

    PanelProcess m_panel;
    // Declared after m_panel, so m_panel.port() is ready when this member is initialised.
    PanelSession m_admin{m_panel.port()};
};

TEST_F(PanelApiTest, ABotFollowsEveryServerAndKicks) {
    // Made through the command line with the moderator role, which is enough to read servers and
    // kick.
    const std::string token = addToken("bot", "moderator");
    PanelSession bot(m_panel.port());
    const auto servers = bot.getRaw("/api/v1/servers", bearer(token));
    ASSERT_EQ(servers.status, 200) << servers.body;
    ASSERT_EQ(servers.json["servers"][0]["name"], "live");
    ASSERT_EQ(bot.getRaw("/api/v1/servers/live", bearer(token)).status, 200);

    EventStream stream(m_panel.port(), "/api/v1/events?feed=all", bearer(token));
    ASSERT_TRUE(eventually([&] { return !stream.events().empty(); }, 10000));
    // A new stream's first event is "reset".
    EXPECT_EQ(stream.events()[0].name, "reset");

    TestClient client = player(31);
    joinOk(client, "Chatty");
    // Chat code, a zero byte, then the NUL-terminated text.
    ASSERT_TRUE(client.send({protocol::GameCode::kChat, 0, 'h', 'i', ' ', 'b', 'o', 't', 0}));
    EXPECT_TRUE(eventually([&] { return stream.hasActivity("live", "join", "Chatty"); }, 10000));
    EXPECT_TRUE(eventually([&] { return stream.hasActivity("live", "chat", "hi bot"); }, 10000));
    bool summaries = false;
    for (const auto& item : stream.events()) {
        // The last "servers" event decides the result, so an earlier summary that named the server
        // does not count on its own.
        if (item.name == "servers") summaries = item.data["servers"][0]["name"] == "live";
    }
    EXPECT_TRUE(summaries) << "the stream carries the servers' summaries too";

    int id = -1;
    const auto detail = bot.getRaw("/api/v1/servers/live", bearer(token));
    for (const auto& row : detail.json["players"]) {
        if (row["nick"] == "Chatty") id = row["id"];
    }
    ASSERT_GE(id, 0) << detail.body;
    const auto kick = bot.postRaw("/api/v1/servers/live/players/" + std::to_string(id) + "/kick",
                                  nlohmann::json{{"reason", "bot says so"}}.dump(), bearer(token));
    ASSERT_EQ(kick.status, 200) << kick.body;
    EXPECT_TRUE(eventually([&] { return stream.hasActivity("live", "kick", "Chatty"); }, 10000));
    bool logged = false;
    for (const auto& action : actions()) {
        // The action log names a token as "token:" followed by its name, with the reason as the
        // detail.
        logged = logged || (action["action"] == "kick" && action["user"] == "token:bot" &&
                            action["detail"] == "bot says so");
    }
    EXPECT_TRUE(logged);

    const struct {
        const char* path;
        int status;
    } refused[] = {{"/api/v1/events?feed=some", 400}, {"/api/v1/events?feed=all&server=live", 400}};
    for (const auto& test : refused) {
        SCOPED_TRACE(test.path);
        const auto reply = bot.getRaw(test.path, bearer(token));
        EXPECT_EQ(reply.status, test.status);
        EXPECT_TRUE(reply.json.contains("error")) << reply.body;
    }
}

TEST_F(PanelApiTest, AnAdminMakesAndRevokesTokens) {
    const auto made = m_admin.post("/api/v1/tokens", {{"name", "feeder"}, {"role", "viewer"}});
    ASSERT_EQ(made.status, 200) << made.body;
    const std::string token = made.json.value("token", "");
    // Tokens begin with the fixed "zevp_" prefix, and the secret part follows it.
    ASSERT_EQ(token.rfind("zevp_", 0), 0u) << made.body;
    PanelSession script(m_panel.port());
    EXPECT_EQ(script.getRaw("/api/v1/servers", bearer(token)).status, 200) << "works at once";

    const auto list = m_admin.get("/api/v1/tokens");
    ASSERT_EQ(list.status, 200) << list.body;
    ASSERT_EQ(list.json["tokens"].size(), 1u);
    const auto row = list.json["tokens"][0];
    EXPECT_EQ(row["name"], "feeder");
    EXPECT_EQ(row["role"], "viewer");
    EXPECT_EQ(row["createdBy"], "boss");
    EXPECT_TRUE(row["revoked"].is_null());
    // The list must not contain the secret part that follows the prefix.
    EXPECT_EQ(list.body.find(token.substr(5)), std::string::npos);

    // Neither a token, even an admin's, nor a moderator manages tokens.
    const std::string root = addToken("root", "admin");
    PanelSession mod(m_panel.port());
    ASSERT_TRUE(mod.login("mod", kUserPassword));
    const std::string body = nlohmann::json{{"name", "spawn"}, {"role", "admin"}}.dump();
    // Every request runs while the array is built; the loop below only checks the stored replies.
    const struct {
        const char* what;
        HttpReply reply;
    } denied[] = {
        {"token lists", script.getRaw("/api/v1/tokens", bearer(root))},
        {"token makes", script.postRaw("/api/v1/tokens", body, bearer(root))},
        {"token revokes", script.postRaw("/api/v1/tokens/feeder/revoke", "{}", bearer(root))},
        {"moderator lists", mod.get("/api/v1/tokens")},
        {"moderator makes", mod.post("/api/v1/tokens", nlohmann::json::parse(body))},
        // An admin user made by a token could log in and make tokens of its own.
        {"token adds a user",
         script.postRaw(
             "/api/v1/users",
             nlohmann::json{{"name", "spawn"}, {"role", "admin"}, {"password", "pw-12345678"}}
                 .dump(),
             bearer(root))},
        {"token changes a role",
         script.postRaw("/api/v1/users/mod/role", R"({"role":"admin"})", bearer(root))},
        {"token removes a user", script.postRaw("/api/v1/users/mod/remove", "{}", bearer(root))},
    };
    for (const auto& test : denied) {
        SCOPED_TRACE(test.what);
        EXPECT_EQ(test.reply.status, 403) << test.reply.body;
        EXPECT_TRUE(test.reply.json.contains("error")) << test.reply.body;
    }
    EXPECT_NE(denied[0].reply.json.value("error", "").find("token cannot"), std::string::npos);

    const struct {
        const char* what;
        nlohmann::json body;
        int status;
    } bad[] = {
        {"no name", {{"role", "viewer"}}, 400},
        {"empty name", {{"name", ""}, {"role", "viewer"}}, 400},
        {"name with a space", {{"name", "my bot"}, {"role", "viewer"}}, 400},
        {"markup in the name", {{"name", "<b>x</b>"}, {"role", "viewer"}}, 400},
        {"name too long", {{"name", std::string(33, 'a')}, {"role", "viewer"}}, 400},
        {"name a number", {{"name", 7}, {"role", "viewer"}}, 400},
        {"unknown role", {{"name", "other"}, {"role", "root"}}, 400},
        {"role in capitals", {{"name", "other"}, {"role", "Admin"}}, 400},
        {"taken name, other case", {{"name", "FEEDER"}, {"role", "admin"}}, 409},
    };
    for (const auto& test : bad) {
        SCOPED_TRACE(test.what);
        const auto reply = m_admin.post("/api/v1/tokens", test.body);
        EXPECT_EQ(reply.status, test.status) << reply.body;
        EXPECT_TRUE(reply.json.contains("error") && !reply.json.contains("token")) << reply.body;
    }
    EXPECT_EQ(m_admin.post("/api/v1/tokens/ghost/revoke", nlohmann::json::object()).status, 404);
    // Two tokens, feeder and root, so none of the refused requests created one.
    EXPECT_EQ(m_admin.get("/api/v1/tokens").json["tokens"].size(), 2u) << "nothing was made";

    // Opened under the feeder token before its revocation, to show that the revocation ends a
    // stream that is already open.
    EventStream stream(m_panel.port(), "/api/v1/events?feed=all", bearer(token));
    ASSERT_TRUE(eventually([&] { return !stream.events().empty(); }, 10000));
    const auto revoke = m_admin.post("/api/v1/tokens/feeder/revoke", nlohmann::json::object());
    ASSERT_EQ(revoke.status, 200) << revoke.body;
    // Revocation takes effect at once: the same token is now refused with 401.
    EXPECT_EQ(script.getRaw("/api/v1/servers", bearer(token)).status, 401);
    EXPECT_TRUE(eventually([&] { return stream.ended(); }, 5000)) << "the open stream ends";
    // Revoking an already revoked token is a conflict (409), not a success.
    EXPECT_EQ(m_admin.post("/api/v1/tokens/feeder/revoke", nlohmann::json::object()).status, 409);
    EXPECT_FALSE(m_admin.get("/api/v1/tokens").json["tokens"][0]["revoked"].is_null());

    std::vector<std::string> logged;
    for (const auto& action : actions()) {
        if (action["action"].get<std::string>().rfind("token-", 0) == 0) {
            logged.push_back(action["action"].get<std::string>() + " " +
                             action["user"].get<std::string>() + " " +
                             action["target"].get<std::string>());
        }
    }
    // Newest first. The root token was made on the command line and adds no token-add entry here.
    EXPECT_EQ(logged,
              (std::vector<std::string>{"token-revoke boss feeder", "token-add boss feeder"}));

    const std::string written = everythingWritten();
    for (const auto& text : {token, root}) {
        // Only the part after the prefix is searched, since the prefix alone could appear in
        // harmless text.
        EXPECT_EQ(written.find(text.substr(5)), std::string::npos) << "a token's text was written";
    }
}

}  // namespace
