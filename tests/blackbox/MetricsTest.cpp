// The metrics file of a running server, as node_exporter's textfile collector would read it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "net/Protocol.h"
#include "support/ServerProcess.h"
#include "support/TestClient.h"
#include "support/UdpPeer.h"

namespace {

// promtool's verdict on `file`; empty when it accepts the file.
std::string promtoolProblems(const std::string& file) {
    if (access(ZEV_PROMTOOL, X_OK) != 0) {
        return std::string("no promtool at ") + ZEV_PROMTOOL +
               ": scripts/test fetches it (scripts/fetch-promtool)";
    }
    std::string command = std::string("'") + ZEV_PROMTOOL + "' check metrics < '" + file + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return "promtool could not be run";
    std::string output;
    char buffer[256];
    while (fgets(buffer, sizeof(buffer), pipe) != nullptr) output += buffer;
    int status = pclose(pipe);
    if (status != 0 && output.empty()) output = "promtool failed";
    return status == 0 ? std::string() : output;
}

// Every sample of a metrics text: "name{labels}" to its value.
std::map<std::string, double> samplesOf(const std::string& text) {
    std::map<std::string, double> samples;
    for (const std::string& line : splitLines(text)) {
        if (line.empty() || line[0] == '#') continue;
        std::size_t space = line.rfind(' ');
        samples[line.substr(0, space)] = std::strtod(line.c_str() + space + 1, nullptr);
    }
    return samples;
}

// The value of `series`; -1 when the text has no such sample.
double valueOf(const std::map<std::string, double>& samples, const std::string& series) {
    auto found = samples.find(series);
    return found == samples.end() ? -1 : found->second;
}

}  // namespace

TEST(MetricsFile, IsWrittenAtStartEveryTenSecondsAndAtShutdown) {
    ServerProcess server;
    TestConfig config = TestConfig::standard();
    config.entries["MetricsFile"] = "metrics.prom";
    config.entries["ASE"] = "1";
    server.writeConfig(config);
    // In the background, so that SIGTERM runs the whole shutdown.
    ASSERT_TRUE(server.startDetached());
    ASSERT_TRUE(server.waitForText("metrics.prom", "zevserver_players_connected 0"));
    EXPECT_EQ(promtoolProblems(server.dir().file("metrics.prom")), "");

    TestClient ann(config.gamePort(), "127.0.0.21");
    ASSERT_TRUE(ann.join("Ann"));
    TestClient copy(config.gamePort(), "127.0.0.22");
    copy.sendWithGeneralKey(TestClient::joinRequest("Ann"));
    ASSERT_TRUE(copy.receiveWithGeneralKey());

    // The next report comes within ten seconds; the client keeps answering pings meanwhile, so
    // that a slow report cannot come after the server dropped it as silent.
    bool seen = waitUntil(
        [&] {
            while (std::optional<Bytes> datagram = ann.receive(50)) {
                if (*datagram == Bytes{4}) ann.send(TestClient::pingReply(ann.id(), "Ann"));
            }
            std::string text = server.dir().read("metrics.prom");
            return text.find("zevserver_players_connected 1\n") != std::string::npos;
        },
        15000);
    ASSERT_TRUE(seen) << server.dir().read("metrics.prom");
    std::string text = server.dir().read("metrics.prom");
    for (const char* line : {"zevserver_joins_total 1", "zevserver_up 1",
                             "zevserver_joins_refused_total{reason=\"nick_in_use\"} 1",
                             "zevserver_player_ping_seconds{id=\"0\",nick=\"Ann\"}"}) {
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    }
    EXPECT_NE(text.find("zevserver_received_datagrams_total{port=\"query\"} 0"), std::string::npos)
        << text;
    EXPECT_EQ(promtoolProblems(server.dir().file("metrics.prom")), "");

    ASSERT_TRUE(server.stopDaemon());
    EXPECT_NE(server.dir().read("metrics.prom").find("zevserver_up 0\n"), std::string::npos);
    EXPECT_FALSE(server.dir().exists("metrics.prom.tmp"));
}

// The report written at shutdown comes after the admin port has closed; it must still carry
// the admin and query series, each counter at its final value.
TEST(MetricsFile, LastReportKeepsEveryCounterOfEveryPort) {
    ServerProcess server;
    TestConfig config = TestConfig::standard();
    config.entries["MetricsFile"] = "metrics.prom";
    config.entries["ASE"] = "1";
    std::uint16_t adminPort = pickFreeUdpPort();
    config.enableAdmin(adminPort, "admin-password");
    server.writeConfig(config);
    ASSERT_TRUE(server.startDetached());
    ASSERT_TRUE(server.waitForText("metrics.prom", "zevserver_up 1"));
    const std::map<std::string, double> first = samplesOf(server.dir().read("metrics.prom"));

    UdpPeer admin("127.0.0.31");
    Bytes login{protocol::AdminCode::kLogin, '0', 1, 'B', 'o', 's', 's', '|'};
    for (char c : std::string("admin-password")) login.push_back(static_cast<std::uint8_t>(c));
    login.push_back(0);
    ASSERT_TRUE(admin.sendTo(adminPort, login));
    Bytes reply;
    ASSERT_TRUE(admin.receive(reply, 2000));
    ASSERT_EQ(reply[0], protocol::GameCode::kJoin);
    UdpPeer browser("127.0.0.32");
    const auto queryPort = static_cast<std::uint16_t>(config.gamePort() + 123);
    for (int query = 0; query < 3; ++query) {
        ASSERT_TRUE(browser.sendTo(queryPort, Bytes{'s'}));
        ASSERT_TRUE(browser.receive(reply, 2000));
    }

    ASSERT_TRUE(server.stopDaemon());
    const std::string text = server.dir().read("metrics.prom");
    const std::map<std::string, double> last = samplesOf(text);
    EXPECT_EQ(valueOf(last, "zevserver_up"), 0) << text;
    // A missing series reads -1; a counter may only have grown.
    for (const auto& [series, value] : first) {
        bool counter = series.find("_total") != std::string::npos;
        EXPECT_GE(valueOf(last, series), counter ? value : 0) << series;
    }
    for (const auto& [series, value] : std::map<std::string, double>{
             {"zevserver_received_datagrams_total{port=\"admin\"}", 1},
             {"zevserver_received_datagrams_total{port=\"query\"}", 3},
             {"zevserver_query_replies_total{result=\"sent\"}", 3},
         }) {
        EXPECT_EQ(valueOf(last, series), value) << series << "\n" << text;
    }
    // Besides the replies, the query port sends the master heartbeats.
    EXPECT_GE(valueOf(last, "zevserver_sent_datagrams_total{port=\"query\"}"), 3) << text;
    EXPECT_GE(valueOf(last, "zevserver_sent_datagrams_total{port=\"admin\"}"), 1) << text;
    EXPECT_EQ(promtoolProblems(server.dir().file("metrics.prom")), "");
}
