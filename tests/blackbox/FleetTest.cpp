// The Agones adapter, zevfleet, run for real with the real server, against the stand-in of the
// SDK server in this process; and the stand-in's own strictness, which those tests rely on.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "client/Process.h"
#include "client/ServerLauncher.h"
#include "net/Protocol.h"
#include "support/SdkStandIn.h"
#include "support/ServerProcess.h"
#include "support/TempDir.h"
#include "support/TestClient.h"
#include "support/UdpPeer.h"

// The environment block that start() filters before handing it to zevfleet; the C library defines
// it, and no standard header used here declares it.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using json = nlohmann::json;

constexpr const char* kAdminPassword = "fleet-admin-secret";
constexpr int kMaxPlayers = 12;

// The result is negative when `to` comes before `from`, so the "greater than" checks below also
// catch calls recorded out of order.
double secondsBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Builds the null-terminated argv or envp array that execve needs. The pointers point into the
// strings' own buffers, so `words` must stay alive and unchanged while the result is in use. In
// start() the result is a temporary that lasts to the end of the execve call.
std::vector<char*> pointers(std::vector<std::string>& words) {
    std::vector<char*> result;
    for (std::string& word : words) result.push_back(word.data());
    result.push_back(nullptr);
    return result;
}

// zevfleet as a child in `dir`: the SDK server's port in its environment (none of the caller's
// ZEV_ settings), its output and its server's in stdout.txt and stderr.txt there. Nothing it
// started outlives the test, and a sanitizer report from either program fails it.
class FleetProcess {
public:
    explicit FleetProcess(const TempDir& dir) : m_dir(dir) {}

    // Kills zevfleet, and reaps it so no zombie is left behind. The server is killed only if
    // server() found its pid earlier and it is still alive. After that, stderr.txt is scanned for
    // sanitizer output from either program.
    ~FleetProcess() {
        // A child that running() has already reaped is not signalled again, because its pid may by
        // now belong to an unrelated process.
        if (m_pid > 0 && !m_reaped) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        if (zevclient::isAlive(m_server)) kill(m_server, SIGKILL);
        // Read only after the kills, so anything the programs wrote before dying is in the file.
        const std::string errors = m_dir.read("stderr.txt");
        for (const char* mark : {"Sanitizer", "runtime error:"}) {
            if (errors.find(mark) != std::string::npos) {
                ADD_FAILURE() << "a memory error was reported:\n" << errors;
                break;
            }
        }
    }

    // The argument list is zevfleet, `--server` and the server binary, then the caller's options,
    // then `--` followed by `-c zevserver.conf`. The relative conf name is resolved in the child's
    // working directory, `dir`. Returns false only when fork fails; a failed chdir or exec shows
    // up later as exit status 126 or 127.
    bool start(int sdkPort, const std::vector<std::string>& options) {
        std::vector<std::string> words{ZEVFLEET_PATH, "--server", ZEVSERVER_PATH};
        words.insert(words.end(), options.begin(), options.end());
        for (const char* word : {"--", "-c", "zevserver.conf"}) words.push_back(word);
        std::vector<std::string> environment;
        // ZEV_ and AGONES_ variables from the test runner's environment are dropped. This way only
        // the port added below can point zevfleet at an SDK server, and no outside setting changes
        // its behaviour.
        for (char** entry = environ; *entry != nullptr; ++entry) {
            if (std::strncmp(*entry, "ZEV_", 4) != 0 && std::strncmp(*entry, "AGONES_", 7) != 0) {
                environment.push_back(*entry);
            }
        }
        environment.push_back("AGONES_SDK_HTTP_PORT=" + std::to_string(sdkPort));
        m_pid = fork();
        if (m_pid < 0) return false;
        if (m_pid == 0) {
            if (chdir(m_dir.path().c_str()) != 0) _exit(126);
            const int in = open("/dev/null", O_RDONLY);
            // O_APPEND lets zevfleet and the server it starts share these files without
            // overwriting each other's output.
            const int out = open("stdout.txt", O_WRONLY | O_CREAT | O_APPEND, 0600);
            const int err = open("stderr.txt", O_WRONLY | O_CREAT | O_APPEND, 0600);
            dup2(in, STDIN_FILENO);
            dup2(out, STDOUT_FILENO);
            dup2(err, STDERR_FILENO);
            // The argv and envp arrays are built before the call and live until execve returns.
            // execve returns only on failure, and then the child exits with 127.
            execve(ZEVFLEET_PATH, pointers(words).data(), pointers(environment).data());
            _exit(127);
        }
        return true;
    }

