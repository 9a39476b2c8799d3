/*
 * Drives a soak test of the server from one thread. The constructor derives the settings, the
 * event plan and the expected-state ledger from the options. start() launches the server with its
 * admin and query ports, puts every player socket, both admin connections, the status query and a
 * timer into one epoll set, joins the players and logs the admin in. play() then wakes on the
 * absolute-deadline timer to send state reports in evenly spaced slots, fire the script's due
 * events and sample the server once a second, while every incoming datagram is routed by its epoll
 * tag to drain(). play() relies on the epoll set, timer and joined players that a successful
 * start() leaves behind.
 */
#include "SoakRun.h"

#include <sys/epoll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>

#include "Generator.h"
#include "Launch.h"
#include "LoadProtocol.h"
#include "LoopbackSocket.h"
#include "ProcStat.h"
#include "SoakWire.h"
#include "client/AdminCommands.h"
#include "net/Envelope.h"
#include "net/Protocol.h"

namespace zevload {

namespace {

// Events taken per epoll_wait; any further ready sockets are returned by the next wait.
constexpr int kMaxEvents = 64;
// How long joinAll and logIn wait for answers before giving up.
constexpr int kAnswerTimeoutMs = 5000;
constexpr std::uint64_t kNanosPerMs = 1000000;
constexpr std::uint64_t kNanosPerSecond = 1000000000;
constexpr const char* kLoopback = "127.0.0.1";
// A run shorter than this gets two thirds of its length as memory warm-up.
constexpr double kShortRunSeconds = 90.0;
// Reads of the descriptor count when one differs from the first sample: a ban write holds a
// descriptor for a moment, a leak holds it for good.
constexpr int kDescriptorRereads = 3;

// Server settings that turn the admin server on, bound to loopback at the picked port, with the
// two passwords the admin connections log in with.
std::map<std::string, std::string> adminSettings(int adminPort) {
    return {
        {"AdminServer", "1"},
        {"AdminIPAddress", kLoopback},
        {"AdminPort", std::to_string(adminPort)},
        {"AdminPassword", SoakRun::kAdminPassword},
        {"AdminPlus", "1"},
        {"AdminPlusPassword", SoakRun::kAdminPlusPassword},
        {"ASE", "1"},
    };
}

// One ban entry per line, each followed by a newline; an empty list gives empty text.
std::string banFileText(const std::vector<std::string>& bans) {
    std::string text;
    for (const std::string& entry : bans) text += entry + "\n";
    return text;
}

// Seconds become milliseconds by truncation, e.g. 1.5 s gives 1500 ms.
SoakSettings settingsOf(const Options& options) {
    SoakSettings settings;
    settings.players = options.players;
    settings.durationMs = static_cast<std::uint64_t>(options.duration * 1000.0);
    settings.seed = static_cast<std::uint64_t>(options.seed);
    return settings;
}

}  // namespace

SoakRun::SoakRun(const Options& options)
    : m_options(options),
      m_settings(settingsOf(options)),
      m_plan(buildSoakPlan(m_settings)),
      m_ledger(options.players, m_plan.initialBans) {
    // Example: a 60 s run with a 30 s warm-up keeps 30 s, but a 60 s warm-up is cut to 40 s; at 90
    // s or longer the warm-up is used as given.
    m_seen.warmupSeconds = options.duration < kShortRunSeconds
                               ? std::min(options.warmup, options.duration * 2.0 / 3.0)
                               : options.warmup;
    // With rssReportOnly the memory criterion is still printed but does not count toward the
    // result.
    m_seen.judgeMemory = !options.rssReportOnly;
}

// Only descriptors that were actually opened (non-negative) are closed, so a failed or partial
// start() destroys cleanly.
SoakRun::~SoakRun() {
    for (Player& player : m_players) {
        if (player.fd >= 0) close(player.fd);
    }
    for (int fd : {m_timer, m_epoll}) {
        if (fd >= 0) close(fd);
    }
}

bool SoakRun::start() {
    LaunchSetup setup;
    setup.binary = m_options.serverBinary;
    setup.cpu = m_options.serverCpu;
    setup.banFile = banFileText(m_plan.initialBans);
    setup.queryPort = true;
    // In the foreground SIGTERM would end the server at once, without its shutdown.
    setup.background = true;
    // A port of 0 is treated as none found, and the launch is not attempted.
    m_adminPort = zevclient::pickFreePort();
    setup.settings = adminSettings(m_adminPort);
    if (m_adminPort == 0 || !launchServer(setup, &m_server)) return false;
    // Each was free when picked, but not all at once. (The server would move its query port
    // silently and run without its admin port.)
    if (m_adminPort == m_server.port() ||
        m_adminPort == m_server.port() + protocol::kQueryPortOffset) {
        std::fprintf(stderr,
                     "zevload: the admin port collided with the game or query port; run again\n");
        return false;
    }
    // A negative generatorCpu leaves this process unpinned.
    if (m_options.generatorCpu >= 0 && !zevclient::pinToCpu(m_options.generatorCpu)) {
        std::fprintf(stderr, "zevload: cannot pin to CPU %d\n", m_options.generatorCpu);
        return false;
    }
    // The shared key seals join requests, which go out before a player has its own cipher;
    // everything a player sends afterwards goes through sendSealed with its own cipher.
    m_generalCipher.MakeKey(kGeneralKey, CRijndael::sm_chain0, 16, 16);
    // One nanosecond of timer slack keeps the kernel from deferring timer and epoll wake-ups, so
    // reports leave close to their slot times.
    prctl(PR_SET_TIMERSLACK, 1UL);
    // Short-circuits: a failure in opening sockets skips joining, and a failed join skips the
    // admin login.
    return openSockets() && joinAll() &&
           logIn(m_admin, protocol::kAdminPlusLevel, kAdminNick, kAdminPlusPassword);
}

// The tag travels in data.u32 and comes back to drain(), so it must be a player index or one of
// the fixed tags; a negative fd is reported as a failure.
bool SoakRun::watch(int fd, std::uint32_t tag) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u32 = tag;
    if (fd >= 0 && epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &event) == 0) return true;
    std::fprintf(stderr, "zevload: cannot watch a socket: %s\n", std::strerror(errno));
    return false;
}

