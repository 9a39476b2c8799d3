// What a container runtime or a fleet adapter relies on: settings from the environment, and a
// server that is process 1 of its namespace stopping cleanly on SIGTERM and SIGINT.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "client/Process.h"
#include "support/ServerProcess.h"
#include "support/UdpPeer.h"

namespace {

bool hasLine(const std::string& text, const std::string& line) {
    for (const std::string& candidate : strippedLines(text)) {
        if (candidate == line) return true;
    }
    return false;
}

}  // namespace

// The environment replaces the file's values and the command line replaces both.
TEST(Container, EnvironmentGivesTheSettingsThatDifferPerServer) {
    ServerProcess server;
    TestConfig config = TestConfig::standard();
    server.writeConfig(config);
    int environmentPort = pickFreeUdpPort();
    server.setCommandPrefix({"env", "ZEV_SERVER_PORT=" + std::to_string(environmentPort),
                             "ZEV_SERVER_NAME=Fleet One", "ZEV_MAX_PLAYERS=8", "ZEV_LOG_FILE="});
    ASSERT_TRUE(server.startAndWaitReady()) << server.consoleText();
    std::string console = server.consoleText();
    EXPECT_TRUE(hasLine(console, "Name: 'Fleet One'")) << console;
    EXPECT_TRUE(hasLine(console, "Port: " + std::to_string(environmentPort))) << console;
    EXPECT_TRUE(hasLine(console, "Maximum Players: 8")) << console;
    EXPECT_FALSE(server.dir().exists(config.entries["LogFile"]));
    server.signal(SIGKILL);
    int status = 0;
    ASSERT_TRUE(server.waitForExit(&status));

    ServerProcess overridden;
    overridden.writeConfig(config);
    int optionPort = pickFreeUdpPort();
    overridden.setCommandPrefix({"env", "ZEV_SERVER_PORT=" + std::to_string(environmentPort)});
    ASSERT_TRUE(overridden.startAndWaitReady({"-o", std::to_string(optionPort)}));
    EXPECT_TRUE(hasLine(overridden.consoleText(), "Port: " + std::to_string(optionPort)));
}

TEST(Container, ConfigurationCheckNamesAnUnknownVariable) {
    ServerProcess server;
    server.writeConfig(TestConfig::standard());
    // ZEV_ADMIN_PORT as Kubernetes sets it for a Service named zev-admin; ZEV_BUILD_DIR is
    // another program's, far from every setting's name.
    server.setCommandPrefix({"env", "ZEV_SERVER_PROT=7000", "ZEV_MAX_PLAYERS=99",
                             "ZEV_ADMIN_PORT=udp://10.96.0.5:4003", "ZEV_BUILD_DIR=build"});
    ASSERT_TRUE(server.start({"--check-config"}));
    int status = -1;
    ASSERT_TRUE(server.waitForExit(&status));
    std::string console = server.consoleText();
    EXPECT_EQ(status, 1) << console;  // 99 players is out of range, from the environment
    EXPECT_TRUE(hasLine(console,
                        "WARNING: the environment variable ZEV_SERVER_PROT names no "
                        "setting (ZEV_SERVER_PORT?); it is ignored."))
        << console;
    EXPECT_EQ(console.find("ZEV_BUILD_DIR"), std::string::npos) << console;
    EXPECT_TRUE(
        hasLine(console, "WARNING: ZEV_ADMIN_PORT: AdminPort 'udp://10.96.0.5:4003' is read as 0."))
        << console;
}

// As process 1 the kernel ignores a signal without a handler, so the server handles SIGTERM
// and SIGINT there and runs its whole shutdown; anywhere else the foreground server keeps the
// signals' default actions.
TEST(Container, ProcessOneStopsCleanlyOnSigtermAndSigint) {
    if (std::system("unshare --pid --fork true >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "no PID namespace for this user";
    }
    for (int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        ServerProcess server;
        server.writeConfig(TestConfig::standard());
        server.setCommandPrefix({"unshare", "--pid", "--fork", "--kill-child"});
        ASSERT_TRUE(server.startAndWaitReady()) << server.consoleText();
        std::string exe = std::filesystem::canonical(ZEVSERVER_PATH).string();
        pid_t inner = zevclient::findProcess(exe, server.pid(), "", {});
        ASSERT_GT(inner, 0);
        ASSERT_EQ(kill(inner, signal), 0);
        int status = -1;
        ASSERT_TRUE(server.waitForExit(&status)) << server.consoleText();
        EXPECT_EQ(status, 0);
        std::string console = server.consoleText();
        EXPECT_TRUE(hasLine(console, "Server successfully shutdown.")) << console;
        EXPECT_TRUE(hasLine(console, "- ZEVServer log closed -") ||
                    hasLine(server.logText(), "- ZEVServer log closed -"));
    }

    ServerProcess plain;
    plain.writeConfig(TestConfig::standard());
    ASSERT_TRUE(plain.startAndWaitReady());
    plain.signal(SIGTERM);
    int status = -1;
    ASSERT_TRUE(plain.waitForExit(&status));
    EXPECT_EQ(status, 128 + SIGTERM);
    EXPECT_FALSE(hasLine(plain.consoleText(), "Server successfully shutdown."));
}
