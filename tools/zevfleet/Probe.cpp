#include "zevfleet/Probe.h"

#include <algorithm>
#include <limits>

#include "client/AdminCommands.h"
#include "net/Protocol.h"
#include "zevfleet/GameServer.h"

namespace zevfleet {

namespace {

using zevclient::AdminConnection;
using zevclient::EventKind;
using zevclient::ServerSocket;

constexpr std::int64_t kNever = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kLoginTimeoutMs = 5000;
constexpr std::int64_t kRetryLoginMs = 1000;
// A refused login is tried again this much later: a password checked over and over might count
// as guessing.
constexpr std::int64_t kRetryRefusedMs = 10000;
constexpr std::int64_t kStatusPeriodMs = 1000;
// Logged in but silent this long: the server may have dropped this admin (after a long stop,
// say), so a fresh login goes out. The server pings every second.
constexpr std::int64_t kSilentReloginMs = 5000;
constexpr std::int64_t kShutdownRepeatMs = 1000;
// At most this many datagrams are read a turn, so a flood cannot hold the loop.
constexpr int kReadsPerTurn = 256;

}  // namespace

bool isAnswering(bool loggedIn, std::int64_t lastHeard, bool ase, std::int64_t lastStatus,
                 std::int64_t now) {
    if (!loggedIn || now - lastHeard > kAnswerWindowMs) return false;
    return !ase || (lastStatus > 0 && now - lastStatus <= kAnswerWindowMs);
}

std::string playerValue(int id, const std::string& nick) {
    return nick.empty() ? "#" + std::to_string(id) : jsonText(nick);
}

bool Probe::open(const ProbeTarget& target, std::int64_t now, std::string* error) {
    m_target = target;
    if (target.statusQuery && !m_status.open(target.queryHost, target.queryPort, error)) {
        return false;
    }
    m_open = true;
    m_nextStatus = now;
    login(now);
    return true;
}

void Probe::login(std::int64_t now) {
    std::string error;
    if (m_admin.state() != AdminConnection::State::Closed) m_admin.quit(now);
    if (!m_admin.open("127.0.0.1", m_target.adminPort, &error) ||
        !m_admin.login(1, "zevfleet", m_target.adminPassword, now, kLoginTimeoutMs)) {
        if (!m_saidRefused) m_say("cannot log in to the server's admin port: " + error);
        m_saidRefused = true;
    }
    m_nextLogin = now + kRetryLoginMs;
}

std::vector<int> Probe::fds() const {
    std::vector<int> list;
    if (m_admin.fd() >= 0) list.push_back(m_admin.fd());
    if (m_status.fd() >= 0) list.push_back(m_status.fd());
    return list;
}

void Probe::receive(std::int64_t now) {
    if (!m_open) return;
    for (int i = 0; i < kReadsPerTurn; ++i) {
        zevclient::AdminEvent event;
        if (m_admin.receive(now, &event) != ServerSocket::Result::Datagram) break;
        handle(event, now);
    }
    for (int i = 0; i < kReadsPerTurn && m_status.fd() >= 0; ++i) {
        zevclient::StatusReply reply;
        if (m_status.receive(&reply) != ServerSocket::Result::Datagram) break;
        m_lastStatus = now;
    }
    notePlayers();
}

void Probe::handle(const zevclient::AdminEvent& event, std::int64_t now) {
    // A refusal counts only when it ends a login: a login sent again while the server was
    // stopped is refused once the first copy got in.
    if (event.kind == EventKind::Refused && m_admin.state() == AdminConnection::State::Refused) {
        if (!m_saidRefused) {
            m_say("the server refused the admin login (reason " + std::to_string(event.value) +
                  ")");
        }
        m_saidRefused = true;
        m_nextLogin = now + kRetryRefusedMs;
    }
    if (event.kind == EventKind::JoinReply) m_saidRefused = false;
    if (event.kind == EventKind::JoinReply && m_stopping && !m_shutdownAnswered) {
        sendShutdown(now);
    }
    if (event.kind != EventKind::ShutdownResult || !m_stopping) return;
    if (event.value == protocol::ShutdownResult::kArmed ||
        event.value == protocol::ShutdownResult::kTooLate) {
        sendShutdown(now);
    } else if (event.value == protocol::ShutdownResult::kStopping) {
        m_shutdownAnswered = true;
    } else if (event.value == protocol::ShutdownResult::kDisabled) {
        m_shutdownAnswered = true;
        m_shutdownRefused = true;
    }
}

// The players are kept from the last picture the connection had, so that a login again does
// not empty the list on the way.
void Probe::notePlayers() {
    const zevclient::GamePicture& game = m_admin.game();
    if (!m_admin.loggedIn() || !game.known()) return;
    m_players.players.clear();
    for (const auto& [id, player] : game.players()) {
        m_players.players.insert(playerValue(id, player.nick));
    }
    m_players.playerCount = static_cast<long long>(game.players().size());
}

void Probe::tick(std::int64_t now) {
    if (!m_open) return;
    m_admin.tick(now);
    AdminConnection::State state = m_admin.state();
    bool gone =
        state == AdminConnection::State::Refused || state == AdminConnection::State::TimedOut ||
        state == AdminConnection::State::Unreachable || state == AdminConnection::State::Lost ||
        (state == AdminConnection::State::LoggedIn &&
         now - m_admin.lastHeard() >= kSilentReloginMs);
    if (gone && now >= m_nextLogin) login(now);
    if (m_status.fd() >= 0 && now >= m_nextStatus) {
        m_status.send();
        m_nextStatus = now + kStatusPeriodMs;
    }
    if (m_stopping && !m_shutdownAnswered && m_admin.loggedIn() && now >= m_nextShutdown) {
        sendShutdown(now);
    }
}

std::int64_t Probe::nextDue(std::int64_t now) const {
    if (!m_open) return kNever;
    std::int64_t due = kNever;
    std::int64_t adminTick = m_admin.nextTick();
    if (adminTick >= 0) due = adminTick;
    if (m_admin.state() != AdminConnection::State::LoggingIn) {
        due = std::min(due, std::max(m_nextLogin, m_admin.lastHeard() + kSilentReloginMs));
    }
    if (m_status.fd() >= 0) due = std::min(due, m_nextStatus);
    // The moment the server stops counting as answering.
    if (view(now).answering) {
        std::int64_t lapse = m_admin.lastHeard() + kAnswerWindowMs + 1;
        if (m_target.statusQuery) lapse = std::min(lapse, m_lastStatus + kAnswerWindowMs + 1);
        due = std::min(due, lapse);
    }
    if (m_stopping && !m_shutdownAnswered && m_admin.loggedIn()) {
        due = std::min(due, m_nextShutdown);
    }
    return due;
}

ServerView Probe::view(std::int64_t now) const {
    ServerView view = m_players;
    view.answering = m_open && isAnswering(m_admin.loggedIn(), m_admin.lastHeard(),
                                           m_target.statusQuery, m_lastStatus, now);
    return view;
}

void Probe::requestShutdown(std::int64_t now) {
    m_stopping = true;
    if (m_admin.loggedIn()) sendShutdown(now);
}

void Probe::sendShutdown(std::int64_t now) {
    m_admin.send(zevclient::command::shutdown(), now);
    m_nextShutdown = now + kShutdownRepeatMs;
}

}  // namespace zevfleet
