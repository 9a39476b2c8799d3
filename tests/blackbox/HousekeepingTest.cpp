#include <gtest/gtest.h>

#include <chrono>

#include "support/ServerProcess.h"
#include "support/TestClient.h"

namespace {

class HousekeepingTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_config = TestConfig::standard();
        m_server.writeConfig(m_config);
        ASSERT_TRUE(m_server.startAndWaitReady()) << m_server.consoleText();
    }
    TestConfig m_config;
    ServerProcess m_server;
};

}  // namespace

TEST_F(HousekeepingTest, PingRequestsEverySecondAndReportsAfterACorrectReply) {
    TestClient ann(m_config.gamePort(), "127.0.0.10");
    std::optional<Bytes> reply = ann.join("Ann");
    ASSERT_TRUE(reply && (*reply)[0] == 1);
    ASSERT_TRUE(ann.waitFor(4).has_value());
    // Timed from the first request, so that the join and the phase of the server's second do not
    // count: two more requests take two seconds at one a second and four at one every two, and
    // the bound between leaves a loaded machine a second and a half of delay.
    auto first = std::chrono::steady_clock::now();
    ASSERT_TRUE(ann.send(TestClient::pingReply(ann.id(), "Ann")));
    std::optional<Bytes> report = ann.waitFor(22);
    ASSERT_TRUE(report.has_value());
    ASSERT_EQ(report->size(), 4u);
    EXPECT_EQ((*report)[1], ann.id());
    ASSERT_TRUE(ann.waitFor(4).has_value());
    ASSERT_TRUE(ann.waitFor(4).has_value());
    EXPECT_LT(std::chrono::steady_clock::now() - first, std::chrono::milliseconds(3500));
}

TEST_F(HousekeepingTest, SilentPlayerIsDroppedAndTheOthersAreTold) {
    TestClient silent(m_config.gamePort(), "127.0.0.10");
    ASSERT_TRUE(silent.join("Quiet").has_value());
    TestClient alive(m_config.gamePort(), "127.0.0.11");
    ASSERT_TRUE(alive.join("Busy").has_value());
    // The live client answers every ping; the other never sends again. It goes after about 16 s;
    // the deadline leaves a loaded machine room.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(40);
    std::optional<Bytes> notice;
    while (!notice && std::chrono::steady_clock::now() < deadline) {
        std::optional<Bytes> got = alive.receive(500);
        if (!got || got->empty()) continue;
        if ((*got)[0] == 4) alive.send(TestClient::pingReply(alive.id(), "Busy"));
        if ((*got)[0] == 9) notice = got;
    }
    ASSERT_TRUE(notice.has_value());
    EXPECT_EQ(*notice, (Bytes{9, 2, static_cast<std::uint8_t>(silent.id())}));
    EXPECT_TRUE(
        m_server.waitForText("server.log", "QUIT: 'Quiet', PlayerID = 0 ... quit due to timeout."));
}
