// The player records against a real server run by a real panel: a player's game reaches its
// page and the search, moderators write notes, a server's incident exports as JSON and CSV, and
// bad input gets a clear JSON error that changes nothing; and a panel killed with SIGKILL keeps
// its records and picks the sessions up again.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "support/AdminServerTest.h"
#include "support/PanelProcess.h"
#include "support/ServerProcess.h"
#include "support/TempDir.h"
#include "support/TestClient.h"
#include "support/UdpPeer.h"

namespace {

constexpr const char* kUserPassword = "correct horse battery";

// Wall-clock seconds since the Unix epoch. The panel's "at", "joined" and "left" values are
// compared against these.
std::int64_t epochSeconds() {
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

// The panel runs in manage mode, so it starts the server itself from ZEVSERVER_PATH on the config
// written here. There is one user per role (admin, moderator, viewer), so each test can check what
// each role may do.
class PanelPlayersTest : public ::testing::Test {
protected:
    void SetUp() override {
        // One second early, so an incident window that starts at m_from still covers the join if
        // the clock ticks over between here and the join.
        m_from = epochSeconds() - 1;
        m_config = TestConfig::standard();
        // The admin port is picked free each run. The same config object later gives tests the
        // game port.
        m_config.enableAdmin(pickFreeUdpPort(), "records-admin-password", "");
        m_serverDir.write("zevserver.conf", m_config.text());
        // Binary makes the panel launch and own the server process, unlike the attach mode used
        // further down.
        m_panel.writeConfig("[server arena]\nMode manage\nDir " + m_serverDir.path() + "\nBinary " +
                            ZEVSERVER_PATH + "\n");
        ASSERT_TRUE(m_panel.addUser("boss", "admin", kUserPassword));
        ASSERT_TRUE(m_panel.addUser("mod", "moderator", kUserPassword));
        ASSERT_TRUE(m_panel.addUser("watcher", "viewer", kUserPassword));
        ASSERT_TRUE(m_panel.start()) << m_panel.consoleText();
        ASSERT_TRUE(m_boss.login("boss", kUserPassword));
        ASSERT_TRUE(m_mod.login("mod", kUserPassword));
        ASSERT_TRUE(m_watcher.login("watcher", kUserPassword));
        // value("connected", false) treats a missing field as not yet connected, so the wait keeps
        // polling instead of throwing.
        ASSERT_TRUE(eventually(
            [&] {
                const auto reply = m_boss.get("/api/v1/servers");
                return reply.status == 200 && reply.json["servers"][0].value("connected", false);
            },
            15000));
    }

    // Joins a player and waits until the panel has it in the live view and in its records.
    int join(TestClient& client, const std::string& nick) {
        // EXPECT is used rather than ASSERT because gtest's ASSERT macros need a void function. On
        // failure the test is marked failed and -1 is returned.
        const auto answer = client.join(nick);
        EXPECT_TRUE(answer && (*answer)[0] == 1);
        int id = -1;
        // Polls the server's live player list. If several rows match, the last one wins. id stays
        // -1 if the nick never appears within 15 s.
        EXPECT_TRUE(eventually(
            [&] {
                const auto reply = m_boss.get("/api/v1/servers/arena");
                for (const auto& row : reply.json["players"]) {
                    if (row.value("nick", "") == nick) id = row.value("id", -1);
                }
                return id >= 0;
            },
            15000))
            << m_boss.get("/api/v1/servers/arena").body;
        return id;
    }

    // The records' player of `nick`, once the recorder has written it.
    nlohmann::json findPlayer(const std::string& nick) {
        nlohmann::json found;
        // The result of eventually is ignored. On timeout `found` stays null, and callers check
        // that with ASSERT_FALSE(is_null()).
        eventually(
            [&] {
                const auto reply = m_boss.get("/api/v1/players?q=" + nick);
                for (const auto& row : reply.json["players"]) {
                    if (row.value("nick", "") == nick) found = row;
                }
                return !found.is_null();
            },
            15000);
        return found;
    }

    TestConfig m_config;
    TempDir m_serverDir;
    PanelProcess m_panel;
    PanelSession m_boss{m_panel.port()};
    PanelSession m_mod{m_panel.port()};
    PanelSession m_watcher{m_panel.port()};
    std::int64_t m_from = 0;
};

TEST_F(PanelPlayersTest, APlayersGameReachesItsPageTheNotesAndTheIncidentExport) {
    // Each test binds its own loopback address, so lastAddress and the range search point to
    // exactly this player.
    TestClient client(m_config.gamePort(), "127.0.0.31");
    const int gameId = join(client, "Tommy");
    ASSERT_GE(gameId, 0);
    const auto tommy = findPlayer("Tommy");
    ASSERT_FALSE(tommy.is_null());
    EXPECT_EQ(tommy["lastAddress"], "127.0.0.31");
    // "online" pairs the server name with the in-game id that join returned.
    EXPECT_EQ(tommy["online"], nlohmann::json::array({{{"server", "arena"}, {"id", gameId}}}));

    // What a ban of the address's range would hit, before anyone bans it.
    const auto matching = m_watcher.get("/api/v1/players/matching?address=127.0.0.0");
    ASSERT_EQ(matching.status, 200) << matching.body;
    EXPECT_EQ(matching.json["knownCount"], 1);
    EXPECT_EQ(matching.json["known"][0]["nick"], "Tommy");
    EXPECT_EQ(matching.json["onlineCount"], 1);
    EXPECT_EQ(matching.json["online"][0]["address"], "127.0.0.31");
    EXPECT_EQ(m_watcher.get("/api/v1/players/matching?address=10.0.0.0").json["knownCount"], 0);

    // The text in these bytes must come back as "Tommy: hello panel" in the player's activity
    // below.
    ASSERT_TRUE(client.send({3, 0, 'h', 'e', 'l', 'l', 'o', ' ', 'p', 'a', 'n', 'e', 'l', 0}));
    const auto warn = m_mod.post(
        "/api/v1/servers/arena/players/" + std::to_string(gameId) + "/warn", {{"text", "calm"}});
    ASSERT_EQ(warn.status, 200) << warn.body;
    // After this datagram, the session's reason is expected to read "quit".
    ASSERT_TRUE(client.send({2}));

    const std::string page = "/api/v1/players/" + std::to_string(tommy["id"].get<int>());
    nlohmann::json json;
    // The page is polled until the first session has a "left" time, meaning the recorder has
    // closed it.
    ASSERT_TRUE(eventually(
        [&] {
            json = m_watcher.get(page).json;
            return !json["sessions"].empty() && !json["sessions"][0]["left"].is_null();
        },
        15000))
        << json.dump();
    EXPECT_EQ(json["sessions"][0]["reason"], "quit");
    EXPECT_EQ(json["sessions"][0]["address"], "127.0.0.31");
    EXPECT_EQ(json["player"]["warnings"], 1);
    EXPECT_EQ(json["player"]["online"], nlohmann::json::array());
    EXPECT_NE(json["activity"].dump().find("Tommy: hello panel"), std::string::npos)
        << json["activity"].dump();
    EXPECT_EQ(json["addresses"][0]["address"], "127.0.0.31");

    // The note is padded with spaces and holds markup. The reply shows the text trimmed, with the
    // markup kept as literal characters.
    const auto note = m_mod.post(page + "/notes", {{"text", "  said hello <b>twice</b>  "}});
    ASSERT_EQ(note.status, 200) << note.body;
    EXPECT_EQ(note.json["note"]["text"], "said hello <b>twice</b>") << "kept as text, trimmed";
    EXPECT_EQ(note.json["note"]["author"], "mod");
    EXPECT_EQ(m_watcher.get(page).json["notes"][0]["text"], "said hello <b>twice</b>");
    // The newest action comes first, so actions[0] must be the note just written.
    const auto actions = m_boss.get("/api/v1/actions?limit=5").json["actions"];
    ASSERT_FALSE(actions.empty());
    EXPECT_EQ(actions[0]["action"], "note");
    EXPECT_EQ(actions[0]["user"], "mod");
    EXPECT_EQ(actions[0]["target"], "Tommy");

    // The incident: the join, a console line and the warning in one timeline, in both forms.
    const std::string window =
        "from=" + std::to_string(m_from) + "&to=" + std::to_string(epochSeconds() + 1);
    nlohmann::json incident;
    // "Tommy left" is the last thing that happens, so once it shows up, the join, the chat and the
    // warning must all be in the list too.
    ASSERT_TRUE(eventually(
        [&] {
            incident = m_watcher.get("/api/v1/servers/arena/incident?" + window).json;
            return incident["events"].dump().find("Tommy left") != std::string::npos;
        },
        15000))
        << incident.dump();
    EXPECT_EQ(incident["truncated"], false);
    bool joined = false, console = false, warned = false;
    std::int64_t last = 0;
    // Each source (activity, console, action) must appear at least once, and "at" must never go
    // down from one event to the next.
    for (const auto& event : incident["events"]) {
        const std::string text = event.value("text", "");
        joined |= event["source"] == "activity" && text.find("Tommy joined") == 0;
        console |= event["source"] == "console";
        warned |= event["source"] == "action" && event["kind"] == "warn" && event["user"] == "mod";
        EXPECT_GE(event["at"].get<std::int64_t>(), last) << "oldest first";
        last = event["at"];
    }
    EXPECT_TRUE(joined && console && warned) << incident.dump();
    // The page's preview: the first rows only, and that there are more.
    const auto first = m_watcher.get("/api/v1/servers/arena/incident?" + window + "&limit=1").json;
    ASSERT_EQ(first["events"].size(), 1u) << first.dump();
    EXPECT_EQ(first["events"][0], incident["events"][0]);
    EXPECT_EQ(first["truncated"], true);

    const auto csv = m_watcher.get("/api/v1/servers/arena/incident?" + window + "&format=csv");
    ASSERT_EQ(csv.status, 200);
    // rfind with position 0 tests for a prefix: the body starts with the header row, ended by
    // CRLF.
    EXPECT_EQ(csv.body.rfind("at,time,source,kind,user,target,text,result\r\n", 0), 0u);
    // An activity row has empty user and target columns, hence the two commas in a row.
    EXPECT_NE(csv.body.find(",activity,join,,,Tommy joined from 127.0.0.31,"), std::string::npos)
        << csv.body;
    EXPECT_NE(csv.body.find(",action,warn,mod,"), std::string::npos);
    EXPECT_NE(csv.body.find(",console,line,"), std::string::npos);
}

TEST_F(PanelPlayersTest, BadInputGetsAClearErrorAndChangesNothing) {
    TestClient client(m_config.gamePort(), "127.0.0.32");
    ASSERT_GE(join(client, "Bea"), 0);
    const auto bea = findPlayer("Bea");
    ASSERT_FALSE(bea.is_null());
    const std::string page = "/api/v1/players/" + std::to_string(bea["id"].get<int>());
    const std::string now = std::to_string(epochSeconds());
    struct Case {
        const char* path;
        int status;
    };
    // Each bad query must be refused, covering limits, lengths, addresses and incident windows.
    // For example, 2678401 = 31 × 86400 + 1.
    const Case gets[] = {
        {"/api/v1/players?limit=0", 400},
        {"/api/v1/players?limit=201", 400},
        {"/api/v1/players?q=aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
         400},
        {"/api/v1/players/999999", 404},
        {"/api/v1/players/1?sessionsBefore=x", 400},
        {"/api/v1/players/matching?address=10.0.0", 400},
        {"/api/v1/players/matching?address=300.1.1.1", 400},
        {"/api/v1/players/matching", 400},
        {"/api/v1/servers/arena/incident?to=100", 400},
        {"/api/v1/servers/arena/incident?from=200&to=100", 400},
        {"/api/v1/servers/arena/incident?from=0&to=2678401", 400},  // 31 days and a second
        {"/api/v1/servers/arena/incident?from=0&to=10&format=xml", 400},
        {"/api/v1/servers/arena/incident?from=0&to=10&limit=0", 400},
        {"/api/v1/servers/arena/incident?from=0&to=10&limit=100001", 400},
        {"/api/v1/servers/nowhere/incident?from=0&to=10", 404},
    };
    for (const auto& c : gets) {
        SCOPED_TRACE(c.path);
        const auto reply = m_watcher.get(c.path);
        EXPECT_EQ(reply.status, c.status) << reply.body;
        // The error must be a string, not only be present.
        EXPECT_TRUE(reply.json.contains("error") && reply.json["error"].is_string()) << reply.body;
    }
    struct Post {
        std::string path;
        nlohmann::json body;
        int status;
        PanelSession* as;
    };
    // The refusals are: a missing text, a non-string text, a blank one, one of 1001 characters,
    // one with a control character, an unknown player, and a viewer, who may not write notes.
    const Post posts[] = {
        {page + "/notes", nlohmann::json::object(), 400, &m_mod},
        {page + "/notes", {{"text", 5}}, 400, &m_mod},
        {page + "/notes", {{"text", "   "}}, 400, &m_mod},
        {page + "/notes", {{"text", std::string(1001, 'x')}}, 400, &m_mod},
        {page + "/notes", {{"text", "bell\x07"}}, 400, &m_mod},
        {"/api/v1/players/999999/notes", {{"text", "who?"}}, 404, &m_mod},
        {page + "/notes", {{"text", "a viewer's note"}}, 403, &m_watcher},
    };
    for (const auto& c : posts) {
        SCOPED_TRACE(c.body.dump());
        const auto reply = c.as->post(c.path, c.body);
        EXPECT_EQ(reply.status, c.status) << reply.body;
        EXPECT_TRUE(reply.json.contains("error")) << reply.body;
    }
    // After all the refusals, the player has no notes and the action log has no note entry, so a
    // refused request left nothing behind.
    EXPECT_EQ(m_watcher.get(page).json["notes"], nlohmann::json::array());
    const auto actions = m_boss.get("/api/v1/actions");
    for (const auto& action : actions.json["actions"]) {
        EXPECT_NE(action["action"], "note");
    }
    // A note of exactly 1000 characters, some of them two bytes long, is fine.
    std::string longest;
    // Each pass adds two characters in three bytes, so 500 passes give 1000 characters in 1500
    // bytes. The limit is therefore counted in characters.
    for (int i = 0; i < 500; ++i) longest += "\xc3\xa9x";
    EXPECT_EQ(m_mod.post(page + "/notes", {{"text", longest}}).status, 200);
}

// A server the panel only watches, so that it keeps running while the panel is killed.
class PanelPlayersAttachedTest : public AdminServerTest {
protected:
    // The server in this fixture runs on its own, so it keeps running while the panel is killed.
    PanelPlayersAttachedTest() : AdminServerTest("records-admin-password", "records-plus") {}

    void SetUp() override {
        AdminServerTest::SetUp();
        if (HasFatalFailure()) return;
        m_panel.writeConfig("[server live]\nMode attach\nDir " + m_server.dir().path() + "\n");
        ASSERT_TRUE(m_panel.addUser("boss", "admin", kUserPassword));
        startPanel();
    }

    // This is called again after the kill. The new panel process needs a fresh login, so it logs
    // in each time.
    void startPanel() {
        ASSERT_TRUE(m_panel.start()) << m_panel.consoleText();
        ASSERT_TRUE(m_boss.login("boss", kUserPassword));
        ASSERT_TRUE(eventually(
            [&] {
                const auto reply = m_boss.get("/api/v1/servers");
                return reply.status == 200 && reply.json["servers"][0].value("connected", false);
            },
            15000));
    }

    // The newest session of the player of `nick`, once it satisfies `ready`.
    nlohmann::json session(const std::string& nick,
                           const std::function<bool(const nlohmann::json&)>& ready) {
        nlohmann::json found;
        // Only sessions[0] of each matching player is checked. The result of eventually is
        // ignored, so a timeout gives a null value.
        eventually(
            [&] {
                const auto players = m_boss.get("/api/v1/players?q=" + nick);
                for (const auto& row : players.json["players"]) {
                    if (row.value("nick", "") != nick) continue;
                    const auto page =
                        m_boss.get("/api/v1/players/" + std::to_string(row["id"].get<int>()));
                    if (!page.json["sessions"].empty() && ready(page.json["sessions"][0])) {
                        found = page.json["sessions"][0];
                    }
                }
                return !found.is_null();
            },
            15000);
        return found;
    }

    PanelProcess m_panel;
    PanelSession m_boss{m_panel.port()};
};

// Killed with SIGKILL, the panel keeps what it wrote a second before; when it is back, a player
// still in the game goes on with its session and one who left meanwhile is closed at the time
// the panel last had news of the server, not at the time it came back.
TEST_F(PanelPlayersAttachedTest, AfterSigkillSessionsContinueOrCloseWhenLastSeen) {
    TestClient stays = player(41);
    TestClient goes = player(42);
    joinOk(stays, "Stays");
    joinOk(goes, "Goes");
    // A session is open while its "left" is null.
    const auto open = [](const nlohmann::json& s) { return s["left"].is_null(); };
    const auto before = session("Goes", open);
    ASSERT_FALSE(before.is_null());
    ASSERT_FALSE(session("Stays", open).is_null());
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // the Recorder's second
    // Any datagram keeps a player from being dropped as silent, which a slow restart of the
    // panel could otherwise outlast.
    ASSERT_TRUE(stays.send({4}));
    // The time is taken just before the kill. A close at or before killedAt shows the panel used
    // its last news from before the kill.
    const std::int64_t killedAt = epochSeconds();
    m_panel.kill(SIGKILL);
    // "Goes" quits while no panel is running, so no panel ever sees it leave.
    ASSERT_TRUE(goes.send({2}));
    // The panel must come back to a server that has already let the player go.
    ASSERT_TRUE(m_server.waitForText("server.log", "QUIT: 'Goes'"));
    // The two-second gap puts the restart clearly after killedAt. A close stamped at the restart
    // would then fail the EXPECT_LE below.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    startPanel();
    // A datagram after the restart, so the remaining player is not dropped as silent while the
    // checks below run.
    ASSERT_TRUE(stays.send({4}));

    const auto closed =
        session("Goes", [](const nlohmann::json& s) { return !s["left"].is_null(); });
    ASSERT_FALSE(closed.is_null());
    // The same session id shows that the open session was closed, not replaced by a new one.
    EXPECT_EQ(closed["id"], before["id"]);
    EXPECT_EQ(closed["reason"], "not seen after the panel reconnected");
    EXPECT_LE(closed["left"].get<std::int64_t>(), killedAt);
    EXPECT_GE(closed["left"].get<std::int64_t>(), closed["joined"].get<std::int64_t>());
    const auto continued = session("Stays", open);
    ASSERT_FALSE(continued.is_null()) << "still in the game: the same session goes on";
    // A join time before the kill shows that the old session went on, rather than a new one being
    // opened.
    EXPECT_LT(continued["joined"].get<std::int64_t>(), killedAt);
}

}  // namespace