bool SoakRun::openSockets() {
    m_epoll = epoll_create1(EPOLL_CLOEXEC);
    m_timer = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (m_epoll < 0 || m_timer < 0 || !watch(m_timer, kTimerTag)) return false;
    // Player indexes double as epoll tags, so the player count has to stay below kAdminTag for
    // tags not to collide.
    m_players.resize(static_cast<std::size_t>(m_settings.players));
    for (int i = 0; i < m_settings.players; ++i) {
        Player& player = m_players[static_cast<std::size_t>(i)];
        player.index = i;
        player.nick = soakNick(i);
        // Two units apart: everyone in sight of everyone, so every copy is a full record.
        player.x = 100.0f + 2.0f * static_cast<float>(i);
        player.y = 100.0f;
        // Each player gets its own client address derived from addressBase and its index.
        player.fd = openClientSocket(clientAddress(m_options.addressBase, i), m_server.port());
        if (!watch(player.fd, static_cast<std::uint32_t>(i))) return false;
    }
    std::string error;
    // The chain stops at the first connection that fails to open, and error then holds that one's
    // message.
    bool opened = m_admin.open(kLoopback, m_adminPort, &error) &&
                  m_auditor.open(kLoopback, m_adminPort, &error) &&
                  m_query.open(kLoopback, m_server.port() + protocol::kQueryPortOffset, &error);
    if (!opened) std::fprintf(stderr, "zevload: %s\n", error.c_str());
    return opened && watch(m_admin.fd(), kAdminTag) && watch(m_auditor.fd(), kAuditorTag) &&
           watch(m_query.fd(), kQueryTag);
}

// All requests go out before any answer is awaited; the wait ends when no player is still joining
// or after the timeout, and success needs every player joined.
bool SoakRun::joinAll() {
    for (Player& player : m_players) sendJoinRequest(player);
    pumpUntil(kAnswerTimeoutMs, [this] {
        return std::none_of(m_players.begin(), m_players.end(),
                            [](const Player& player) { return player.joining; });
    });
    bool all = std::all_of(m_players.begin(), m_players.end(),
                           [](const Player& player) { return player.joined; });
    if (!all) {
        std::fprintf(stderr, "zevload: not every player could join the server\n");
        for (const std::string& problem : m_seen.scriptProblems) {
            std::fprintf(stderr, "zevload:   %s\n", problem.c_str());
        }
    }
    return all;
}

