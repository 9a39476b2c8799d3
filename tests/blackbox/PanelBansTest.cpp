// One ban list for the machine: three real servers attached to one panel, bans for all of them
// through the API, servers that are down or added later, lifts from anywhere, and a panel
// killed in the middle of a ban.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/PanelProcess.h"
#include "support/ServerProcess.h"
#include "support/UdpPeer.h"

namespace {

constexpr const char* kUserPassword = "correct horse battery";
constexpr const char* kAdminPassword = "bans-admin-password";

struct Attached {
    std::string name;
    std::uint16_t adminPort = 0;
    std::unique_ptr<ServerProcess> process = std::make_unique<ServerProcess>();

    bool start() {
        // The console file grows over runs; the ready line must be this run's.
        process->dir().write("stdout.txt", "");
        return process->startAndWaitReady();
    }
    void kill() {
        process->signal(SIGKILL);
        process->waitForExit(nullptr, 5000);
    }
    std::set<std::string> banFile() const {
        const auto lines = splitLines(process->dir().read("banned.txt"));
        return {lines.begin(), lines.end()};
    }
};

class PanelBansTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"a", "b", "c"}) ASSERT_TRUE(addServer(name));
        m_panel.writeConfig(sections());
        ASSERT_TRUE(m_panel.addUser("boss", "admin", kUserPassword));
        startPanel();
    }

    bool addServer(const std::string& name) {
        Attached server;
        server.name = name;
        server.adminPort = pickFreeUdpPort();
        TestConfig config = TestConfig::standard();
        config.enableAdmin(server.adminPort, kAdminPassword);
        server.process->writeConfig(config);
        if (!server.start()) return false;
        m_servers.push_back(std::move(server));
        return true;
    }

    std::string sections() const {
        std::string text;
        for (const auto& server : m_servers) {
            text += "[server " + server.name + "]\nMode attach\nDir " +
                    server.process->dir().path() + "\n";
        }
        return text;
    }

    void startPanel() {
        ASSERT_TRUE(m_panel.start()) << m_panel.consoleText();
        ASSERT_TRUE(m_admin.login("boss", kUserPassword));
        ASSERT_TRUE(eventually([&] { return runningCount() == m_servers.size(); }, 15000))
            << m_admin.get("/api/v1/servers").body << consoles();
    }

    std::string consoles() {
        std::string text = "\n--- panel:\n" + m_panel.consoleText();
        for (const auto& server : m_servers) {
            text += "--- server " + server.name + ":\n" + server.process->consoleText() +
                    "--- its activity in the panel: " +
                    m_admin.get("/api/v1/servers/" + server.name + "/activity").body + "\n";
        }
        return text;
    }

    std::size_t runningCount() {
        const auto reply = m_admin.get("/api/v1/servers");
        std::size_t running = 0;
        for (const auto& summary : reply.json["servers"]) running += summary["state"] == "running";
        return running;
    }

    HttpReply banAll(const std::string& address, int minutes) {
        return m_admin.post("/api/v1/bans", {{"server", "*"},
                                             {"address", address},
                                             {"reason", "everywhere"},
                                             {"minutes", minutes}});
    }

    nlohmann::json bans(bool removed = false) {
        return m_admin.get(std::string("/api/v1/bans") + (removed ? "?removed=1" : ""))
            .json["bans"];
    }

    // Every server's ban file holds exactly the addresses of the records in force that cover
    // it, and the panel says each record is applied wherever it holds.
    bool agree(std::string* why) {
        const auto records = bans();
        for (const auto& server : m_servers) {
            std::set<std::string> expected;
            for (const auto& record : records) {
                if (record["scope"] == "all" || record["server"] == server.name) {
                    expected.insert(record["address"].get<std::string>());
                }
            }
            if (server.banFile() != expected) {
                *why = "server " + server.name + " has " +
                       server.process->dir().read("banned.txt") + "; records: " + records.dump();
                return false;
            }
        }
        for (const auto& record : records) {
            if (!record["pendingOn"].empty()) {
                *why = "pending: " + record.dump();
                return false;
            }
        }
        return true;
    }

    void expectAgreement(int timeoutMs = 20000) {
        std::string why;
        EXPECT_TRUE(eventually([&] { return agree(&why); }, timeoutMs)) << why;
    }

    bool everyFileHas(const std::string& address, bool present) {
        return std::all_of(m_servers.begin(), m_servers.end(), [&](const Attached& server) {
            return server.banFile().count(address) == (present ? 1u : 0u);
        });
    }

    std::vector<Attached> m_servers;
    PanelProcess m_panel;
    PanelSession m_admin{m_panel.port()};
};

