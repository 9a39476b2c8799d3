#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <random>
#include <sstream>
#include <thread>

#include "support/ServerProcess.h"
#include "support/TestClient.h"

namespace {

constexpr const char* kPassword = "fault-test";

// A datagram from text, with the NUL the admin protocol ends texts with.
Bytes withNul(const std::string& text) {
    Bytes out(text.begin(), text.end());
    out.push_back(0);
    return out;
}

Bytes login() {
    return withNul(std::string("\x0d"
                               "0\x01"
                               "Op|") +
                   kPassword);
}

Bytes banAddress(const std::string& address) { return withNul("\x1c" + address); }

// [40, a 4-byte field, text, NUL].
Bytes saveMotd(const std::string& text) { return withNul(std::string("\x28....", 5) + text); }

// [3, chat type 0, text, NUL].
Bytes adminChat(const std::string& text) { return withNul(std::string("\x03\x00", 2) + text); }

// "10.a.b.7" lines, about 12 bytes each.
std::string banList(int entries) {
    std::string list;
    for (int i = 0; i < entries; ++i) {
        list += "10." + std::to_string(i / 250 + 1) + "." + std::to_string(i % 250 + 1) + ".7\n";
    }
    return list;
}

// The standard configuration with the admin port open and remote shutdown allowed.
TestConfig adminConfig(std::uint16_t* adminPort) {
    TestConfig config = TestConfig::standard();
    *adminPort = pickFreeUdpPort();
    config.enableAdmin(*adminPort, kPassword);
    return config;
}

// A logged-in admin on 127.0.0.1.
class Admin {
public:
    explicit Admin(std::uint16_t port) : m_port(port) {}

    // The admin port opens a moment after the game port is ready, so the login is repeated
    // until it is answered; a repeat that arrives after the login is refused and skipped.
    bool logIn() {
        for (int attempt = 0; attempt < 30; ++attempt) {
            if (send(login()) && waitFor(1, 500).has_value()) return true;
        }
        return false;
    }
    bool send(const Bytes& datagram) { return m_peer.sendTo(m_port, datagram); }

    // The next datagram whose first byte is `code`; pings and game notices are skipped.
    std::optional<Bytes> waitFor(std::uint8_t code, int timeoutMs = 3000) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            Bytes datagram;
            if (left.count() <= 0 || !m_peer.receive(datagram, static_cast<int>(left.count()))) {
                return std::nullopt;
            }
            if (!datagram.empty() && datagram[0] == code) return datagram;
        }
    }

    // Sends `datagram` and waits for the answer to a ban-list request sent after it, so that
    // the server has handled `datagram` when this returns.
    bool sendAndSync(const Bytes& datagram) {
        return send(datagram) && send(Bytes{17}) && waitFor(17).has_value();
    }

    // The remote shutdown: two requests within the window.
    bool shutDown() {
        return send(Bytes{18}) && waitFor(18) == Bytes{18, 1} && send(Bytes{18}) &&
               waitFor(18) == Bytes{18, 3};
    }

private:
    UdpPeer m_peer;
    std::uint16_t m_port;
};

// The first byte of the server's answer to a join from `address`, or -1 when none came.
int joinAnswer(std::uint16_t gamePort, const std::string& address, const std::string& nick) {
    TestClient client(gamePort, address);
    std::optional<Bytes> answer = client.join(nick);
    if (!answer || answer->empty()) return -1;
    return (*answer)[0] == 6 && answer->size() > 1 ? 600 + (*answer)[1] : (*answer)[0];
}

std::size_t countOf(const std::string& text, const std::string& what) {
    std::size_t count = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++count;
    }
    return count;
}

long fileSize(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 ? static_cast<long>(info.st_size) : -1;
}

constexpr const char* kBanSaveError = "ERROR: Unable to save the Banned IP list 'banned.txt': ";

}  // namespace