    pid_t pid() const { return m_pid; }

    // The zevserver that zevfleet runs; -1 when there is none (after `timeoutMs`).
    pid_t server(int timeoutMs) {
        if (zevclient::isAlive(m_server)) return m_server;
        const std::string exe = std::filesystem::canonical(ZEVSERVER_PATH).string();
        waitUntil(
            [&] {
                m_server = zevclient::findProcess(exe, m_pid, "", {});
                return m_server > 0;
            },
            timeoutMs);
        return m_server;
    }

    // Signals only zevfleet; any effect on the server has to go through zevfleet itself.
    void signal(int number) { kill(m_pid, number); }

    // Polls without blocking. The first call that sees the exit stores the status as a shell would
    // report it, and every later call returns false straight away.
    bool running() {
        if (m_reaped) return false;
        int raw = 0;
        // A false result from reapProcess means the child has not exited yet.
        if (!zevclient::reapProcess(m_pid, &raw)) return true;
        m_reaped = true;
        m_status = zevclient::shellStatus(raw);
        return false;
    }

    // The exit status as a shell gives it; -1 when it still runs after `timeoutMs`.
    int waitForExit(int timeoutMs) {
        waitUntil([&] { return !running(); }, timeoutMs);
        return m_reaped ? m_status : -1;
    }

private:
    const TempDir& m_dir;
    pid_t m_pid = -1;
    // Stays -1 until server() finds the process.
    pid_t m_server = -1;
    bool m_reaped = false;
    // Only meaningful once m_reaped is set; 0 means zevfleet exited cleanly.
    int m_status = -1;
};

// Takes its argument by value, so the caller's vector keeps its order. Sorting makes the
// comparisons independent of the order in which players joined.
std::vector<std::string> sorted(std::vector<std::string> values) {
    std::sort(values.begin(), values.end());
    return values;
}

class Fleet : public ::testing::Test {
protected:
    // Both ports are free UDP ports, picked for each test. MaxPlayers 12 is the capacity that
    // later tests expect on the SDK counter and list.
    void SetUp() override {
        m_gamePort = pickFreeUdpPort();
        m_adminPort = pickFreeUdpPort();
        // The configuration's own port, which a fleet server must not use.
        m_config = TestConfig::standard();
        m_config.entries["MaxPlayers"] = std::to_string(kMaxPlayers);
        m_config.entries["AdminPort"] = std::to_string(m_adminPort);
        // The GameServer reports m_gamePort, which the test clients connect to. This is a
        // different port from the one TestConfig::standard() writes, so a server that ignores
        // Agones' port is not found by the clients.
        m_sdk.setGamePort("Passthrough", m_gamePort, m_gamePort);
        // As an earlier container of the same pod may have left them.
        m_sdk.declareCounter("players", {3, 32});
        m_sdk.declareList("players", {32, {"Ghost", "Shadow"}});
    }

    // Every call that SdkStandIn rejected as outside the contract fails the test. They are joined
    // into one string so the failure message lists them all.
    void TearDown() override {
        std::string violations;
        for (const std::string& violation : m_sdk.violations()) violations += violation + "\n";
        EXPECT_EQ(violations, "");
    }

    // The config file is written at each start, so a test can change m_config before calling it.
    // With `sdkUp` false, zevfleet still receives m_sdk.port(), and WaitsForALateSdkServer starts
    // the SDK server on that same port later. If the SDK server fails to start, zevfleet is not
    // started at all.
    bool start(const std::vector<std::string>& options = {}, bool sdkUp = true) {
        m_dir.write("zevserver.conf", m_config.text());
        return (!sdkUp || m_sdk.start()) && m_fleet.start(m_sdk.port(), options);
    }

    // Readiness here means at least one POST /ready has been recorded, not that the server has
    // been probed.
    bool waitReady(int timeoutMs = 20000) {
        return waitUntil([&] { return !m_sdk.calls("POST", "/ready").empty(); }, timeoutMs);
    }

