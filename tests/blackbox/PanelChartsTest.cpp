// The charts' data against a real server: a player online shows in the panel's samples, and the
// endpoint refuses what it does not know. The panel samples every second here (SampleSeconds).
#include <gtest/gtest.h>

#include <string>

#include "support/AdminServerTest.h"
#include "support/PanelProcess.h"
#include "support/TestClient.h"

namespace {

constexpr const char* kUserPassword = "correct horse battery";

// Builds on AdminServerTest, which supplies the running server in m_server and the player helpers,
// and adds a panel that attaches to that server, samples it every second, and is used only through
// a signed-in viewer.
class PanelChartsTest : public AdminServerTest {
protected:
    PanelChartsTest() : AdminServerTest("charts-admin-password", "charts-plus-password") {}

    void SetUp() override {
        AdminServerTest::SetUp();
        // A fatal failure in the base setup means the server is not usable, so the panel is never
        // configured or started against it.
        if (HasFatalFailure()) return;
        // SampleSeconds stands before the section, so it applies to the whole panel. Mode attach
        // makes the panel watch the server already running in that directory.
        m_panel.writeConfig("SampleSeconds 1\n[server live]\nMode attach\nDir " +
                            m_server.dir().path() + "\n");
        ASSERT_TRUE(m_panel.addUser("watcher", "viewer", kUserPassword));
        ASSERT_TRUE(m_panel.start()) << m_panel.consoleText();
        ASSERT_TRUE(m_viewer.login("watcher", kUserPassword));
        // Waits up to 10 s for the first server to read running. value("state", "") makes a
        // missing field count as not yet, instead of throwing.
        ASSERT_TRUE(eventually(
            [&] {
                const auto reply = m_viewer.get("/api/v1/servers");
                return reply.status == 200 && !reply.json["servers"].empty() &&
                       reply.json["servers"][0].value("state", "") == "running";
            },
            10000));
    }

    PanelProcess m_panel;
    PanelSession m_viewer{m_panel.port()};
};

TEST_F(PanelChartsTest, APlayerOnlineShowsInTheSamples) {
    TestClient client = player(31);
    joinOk(client, "Plotted");
    nlohmann::json last;
    // Polls until the newest point shows at least one player. The reply that passes stays in
    // `last`, both for the checks below and for the failure message.
    ASSERT_TRUE(eventually(
        [&] {
            const auto reply = m_viewer.get("/api/v1/servers/live/samples?range=hour");
            if (reply.status != 200) return false;
            last = reply.json;
            const auto& points = reply.json["points"];
            return !points.empty() && points.back()["playersMax"].is_number() &&
                   points.back()["playersMax"].get<int>() >= 1;
        },
        15000))
        << last.dump();
    EXPECT_EQ(last["range"], "hour");
    // An hour range is 60 points, 60 seconds apart: 60 × 60 = 3600 s.
    EXPECT_EQ(last["step"], 60);
    EXPECT_EQ(last["points"].size(), 60u);
    EXPECT_TRUE(last["points"][0]["players"].is_null()) << "before the panel started: a gap";
    const auto summary = m_viewer.get("/api/v1/servers").json["servers"][0];
    EXPECT_GT(summary.value("maxPlayers", 0), 0);
    EXPECT_EQ(last["maxPlayers"], summary["maxPlayers"]);
    // The ping histogram has six buckets, and its labels and counts line up one to one.
    EXPECT_EQ(last["pings"]["labels"].size(), 6u);
    EXPECT_EQ(last["pings"]["counts"].size(), 6u);

    // Polled: an hour that has just begun holds no sample until the next second's.
    HttpReply week;
    // A week is 168 points, 3600 seconds apart: 168 × 3600 s = 7 days. The newest point stays null
    // until a sample falls into the current hour.
    EXPECT_TRUE(eventually(
        [&] {
            week = m_viewer.get("/api/v1/servers/live/samples?range=week");
            return week.status == 200 && !week.json["points"].empty() &&
                   week.json["points"].back()["players"].is_number();
        },
        10000))
        << week.body;
    ASSERT_EQ(week.status, 200) << week.body;
    EXPECT_EQ(week.json["step"], 3600);
    EXPECT_EQ(week.json["points"].size(), 168u);
}

TEST_F(PanelChartsTest, UnknownRangesServersAndCallersAreRefused) {
    const struct {
        const char* path;
        int status;
    } cases[] = {
        {"/api/v1/servers/live/samples?range=month", 400},
        {"/api/v1/servers/live/samples?range=", 400},
        {"/api/v1/servers/nowhere/samples?range=day", 404},
    };
    // Every refusal must still be JSON with an "error" member, not only carry the right status.
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.path);
        const auto reply = m_viewer.get(entry.path);
        EXPECT_EQ(reply.status, entry.status);
        EXPECT_TRUE(reply.json.contains("error")) << reply.body;
    }
    // A session that never logged in is refused with 401, even on a path that a viewer may read.
    PanelSession stranger(m_panel.port());
    EXPECT_EQ(stranger.get("/api/v1/servers/live/samples?range=day").status, 401);
    // With no range given, the endpoint falls back to an hour.
    EXPECT_EQ(m_viewer.get("/api/v1/servers/live/samples").json["range"], "hour");
}

}  // namespace
