// The panel's configuration file and what it takes from a server's own zevserver.conf.
#include <fstream>

#include "zevpanel/Feed.h"
#include "zevpanel/PanelConfig.h"
#include "zevpanel/test/StoreFixture.h"

namespace zevpanel::test {
namespace {

class PanelConfigTest : public ::testing::Test {
protected:
    // Writes text to zevpanel.conf in the temporary folder and parses that file; the ofstream is a
    // temporary, so it is flushed and closed at the end of its statement, before readPanelConfig
    // opens the file.
    bool read(const std::string& text, PanelConfig* config, std::vector<std::string>* errors) {
        std::ofstream(m_dir.file("zevpanel.conf")) << text;
        return readPanelConfig(m_dir.file("zevpanel.conf"), config, errors);
    }
    TempDir m_dir;
};

TEST_F(PanelConfigTest, ReadsThePanelKeysAndTheServerSections) {
    PanelConfig config;
    std::vector<std::string> errors;
    ASSERT_TRUE(
        read("# comment\nListen 0.0.0.0:9090\nDataDir data\nTrustProxy 1\nKeepConsoleDays 7\n"
             "RadarImage 3 maps/p.png -2000 -1500.5 2000 1500\n"
             "RadarImage 1 \"/srv/my maps/vc.jpg\" 0 0 10 10\n"
             "DefaultBanScope server\n\n"
             "[server main]\nMode manage\nDir main\nRestartAt 04:00 16:30\nRadar 1\n"
             "HangTimeout 90\n[server other]\nMode attach\nDir \"/srv/with space\"\n"
             "Host 10.0.0.2\nAdminPort 5003\nAdminPassword secret\n",
             &config, &errors))
        << errors.front();
    EXPECT_EQ(config.listenHost, "0.0.0.0");
    EXPECT_EQ(config.listenPort, 9090);
    // Relative paths, here DataDir, a server's Dir and a RadarImage file, are read against the
    // folder holding zevpanel.conf; quoted values keep their spaces and absolute ones stay as
    // given.
    EXPECT_EQ(config.dataDir, m_dir.file("data"));
    EXPECT_TRUE(config.trustProxy);
    // DefaultBanScope server is what leaves this off.
    EXPECT_FALSE(config.banAllServersByDefault);
    EXPECT_EQ(config.keepConsoleDays, 7);
    EXPECT_EQ(config.keepActivityDays, 365) << "the default";
    ASSERT_EQ(config.servers.size(), 2u);
    EXPECT_EQ(config.servers[0].mode, ServerMode::Manage);
    EXPECT_EQ(config.servers[0].dir, m_dir.file("main"));
    EXPECT_EQ(config.servers[0].restartAt, (std::vector<std::string>{"04:00", "16:30"}));
    EXPECT_EQ(config.servers[0].hangTimeoutSeconds, 90);
    // No Binary key was given, yet the section still gets a program to run.
    EXPECT_FALSE(config.servers[0].binary.empty());
    EXPECT_EQ(config.servers[1].dir, "/srv/with space");
    EXPECT_TRUE(config.servers[0].radar);
    // Radar is off when a section has no Radar key.
    EXPECT_FALSE(config.servers[1].radar);
    ASSERT_EQ(config.radarImages.size(), 2u);
    EXPECT_EQ(config.radarImages[0].map, 3);
    EXPECT_EQ(config.radarImages[0].path, m_dir.file("maps/p.png"));
    // The four numbers are min x, min y, max x and max y, and may be negative or fractional.
    EXPECT_EQ(config.radarImages[0].minY, -1500.5);
    EXPECT_EQ(config.radarImages[0].maxX, 2000);
    EXPECT_EQ(config.radarImages[1].path, "/srv/my maps/vc.jpg");

    // A folder the panel cannot read: the section's keys stand in for its zevserver.conf.
    const ServerFacts facts = readServerFacts(config.servers[1]);
    EXPECT_FALSE(facts.confRead);
    EXPECT_EQ(facts.host, "10.0.0.2");
    EXPECT_EQ(facts.adminPort, 5003);
    EXPECT_EQ(facts.adminPassword, "secret");
    EXPECT_TRUE(facts.problem.empty()) << facts.problem;
}

TEST_F(PanelConfigTest, EveryMistakeIsReportedWithItsLine) {
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {"Listen 8080\n", "line 1: Listen needs address:port"},
        {"Listen 127.0.0.1:70000\n", "line 1: Listen needs address:port"},
        {"Colour blue\n", "line 1: unknown key Colour"},
        {"DefaultBanScope some\n", "line 1: DefaultBanScope is all or server"},
        {"[server a b]\nDir x\n", "line 1: a server name is"},
        {"[server a]\nDir x\n[server a]\nDir y\n", "line 3: server a again"},
        {"[server a]\nMode run\nDir x\n", "line 2: Mode is manage or attach"},
        {"[server a]\nDir x\nHangTimeout 5\n", "line 3: HangTimeout is 15 to 3600 seconds"},
        {"[monster a]\n", "line 1: a section is [server NAME]"},
        {"[server a]\nMode attach\n", "server a: Dir is missing"},
        {"TlsKey key.pem\n", "TlsCertificate and TlsKey go together"},
        {"RadarImage 3 p.png 10 0 0 10\n", "line 1: RadarImage needs"},
        {"RadarImage 3 p.png 0 0 10\n", "line 1: RadarImage needs"},
        {"RadarImage 3 p.png 0 0 10 10 11\n", "line 1: RadarImage needs"},
        {"RadarImage 0 p.png 0 0 10 10\n", "line 1: RadarImage needs"},
        {"RadarImage 3 a.png 0 0 1 1\nRadarImage 3 b.png 0 0 1 1\n",
         "line 2: RadarImage for map 3 again"},
        {"[server a]\nDir x\nRadar yes\n", "line 3: Radar is 0 or 1"},
        {"KeepSessionsDays 0\n", "line 1: KeepSessionsDays is 1 to 36500 days"},
        {"KeepActivityDays forever\n", "line 1: KeepActivityDays is 1 to 36500 days"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.text);
        PanelConfig config;
        std::vector<std::string> errors;
        EXPECT_FALSE(read(test.text, &config, &errors));
        ASSERT_FALSE(errors.empty());
        // rfind at position 0 is a starts-with test, so each case pins only the start of the first
        // error. The cases include a port above 65535, a RadarImage whose min x exceeds its max x
        // or whose map is 0, and a missing Dir, which is reported against the server and not a
        // line.
        EXPECT_EQ(errors.front().rfind(test.error, 0), 0u) << errors.front();
    }
}

TEST_F(PanelConfigTest, TheServerFolderGivesPortsPasswordAndLog) {
    std::ofstream(m_dir.file("zevserver.conf"))
        << "ServerPort 5000\nGameMap 1\nMaxPlayers 20\nAdminServer 1\nAdminPort 5003\n"
           "AdminPassword pw\nAdminIPAddress 127.0.0.2\nASE 1\nLogFile logs/zev.log\n"
           "BannedFile banned.txt\n";
    ServerConfig server;
    server.name = "vc";
    server.dir = m_dir.file("");
    // pop_back drops the last character of file(""), so that the expected paths below join
    // server.dir to their names with one slash.
    server.dir.pop_back();
    const ServerFacts facts = readServerFacts(server);
    // LogFile and BannedFile are relative and come back joined to the server's folder; ASE 1 shows
    // up as listing.
    EXPECT_TRUE(facts.confRead);
    EXPECT_EQ(facts.gamePort, 5000);
    EXPECT_EQ(facts.adminPort, 5003);
    EXPECT_EQ(facts.host, "127.0.0.2");
    EXPECT_EQ(facts.adminPassword, "pw");
    EXPECT_TRUE(facts.listing);
    EXPECT_EQ(facts.maxPlayers, 20);
    EXPECT_EQ(facts.logFile, server.dir + "/logs/zev.log");
    EXPECT_EQ(facts.banFile, server.dir + "/banned.txt");
    // AdminPlus stays off when zevserver.conf does not turn it on.
    EXPECT_FALSE(facts.adminPlus);

    // Each rewrite replaces the whole file, so each readServerFacts sees only the keys written
    // last.
    std::ofstream(m_dir.file("zevserver.conf"))
        << "AdminServer 1\nAdminPort 5003\nAdminPassword pw\nAdminPlus 1\n"
           "AdminPlusPassword plus\n";
    EXPECT_TRUE(readServerFacts(server).adminPlus);
    EXPECT_EQ(readServerFacts(server).adminPlusPassword, "plus");

    std::ofstream(m_dir.file("zevserver.conf")) << "ServerPort 5000\nAdminServer 0\n";
    // With AdminServer 0 there is no admin port to use, and problem says so.
    EXPECT_NE(readServerFacts(server).problem.find("admin port is off"), std::string::npos);

    // A folder the panel cannot read: the section gives what it needs, the radar's too.
    ServerConfig unreadable;
    unreadable.name = "far";
    unreadable.dir = m_dir.file("missing");
    unreadable.adminPort = 6003;
    unreadable.adminPassword = "pw";
    // No zevserver.conf here: an AdminPlus password in the section is enough for AdminPlus to
    // count as on.
    unreadable.adminPlusPassword = "plus";
    const ServerFacts far = readServerFacts(unreadable);
    EXPECT_TRUE(far.problem.empty()) << far.problem;
    EXPECT_TRUE(far.adminPlus);
    EXPECT_EQ(far.adminPlusPassword, "plus");
}

TEST(PanelFeed, KeepsTheNewestLinesAndFindsTextWithoutCase) {
    // Keeps three lines. After four adds the oldest is gone and the first kept has seq 2, so
    // numbering starts at 1; after(3, ...) returns only seq 4, the lines newer than its argument.
    Feed feed(3);
    // The fourth line carries a clear-screen CSI and a title OSC, which add strips.
    for (const char* text : {"one", "Two", "three", "four\x1b[2J\x1b]0;title\x07!"}) {
        feed.add(0, "chat", text);
    }
    const auto all = feed.after(0, 10);
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all.front().seq, 2);
    EXPECT_EQ(all.back().text, "four!") << "escapes cannot reach a page";
    EXPECT_EQ(feed.after(3, 10).size(), 1u);
    EXPECT_EQ(feed.after(0, 1).back().seq, 4) << "a limit keeps the newest";
    // The search text matches in any case.
    const auto found = feed.after(0, 10, "TWO");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].text, "Two");
}

}  // namespace
}  // namespace zevpanel::test