// A failed login send is counted but the wait still runs, so the outcome is read from the
// connection's state: still LoggingIn at the timeout is reported as no answer.
bool SoakRun::logIn(Admin& admin, int level, const char* nick, const char* password) {
    if (!admin.login(level, nick, password, nowMillis(), kAnswerTimeoutMs)) ++m_counts.sendErrors;
    pumpUntil(kAnswerTimeoutMs,
              [&admin] { return admin.state() != zevclient::AdminConnection::State::LoggingIn; });
    if (!admin.loggedIn()) {
        bool refused = admin.state() == zevclient::AdminConnection::State::Refused;
        std::fprintf(stderr, "zevload: the admin %s could not log in (%s)\n", nick,
                     refused ? "refused" : "no answer");
    }
    return admin.loggedIn();
}

// `done` is checked before each wait, so a condition already true returns at once; timer events
// are skipped here without being read.
void SoakRun::pumpUntil(int timeoutMs, const std::function<bool()>& done) {
    std::uint64_t deadline = monotonicNanos() + static_cast<std::uint64_t>(timeoutMs) * kNanosPerMs;
    epoll_event events[kMaxEvents];
    for (std::uint64_t now = monotonicNanos(); now < deadline && !done(); now = monotonicNanos()) {
        // Adding 1 ms keeps rounding down from turning a sub-millisecond remainder into a zero
        // timeout, which would spin: 0.4 ms left waits 1 ms.
        int wait = static_cast<int>((deadline - now) / kNanosPerMs) + 1;
        int count = epoll_wait(m_epoll, events, kMaxEvents, wait);
        for (int i = 0; i < count; ++i) {
            if (events[i].data.u32 != kTimerTag) drain(events[i].data.u32);
        }
    }
}

void SoakRun::play() {
    // Starting 10 ms ahead gives the first timer deadline a time still in the future.
    m_playStart = monotonicNanos() + 10 * kNanosPerMs;
    m_playEnd = m_playStart + m_settings.durationMs * kNanosPerMs;
    // Each player reports `rate` times a second, so slots are spread over all players: rate 20
    // with 50 players gives 1e9 / 1000 = 1 ms per slot.
    m_reportSlotNanos = 1e9 / (m_options.rate * static_cast<double>(m_players.size()));
    m_nextSecond = m_playStart;
    epoll_event events[kMaxEvents];
    bool playing = armTimer(m_playStart);
    // Play ends when onTimer returns false (end reached or server gone), when arming fails, or on
    // an epoll error other than EINTR.
    while (playing) {
        int count = epoll_wait(m_epoll, events, kMaxEvents, -1);
        if (count < 0 && errno != EINTR) break;
        for (int i = 0; i < count; ++i) {
            if (events[i].data.u32 != kTimerTag) {
                drain(events[i].data.u32);
            } else if (!onTimer()) {
                playing = false;
            }
        }
    }
}

bool SoakRun::onTimer() {
    std::uint64_t expirations = 0;
    // A failed read, such as EAGAIN on the nonblocking timer, is taken as no expiration and play
    // continues.
    if (read(m_timer, &expirations, sizeof(expirations)) < 0) return true;
    std::uint64_t now = monotonicNanos();
    if (m_serverGone || now >= m_playEnd) {
        // Clips the end to the moment play actually stopped when the server vanished early.
        m_playEnd = std::min(now, m_playEnd);
        return false;
    }
    sendDueReports(now);
    runDueEvents(now);
    if (now >= m_nextSecond) {
        everySecond(now);
        while (m_nextSecond <= now) m_nextSecond += kNanosPerSecond;
    }
    return armTimer(nextWake());
}

// Slot k belongs to player k mod N and is due at m_playStart + k * m_reportSlotNanos; every slot
// due by now is sent in a burst, none at or after the end.
void SoakRun::sendDueReports(std::uint64_t now) {
    auto due = [this] {
        return m_playStart +
               static_cast<std::uint64_t>(static_cast<double>(m_reportSlot) * m_reportSlotNanos);
    };
    for (std::uint64_t at = due(); at <= now && at < m_playEnd; at = due()) {
        Player& player = m_players[m_reportSlot % m_players.size()];
        ++m_reportSlot;
        // A player who is not joined loses its slot; the slot count still advances, keeping
        // everyone else's timing.
        if (!player.joined) continue;
        unsigned char report[kStateReportSize];
        int length = buildStateReport(report, static_cast<std::uint32_t>(player.index),
                                      player.sequence++, monotonicNanos(), player.x, player.y);
        sendSealed(player, report, length);
        ++m_counts.reportsSent;
        auto receivers = std::count_if(m_players.begin(), m_players.end(),
                                       [](const Player& p) { return p.joined && p.heard; });
        // sendSealed has just marked the sender heard, so subtracting 1 leaves the other
        // receivers: 10 joined and heard players expect 9 copies.
        m_counts.copiesExpected += static_cast<std::uint64_t>(receivers - 1);
    }
}