    bool startReady(const std::vector<std::string>& options = {}) {
        return start(options) && waitReady();
    }

    std::vector<std::string> players() const {
        auto list = m_sdk.list("players");
        // The "(no list)" marker makes a missing list show up in failure messages and never equal
        // a real list of nicks.
        return list ? sorted(list->values) : std::vector<std::string>{"(no list)"};
    }

    // Whether the list holds `nicks` and the counter their number, within `timeoutMs`.
    bool playersBecome(const std::vector<std::string>& nicks, int timeoutMs = 10000) const {
        return waitUntil(
            [&] {
                auto counter = m_sdk.counter("players");
                return players() == sorted(nicks) && counter &&
                       counter->count == static_cast<std::int64_t>(nicks.size());
            },
            timeoutMs);
    }

    std::string output() const {
        return "stdout:\n" + m_dir.read("stdout.txt") + "stderr:\n" + m_dir.read("stderr.txt");
    }

    SdkStandIn m_sdk;
    TempDir m_dir;
    // Declared after m_dir, which it references, so it is destroyed first. Its destructor can
    // therefore still read stderr.txt. m_sdk is destroyed last, so the SDK server stays up while
    // zevfleet is killed.
    FleetProcess m_fleet{m_dir};
    TestConfig m_config;
    std::uint16_t m_gamePort = 0;
    std::uint16_t m_adminPort = 0;
};

TEST_F(Fleet, ReadyOnlyOnceTheServerAnswersOnThePortAgonesChose) {
    m_config.entries["ASE"] = "1";
    m_config.entries["GameMap"] = "4";
    // The test expects this name as the label "EU-Zev-Deathmatch": the brackets and the "!" are
    // dropped and the run of spaces becomes one hyphen.
    m_config.entries["ServerName"] = "\"[EU] Zev  Deathmatch!\"";
    // Passthrough: the port is known only once Agones has allocated it.
    m_sdk.setGamePort("Passthrough", 0, 0);
    // Shared with the hook, which may still run when the test's body has ended.
    auto answering = std::make_shared<std::atomic<bool>>(false);
    // Runs when the /ready call arrives. It records whether both the game port and the query port
    // (the game port plus kQueryPortOffset) are already bound and whether the server has printed
    // its ready text. This proves that Ready follows a server that is actually listening.
    m_sdk.onCall([this, answering](const SdkStandIn::Call& call) {
        if (call.path != "/ready") return;
        *answering =
            !isUdpPortFree(m_gamePort) && !isUdpPortFree(m_gamePort + protocol::kQueryPortOffset) &&
            m_dir.read("stdout.txt").find(zevclient::kServerReadyText) != std::string::npos;
    });
    ASSERT_TRUE(start());
    // With no allocated port in the status, zevfleet must read the GameServer again rather than
    // start a server.
    EXPECT_TRUE(waitUntil([&] { return m_sdk.calls("GET", "/gameserver").size() >= 2; }))
        << "the GameServer is read again";
    EXPECT_LT(m_fleet.server(0), 0) << "a server started before its port was known";
    EXPECT_TRUE(m_sdk.calls("POST", "/ready").empty());

    // Only from this point does the GameServer carry a port. The server must then be started on
    // exactly that port.
    m_sdk.setStatusPort(m_gamePort);
    ASSERT_TRUE(waitReady()) << output();
    EXPECT_TRUE(*answering) << "Ready before the server answered on its ports";
    EXPECT_NE(
        m_dir.read("stdout.txt")
            .find(std::string(zevclient::kServerReadyText) + " " + std::to_string(m_gamePort)),
        std::string::npos)
        << output();
    // zevfleet says so once the SDK server has answered the call the stand-in just recorded.
    EXPECT_TRUE(waitUntil(
        [&] {
            return m_dir.read("stderr.txt")
                       .find("zevfleet: ready on port " + std::to_string(m_gamePort)) !=
                   std::string::npos;
        },
        5000))
        << output();

    // What the SDK server held before Ready: the labels, an emptied list, a zero count, both
    // with the capacity of MaxPlayers.
    const auto labels = m_sdk.labels();
    EXPECT_EQ(labels,
              (std::map<std::string, std::string>{{"agones.dev/sdk-map", "gta3-shore-side-vale"},
                                                  {"agones.dev/sdk-name", "EU-Zev-Deathmatch"}}));
    const auto list = m_sdk.list("players");
    EXPECT_EQ(list->capacity, kMaxPlayers);
    EXPECT_TRUE(list->values.empty());
    const auto counter = m_sdk.counter("players");
    EXPECT_EQ(counter->count, 0);
    EXPECT_EQ(counter->capacity, kMaxPlayers);
    // Every write other than Ready and the health pings (the labels, the counter and the list)
    // must strictly precede Ready. The pings may come later, and so may repeated reads of the
    // GameServer.
    const auto ready = m_sdk.calls("POST", "/ready").front();
    for (const auto& call : m_sdk.calls()) {
        if (call.method != "GET" && call.path != "/ready" && call.path != "/health") {
            EXPECT_LT(call.at, ready.at) << call.method << " " << call.path << " after Ready";
        }
    }
    // Exactly one Ready call is expected; a second would put an allocated server back in the pool.
    EXPECT_EQ(m_sdk.calls("POST", "/ready").size(), 1u);
    EXPECT_EQ(m_sdk.state(), "Ready");
}