TEST_F(PanelBansTest, ABanForAllServersLandsEverywhereAndALiftAnywhereEndsItEverywhere) {
    const auto ban = banAll("10.20.30.40", 0);
    ASSERT_EQ(ban.status, 200) << ban.body;
    EXPECT_EQ(ban.json["result"], "banned 10.20.30.40 on all servers (3) permanently");
    EXPECT_TRUE(everyFileHas("10.20.30.40", true));
    const auto record = bans()[0];
    EXPECT_EQ(record["server"], "*");
    EXPECT_EQ(record["scope"], "all");
    EXPECT_EQ(record["appliedOn"], (nlohmann::json{"a", "b", "c"}));
    EXPECT_TRUE(record["pendingOn"].empty());
    EXPECT_EQ(m_admin.get("/api/v1/bans?server=b").json["bans"].size(), 1u) << "it covers b";
    // A shorter second ban leaves it as it is; a pattern that covers the panel is refused for
    // the servers it would reach; a ban that names no server covers all (DefaultBanScope).
    EXPECT_EQ(banAll("10.20.30.40", 60).status, 409);
    const auto panel = banAll("127.0.0.0", 5);
    EXPECT_EQ(panel.status, 400);
    EXPECT_NE(panel.body.find("own address (127.0.0.1) on a"), std::string::npos) << panel.body;
    const auto unnamed = m_admin.post("/api/v1/bans", {{"address", "10.22.0.1"}, {"minutes", 5}});
    EXPECT_EQ(unnamed.status, 200) << unnamed.body;
    EXPECT_TRUE(everyFileHas("10.22.0.1", true));

    // Lifted through the panel: gone from every list.
    const auto id = std::to_string(record["id"].get<std::int64_t>());
    const auto lift = m_admin.post("/api/v1/bans/" + id + "/remove", nlohmann::json::object());
    ASSERT_EQ(lift.status, 200) << lift.body;
    EXPECT_EQ(lift.json["result"], "unbanned 10.20.30.40 on all servers (3)");
    EXPECT_TRUE(everyFileHas("10.20.30.40", false));

    // Lifted with zevadmin on b: the panel lifts it on a and c, and the pattern beside it stays.
    ASSERT_EQ(banAll("10.20.30.41", 60).status, 200);
    ASSERT_EQ(banAll("10.21.0.0", 60).status, 200);
    const std::string zevadmin = std::string(ZEVADMIN_PATH) + " -p " +
                                 std::to_string(m_servers[1].adminPort) + " -n Ops --password " +
                                 kAdminPassword + " unban 10.20.30.41 >/dev/null";
    ASSERT_EQ(std::system(zevadmin.c_str()), 0);
    ASSERT_EQ(m_admin.post("/api/v1/servers/b/chat", {{"text", "look"}}).status, 200);
    EXPECT_TRUE(eventually([&] { return everyFileHas("10.20.30.41", false); }, 5000));
    EXPECT_TRUE(everyFileHas("10.21.0.0", true));
    bool outside = false;
    for (const auto& old : bans(true)) {
        outside = outside ||
                  (old["address"] == "10.20.30.41" && old["removedBy"] == "outside the panel on b");
    }
    EXPECT_TRUE(outside) << bans(true).dump();
    expectAgreement();

    int entries = 0;
    const auto actions = m_admin.get("/api/v1/actions");
    for (const auto& action : actions.json["actions"]) {
        entries += action["server"] == "*" && action["target"] == "10.20.30.40";
    }
    EXPECT_EQ(entries, 3) << "the ban, the refused shorter one, the lift\n" << actions.body;
}