// Sends the status query and appends one memory and descriptor sample; a negative reading means
// the server process is gone, which stops play at the next timer.
void SoakRun::everySecond(std::uint64_t now) {
    if (!m_query.send()) ++m_counts.sendErrors;
    ++m_counts.statusQueries;

    ResourceSample sample;
    sample.atSeconds = static_cast<double>(now - m_playStart) / 1e9;
    sample.residentKib = readResidentKib(m_server.pid());
    sample.descriptors = countDescriptors(m_server.pid());
    // The first sample compares with itself, so it is never reread.
    int first = m_seen.samples.empty() ? sample.descriptors : m_seen.samples.front().descriptors;
    for (int i = 0; i < kDescriptorRereads && sample.descriptors != first; ++i) {
        usleep(20000);
        sample.descriptors = countDescriptors(m_server.pid());
    }
    if (sample.residentKib < 0 || sample.descriptors < 0) {
        m_serverGone = true;
        m_seen.scriptProblems.push_back("the server was gone " +
                                        std::to_string(static_cast<int>(sample.atSeconds)) +
                                        " s into play");
        return;
    }
    m_seen.samples.push_back(sample);
}

void SoakRun::sendSealed(Player& player, const unsigned char* data, int length) {
    // Only a joined player becomes heard, so a report from a player between quit and rejoin does
    // not add it to the receivers.
    if (player.joined) player.heard = true;
    unsigned char sealed[256];
    int size = sealEnvelope(player.cipher, data, length, sealed, sizeof(sealed));
    if (size <= 0 || send(player.fd, sealed, static_cast<std::size_t>(size), 0) != size) {
        ++m_counts.sendErrors;
    }
}

void SoakRun::sendJoinRequest(Player& player) {
    unsigned char request[64];
    int length = buildJoinRequest(request, sizeof(request), player.nick.c_str());
    unsigned char sealed[96];
    int size = sealEnvelope(m_generalCipher, request, length, sealed, sizeof(sealed));
    // Set even when the send fails, so joinAll waits the full timeout for that player.
    player.joining = true;
    if (size <= 0 || send(player.fd, sealed, static_cast<std::size_t>(size), 0) != size) {
        ++m_counts.sendErrors;
    }
}

void SoakRun::sendToAdmin(Admin& admin, const zevclient::Bytes& datagram) {
    // An empty datagram counts as a send error without being sent.
    if (datagram.empty() || !admin.send(datagram, nowMillis())) ++m_counts.sendErrors;
}

std::int64_t SoakRun::nowMillis() {
    return static_cast<std::int64_t>(monotonicNanos() / kNanosPerMs);
}

// The earliest of the next report slot, the next script event, the next sample and the end, so the
// timer never sleeps past the end of play.
std::uint64_t SoakRun::nextWake() const {
    std::uint64_t next = m_playStart + static_cast<std::uint64_t>(
                                           static_cast<double>(m_reportSlot) * m_reportSlotNanos);
    if (m_nextEvent < m_plan.events.size()) {
        next = std::min(next, m_playStart + m_plan.events[m_nextEvent].atMs * kNanosPerMs);
    }
    return std::min({next, m_nextSecond, m_playEnd});
}

// An absolute, one-shot deadline; one already past expires at once.
bool SoakRun::armTimer(std::uint64_t atNanos) {
    itimerspec deadline{};
    deadline.it_value.tv_sec = static_cast<time_t>(atNanos / kNanosPerSecond);
    deadline.it_value.tv_nsec = static_cast<long>(atNanos % kNanosPerSecond);
    return timerfd_settime(m_timer, TFD_TIMER_ABSTIME, &deadline, nullptr) == 0;
}

// Linear search by server-assigned id; nullptr when no player has it.
SoakRun::Player* SoakRun::playerWithId(int id) {
    for (Player& player : m_players) {
        if (player.id == id) return &player;
    }
    return nullptr;
}

int runSoak(const Options& options) {
    SoakRun run(options);
    return run.run();
}

}  // namespace zevload