// Killing the server at any moment while it rewrites a large ban file leaves the whole old list
// or the whole new one, never a cut file.
TEST(Fault, KillDuringBanWritesNeverCutsTheBanFile) {
    std::string original;
    for (int i = 0; i < 5000; ++i) {
        original +=
            "10." + std::to_string(i / 250 + 1) + "." + std::to_string(i % 250 + 1) + ".7\n";
    }
    std::mt19937 random(20261210);
    const int kRuns = 200;
    int killedMidway = 0;
    for (int run = 0; run < kRuns; ++run) {
        SCOPED_TRACE(run);
        ServerProcess server;
        TestConfig config = TestConfig::standard();
        std::uint16_t adminPort = pickFreeUdpPort();
        config.entries["AdminServer"] = "1";
        config.entries["AdminPort"] = std::to_string(adminPort);
        config.entries["AdminPassword"] = kPassword;
        server.writeConfig(config);
        server.dir().write("banned.txt", original);
        ASSERT_TRUE(server.startAndWaitReady()) << server.consoleText();
        // The admin port opens after the game port is ready.
        ASSERT_TRUE(
            server.waitForText("stdout.txt", "Administration access successfully started on port"));

        UdpPeer admin("127.0.0.1");
        ASSERT_TRUE(admin.sendTo(adminPort, login()));
        Bytes reply;
        ASSERT_TRUE(admin.receive(reply, 2000));
        ASSERT_EQ(reply[0], 1);
        // A few bans, then a kill at a random moment while they are being written.
        for (int ban = 0; ban < 3; ++ban) {
            ASSERT_TRUE(admin.sendTo(adminPort, banAddress("192.0.2." + std::to_string(ban + 1))));
        }
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
        server.signal(SIGKILL);
        int status = 0;
        ASSERT_TRUE(server.waitForExit(&status));

        std::string after = server.dir().read("banned.txt");
        const std::string added[] = {"", "192.0.2.1\n", "192.0.2.1\n192.0.2.2\n",
                                     "192.0.2.1\n192.0.2.2\n192.0.2.3\n"};
        bool whole = false;
        for (int count = 0; count < 4; ++count) {
            if (after == original + added[count]) {
                whole = true;
                if (count > 0 && count < 3) ++killedMidway;
            }
        }
        ASSERT_TRUE(whole) << "ban file of " << after.size() << " bytes is neither list";
    }
    // Not asserted: how often a kill lands between two writes depends on the machine.
    RecordProperty("killed_between_writes", killedMidway);
}

// A ban file larger than the files the server may write: every save fails as on a full disk.
// The ban is still in force, the file keeps its old list, one ERROR line says so, and the server
// goes on and shuts down cleanly.
TEST(Fault, BanSaveOnAFullDiskKeepsTheOldFile) {
    ServerProcess server;
    std::uint16_t adminPort = 0;
    TestConfig config = adminConfig(&adminPort);
    server.writeConfig(config);
    const std::string original = banList(5000);
    server.dir().write("banned.txt", original);
    server.setFileSizeLimit(16 * 1024);
    ASSERT_TRUE(server.startAndWaitReady()) << server.consoleText();

    Admin admin(adminPort);
    ASSERT_TRUE(admin.logIn());
    ASSERT_TRUE(admin.send(banAddress("127.0.0.9")));
    EXPECT_EQ(admin.waitFor(28), (Bytes{28, 1}));
    ASSERT_TRUE(admin.send(banAddress("127.0.0.8")));
    EXPECT_EQ(admin.waitFor(28), (Bytes{28, 1}));
    EXPECT_EQ(joinAnswer(config.gamePort(), "127.0.0.9", "Banned"), 601) << "the ban holds";
    EXPECT_EQ(joinAnswer(config.gamePort(), "127.0.0.10", "Ann"), 1) << "service goes on";

    ASSERT_TRUE(admin.shutDown());
    int status = -1;
    ASSERT_TRUE(server.waitForExit(&status));
    EXPECT_EQ(status, 0);
    EXPECT_EQ(server.dir().read("banned.txt"), original);
    EXPECT_FALSE(server.dir().exists("banned.txt.tmp"));
    std::string log = server.logText();
    EXPECT_EQ(countOf(log, kBanSaveError + std::string("File too large.")), 1u) << log;
    EXPECT_NE(log.find("- ZEVServer log closed -"), std::string::npos);
}

