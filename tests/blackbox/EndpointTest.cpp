/*
 * Black-box tests that run the server as its own process and check its game and admin UDP
 * endpoints: whether each port binds, what the console and `server.log` report, and how many
 * received bytes the shutdown line counts. Each test writes an empty ban file and a configuration
 * into the process's directory, then starts the server in the foreground or detached. While it
 * runs, the test probes ports with `UdpPeer` or `isUdpPortFree`. It then stops the server and
 * compares the last lines of the log, so the expected lines must be both consecutive and final.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/ServerProcess.h"
#include "support/UdpPeer.h"

namespace {

// One text covers three failures: a game port already taken, a game address with no local
// interface, and a taken admin port.
const std::string kBindError =
    "ERROR: Unable to bind to the socket. Check that no other instances of ZEVServer.exe are "
    "running and try again.";
// This text names the port itself, so it matches only the cases that set 70000.
const std::string kRangeError = "ERROR: Port 70000 is out of range.";
const std::string kClosed = "- ZEVServer log closed -";

// Runs a server whose game port cannot open to its end and checks what it reports: the
// endpoint's error, "Unable to start server." and nothing of a running server.
void expectStartFailure(ServerProcess& server, const std::string& error) {
    // `start` does not wait for a ready line, because this server is expected to exit on its own.
    ASSERT_TRUE(server.start());
    int status = -1;
    ASSERT_TRUE(server.waitForExit(&status));
    // A failed start still exits with status 0.
    EXPECT_EQ(status, 0);
    // The console must hold exactly these four lines, so any line from a running server fails the
    // comparison.
    EXPECT_EQ(splitLines(server.consoleText()),
              (std::vector<std::string>{"ZEV Server (Patch 1) for ZEV 0.5", "", error,
                                        "Unable to start server."}));
    std::vector<std::string> file = strippedLines(server.logText());
    // This guard keeps the `end() - 3` below inside the vector; lines between the opening line and
    // the last three are not checked.
    ASSERT_GE(file.size(), 3u) << server.logText();
    EXPECT_EQ(file.front(), "- ZEVServer log opened -");
    EXPECT_EQ(std::vector<std::string>(file.end() - 3, file.end()),
              (std::vector<std::string>{error, "Unable to start server.", kClosed}));
}

// The listing port is the game port plus 123; for example, game port 5000 gives "Port 5123".
std::string aseLine(const TestConfig& config) {
    return "All Seeing Eye listing enabled. Port " + std::to_string(config.gamePort() + 123) +
           " must be accessable from the internet.";
}

// Writes an empty `banned.txt` into the server's directory and returns the standard configuration;
// the caller must still call `writeConfig`.
TestConfig withBanFile(ServerProcess& server) {
    TestConfig config = TestConfig::standard();
    server.dir().write("banned.txt", "");
    return config;
}

}  // namespace

TEST(Endpoint, SecondServerOnATakenPortDoesNotStart) {
    ServerProcess first;
    // The first server uses the same configuration as the second, so both ask for the same game
    // port.
    TestConfig config = withBanFile(first);
    first.writeConfig(config);
    ASSERT_TRUE(first.startAndWaitReady()) << first.consoleText();

    ServerProcess second;
    second.dir().write("banned.txt", "");
    second.writeConfig(config);
    expectStartFailure(second, kBindError);

    // The first server still holds its port.
    EXPECT_FALSE(isUdpPortFree(config.gamePort()));
    // SIGTERM is sent only after the second server has failed, so the port is held for the whole
    // attempt.
    first.signal(SIGTERM);
    EXPECT_TRUE(first.waitForExit(nullptr));
}

TEST(Endpoint, GamePortThatCannotBeBound) {
    struct Case {
        const char* what;
        std::map<std::string, std::string> set;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"port above 65535", {{"ServerPort", "70000"}}, kRangeError},
        {"address of no local interface", {{"GameIPAddress", "192.0.2.1"}}, kBindError},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ServerProcess server;
        TestConfig config = withBanFile(server);
        // Each case's entries replace the standard values for the same key.
        for (const auto& [key, value] : c.set) config.entries[key] = value;
        server.writeConfig(config);
        expectStartFailure(server, c.error);
    }
}

TEST(Endpoint, GameAddressIsBoundAndReported) {
    ServerProcess server;
    TestConfig config = withBanFile(server);
    config.entries["GameIPAddress"] = "127.0.0.1";
    server.writeConfig(config);
    ASSERT_TRUE(server.startAndWaitReady()) << server.consoleText();
    // The game port is held while the server runs, even when it is bound to loopback only.
    EXPECT_FALSE(isUdpPortFree(config.gamePort()));
    server.signal(SIGTERM);
    ASSERT_TRUE(server.waitForExit(nullptr));
    std::string port = std::to_string(config.gamePort());
    EXPECT_TRUE(containsLines(splitLines(server.consoleText()),
                              {"Name: 'Test Server'", "Port: " + port,
                               "Game Listening IP: 127.0.0.1", "Map: Liberty City : Portland"}))
        << server.consoleText();
}

TEST(Endpoint, AdminEndpointSettings) {
    struct Case {
        const char* what;
        std::map<std::string, std::string> set;
        std::vector<std::string> lines;  // consecutive, after the ready line
        bool adminBound;                 // the admin port is held while the server runs
        bool adminEnabled;               // the shutdown reports the admin endpoint
    };
    // `{admin}` is a placeholder; the loop below replaces it with the chosen admin port.
    const std::string started = "Administration access successfully started on port {admin}";
    const std::vector<Case> cases = {
        {"no password",
         {{"AdminServer", "1"}},
         {"No password set for administration, administration access disabled."},
         true,
         false},
        {"with a password", {{"AdminServer", "1"}, {"AdminPassword", "pw"}}, {started}, true, true},
        {"admin+ without its password",
         {{"AdminServer", "1"}, {"AdminPassword", "pw"}, {"AdminPlus", "1"}},
         {started, "No admin+ password set, admin+ disabled."},
         true,
         true},
        {"admin+ with its password",
         {{"AdminServer", "1"},
          {"AdminPassword", "pw"},
          {"AdminPlus", "1"},
          {"AdminPlusPassword", "pw2"}},
         {started, "Admin+ successfully started on port {admin}"},
         true,
         true},
        {"admin+ flag not exactly 1",
         {{"AdminServer", "1"}, {"AdminPassword", "pw"}, {"AdminPlus", "2"}},
         {started},
         true,
         true},
        {"admin flag not exactly 1",
         {{"AdminServer", "2"}, {"AdminPassword", "pw"}},
         {},
         false,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ServerProcess server;
        TestConfig config = withBanFile(server);
        // A port free before start makes the bound-or-free check below depend on the server alone.
        std::uint16_t adminPort = pickFreeUdpPort();
        config.entries["AdminPort"] = std::to_string(adminPort);
        // Waiting for the listing line guarantees that every admin line is already written when
        // the port is probed.
        config.entries["ASE"] = "1";  // its line is the last one of the start-up
        for (const auto& [key, value] : c.set) config.entries[key] = value;
        server.writeConfig(config);
        ASSERT_TRUE(server.startDetached({}, "All Seeing Eye listing enabled."))
            << server.logText();
        // Unlike the other admin-enabled cases, the "no password" case holds the port but still
        // reports no admin endpoint at shutdown.
        EXPECT_EQ(isUdpPortFree(adminPort), !c.adminBound);
        ASSERT_TRUE(server.stopDaemon());
        // The admin port is released at stop in every case.
        EXPECT_TRUE(isUdpPortFree(adminPort));

        std::string port = std::to_string(config.gamePort());
        std::vector<std::string> expected = {"Server successfully started on port " + port};
        for (std::string line : c.lines) {
            std::size_t at = line.find("{admin}");
            // 7 is the length of "{admin}"; with admin port 40001, "…on port {admin}" becomes "…on
            // port 40001". Only the first placeholder in a line is replaced.
            if (at != std::string::npos) line.replace(at, 7, std::to_string(adminPort));
            expected.push_back(line);
        }
        expected.push_back(aseLine(config));
        std::vector<std::string> tail = {
            "SERVER: A total of 0 bytes were received and 0 bytes were sent.",
            "Server successfully shutdown.", kClosed};
        // When present, the admin shutdown line comes before the byte count.
        if (c.adminEnabled)
            tail.insert(tail.begin(), "ADMINSERVER: successfully shutdown the server.");
        expected.insert(expected.end(), tail.begin(), tail.end());

        std::vector<std::string> file = strippedLines(server.logText());
        ASSERT_GE(file.size(), expected.size()) << server.logText();
        // Comparing the tail, not searching the log, checks that these lines are consecutive and
        // are the log's last lines.
        EXPECT_EQ(
            std::vector<std::string>(file.end() - static_cast<long>(expected.size()), file.end()),
            expected);
    }
}

TEST(Endpoint, AdminEndpointThatCannotOpenLeavesTheGameRunning) {
    // `holder` keeps its port bound for the whole test, so the "port taken" case cannot bind the
    // admin endpoint.
    UdpPeer holder;
    ASSERT_TRUE(holder.ok());
    struct Case {
        const char* what;
        std::string port;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"port taken", std::to_string(holder.port()), kBindError},
        {"port above 65535", "70000", kRangeError},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ServerProcess server;
        TestConfig config = withBanFile(server);
        config.entries["AdminServer"] = "1";
        config.entries["AdminPassword"] = "pw";
        config.entries["AdminPort"] = c.port;
        config.entries["ASE"] = "1";
        server.writeConfig(config);
        ASSERT_TRUE(server.startDetached({}, "All Seeing Eye listing enabled."))
            << server.logText();
        ASSERT_TRUE(server.stopDaemon());
        std::string port = std::to_string(config.gamePort());
        std::vector<std::string> file = strippedLines(server.logText());
        // The lines after the admin error show that the game endpoint started, listed itself and
        // shut down as usual.
        EXPECT_TRUE(
            containsLines(file, {"Server successfully started on port " + port, c.error,
                                 "Could not start admin server.", aseLine(config),
                                 "SERVER: A total of 0 bytes were received and 0 bytes were sent.",
                                 "Server successfully shutdown.", kClosed}))
            << server.logText();
    }
}

TEST(Endpoint, ReceivedBytesAreCountedWhileGameDatagramsAreDropped) {
    ServerProcess server;
    TestConfig config = withBanFile(server);
    server.writeConfig(config);
    ASSERT_TRUE(server.startDetached()) << server.logText();
    // Two peers on different loopback addresses send to one game port; every datagram is counted,
    // whichever peer sent it.
    UdpPeer first("127.0.0.1");
    UdpPeer second("127.0.0.2");
    ASSERT_TRUE(first.ok() && second.ok());
    std::uint16_t port = config.gamePort();
    // An empty datagram, a join-like one, odd sizes, and one longer than the 1024-byte receive
    // buffer, of which only 1024 bytes are read.
    ASSERT_TRUE(first.sendTo(port, {}));
    ASSERT_TRUE(first.sendTo(port, {0x01}));
    ASSERT_TRUE(second.sendTo(port, std::vector<std::uint8_t>(17, 0xAB)));
    ASSERT_TRUE(first.sendTo(port, std::vector<std::uint8_t>(300, 0x00)));
    ASSERT_TRUE(second.sendTo(port, std::vector<std::uint8_t>(1500, 0x5A)));
    ASSERT_TRUE(first.sendTo(port, {}));
    ASSERT_TRUE(first.sendTo(port, std::vector<std::uint8_t>(32, 0x0A)));
    // Loopback delivers before sendto returns, so an empty queue means the server read them all.
    EXPECT_TRUE(waitUntil([&] { return udpReceiveQueue(port) == 0; }));
    ASSERT_TRUE(server.stopDaemon());
    std::vector<std::string> file = strippedLines(server.logText());
    ASSERT_GE(file.size(), 3u);
    // The byte total is 0 + 1 + 17 + 300 + 1024 + 0 + 32 = 1374, because the 1500-byte datagram
    // counts as 1024. "0 bytes were sent" shows that no datagram was answered.
    EXPECT_EQ(std::vector<std::string>(file.end() - 3, file.end()),
              (std::vector<std::string>{
                  "SERVER: A total of 1374 bytes were received and 0 bytes were sent.",
                  "Server successfully shutdown.", kClosed}))
        << server.logText();
}

TEST(Endpoint, DatagramsAreReadAsSoonAsTheyArrive) {
    ServerProcess server;
    TestConfig config = withBanFile(server);
    std::uint16_t adminPort = pickFreeUdpPort();
    config.entries["AdminServer"] = "1";
    config.entries["AdminPassword"] = "pw";
    config.entries["AdminPort"] = std::to_string(adminPort);
    server.writeConfig(config);
    // Waiting for the admin start line makes sure the admin port is open before anything is sent
    // to it.
    ASSERT_TRUE(server.startDetached({}, "Administration access successfully started on port"))
        << server.logText();
    UdpPeer peer;
    ASSERT_TRUE(peer.ok());
    // Code 7 is no command on either port, so nothing answers; what counts is that the waiting
    // loop wakes for each port at once instead of at its next once-a-second turn. Half a second
    // leaves a loaded machine room to schedule the server, and a loop that waits for its turn
    // still misses it for one datagram in two: four to each port catch it nearly always.
    std::vector<std::uint16_t> ports;
    // The loop alternates the game port and the admin port, four times each, for eight datagrams
    // in all.
    for (int round = 0; round < 4; ++round) {
        ports.push_back(config.gamePort());
        ports.push_back(adminPort);
    }
    for (std::size_t i = 0; i < ports.size(); ++i) {
        std::uint16_t port = ports[i];
        SCOPED_TRACE(port);
        // A spacing, not a wait: it puts each datagram well inside another second.
        if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ASSERT_TRUE(peer.sendTo(port, {0x07, 0x00, 0x00, 0x00}));
        // Each datagram must be read within 500 ms of being sent, well short of a once-a-second
        // turn.
        EXPECT_TRUE(waitUntil([&] { return udpReceiveQueue(port) == 0; }, 500));
    }
    ASSERT_TRUE(server.stopDaemon());
    // Only the four game-port datagrams of 4 bytes each are counted, giving 16; the datagrams sent
    // to the admin port are not part of this total.
    EXPECT_TRUE(containsLines(strippedLines(server.logText()),
                              {"ADMINSERVER: successfully shutdown the server.",
                               "SERVER: A total of 16 bytes were received and 0 bytes were sent.",
                               "Server successfully shutdown."}))
        << server.logText();
}
