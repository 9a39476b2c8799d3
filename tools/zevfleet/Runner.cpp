/*
 * Runs one single-threaded loop that carries the game server from start to exit. Each turn reaps
 * the child first, lets the Probe read its sockets and tick, and, until a stop begins, ticks the
 * Adapter: it starts the server when the Adapter reaches Starting and begins the stop when the
 * Adapter wants a shutdown. The stop escalates from the remote shutdown through the Probe to
 * SIGTERM and then SIGKILL. Between turns the loop sleeps in poll until the nearest deadline, and
 * it ends once m_exit holds a status.
 */
#include "zevfleet/Runner.h"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>

#include "client/Process.h"
#include "core/Clock.h"
#include "zevfleet/Adapter.h"
#include "zevfleet/Child.h"
#include "zevfleet/Probe.h"
#include "zevfleet/ServerConfig.h"

namespace zevfleet {

namespace {

// From the start of the stop to SIGTERM, unless the server refuses the remote shutdown sooner.
constexpr std::int64_t kStopGraceMs = 10000;
// From SIGTERM to SIGKILL. With no refusal that puts SIGKILL 15 s after the stop began.
constexpr std::int64_t kKillGraceMs = 5000;
// The longest single wait; the work all falls due sooner, this is only a bound.
constexpr std::int64_t kLongestWaitMs = 10000;
// wait() reads a due time of kNever as "nothing due" and sleeps kLongestWaitMs instead.
constexpr std::int64_t kNever = std::numeric_limits<std::int64_t>::max();
// The status query goes to the server port plus this: server port 4000 gives query port 4123.
constexpr int kQueryPortOffset = 123;

// The whole line is built before a single fputs.
void say(const std::string& line) {
    std::string text = "zevfleet: " + line + "\n";
    std::fputs(text.c_str(), stderr);
}

std::string queryHost(const Settings& settings) {
    const char* address = settings.gameIPAddress.first();
    if (address == nullptr || std::string(address) == "0.0.0.0") return "127.0.0.1";
    return address;
}

// Members are built in declaration order, and m_adapter is built on m_sdk, so m_sdk must stay
// declared before it. m_options is a reference: the options must outlive the Fleet, as they do in
// runFleet.
class Fleet {
public:
    Fleet(const FleetOptions& options, const Settings& settings, SdkTransport& transport,
          int sdkPort)
        : m_options(options),
          m_settings(settings),
          m_sdk(transport),
          m_adapter(m_sdk, adapterSettings(settings, options, sdkPort), say),
          m_probe(say) {}

    int run();

private:
    // A missing server name becomes the empty string.
    static AdapterSettings adapterSettings(const Settings& settings, const FleetOptions& options,
                                           int sdkPort);
    bool catchSignals();
    void turn();
    void startServer(std::int64_t now);
    void beginStop(std::int64_t now);
    void advanceStop(std::int64_t now);
    void wait(std::int64_t now);
    void takeSignals(std::int64_t now);
    void checkChild();

    const FleetOptions& m_options;
    Settings m_settings;
    SdkClient m_sdk;
    Adapter m_adapter;
    Probe m_probe;
    Child m_child;
    int m_signals = -1;
    std::optional<int> m_exit;