// Only small files may be written: a message-of-the-day save is refused with [40, 0] and the
// old message stays; then the log itself fills up. Its lost lines are reported once on standard
// error, the server keeps serving, and once there is room again the log says how many it lost.
TEST(Fault, MotdSaveAndLogOnAFullDisk) {
    ServerProcess server;
    std::uint16_t adminPort = 0;
    TestConfig config = adminConfig(&adminPort);
    config.entries["MOTDEnabled"] = "1";
    config.entries["ServerName"] = "T";
    server.writeConfig(config);
    server.dir().write("banned.txt", "");
    server.dir().write("motd.txt", "Old news\n");
    const long kLimit = 1000;
    server.setFileSizeLimit(kLimit);
    ASSERT_TRUE(server.startAndWaitReady()) << server.consoleText();
    Admin admin(adminPort);
    ASSERT_TRUE(admin.logIn());

    ASSERT_TRUE(admin.send(saveMotd(std::string(kLimit + 10, 'n'))));
    EXPECT_EQ(admin.waitFor(40), (Bytes{40, 0}));
    EXPECT_EQ(admin.waitFor(26), (Bytes{26, 1}));
    EXPECT_EQ(server.dir().read("motd.txt"), "Old news\n");
    EXPECT_FALSE(server.dir().exists("motd.txt.tmp"));
    EXPECT_NE(server.logText().find("Admin: Could not save new motd to motd.txt."),
              std::string::npos);
    TestClient player(config.gamePort(), "127.0.0.10");
    ASSERT_EQ(player.join("Ann").value_or(Bytes{0})[0], 1);
    std::optional<Bytes> motd = player.waitFor(21);
    ASSERT_TRUE(motd.has_value());
    EXPECT_EQ(*motd, withNul("\x15Old news"));

    for (int line = 0; line < 20; ++line) {
        ASSERT_TRUE(admin.sendAndSync(
            adminChat("line " + std::to_string(line) + " " + std::string(60, 'c'))));
    }
    EXPECT_EQ(fileSize(server.dir().file("server.log")), kLimit);
    const std::string lostReport = "ERROR: Unable to write to the log file 'server.log': ";
    EXPECT_EQ(countOf(server.errorText(), lostReport + "File too large."), 1u)
        << server.errorText();
    EXPECT_EQ(joinAnswer(config.gamePort(), "127.0.0.11", "Bob"), 1) << "service goes on";

    // Room again: the operator empties the log.
    ASSERT_EQ(truncate(server.dir().file("server.log").c_str(), 0), 0);
    ASSERT_TRUE(admin.sendAndSync(adminChat("back")));
    std::vector<std::string> lines = strippedLines(server.logText());
    ASSERT_EQ(lines.size(), 2u) << server.logText();
    EXPECT_EQ(lines[0].rfind("SERVER-WARNING: ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find(" log lines could not be written."), std::string::npos);
    EXPECT_EQ(lines[1], "***> Op: back");

    ASSERT_TRUE(admin.shutDown());
    int status = -1;
    ASSERT_TRUE(server.waitForExit(&status));
    EXPECT_EQ(status, 0);
    lines = splitLines(server.logText());
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "- ZEVServer log closed -");
    EXPECT_EQ(countOf(server.errorText(), lostReport), 1u);
}

// A log path that cannot be opened (here a directory): start-up says so on the console and the
// server runs without a log file, in the foreground and detached alike.
TEST(Fault, LogPathThatCannotBeOpened) {
    for (bool background : {false, true}) {
        SCOPED_TRACE(background ? "background" : "foreground");
        ServerProcess server;
        TestConfig config = TestConfig::standard();
        server.writeConfig(config);
        server.dir().write("banned.txt", "");
        const std::string logPath = server.dir().file("server.log");
        ASSERT_TRUE(std::filesystem::create_directory(logPath));
        if (background) {
            int status = -1;
            ASSERT_TRUE(server.start({"-b"}));
            ASSERT_TRUE(server.waitForExit(&status));
            ASSERT_EQ(status, 0);
            ASSERT_GT(server.findDaemon(), 0);
        } else {
            ASSERT_TRUE(server.startAndWaitReady());
        }
        EXPECT_TRUE(waitUntil(
            [&] { return joinAnswer(config.gamePort(), "127.0.0.10", "Ann") == 1; }, 15000));
        EXPECT_NE(server.consoleText().find(
                      "ERROR: Unable to setup log for writing ... no file logging available."),
                  std::string::npos);
        if (background) {
            EXPECT_TRUE(server.stopDaemon());
        } else {
            server.signal(SIGTERM);
            EXPECT_TRUE(server.waitForExit(nullptr));
        }
        EXPECT_TRUE(std::filesystem::is_directory(logPath));
        EXPECT_TRUE(std::filesystem::is_empty(logPath));
    }
}

// A directory where the ban file should be: start-up starts with an empty list and leaves the
// directory alone; a later ban holds in memory, its save fails with one clear ERROR line, and
// nothing in the directory is touched.
TEST(Fault, DirectoryAtTheBanFilePath) {
    ServerProcess server;
    std::uint16_t adminPort = 0;
    TestConfig config = adminConfig(&adminPort);
    server.writeConfig(config);
    const std::string banPath = server.dir().file("banned.txt");
    ASSERT_TRUE(std::filesystem::create_directory(banPath));
    server.dir().write("banned.txt/keep", "kept\n");
    ASSERT_TRUE(server.startAndWaitReady()) << server.consoleText();
    EXPECT_NE(server.logText().find("ERROR: Unable to read existing Banned IP list."),
              std::string::npos);

    Admin admin(adminPort);
    ASSERT_TRUE(admin.logIn());
    ASSERT_TRUE(admin.send(banAddress("127.0.0.9")));
    EXPECT_EQ(admin.waitFor(28), (Bytes{28, 1}));
    EXPECT_EQ(joinAnswer(config.gamePort(), "127.0.0.9", "Banned"), 601);
    EXPECT_EQ(joinAnswer(config.gamePort(), "127.0.0.10", "Ann"), 1);

    ASSERT_TRUE(admin.shutDown());
    int status = -1;
    ASSERT_TRUE(server.waitForExit(&status));
    EXPECT_EQ(status, 0);
    std::string log = server.logText();
    EXPECT_EQ(countOf(log, kBanSaveError + std::string("Is a directory.")), 1u) << log;
    EXPECT_TRUE(std::filesystem::is_directory(banPath));
    EXPECT_EQ(server.dir().read("banned.txt/keep"), "kept\n");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(banPath),
                            std::filesystem::directory_iterator()),
              1);
}