TEST_F(Fleet, HealthEveryTwoSecondsOnlyWhileTheServerAnswers) {
    ASSERT_TRUE(startReady()) << output();
    // Eight seconds at the two-second period gives at least three pings. The bounds of 1.0 s and
    // 3.5 s on each gap leave room for scheduling delay.
    sleepMs(8000);
    auto pings = m_sdk.calls("POST", "/health");
    ASSERT_GE(pings.size(), 3u) << output();
    for (std::size_t i = 1; i < pings.size(); ++i) {
        const double gap = secondsBetween(pings[i - 1].at, pings[i].at);
        EXPECT_GT(gap, 1.0) << "ping " << i;
        EXPECT_LT(gap, 3.5) << "ping " << i;
    }
    // Confirms pinging was still going on when the server was about to be stopped.
    EXPECT_LT(secondsBetween(pings.back().at, Clock::now()), 3.5);

    // A hung server: the pings stop within the adapter's 3 s of silence and a ping's period.
    const pid_t server = m_fleet.server(5000);
    ASSERT_GT(server, 0);
    // SIGSTOP leaves the server process alive but silent, which is unlike a crash. The 5.5 s bound
    // is the 3 s of silence plus one 2 s period, with half a second to spare. Sleeping 11 s shows
    // the pings stay stopped rather than resuming by themselves.
    kill(server, SIGSTOP);
    const auto stopped = Clock::now();
    sleepMs(11000);
    for (const auto& ping : m_sdk.calls("POST", "/health")) {
        EXPECT_LT(secondsBetween(stopped, ping.at), 5.5) << "a health ping for a hung server";
    }
    EXPECT_NE(m_dir.read("stderr.txt")
                  .find("zevfleet: the server is not answering; health pings stopped"),
              std::string::npos)
        << output();
    // A hung server stops the health pings but does not end zevfleet.
    EXPECT_TRUE(m_fleet.running());

    kill(server, SIGCONT);
    const auto resumed = Clock::now();
    const std::size_t before = m_sdk.calls("POST", "/health").size();
    EXPECT_TRUE(
        waitUntil([&] { return m_sdk.calls("POST", "/health").size() >= before + 2; }, 10000))
        << output();
    // Two more pings within 8 s of SIGCONT show that pinging resumes once the server answers
    // again.
    EXPECT_LT(secondsBetween(resumed, Clock::now()), 8.0);
}

