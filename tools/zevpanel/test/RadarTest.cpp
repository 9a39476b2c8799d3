// The radar's second admin connection against a fake server on a loopback port, with the test's
// own clock: it opens while someone watches and closes a while after the last one leaves, a
// refused password is not tried again until the configuration changes, and the state feed
// becomes positions with nicks and vehicles.
#include <poll.h>

#include <bit>
#include <fstream>

#include "client/ClientTestSupport.h"
#include "support/UdpPeer.h"
#include "zevpanel/Radar.h"
#include "zevpanel/test/StoreFixture.h"

namespace zevpanel::test {
namespace {

using zevclient::Bytes;

void putFloat(Bytes& bytes, float value) {
    const auto bits = std::bit_cast<std::uint32_t>(value);
    for (int shift = 0; shift < 32; shift += 8)
        bytes.push_back(static_cast<unsigned char>(bits >> shift));
}

// [10, id, selector, heading, tag, x, y, z] as the feed brings a GTA3 player on foot (tag 1) or
// driving (tag 14).
Bytes feed(int id, int selector, float x, float y) {
    Bytes datagram{10, static_cast<unsigned char>(id), static_cast<unsigned char>(selector)};
    putFloat(datagram, 0.5f);
    datagram.push_back(selector == 0 ? 1 : 14);
    putFloat(datagram, x);
    putFloat(datagram, y);
    putFloat(datagram, 7.0f);
    return datagram;
}

class RadarTest : public ::testing::Test {
protected:
    void SetUp() override {
        writeConf("plus-password");
        m_config.name = "arena";
        m_config.dir = m_dir.file("");
        m_config.dir.pop_back();
        m_config.radar = true;
        m_radar = std::make_unique<Radar>(m_config);
    }

    void writeConf(const std::string& plusPassword) {
        std::ofstream(m_dir.file("zevserver.conf"))
            << "ServerPort 4000\nGameMap 3\nAdminServer 1\nAdminPort " << m_server.port()
            << "\nAdminPassword admin-password\nAdminPlus 1\nAdminPlusPassword " << plusPassword
            << "\n";
    }

    // Runs the radar's turns for `ms` of the test's clock, a quarter second at a time; once
    // logged in, the fake server pings each second as the real one does.
    void run(std::int64_t ms) {
        const std::int64_t end = m_now + ms;
        do {
            if (m_pinging && m_radar->open() && m_now >= m_nextPing) {
                serverSends({4});
                m_nextPing = m_now + 1000;
            }
            pollfd fd{m_radar->fd(), POLLIN, 0};
            if (fd.fd >= 0) poll(&fd, 1, 1);
            m_radar->service(m_now, m_now);
            m_now += std::min<std::int64_t>(250, std::max<std::int64_t>(end - m_now, 0));
        } while (m_now < end);
        m_radar->service(m_now, m_now);
    }

    Bytes serverGets(int timeoutMs = 300) {
        std::vector<std::uint8_t> datagram;
        sockaddr_in from{};
        if (!m_server.receive(datagram, timeoutMs, &from)) return {};
        m_client = ntohs(from.sin_port);
        return datagram;
    }
    void serverSends(const Bytes& datagram) { ASSERT_TRUE(m_server.sendTo(m_client, datagram)); }

    // Whether the radar logged out since the last look, among the answers to the pings.
    bool loggedOut() {
        bool quit = false;
        for (Bytes datagram = serverGets(50); !datagram.empty(); datagram = serverGets(50)) {
            quit = quit || datagram == Bytes{2};
        }
        return quit;
    }

    // Waits for the login and answers it; the server's pings keep the connection while the
    // test's clock runs.
    void logIn() {
        run(10);
        const Bytes login = serverGets();
        ASSERT_GE(login.size(), 3u);
        ASSERT_EQ(login[0], 13);
        ASSERT_EQ(login[2], 2) << "the state feed comes at level 2 only";
        const std::string text(login.begin(), login.end());
        ASSERT_NE(text.find("|plus-password"), std::string::npos);
        serverSends(zevclient::adminJoinReply(protocol::kClientGta3, 0,
                                              {{0, 5, 100, "Ann"}, {1, 0, 0, "<b>Bo</b>"}}));
        m_pinging = true;
        run(10);
        ASSERT_TRUE(m_radar->connected());
    }