TEST_F(PanelBansTest, AServerThatWasDownOrIsAddedLaterGetsTheBans) {
    m_servers[2].kill();
    ASSERT_TRUE(eventually([&] { return runningCount() == 2; }, 30000));
    const auto ban = banAll("10.30.0.0", 0);
    ASSERT_EQ(ban.status, 200) << ban.body;
    EXPECT_EQ(ban.json["result"],
              "banned 10.30.0.0 on 2 of 3 servers permanently; c is down and gets it when it "
              "is back");
    EXPECT_EQ(bans()[0]["pendingOn"], (nlohmann::json{"c"}));
    EXPECT_EQ(m_servers[2].banFile().count("10.30.0.0"), 0u);

    ASSERT_TRUE(m_servers[2].start());
    EXPECT_TRUE(eventually([&] { return everyFileHas("10.30.0.0", true); }, 10000));
    expectAgreement();

    // A fourth server joins the panel's configuration; the panel restarts and brings it in line.
    ASSERT_EQ(m_panel.stop(), 0);
    ASSERT_TRUE(addServer("d"));
    m_panel.writeConfig(sections());
    startPanel();
    EXPECT_TRUE(eventually([&] { return everyFileHas("10.30.0.0", true); }, 10000));
    expectAgreement();
}

// A list longer than the server's reply (about 70 entries) is read from its ban file: a server
// with 100 bans that was down during a ban for all servers gets it when it is back.
TEST_F(PanelBansTest, AServerWithALongListGetsTheBanItMissed) {
    m_servers[2].kill();
    std::string list;
    for (int i = 1; i <= 100; ++i) list += "10.50.0." + std::to_string(i) + "\n";
    m_servers[2].process->dir().write("banned.txt", list);
    ASSERT_TRUE(eventually([&] { return runningCount() == 2; }, 30000));
    ASSERT_EQ(banAll("10.60.0.1", 0).status, 200);
    ASSERT_EQ(m_servers[2].banFile().count("10.60.0.1"), 0u);

    ASSERT_TRUE(m_servers[2].start());
    EXPECT_TRUE(eventually([&] { return everyFileHas("10.60.0.1", true); }, 10000));
    EXPECT_EQ(m_servers[2].banFile().size(), 101u) << "the old entries stay";
    expectAgreement();
}

// The record is written before any server is told: wherever the kill lands, the next panel
// finishes the ban, and every ban file and the panel's list agree.
TEST_F(PanelBansTest, APanelKilledDuringABanForAllServersComesBackInAgreement) {
    const int delaysMs[] = {0, 5, 20, 60};
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        const std::string address = "10.40." + std::to_string(round) + ".1";
        std::thread post([&] { banAll(address, round % 2 == 0 ? 0 : 60); });
        std::this_thread::sleep_for(std::chrono::milliseconds(delaysMs[round]));
        m_panel.kill(SIGKILL);
        post.join();
        startPanel();
        expectAgreement();
    }
    // A server that died a moment ago still looks connected: the ban waits for its answer while
    // the others have it, and the panel is killed right then.
    m_servers[2].kill();
    std::thread post([&] { banAll("10.41.0.1", 0); });
    EXPECT_TRUE(eventually(
        [&] {
            return m_servers[0].banFile().count("10.41.0.1") &&
                   m_servers[1].banFile().count("10.41.0.1");
        },
        10000));
    m_panel.kill(SIGKILL);
    post.join();
    ASSERT_TRUE(m_servers[2].start());
    startPanel();
    expectAgreement();
    EXPECT_TRUE(everyFileHas("10.41.0.1", true));
}

}  // namespace