TEST_F(Fleet, PlayersListAndCounterFollowJoinsAndQuits) {
    ASSERT_TRUE(startReady()) << output();
    TestClient alice(m_gamePort);
    // Each client comes from its own loopback address, so the server sees each one as a separate
    // player.
    TestClient bob(m_gamePort, "127.0.0.2");
    alice.join("Alice");
    ASSERT_TRUE(alice.joined());
    bob.join("Bob");
    ASSERT_TRUE(bob.joined());
    EXPECT_TRUE(playersBecome({"Alice", "Bob"})) << ::testing::PrintToString(players());
    EXPECT_EQ(m_sdk.counter("players")->capacity, kMaxPlayers);

    bob.send(Bytes{protocol::GameCode::kQuit});
    EXPECT_TRUE(playersBecome({"Alice"})) << ::testing::PrintToString(players());
    // Carol joins after Bob has left, so the list must gain her name without bringing his back.
    TestClient carol(m_gamePort, "127.0.0.3");
    carol.join("Carol");
    ASSERT_TRUE(carol.joined());
    alice.send(Bytes{protocol::GameCode::kQuit});
    EXPECT_TRUE(playersBecome({"Carol"})) << ::testing::PrintToString(players());
    carol.send(Bytes{protocol::GameCode::kQuit});
    EXPECT_TRUE(playersBecome({})) << ::testing::PrintToString(players());
    EXPECT_EQ(m_sdk.state(), "Ready");
}

TEST_F(Fleet, AnEmptyAllocatedServerShutsDownAfterTheEmptyMinutes) {
    // 0.05 minutes is 3 seconds, which keeps the shutdown quick while staying longer than a ping
    // period.
    ASSERT_TRUE(startReady({"--empty-minutes", "0.05"})) << output();
    // Empty but not allocated: it stays in the pool.
    sleepMs(4500);
    TestClient alice(m_gamePort);
    alice.join("Alice");
    ASSERT_TRUE(alice.joined());
    m_sdk.setState("Allocated");
    // Allocated but not empty: the match goes on.
    sleepMs(4500);
    // Covers both 4.5 s windows: empty while Ready, and allocated while Alice is still in.
    EXPECT_TRUE(m_sdk.calls("POST", "/shutdown").empty());
    EXPECT_TRUE(m_fleet.running());

    alice.send(Bytes{protocol::GameCode::kQuit});
    const auto quit = Clock::now();
    ASSERT_TRUE(waitUntil([&] { return !m_sdk.calls("POST", "/shutdown").empty(); }, 15000))
        << output();
    // Shutdown must wait for the 3 s of emptiness; 2.5 s leaves room for timing jitter.
    EXPECT_GT(secondsBetween(quit, m_sdk.calls("POST", "/shutdown").front().at), 2.5);
    // Shutdown must end both programs cleanly: zevfleet exits with 0, and the server prints its
    // own shutdown line.
    EXPECT_EQ(m_fleet.waitForExit(20000), 0) << output();
    EXPECT_NE(m_dir.read("stdout.txt").find("Server successfully shutdown."), std::string::npos)
        << output();
}

TEST_F(Fleet, MatchEndReadyPutsTheServerBackInThePool) {
    // The same 3 s of empty time applies, but at the end of the match zevfleet calls Ready again
    // instead of Shutdown.
    ASSERT_TRUE(startReady({"--match-end", "ready", "--empty-minutes", "0.05"})) << output();
    m_sdk.setState("Allocated");
    const auto allocated = Clock::now();
    ASSERT_TRUE(waitUntil([&] { return m_sdk.calls("POST", "/ready").size() == 2; }, 15000))
        << output();
    // The second Ready comes only after the allocated server has been empty for about 3 s.
    EXPECT_GT(secondsBetween(allocated, m_sdk.calls("POST", "/ready").back().at), 2.5);
    EXPECT_EQ(m_sdk.state(), "Ready");

    // Back in the pool it keeps serving: pings go on, nothing more happens. Two more pings take
    // at least four seconds, which is the window for what must not happen.
    const std::size_t pings = m_sdk.calls("POST", "/health").size();
    EXPECT_TRUE(waitUntil([&] { return m_sdk.calls("POST", "/health").size() >= pings + 2; }))
        << output();
    EXPECT_TRUE(m_fleet.running());
    EXPECT_EQ(m_sdk.calls("POST", "/ready").size(), 2u);
    EXPECT_TRUE(m_sdk.calls("POST", "/shutdown").empty());
}