    TempDir m_dir;
    UdpPeer m_server;
    std::uint16_t m_client = 0;
    ServerConfig m_config;
    std::unique_ptr<Radar> m_radar;
    std::int64_t m_now = 1000;
    bool m_pinging = false;
    std::int64_t m_nextPing = 0;
    zevclient::GamePicture m_noPicture;
};

TEST_F(RadarTest, OpensForAWatcherAndClosesFifteenSecondsAfterTheLastLeaves) {
    run(60 * 1000);
    EXPECT_TRUE(serverGets(50).empty()) << "nobody watches: no connection";
    EXPECT_TRUE(m_radar->possible());

    m_radar->watch();
    m_radar->watch();
    logIn();
    m_radar->unwatch(m_now);
    run(30 * 1000);
    EXPECT_TRUE(m_radar->connected()) << "one watcher is still there";

    m_radar->unwatch(m_now);
    run(14 * 1000);
    EXPECT_TRUE(m_radar->connected());
    EXPECT_FALSE(loggedOut());
    run(1250);
    EXPECT_FALSE(m_radar->open());
    EXPECT_TRUE(loggedOut());

    // A single look opens it again, for the same while.
    m_radar->look(m_now);
    logIn();
    run(14 * 1000);
    EXPECT_TRUE(m_radar->connected());
    run(1250);
    EXPECT_FALSE(m_radar->open());
}

TEST_F(RadarTest, AWrongPasswordIsNotTriedAgainUntilTheConfigurationChanges) {
    m_radar->watch();
    run(10);
    ASSERT_FALSE(serverGets().empty());
    serverSends({6, protocol::Refusal::kWrongPassword});
    run(10 * 60 * 1000);
    EXPECT_TRUE(serverGets(50).empty()) << "every wrong password counts towards a ban";
    EXPECT_FALSE(m_radar->possible());
    EXPECT_NE(m_radar->problem().find("AdminPlusPassword"), std::string::npos);

    writeConf("new-password");
    run(31 * 1000);
    const Bytes login = serverGets();
    ASSERT_FALSE(login.empty());
    const std::string text(login.begin(), login.end());
    EXPECT_NE(text.find("|new-password"), std::string::npos);
}

TEST_F(RadarTest, WithoutAdminPlusTheRadarSaysWhyAndNeverLogsIn) {
    std::ofstream(m_dir.file("zevserver.conf"))
        << "AdminServer 1\nAdminPort " << m_server.port() << "\nAdminPassword admin-password\n";
    m_radar = std::make_unique<Radar>(m_config);
    m_radar->watch();
    run(60 * 1000);
    EXPECT_TRUE(serverGets(50).empty());
    EXPECT_FALSE(m_radar->possible());
    EXPECT_NE(m_radar->problem().find("AdminPlus 1"), std::string::npos);
}

TEST_F(RadarTest, TheFeedGivesPositionsVehiclesAndNicks) {
    m_radar->watch();
    logIn();
    const auto before = m_radar->version();
    serverSends(feed(0, 0, 100.5f, -20.0f));
    serverSends(feed(1, 12, 300.0f, 400.0f));
    run(10);
    auto players = m_radar->players(m_noPicture);
    ASSERT_EQ(players.size(), 2u);
    EXPECT_EQ(players[0]["nick"], "Ann");
    EXPECT_EQ(players[0]["x"], 100.5);
    EXPECT_EQ(players[0]["y"], -20.0);
    EXPECT_TRUE(players[0]["vehicle"].is_null());
    EXPECT_EQ(players[1]["nick"], "<b>Bo</b>");
    EXPECT_EQ(players[1]["vehicle"], 12);
    EXPECT_EQ(players[1]["passenger"], false);
    EXPECT_GT(m_radar->version(), before);

    // Ann gets in as a passenger: she is where the driver says the vehicle is.
    serverSends({10, 0, 112});
    serverSends(feed(1, 12, 310.0f, 420.0f));
    run(10);
    players = m_radar->players(m_noPicture);
    EXPECT_EQ(players[0]["vehicle"], 12);
    EXPECT_EQ(players[0]["passenger"], true);
    EXPECT_EQ(players[0]["x"], 310.0);
    EXPECT_EQ(players[0]["y"], 420.0);

    // The same report again is no move; a player who leaves is gone.
    const auto still = m_radar->version();
    serverSends(feed(1, 12, 310.0f, 420.0f));
    run(10);
    EXPECT_EQ(m_radar->version(), still);
    serverSends({9, protocol::Leave::kQuit, 1});
    run(10);
    EXPECT_EQ(m_radar->players(m_noPicture).size(), 1u);
    EXPECT_GT(m_radar->version(), still);
}

}  // namespace
}  // namespace zevpanel::test