// SIGTERM to a detached server runs the whole shutdown: the ban list is written once more (here
// over a file removed behind the server's back) and the log ends with its closing line.
TEST(Fault, SigtermInTheBackgroundWritesTheBanFileAndTheClosingLine) {
    ServerProcess server;
    std::uint16_t adminPort = 0;
    TestConfig config = adminConfig(&adminPort);
    server.writeConfig(config);
    server.dir().write("banned.txt", "10.0.0.1\n");
    ASSERT_TRUE(server.startDetached()) << server.consoleText() << server.logText();
    Admin admin(adminPort);
    ASSERT_TRUE(admin.logIn());
    ASSERT_TRUE(admin.send(banAddress("127.0.0.9")));
    ASSERT_EQ(admin.waitFor(28), (Bytes{28, 1}));
    ASSERT_EQ(server.dir().read("banned.txt"), "10.0.0.1\n127.0.0.9\n");
    ASSERT_TRUE(std::filesystem::remove(server.dir().file("banned.txt")));

    ASSERT_TRUE(server.stopDaemon());
    EXPECT_EQ(server.dir().read("banned.txt"), "10.0.0.1\n127.0.0.9\n");
    std::vector<std::string> lines = strippedLines(server.logText());
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[lines.size() - 4], "ADMINSERVER: successfully shutdown the server.");
    EXPECT_EQ(lines[lines.size() - 3].rfind("SERVER: A total of ", 0), 0u);
    EXPECT_EQ(lines[lines.size() - 2], "Server successfully shutdown.");
    EXPECT_EQ(lines.back(), "- ZEVServer log closed -");
}