TEST_F(Fleet, SigtermStopsTheServerCleanlyWithItsBans) {
    m_config.entries["AdminPassword"] = kAdminPassword;
    ASSERT_TRUE(startReady()) << output();
    // zevadmin bans an address through the admin port, which needs the password set above.
    // std::system returns 0 only when the command exits successfully.
    const std::string ban = std::string(ZEVADMIN_PATH) + " --port " + std::to_string(m_adminPort) +
                            " --password " + kAdminPassword + " ban-ip 10.20.30.40 >/dev/null";
    ASSERT_EQ(std::system(ban.c_str()), 0);

    m_fleet.signal(SIGTERM);
    // SIGTERM goes to zevfleet, which must stop the server cleanly and itself exit with 0.
    EXPECT_EQ(m_fleet.waitForExit(20000), 0) << output();
    const std::string console = m_dir.read("stdout.txt");
    EXPECT_NE(console.find("Server successfully shutdown."), std::string::npos) << output();
    // banned.txt in the working directory must contain the ban, which shows the server saved its
    // bans while shutting down.
    EXPECT_NE(m_dir.read("banned.txt").find("10.20.30.40"), std::string::npos);
}

TEST_F(Fleet, WaitsForALateSdkServer) {
    // zevfleet starts while nothing listens on the SDK port.
    ASSERT_TRUE(start({}, false));
    const std::string waiting = "zevfleet: waiting for the Agones SDK server at http://localhost:" +
                                std::to_string(m_sdk.port());
    EXPECT_TRUE(waitUntil([&] {
        return m_dir.read("stderr.txt").find(waiting) != std::string::npos;
    })) << output();
    // The two-second wait shows zevfleet keeps waiting instead of giving up, and starts no server
    // without a GameServer to read.
    sleepMs(2000);
    EXPECT_LT(m_fleet.server(0), 0) << "a server started before the GameServer was read";
    EXPECT_TRUE(m_fleet.running());

    ASSERT_TRUE(m_sdk.start());
    ASSERT_TRUE(waitReady()) << output();
    // The stale list and counter from SetUp are reset even when the SDK server appears late.
    EXPECT_TRUE(playersBecome({}));
}

TEST_F(Fleet, SigtermWhileWaitingForTheSdkServerExitsAtOnce) {
    ASSERT_TRUE(start({}, false));
    // Its line says it is waiting, so the signal finds it there rather than still starting.
    const std::string waiting = "zevfleet: waiting for the Agones SDK server";
    ASSERT_TRUE(waitUntil([&] {
        return m_dir.read("stderr.txt").find(waiting) != std::string::npos;
    })) << output();
    m_fleet.signal(SIGTERM);
    // A 5 s limit, far below the 20 s given to a clean server shutdown, shows zevfleet does not
    // finish its wait before acting on the signal.
    EXPECT_EQ(m_fleet.waitForExit(5000), 0) << output();
}

TEST_F(Fleet, KeepsRetryingThroughSdkServerErrors) {
    // Every SDK call is refused with 503 for the first 5 s, yet zevfleet must still reach Ready
    // within waitReady's 20 s.
    m_sdk.answerErrors(503, 5000);
    ASSERT_TRUE(startReady()) << output();
    EXPECT_TRUE(playersBecome({}));

    // Errors while a player comes and another goes: what was refused goes again afterwards.
    TestClient alice(m_gamePort);
    alice.join("Alice");
    ASSERT_TRUE(alice.joined());
    EXPECT_TRUE(playersBecome({"Alice"}));
    // A 4 s stretch of 500 answers covers Bob's join and Alice's quit, so both updates are refused
    // at first.
    m_sdk.answerErrors(500, 4000);
    const auto errorsFrom = Clock::now();
    TestClient bob(m_gamePort, "127.0.0.2");
    bob.join("Bob");
    ASSERT_TRUE(bob.joined());
    alice.send(Bytes{protocol::GameCode::kQuit});
    sleepMs(1500);
    // Only while the errors still last: a loaded machine may reach this after they ended.
    const std::vector<std::string> during = players();
    // The list is checked only if less than 3.5 s of the 4 s of errors have passed. Past that
    // point a retry may already have succeeded, and seeing {"Bob"} early would not be a failure.
    if (secondsBetween(errorsFrom, Clock::now()) < 3.5) {
        EXPECT_EQ(during, std::vector<std::string>{"Alice"});
    }
    // After the errors end, the refused updates must still arrive, leaving exactly Bob on the list
    // with a count of 1.
    EXPECT_TRUE(playersBecome({"Bob"}, 8000)) << ::testing::PrintToString(players());
    EXPECT_TRUE(m_fleet.running());
}