    bool m_stopping = false;
    std::int64_t m_stopAt = 0;
    std::int64_t m_termAt = 0;
    bool m_termSent = false;
    bool m_killSent = false;
};

AdapterSettings Fleet::adapterSettings(const Settings& settings, const FleetOptions& options,
                                       int sdkPort) {
    AdapterSettings adapter;
    adapter.sdkAddress = "http://localhost:" + std::to_string(sdkPort);
    adapter.configuredPort = settings.serverPort;
    adapter.maxPlayers = settings.maxPlayers;
    adapter.gameMap = settings.gameMap;
    const char* name = settings.serverName.first();
    adapter.serverName = name != nullptr ? name : "";
    adapter.matchEnd = options.matchEnd;
    adapter.emptyMs = options.emptyMs;
    adapter.portFromConfig = options.portFromConfig;
    return adapter;
}

// The signals are blocked before the signalfd is made, so that they queue on the fd instead of
// taking their default action. SIGPIPE is ignored so that writing to a closed socket fails instead
// of ending the process.
bool Fleet::catchSignals() {
    sigset_t caught;
    sigemptyset(&caught);
    for (int number : {SIGTERM, SIGINT, SIGCHLD}) sigaddset(&caught, number);
    if (sigprocmask(SIG_BLOCK, &caught, nullptr) != 0) return false;
    signal(SIGPIPE, SIG_IGN);
    m_signals = signalfd(-1, &caught, SFD_NONBLOCK | SFD_CLOEXEC);
    return m_signals >= 0;
}

int Fleet::run() {
    if (!catchSignals()) {
        say("cannot catch signals");
        return 1;
    }
    while (!m_exit) turn();
    // The loop sets m_exit on every way out, so *m_exit always holds a value here.
    close(m_signals);
    return *m_exit;
}

// The child is reaped before anything else, so a server that exited ends the loop without further
// SDK or probe work.
void Fleet::turn() {
    std::int64_t now = Clock::monotonicMillis();
    checkChild();
    if (m_exit) return;
    m_probe.receive(now);
    m_probe.tick(now);
    if (!m_stopping) {
        m_adapter.tick(now, m_probe.view(now));
        // SDK calls in the Adapter's tick can take seconds, so the clock is read again before the
        // stop deadlines are set from it.
        now = Clock::monotonicMillis();
        if (m_adapter.phase() == Adapter::Phase::Starting) startServer(now);
        if (m_adapter.shutdownWanted()) beginStop(now);
    }
    // This also runs in the turn that began the stop, but it only acts on a refusal or on elapsed
    // grace.
    if (m_stopping) advanceStop(now);
    if (!m_exit) wait(now);
}

// The password is generated only when the configuration has none, which is the only case in which
// serverEnvironment uses it. The settings are then read again with the added variables, so that
// the Probe gets the ports and password the server will really use.
void Fleet::startServer(std::int64_t now) {
    std::string password;
    if (m_settings.adminPassword.first() == nullptr) {
        password = randomPassword();
        if (password.empty()) {
            say("cannot make an admin password: the system gives no random bytes");
            m_exit = 1;
            return;
        }
    }
    // Port 0 leaves the configured port alone.
    int port = m_adapter.portFromAgones() ? m_adapter.gamePort() : 0;
    auto variables = serverEnvironment(m_settings, port, password);
    Settings effective;
    std::string why;
    if (!readServerSettings(m_options.serverArguments, lookupWith(variables), &effective, &why)) {
        say("the server would refuse its configuration: " + why);
        m_exit = 1;
        return;
    }
    // Command-line options are applied after the environment, so the server's arguments can
    // override the game port.
    if (port > 0 && effective.serverPort != port) {
        say("warning: the server's arguments set its port to " +
            std::to_string(effective.serverPort) + ", not the game port " + std::to_string(port));
    }
    std::string binary = m_options.server.empty() ? serverBesideSelf() : m_options.server;
    if (!m_child.start(binary, m_options.serverArguments, variables, &why)) {
        say(why);
        m_exit = 1;
        return;
    }
    say("started " + binary + " (pid " + std::to_string(m_child.pid()) + ") on port " +
        std::to_string(effective.serverPort));
    ProbeTarget target;
    target.adminPort = effective.adminPort;
    const char* adminPassword = effective.adminPassword.first();
    target.adminPassword = adminPassword != nullptr ? adminPassword : "";
    target.statusQuery = effective.ase;
    target.queryHost = queryHost(effective);
    target.queryPort = effective.serverPort + kQueryPortOffset;
    // A probe that cannot open does not stop the start. The server keeps running, and the Adapter
    // is still told it started.
    if (!m_probe.open(target, now, &why)) say("cannot watch the server: " + why);
    m_adapter.serverStarted(now);
}

// A second call does nothing. With no server running, there is nothing to stop and zevfleet exits
// 0 at once.
void Fleet::beginStop(std::int64_t now) {
    if (m_stopping) return;
    if (!m_child.running()) {
        say("stopping before the server started");
        m_exit = 0;
        return;
    }
    say("stopping the server");
    m_stopping = true;
    m_stopAt = now;
    // Once stopping, turn() no longer ticks the Adapter, and wait() ignores its due time.
    m_adapter.stop();
    // A server stopped with SIGSTOP resumes, so that it can take the remote shutdown.
    m_child.signal(SIGCONT);
    m_probe.requestShutdown(now);
}

// Each signal is sent at most once. For example, a stop at t = 0 with no refusal sends SIGTERM at
// 10000 and SIGKILL at 15000. A refusal moves SIGTERM to the first turn after it.
void Fleet::advanceStop(std::int64_t now) {
    if (!m_termSent && (m_probe.shutdownRefused() || now >= m_stopAt + kStopGraceMs)) {
        say(m_probe.shutdownRefused() ? "the server refused the remote shutdown; sending SIGTERM"
                                      : "the server has not stopped after 10 s; sending SIGTERM");
        m_child.signal(SIGTERM);
        m_termSent = true;
        m_termAt = now;
    }
    if (m_termSent && !m_killSent && now >= m_termAt + kKillGraceMs) {
        say("the server has not stopped after SIGTERM; sending SIGKILL");
        m_child.signal(SIGKILL);
        m_killSent = true;
    }
}

// reap gives false while the child runs. The reaped status becomes zevfleet's own exit status.
void Fleet::checkChild() {
    int status = 0;
    if (!m_child.reap(&status)) return;
    int code = zevclient::shellStatus(status);
    say(std::string(m_stopping ? "the server exited" : "the server ended on its own") +
        " with status " + std::to_string(code));
    m_exit = code;
}

// The deadline is the earliest of the Probe's, the Adapter's (only while not stopping) and the
// pending stop step, clamped to between 0 and 10 s. A due time 2500 ms ahead sleeps 2500 ms, and
// one already past polls without waiting.
void Fleet::wait(std::int64_t now) {
    std::int64_t due = m_probe.nextDue(now);
    if (!m_stopping) due = std::min(due, m_adapter.nextDue());
    if (m_stopping && !m_termSent) due = std::min(due, m_stopAt + kStopGraceMs);
    if (m_termSent && !m_killSent) due = std::min(due, m_termAt + kKillGraceMs);
    std::int64_t timeout =
        due == kNever ? kLongestWaitMs : std::clamp<std::int64_t>(due - now, 0, kLongestWaitMs);

    std::vector<pollfd> fds{{m_signals, POLLIN, 0}};
    // exitFd is negative before a server has started, and then it is left out.
    if (m_child.exitFd() >= 0) fds.push_back({m_child.exitFd(), POLLIN, 0});
    for (int fd : m_probe.fds()) fds.push_back({fd, POLLIN, 0});
    // Only the signalfd is read here. A wake-up from the child's fd or the probe's sockets is
    // handled by the next turn's checkChild or receive, and a timeout or error just leads to that
    // turn.
    if (poll(fds.data(), fds.size(), static_cast<int>(timeout)) > 0 && fds[0].revents != 0) {
        takeSignals(Clock::monotonicMillis());
    }
}

// The non-blocking fd is drained until a read comes up short. SIGCHLD entries are dropped because
// the next turn's checkChild does the reaping. A repeated SIGTERM while stopping does not hurry
// the stop.
void Fleet::takeSignals(std::int64_t now) {
    signalfd_siginfo info{};
    while (read(m_signals, &info, sizeof(info)) == static_cast<ssize_t>(sizeof(info))) {
        if (info.ssi_signo != SIGTERM && info.ssi_signo != SIGINT) continue;
        if (m_stopping) {
            say("already stopping the server");
        } else {
            say(info.ssi_signo == SIGTERM ? "SIGTERM received" : "SIGINT received");
            beginStop(now);
        }
    }
}

}  // namespace

// The configuration is checked once without overrides, so that a server that would refuse it fails
// before any SDK contact. That check also gives the settings the Adapter needs.
int runFleet(const FleetOptions& options) {
    Settings settings;
    std::string why;
    if (!readServerSettings(options.serverArguments, lookupWith({}), &settings, &why)) {
        say("the server would refuse its configuration: " + why);
        return 1;
    }
    int sdkPort = sdkPortFromEnvironment();
    std::unique_ptr<SdkTransport> transport = makeHttpTransport(sdkPort);
    // transport is declared before fleet, so it outlives the SdkClient that holds a reference to
    // it.
    Fleet fleet(options, settings, *transport, sdkPort);
    return fleet.run();
}

}  // namespace zevfleet