// Log rotation: the file is renamed and SIGUSR1 makes a detached server go on in a new file at
// the configured path, as often as it is asked; the renamed file keeps its lines. When the
// path cannot be opened, the server stays with the file it has and says so there.
TEST(Fault, SigusrOneReopensTheLogInTheBackground) {
    ServerProcess server;
    std::uint16_t adminPort = 0;
    TestConfig config = adminConfig(&adminPort);
    server.writeConfig(config);
    server.dir().write("banned.txt", "");
    ASSERT_TRUE(server.startDetached()) << server.consoleText() << server.logText();
    pid_t daemon = server.findDaemon();
    ASSERT_GT(daemon, 0);
    Admin admin(adminPort);
    ASSERT_TRUE(admin.logIn());
    const std::string log = server.dir().file("server.log");

    for (const char* rotated : {"server.log.1", "server.log.2"}) {
        SCOPED_TRACE(rotated);
        ASSERT_TRUE(admin.sendAndSync(adminChat(std::string("before ") + rotated)));
        ASSERT_EQ(std::rename(log.c_str(), server.dir().file(rotated).c_str()), 0);
        const std::string old = server.dir().read(rotated);
        ASSERT_EQ(kill(daemon, SIGUSR1), 0);
        ASSERT_TRUE(server.waitForText("server.log", "- ZEVServer log reopened -"));
        ASSERT_TRUE(admin.sendAndSync(adminChat(std::string("after ") + rotated)));
        EXPECT_EQ(server.dir().read(rotated), old);
        EXPECT_NE(old.find(std::string("***> Op: before ") + rotated), std::string::npos);
        EXPECT_EQ(strippedLines(server.logText()),
                  (std::vector<std::string>{"- ZEVServer log reopened -",
                                            std::string("***> Op: after ") + rotated}));
    }

    ASSERT_EQ(std::rename(log.c_str(), server.dir().file("server.log.3").c_str()), 0);
    ASSERT_TRUE(std::filesystem::create_directory(log));
    ASSERT_EQ(kill(daemon, SIGUSR1), 0);
    EXPECT_TRUE(server.waitForText(
        "server.log.3",
        "ERROR: Unable to reopen the log file 'server.log': Is a directory. Logging goes on in "
        "the old file."));
    ASSERT_TRUE(admin.sendAndSync(adminChat("still here")));
    ASSERT_TRUE(server.stopDaemon());
    std::vector<std::string> lines = strippedLines(server.logText("server.log.3"));
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(containsLines(lines, {"***> Op: still here"}));
    EXPECT_EQ(lines.back(), "- ZEVServer log closed -");
    EXPECT_TRUE(std::filesystem::is_empty(log));
}

// In the foreground no handler is installed; SIGUSR1 is ignored rather than ending the server,
// so a rotation script that signals a server run by hand cannot stop it.
TEST(Fault, SigusrOneIsIgnoredInTheForeground) {
    ServerProcess server;
    TestConfig config = TestConfig::standard();
    server.writeConfig(config);
    server.dir().write("banned.txt", "");
    ASSERT_TRUE(server.startAndWaitReady()) << server.consoleText();
    const std::string before = server.logText();
    server.signal(SIGUSR1);
    // An ignored signal is dropped when it is sent, so the next answer comes after it.
    EXPECT_EQ(joinAnswer(config.gamePort(), "127.0.0.10", "Ann"), 1);
    EXPECT_EQ(server.logText().find("reopened"), std::string::npos);
    EXPECT_EQ(server.logText().rfind(before, 0), 0u);
    server.signal(SIGTERM);
    EXPECT_TRUE(server.waitForExit(nullptr));
}