// The stand-in's own contract, which the tests above depend on to catch a faulty adapter.
struct BadCall {
    const char* method;
    const char* path;
    const char* body;
    // An empty string means the request carries no Content-Type header at all.
    const char* contentType;
    int status;
};

httplib::Result send(httplib::Client& client, const std::string& method, const std::string& path,
                     const std::string& body, const char* contentType = "application/json") {
    httplib::Request request;
    request.method = method;
    request.path = path;
    request.body = body;
    if (contentType[0] != '\0') request.set_header("Content-Type", contentType);
    return client.send(request);
}

TEST(SdkStandIn, RefusesAndRecordsEveryCallOutsideTheContract) {
    // The cases include a counter count as a JSON number, which is refused, while the contract
    // test sends it as a string. They also include an add of a value already present (409), a
    // removal of an absent one (404), and label values with a space or a key with a slash.
    const BadCall cases[] = {
        {"POST", "/unknown", "{}", "application/json", 404},
        {"GET", "/ready", "", "application/json", 405},
        {"POST", "/gameserver", "{}", "application/json", 405},
        {"POST", "/ready", "", "application/json", 400},
        {"POST", "/ready", "[]", "application/json", 400},
        {"POST", "/ready", "{}", "text/plain", 400},
        {"POST", "/health", "{}", "", 400},
        {"POST", "/health", "{\"ok\": true}", "application/json", 400},
        {"PATCH", "/v1beta1/counters/players", "{\"count\": 2}", "application/json", 400},
        {"PATCH", "/v1beta1/counters/players", "{\"count\": \"-1\"}", "application/json", 400},
        {"PATCH", "/v1beta1/counters/players", "{\"count\": \"9\"}", "application/json", 400},
        {"PATCH", "/v1beta1/counters/players", "{}", "application/json", 400},
        {"PATCH", "/v1beta1/counters/slots", "{\"count\": \"1\"}", "application/json", 404},
        {"GET", "/v1beta1/lists/slots", "", "application/json", 404},
        {"POST", "/v1beta1/lists/players:addValue", "{\"value\": \"Ann\"}", "application/json",
         409},
        {"POST", "/v1beta1/lists/players:removeValue", "{\"value\": \"Zed\"}", "application/json",
         404},
        {"POST", "/v1beta1/lists/players:addValue", "{\"values\": [\"Zed\"]}", "application/json",
         400},
        {"POST", "/v1beta1/lists/players:dropValue", "{\"value\": \"Ann\"}", "application/json",
         404},
        {"PATCH", "/v1beta1/lists/players", "{\"capacity\": \"1\"}", "application/json", 400},
        {"PATCH", "/v1beta1/lists/players", "{\"capacity\": 4}", "application/json", 400},
        {"PUT", "/metadata/label", "{\"key\": \"map\"}", "application/json", 400},
        {"PUT", "/metadata/label", "{\"key\": \"map\", \"value\": \"a b\"}", "application/json",
         400},
        {"PUT", "/metadata/label", "{\"key\": \"m/p\", \"value\": \"x\"}", "application/json", 400},
        {"POST", "/reserve", "{\"seconds\": 5}", "application/json", 400},
    };
    SdkStandIn sdk;
    sdk.declareCounter("players", {0, 8});
    sdk.declareList("players", {4, {"Ann", "Ben"}});
    ASSERT_TRUE(sdk.start());
    httplib::Client client("127.0.0.1", sdk.port());
    std::size_t expected = 0;
    // Each refused call must add exactly one violation, so `expected` grows by one per case. A
    // case that added none or two would show up right at that case.
    for (const BadCall& bad : cases) {
        SCOPED_TRACE(std::string(bad.method) + " " + bad.path + " " + bad.body);
        auto result = send(client, bad.method, bad.path, bad.body, bad.contentType);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->status, bad.status);
        EXPECT_EQ(sdk.violations().size(), ++expected);
    }
    // Refused calls are still recorded as calls, and they change nothing. The checks below confirm
    // that the counter, the list, the state and the labels are all unchanged.
    EXPECT_EQ(sdk.calls().size(), expected);
    EXPECT_EQ(sdk.counter("players")->count, 0);
    EXPECT_EQ(sdk.list("players")->values, (std::vector<std::string>{"Ann", "Ben"}));
    EXPECT_EQ(sdk.state(), "Scheduled");
    EXPECT_TRUE(sdk.labels().empty());
}

