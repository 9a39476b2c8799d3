/*
 * Runs the client library against real child processes and against bytes built by hand. Status
 * replies are parsed from a reply assembled field by field. Servers are launched from
 * ZEVSERVER_PATH into their own folders, queried on the listing port, driven over the admin
 * connection, and then stopped. The process helpers are checked against a shell that ignores
 * SIGTERM. Each launcher test keeps the order start, waitReady, use, stop, and calls discard only
 * after the folder path has been saved, because the test then checks that the folder is gone.
 * pumpUntil stands in for an event loop, so the admin connection's receive and tick calls happen
 * as they would in a client.
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>

#include "ClientTestSupport.h"
#include "client/AdminCommands.h"
#include "client/AdminConnection.h"
#include "client/ServerLauncher.h"
#include "client/StatusQuery.h"
#include "net/Protocol.h"

using namespace zevclient;

namespace {

// Prefixes the text with one length byte that counts itself: "zev" becomes 0x04 followed by the
// three letters.
std::string field(const std::string& text) { return static_cast<char>(text.size() + 1) + text; }

// Reads the whole file on each call, so a caller can poll it while another process is still
// writing. A file that cannot be opened reads as empty and so never contains the text.
bool fileContains(const std::string& path, const std::string& text) {
    std::ifstream file(path);
    const std::string content((std::istreambuf_iterator<char>(file)),
                              std::istreambuf_iterator<char>());
    return content.find(text) != std::string::npos;
}

// A status reply as the listing port writes it: the header, the nine status fields, two rules,
// the end of the rules, and the player Ann with score 3 and ping 40.
std::string statusReply(const char* maxPlayers = "32") {
    // The four-byte header; the fragment case below changes its last character so the reply is
    // refused.
    std::string reply = "EYE1";
    for (const char* text :
         {"zev", "4000", "Test Server", "GTA3:ZEV", "Liberty City : Portland", "0.5", "1", "1",
          maxPlayers, "Patch1Installed", "yes", "ListenServer", "no"}) {
        reply += field(text);
    }
    reply += '\x01';
    // The player entry is exactly 13 bytes, and the partial-entry case below removes that many to
    // splice in its own entry.
    return reply + std::string(
                       "\x3F\x04"
                       "Ann\x01\x01\x02"
                       "3\x03"
                       "40\x01",
                       13);
}

// Adapts a std::string to the parser's byte-pointer interface.
bool parse(const std::string& reply, StatusReply* parsed) {
    return parseStatusReply(reinterpret_cast<const unsigned char*>(reply.data()), reply.size(),
                            parsed);
}

// Drives `admin` as an event loop would until `done` holds or 15 s pass.
bool pumpUntil(AdminConnection& admin, const std::function<bool()>& done) {
    long long deadline = monotonicMillis() + 15000;
    while (!done() && monotonicMillis() < deadline) {
        AdminEvent event;
        long long now = monotonicMillis();
        // After a datagram is handled the loop goes straight back to receive, so queued datagrams
        // drain before tick runs. Only when nothing is waiting does the connection tick and then
        // sleep in poll, for at most 20 ms or until the socket is readable.
        if (admin.receive(now, &event) == ServerSocket::Result::Datagram) continue;
        admin.tick(now);
        pollfd ready{admin.fd(), POLLIN, 0};
        poll(&ready, 1, 20);
    }
    // Checked once more so that a condition met on the last pass before the deadline still counts.
    return done();
}

ServerSetup setupOf(std::map<std::string, std::string> settings = {}) {
    ServerSetup setup;
    setup.binary = ZEVSERVER_PATH;
    setup.serverName = "Launched";
    setup.settings = std::move(settings);
    // A test that dies must not leave its server running.
    setup.dieWithParent = true;
    return setup;
}

}  // namespace

TEST(StatusQuery, ReadsTheStatusReply) {
    EXPECT_EQ(encodeStatusQuery(), Bytes{'s'});
    StatusReply reply;
    ASSERT_TRUE(parse(statusReply(), &reply));
    EXPECT_EQ(reply.gameName, "zev");
    EXPECT_EQ(reply.port, 4000);
    EXPECT_EQ(reply.serverName, "Test Server");
    EXPECT_EQ(reply.gameType, "GTA3:ZEV");
    EXPECT_EQ(reply.mapName, "Liberty City : Portland");
    EXPECT_EQ(reply.version, "0.5");
    // The seventh and eighth fields are both "1": one is read as the password flag, the other as
    // the player count.
    EXPECT_TRUE(reply.passworded);
    EXPECT_EQ(reply.players, 1);
    EXPECT_EQ(reply.maxPlayers, 32);
    ASSERT_EQ(reply.rules.size(), 2u);
    // rules[1] is the second name/value pair, so the pairs keep the order in which they arrived.
    EXPECT_EQ(reply.rules[1], std::make_pair(std::string("ListenServer"), std::string("no")));
    ASSERT_EQ(reply.list.size(), 1u);
    EXPECT_EQ(reply.list[0].name, "Ann");
    EXPECT_EQ(reply.list[0].score, "3");
    EXPECT_EQ(reply.list[0].ping, "40");
    // Ann's entry carries no time field, which leaves time empty.
    EXPECT_EQ(reply.list[0].time, "");

    // A player entry with only some fields: name (flag 0x01) and ping (0x10).
    std::string some = statusReply();
    some.resize(some.size() - 13);
    // 0x11 combines both flags, and each field that is present is written with its own length
    // byte.
    ASSERT_TRUE(parse(some + "\x11" + field("Bo") + field("7"), &reply));
    EXPECT_EQ(reply.list[0].name, "Bo");
    EXPECT_EQ(reply.list[0].ping, "7");
    // list[0] is now Bo, so a second parse into the same reply replaces the old list rather than
    // appending to it; fields the flags leave out read as empty strings.
    EXPECT_EQ(reply.list[0].score, "");

    // Four replies that must be refused: one missing its last byte, one whose header reads "EYE2",
    // one whose maximum player count is not a number, and a bare header with no fields.
    std::string cut = statusReply();
    cut.pop_back();
    std::string fragment = statusReply();
    fragment[3] = '2';
    for (const std::string& bad : {cut, fragment, statusReply("3P"), std::string("EYE1")}) {
        EXPECT_FALSE(parse(bad, &reply));
    }
}

TEST(ServerLauncher, ConfigurationText) {
    std::map<std::string, std::string> entries = standardConfiguration("A Server", 4100);
    // The server name comes back quoted and the port as plain digits.
    EXPECT_EQ(entries["ServerName"], "\"A Server\"");
    EXPECT_EQ(entries["ServerPort"], "4100");
    // An empty value writes the key alone on its line, as the search for "\nTestmode\n" shows.
    entries["Testmode"] = "";
    std::string text = configurationText(entries);
    // GameMap 3 is among the standard entries even though this test never set it.
    EXPECT_NE(text.find("GameMap 3\n"), std::string::npos);
    EXPECT_NE(text.find("\nTestmode\n"), std::string::npos);
}

TEST(ServerLauncher, StartsAServerThatAnswersAndStopsIt) {
    int adminPort = pickFreePort();
    ServerSetup setup = setupOf({{"ASE", "1"},
                                 {"AdminServer", "1"},
                                 {"AdminPort", std::to_string(adminPort)},
                                 {"AdminPassword", "pw"}});
    // Set so that the listing port answers the queryStatus call below.
    setup.queryPort = true;
    // This file's one address must come back later in the test from the admin ban list.
    setup.banFile = "10.9.9.9\n";
    ServerInstance server;
    std::string error;
    ASSERT_TRUE(server.start(setup, &error)) << error;
    // Saved now because discard removes the folder, and the last check needs its path.
    std::string folder = server.folder();
    // On failure, the server's captured stdout is added to the message.
    ASSERT_TRUE(server.waitReady(10000, &error)) << error << server.read("stdout.txt");

    StatusReply status;
    ASSERT_TRUE(
        queryStatus("127.0.0.1", server.port() + protocol::kQueryPortOffset, 5000, &status, &error))
        << error;
    EXPECT_EQ(status.serverName, "Launched");
    EXPECT_EQ(status.port, server.port());
    EXPECT_EQ(status.mapName, "Liberty City : Portland");
    EXPECT_EQ(status.players, 0);
    EXPECT_EQ(status.maxPlayers, 32);

    AdminConnection admin;
    ASSERT_TRUE(admin.open("127.0.0.1", adminPort, &error)) << error;
    // The login is completed by pumpUntil, which runs receive and tick until loggedIn holds or 15
    // s pass.
    ASSERT_TRUE(admin.login(1, "Boss", "pw", monotonicMillis(), 5000));
    ASSERT_TRUE(pumpUntil(admin, [&] { return admin.loggedIn(); }));
    EXPECT_EQ(admin.game().server().serverName, "Launched");
    admin.send(command::banList(), monotonicMillis());
    // The ban list arrives in a later datagram, so the connection is pumped again until bansKnown.
    ASSERT_TRUE(pumpUntil(admin, [&] { return admin.game().bansKnown(); }));
    EXPECT_EQ(admin.game().bans(), std::vector<std::string>{"10.9.9.9"});
    admin.quit(monotonicMillis());

    // In the foreground SIGTERM ends the server at once; a background one shuts down (below).
    int exit = -1;
    EXPECT_TRUE(server.stop(10000, &exit));
    EXPECT_EQ(shellStatus(exit), 128 + SIGTERM);
    // After stop the instance holds no process, which pid -1 shows.
    EXPECT_EQ(server.pid(), -1);
    server.discard();
    EXPECT_FALSE(std::filesystem::exists(folder));
}

TEST(ServerLauncher, ABackgroundServerIsTheDetachedProcess) {
    ServerInstance server;
    ServerSetup setup = setupOf();
    setup.background = true;
    std::string error;
    ASSERT_TRUE(server.start(setup, &error)) << error;
    // Right after start, pid names the process that was launched. Once waitReady succeeds, the
    // instance reports the detached server instead, so the two pids differ.
    pid_t first = server.pid();
    ASSERT_TRUE(server.waitReady(10000, &error)) << error << server.read("stdout.txt");
    EXPECT_NE(server.pid(), first);
    EXPECT_TRUE(isAlive(server.pid()));
    int exit = -1;
    EXPECT_TRUE(server.stop(10000, &exit));
    // Unlike the foreground case, stopping the detached server gives exit status 0.
    EXPECT_EQ(shellStatus(exit), 0);
}

TEST(ServerLauncher, TwoBackgroundServersOfOneProcessAreEachTheirOwn) {
    // Both detached servers are children of this process: each instance must find the one in
    // its own folder, the one started first included.
    ServerSetup setup = setupOf();
    setup.background = true;
    ServerInstance first;
    ServerInstance second;
    std::string error;
    ASSERT_TRUE(first.start(setup, &error)) << error;
    ASSERT_TRUE(first.waitReady(10000, &error)) << error;
    ASSERT_TRUE(second.start(setup, &error)) << error;
    ASSERT_TRUE(second.waitReady(10000, &error)) << error;
    EXPECT_NE(first.pid(), second.pid());
    for (ServerInstance* server : {&first, &second}) {
        // Linux's /proc/<pid>/cwd links to the process's working directory. canonical resolves any
        // links in the folder path so that the two paths compare equal.
        std::string cwd = "/proc/" + std::to_string(server->pid()) + "/cwd";
        EXPECT_EQ(std::filesystem::read_symlink(cwd), std::filesystem::canonical(server->folder()));
    }
    pid_t survivor = second.pid();
    int exit = -1;
    EXPECT_TRUE(first.stop(10000, &exit));
    // Stopping the first instance must leave the second one's process running.
    EXPECT_TRUE(isAlive(survivor));
    EXPECT_TRUE(second.stop(10000, &exit));
    EXPECT_EQ(shellStatus(exit), 0);
}

TEST(ServerLauncher, AServerOutlivesTheThreadThatStartedIt) {
    // An owner's worker thread may start a server and end; by default the server stays.
    ServerSetup setup;
    setup.binary = ZEVSERVER_PATH;
    ServerInstance server;
    bool ready = false;
    std::string error;
    // join waits for the thread to end before the checks run, so the thread that started the
    // server is gone by then.
    std::thread([&] {
        ready = server.start(setup, &error) && server.waitReady(10000, &error);
    }).join();
    ASSERT_TRUE(ready) << error;
    int status = 0;
    // false means the process was still running after 300 ms of waiting.
    EXPECT_FALSE(waitForProcess(server.pid(), 300, &status));
    EXPECT_TRUE(server.stop(10000, &status));
    EXPECT_EQ(shellStatus(status), 128 + SIGTERM);
}

TEST(ServerLauncher, AServerThatCannotStartIsReportedAndLeavesNothing) {
    ServerInstance server;
    std::string error;
    // GameMap 9 makes the server exit on its own. start still succeeds, and the failure shows up
    // only in waitReady.
    ASSERT_TRUE(server.start(setupOf({{"GameMap", "9"}}), &error)) << error;
    std::string folder = server.folder();
    EXPECT_FALSE(server.waitReady(10000, &error));
    EXPECT_EQ(error, "it exited");
    // Whatever the server printed before exiting stays in its folder until discard.
    EXPECT_NE(server.read("stdout.txt") + server.read("stderr.txt"), "");
    server.discard();
    EXPECT_FALSE(std::filesystem::exists(folder));

    ServerSetup missing = setupOf();
    missing.binary = "/nonexistent/zevserver";
    // A binary that cannot run is caught by start itself, and the message carries the path.
    EXPECT_FALSE(server.start(missing, &error));
    EXPECT_EQ(error, "/nonexistent/zevserver is not an executable");
}

TEST(Process, AProcessThatIgnoresSigtermIsKilledAtTheDeadline) {
    char folder[] = "/tmp/zevclient-test.XXXXXX";
    // mkdtemp replaces the XXXXXX in place, so afterwards folder holds the new directory's path.
    ASSERT_NE(mkdtemp(folder), nullptr);
    ProcessOptions options;
    // The shell ignores TERM, prints "started", then replaces itself with sleep. Ignored signals
    // stay ignored across exec, so sleep keeps the same pid and also ignores SIGTERM.
    options.command = {"sh", "-c", "trap '' TERM; echo started; exec sleep 30"};
    options.directory = folder;
    pid_t pid = spawnProcess(options);
    ASSERT_GT(pid, 0);
    // A loaded machine may be slow to run the trap: SIGTERM before it would end the shell.
    const std::string output = std::string(folder) + "/stdout.txt";
    const long long deadline = monotonicMillis() + 10000;
    while (!fileContains(output, "started") && monotonicMillis() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(fileContains(output, "started"));
    int status = 0;
    // Still running after 200 ms.
    EXPECT_FALSE(waitForProcess(pid, 200, &status));
    EXPECT_TRUE(isAlive(pid));
    // Returns false because SIGTERM did not end the process within 300 ms and it had to be killed;
    // the status then reads as 128 + SIGKILL.
    EXPECT_FALSE(terminateProcess(pid, 300, &status));
    EXPECT_EQ(shellStatus(status), 128 + SIGKILL);
    EXPECT_FALSE(isAlive(pid));

    options.command = {"sh", "-c", "exit 3"};
    pid = spawnProcess(options);
    ASSERT_TRUE(waitForProcess(pid, 5000, &status));
    EXPECT_EQ(shellStatus(status), 3);
    options.command = {"/nonexistent/program"};
    // A program that cannot be run still yields a pid, and the child ends with 127, the shell's
    // status for a missing command.
    pid = spawnProcess(options);
    ASSERT_TRUE(waitForProcess(pid, 5000, &status));
    EXPECT_EQ(shellStatus(status), 127);
    std::filesystem::remove_all(folder);
}