TEST(SdkStandIn, ServesTheContractAndStreamsChanges) {
    SdkStandIn sdk;
    sdk.setGamePort("Passthrough", 7777, 7777);
    sdk.declareCounter("players", {0, 8});
    sdk.declareList("players", {8, {}});
    ASSERT_TRUE(sdk.start());

    httplib::Client client("127.0.0.1", sdk.port());
    const std::pair<const char*, const char*> calls[] = {
        {"/metadata/label", "{\"key\": \"map\", \"value\": \"gta3-portland\"}"},
        {"/v1beta1/counters/players", "{\"count\": \"1\", \"capacity\": \"8\"}"},
        {"/v1beta1/lists/players:addValue", "{\"value\": \"Ann\"}"},
        {"/ready", "{}"},
        {"/health", "{}"},
    };
    for (const auto& [path, body] : calls) {
        SCOPED_TRACE(path);
        const std::string p = path;
        // A label is set with PUT, a counter with PATCH, and every other call here with POST.
        const char* method = p == "/metadata/label"             ? "PUT"
                             : p == "/v1beta1/counters/players" ? "PATCH"
                                                                : "POST";
        auto result = send(client, method, path, body);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->status, 200) << result->body;
    }
    auto result = send(client, "GET", "/gameserver", "");
    ASSERT_TRUE(result);
    const json gameServer = json::parse(result->body);
    EXPECT_EQ(gameServer["status"]["state"], "Ready");
    // The label was set with the key "map" but is stored under the "agones.dev/sdk-" prefix.
    EXPECT_EQ(gameServer["object_meta"]["labels"]["agones.dev/sdk-map"], "gta3-portland");
    EXPECT_EQ(gameServer["status"]["ports"][0]["port"], 7777);
    EXPECT_EQ(gameServer["spec"]["ports"][0]["port_policy"], "Passthrough");
    EXPECT_EQ(gameServer["status"]["lists"]["players"]["values"], json::array({"Ann"}));
    // The counter's count comes back as a JSON string, the same form in which it was set.
    EXPECT_EQ(gameServer["status"]["counters"]["players"]["count"], "1");

    std::vector<std::string> lines;
    std::mutex linesMutex;
    // Reads the newline-separated watch stream. `pending` keeps a line that is split across chunks
    // until its newline arrives. Returning false after the second line ends the request, which
    // lets join() return.
    std::thread watcher([&] {
        httplib::Client stream("127.0.0.1", sdk.port());
        httplib::Headers headers{{"Content-Type", "application/json"}};
        std::string pending;
        stream.Get("/watch/gameserver", headers, [&](const char* data, std::size_t size) {
            pending.append(data, size);
            // The lock is needed because the main thread polls `lines` while this callback fills
            // it.
            std::lock_guard<std::mutex> lock(linesMutex);
            for (auto end = pending.find('\n'); end != std::string::npos;
                 end = pending.find('\n')) {
                lines.push_back(pending.substr(0, end));
                pending.erase(0, end + 1);
            }
            return lines.size() < 2;
        });
    });
    // The stream starts with the GameServer as it is, then a line for each change.
    ASSERT_TRUE(waitUntil([&] {
        std::lock_guard<std::mutex> lock(linesMutex);
        return !lines.empty();
    }));
    // Changed only after the first line has arrived, so the second line has to come from this
    // change.
    sdk.setState("Allocated");
    watcher.join();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(json::parse(lines[0])["result"]["status"]["state"], "Ready");
    EXPECT_EQ(json::parse(lines[1])["result"]["status"]["state"], "Allocated");
    EXPECT_TRUE(sdk.violations().empty()) << ::testing::PrintToString(sdk.violations());
    EXPECT_EQ(sdk.calls("POST", "/health").size(), 1u);
}

}  // namespace
