/*
 * Keeps one game server watched: an admin-protocol login, a status query on the game port for
 * listed servers, and, for a managed server, its process. The main loop polls fds(), sleeps until
 * nextWake() and calls service() each turn; service drives the process, reads admin datagrams,
 * probes the query port, reconnects, ticks the admin connection, and every two seconds unbans,
 * tails the log and reads metrics. Each answer from the server goes through answered(), which
 * tells the managed process it is alive. Admin events become activity notes and recorder entries,
 * and texts the panel sent are remembered so their echo gets its label. begin() must run before
 * service().
 */
#include "zevpanel/ServerWatch.h"

#include <sodium.h>

#include "client/AdminCommands.h"
#include "client/Sentences.h"
#include "net/Protocol.h"
#include "zevpanel/ActionLog.h"
#include "zevpanel/BanRecords.h"
#include "zevpanel/ManagedServer.h"
#include "zevpanel/Recorder.h"

namespace zevpanel {

namespace {

using zevclient::AdminConnection;
using zevclient::EventKind;
namespace command = zevclient::command;

// Login timeout and retry delays are in the milliseconds of now; a refusal waits a minute, a lost
// connection or a nick clash only three seconds.
constexpr int kAdminLevel = 1;
constexpr std::int64_t kLoginTimeoutMs = 10000;
constexpr std::int64_t kRetryAfterRefusalMs = 60000;
// The facts are read again this often while the panel waits for a new admin password.
constexpr std::int64_t kRereadMs = 30000;
constexpr std::int64_t kRetryMs = 3000;
constexpr std::int64_t kQueryEveryMs = 15000;

// Pads to two digits for the time notes, e.g. 7 gives "07" and 12 gives "12".
std::string twoDigits(int value) { return (value < 10 ? "0" : "") + std::to_string(value); }

}  // namespace

// A nick of its own for each run of the panel: a panel killed a moment ago leaves its login on
// the server until the server's admin timeout, and that login holds its nick.
std::string panelNick() {
    // Built once per process: four characters drawn uniformly from the 36 digits and lowercase
    // letters, sizeof minus one leaving out the array's trailing NUL.
    static const std::string nick = [] {
        const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
        std::string text = "zevpanel-";
        for (int i = 0; i < 4; ++i) text += digits[randombytes_uniform(sizeof digits - 1)];
        return text;
    }();
    return nick;
}

ServerWatch::ServerWatch(const ServerConfig& config, Records records)
    : m_config(config), m_records(records) {}

ServerWatch::~ServerWatch() = default;

// Each note goes to the in-memory activity feed (in milliseconds) and to the recorder with the
// same time and text, then marks the view changed.
void ServerWatch::note(std::int64_t wall, const std::string& kind, const std::string& text,
                       int player) {
    const auto& line = m_activity.add(wall * 1000, kind, text, player);
    m_records.recorder.activity(name(), line.at, line.kind, line.text, player);
    changed();
}

void ServerWatch::begin(std::int64_t now, std::int64_t wall) {
    // Facts first: managed mode, the log file and the query port all depend on them.
    m_facts = readServerFacts(m_config);
    if (!m_facts.problem.empty()) note(wall, "server", m_facts.problem);
    if (managed()) {
        m_managed = std::make_unique<ManagedServer>(m_config, m_records.states);
        // The process stops gently through the admin shutdown when it can; m_now is the time of
        // the latest service turn, as the callback gets no time of its own.
        m_managed->setGentleStop([this] { return stopByAdmin(m_now); });
        m_managed->setLogFile(m_facts.logFile);
    }
    m_nextConnect = now;
    m_nextQuery = now + kQueryEveryMs;
    openQuery();
    // A negative now only sets the log offset to the file's current end, so lines written before
    // the panel started are not read as new bans.
    tailLog(-1, wall);
}

std::vector<int> ServerWatch::fds() const {
    std::vector<int> fds;
    if (m_admin.fd() >= 0) fds.push_back(m_admin.fd());
    if (m_query.fd() >= 0) fds.push_back(m_query.fd());
    if (m_managed) {
        for (int fd : m_managed->fds()) fds.push_back(fd);
    }
    return fds;
}

std::int64_t ServerWatch::nextWake() const {
    // 0 in any deadline means none; INT64_MAX comes back when nothing is pending.
    std::int64_t wake = m_nextConnect > 0 ? m_nextConnect : INT64_MAX;
    const auto earliest = [&wake](std::int64_t at) {
        if (at > 0 && at < wake) wake = at;
    };
    earliest(m_admin.nextTick());
    earliest(m_nextQuery);
    earliest(m_nextListRefresh);
    earliest(m_nextExpiryCheck);
    for (const auto& list : m_lists) earliest(list.deadline);
    if (m_managed) earliest(m_managed->nextWake());
    return wake;
}

void ServerWatch::service(std::int64_t now, std::int64_t wall) {
    // Kept for the gentle-stop callback, which receives no time.
    m_now = now;
    if (m_managed) {
        ManagedServer::Turn turn;
        m_managed->service(now, wall, &turn);
        for (const auto& line : turn.console) {
            const auto& kept = m_console.add(wall * 1000, "", line);
            m_records.recorder.consoleLine(name(), kept.at, kept.text);
            // Each console line is kept, recorded, and also scanned for ban notices.
            onServerLine(line, now, wall);
        }
        if (!turn.console.empty()) changed();
        for (const auto& text : turn.announcements) {
            // Remembered with its label so its echo in the chat feed is shown as the panel's.
            if (send(command::chat(text), now)) remember(text, "the panel (scheduled restart)");
        }
        // A server that has ended has no players; its connection is gone with it.
        if (turn.exited) {
            m_records.recorder.closeAll(name(), "the server stopped", wall);
            disconnect(now);
            // 0 stops reconnecting until a spawn sets a new time.
            m_nextConnect = 0;
        }
        for (const auto& text : turn.notes) note(wall, "server", text);
        if (turn.spawned) {
            // A new process: the facts may have changed, and the old login means nothing.
            m_facts = readServerFacts(m_config);
            m_managed->setLogFile(m_facts.logFile);
            // A new process may take a new password, so an earlier refusal no longer blocks
            // trying.
            m_failedPassword.clear();
            disconnect(now);
            openQuery();
            // Half a second for the new process before the first login.
            m_nextConnect = now + 500;
        }
        if (turn.changed) changed();
    }
    receiveAdmin(now, wall);
    probeQuery(now);
    keepConnected(now, wall);
    if (m_admin.state() != AdminConnection::State::Closed) m_admin.tick(now);
    expireRequests(now, wall);
    if (m_admin.loggedIn() && m_nextListRefresh > 0 && now >= m_nextListRefresh) {
        requestList(now, wall, nullptr, nullptr, {});
    }
    // Every two seconds: expired bans, the attached server's log tail and the metrics file.
    if (now >= m_nextExpiryCheck) {
        m_nextExpiryCheck = now + 2000;
        unbanExpired(now, wall);
        tailLog(now, wall);
        readMetrics(wall);
    }
    // A server the panel cannot ask (no admin port, a password it refuses, and no listing) is
    // taken to answer while it runs: only its exit counts, or it would be restarted as hung.
    const bool canAsk = m_facts.problem.empty() && m_failedPassword.empty() &&
                        m_admin.state() != AdminConnection::State::Refused;
    if (m_managed && !canAsk && !m_facts.listing) answered(now);
}

void ServerWatch::end(std::int64_t now) {
    m_endAt = now;
    // If the admin shutdown cannot be sent, the process is ended at once; otherwise stillRunning()
    // escalates after six seconds.
    if (m_managed && !stopByAdmin(now)) {
        m_managed->end();
        m_endTerminated = true;
    }
    if (m_admin.state() != AdminConnection::State::Closed) m_admin.quit(now);
}

bool ServerWatch::stillRunning(std::int64_t now) {
    if (!m_managed || !m_managed->stillRunning()) return false;
    // The shutdown command went unheeded: SIGTERM after a while.
    if (!m_endTerminated && now - m_endAt > 6000) {
        m_managed->end();
        m_endTerminated = true;
    }
    return true;
}

// The server's own shutdown through two admin shutdown commands (it stops at the second within
// 4 seconds), when it allows that and has answered a moment ago: a hung server is not asked.
bool ServerWatch::stopByAdmin(std::int64_t now) {
    // Needs shutdown allowed by the facts, a login, and an answer within the last 3000 ms; the
    // second command goes out only if the first was sent.
    if (!m_facts.adminAllowShutdown || !m_admin.loggedIn() || now - m_lastAnswer > 3000) {
        return false;
    }
    return send(command::shutdown(), now) && send(command::shutdown(), now);
}

void ServerWatch::remember(const std::string& text, const std::string& label) {
    // At most 32 entries: the oldest goes first.
    if (m_sent.size() == 32) m_sent.pop_front();
    m_sent.emplace_back(text, label);
}

// Finds the oldest remembered entry with the same text and removes it, so two identical sends
// match two echoes in order; an unmatched text gives an empty label.
std::string ServerWatch::sentLabel(const std::string& text) {
    for (auto entry = m_sent.begin(); entry != m_sent.end(); ++entry) {
        if (entry->first == text) {
            std::string label = entry->second;
            m_sent.erase(entry);
            return label;
        }
    }
    return "";
}

void ServerWatch::answered(std::int64_t now) {
    m_lastAnswer = now;
    if (m_managed) m_managed->answered(now);
}

void ServerWatch::connect(std::int64_t now, std::int64_t wall) {
    m_nextConnect = 0;
    // After a config problem or a refused password, the facts are read again before any attempt.
    if (!m_facts.problem.empty() || !m_failedPassword.empty()) {
        m_facts = readServerFacts(m_config);
        // Every wrong password counts on the server, for as long as it runs, towards a ban of
        // the panel's address: try again only with another password.
        if (!m_facts.problem.empty() || m_facts.adminPassword == m_failedPassword) {
            m_nextConnect = now + kRereadMs;
            return;
        }
        m_failedPassword.clear();
    }
    std::string error;
    if (!m_admin.open(m_facts.host, m_facts.adminPort, &error) ||
        !m_admin.login(kAdminLevel, panelNick(), m_facts.adminPassword, now, kLoginTimeoutMs)) {
        if (!error.empty()) note(wall, "server", "cannot reach the admin port: " + error);
        // A failure to open or to start the login waits a minute; the note is written only when an
        // error text came back.
        m_nextConnect = now + kRetryAfterRefusalMs;
        return;
    }
}

void ServerWatch::openQuery() {
    // Only listed servers with a game port get a status socket; its port is the game port plus the
    // protocol's query offset.
    if (!m_facts.listing || m_facts.gamePort <= 0) return;
    std::string error;
    m_query.open(m_facts.host, m_facts.gamePort + protocol::kQueryPortOffset, &error);
}

void ServerWatch::disconnect(std::int64_t now) {
    // A refused login has nothing to log out of.
    const auto state = m_admin.state();
    if (state != AdminConnection::State::Closed && state != AdminConnection::State::Refused) {
        m_admin.quit(now);
    }
    m_connectedSince = 0;
    m_joinedAt.clear();
    // Waiting ban-list requests are completed with 504, as their answer can no longer arrive.
    for (auto& list : m_lists) {
        if (list.completion) {
            list.completion->done = true;
            list.completion->result = {504, "the server went away before it answered"};
        }
    }
    m_lists.clear();
    m_expiring.clear();
    m_nextListRefresh = 0;
    changed();
}

void ServerWatch::keepConnected(std::int64_t now, std::int64_t wall) {
    const auto state = m_admin.state();
    // Taken before any disconnect below clears m_connectedSince, so the lost-connection note is
    // written only after a real login.
    const bool wasConnected = m_connectedSince > 0;
    switch (state) {
        case AdminConnection::State::LoggedIn:
            return;
        case AdminConnection::State::LoggingIn:
            return;
        case AdminConnection::State::Closed:
            if (m_nextConnect > 0 && now >= m_nextConnect) connect(now, wall);
            return;
        case AdminConnection::State::Refused: {
            // The connection stays refused until the next open; decide once.
            if (m_nextConnect > 0) {
                if (now >= m_nextConnect) connect(now, wall);
                return;
            }
            const int reason = m_admin.refusal();
            note(wall, "server",
                 "the server refused the panel's login: " +
                     zevclient::refusalSentence(reason, panelNick()));
            if (reason == protocol::Refusal::kWrongPassword) {
                // The rejected password is kept so connect() waits for a different one.
                m_failedPassword = m_facts.adminPassword;
            }
            disconnect(now);
            m_nextConnect =
                now + (reason == protocol::Refusal::kNickInUse ? kRetryMs : kRetryAfterRefusalMs);
            return;
        }
        case AdminConnection::State::Lost:
        case AdminConnection::State::TimedOut:
        case AdminConnection::State::Unreachable:
            if (wasConnected) note(wall, "server", "lost the connection to the server");
            disconnect(now);
            m_nextConnect = now + kRetryMs;
            return;
    }
}

void ServerWatch::receiveAdmin(std::int64_t now, std::int64_t wall) {
    if (m_admin.fd() < 0) return;
    // At most 256 datagrams a turn, so a flood cannot hold the loop here.
    for (int i = 0; i < 256; ++i) {
        zevclient::Bytes datagram;
        if (m_admin.read(&datagram) != zevclient::ServerSocket::Result::Datagram) return;
        const auto event = zevclient::decodeAdminEvent(datagram.data(), datagram.size());
        // Set per datagram; a ban list in a datagram large enough to have been cut is treated as
        // incomplete.
        m_listComplete = !zevclient::banListMayBeCut(datagram.size());
        // The picture before the datagram still knows who left or died.
        std::string nick;
        std::string killer;
        if (const auto* player = m_admin.game().player(event.id)) nick = player->nick;
        if (const auto* player = m_admin.game().player(event.killer)) killer = player->nick;
        const bool wasLoggedIn = m_admin.loggedIn();
        m_admin.handleDatagram(datagram.data(), datagram.size(), now);
        answered(now);
        // The datagram that completes the login passes whether its join reply was cut, which
        // decides whether sessions are reconciled.
        if (!wasLoggedIn && m_admin.loggedIn()) onConnected(!event.join.cut, now, wall);
        // The wall time of the last datagram, passed to the recorder on the next reconnect.
        m_lastHeard = wall;
        onEvent(event, nick, killer, now, wall);
    }
}

void ServerWatch::onConnected(bool playersComplete, std::int64_t now, std::int64_t wall) {
    // Sessions go on, open or close by the list; a damaged list cannot say who left.
    if (playersComplete) m_records.recorder.reconnected(name(), players(), m_lastHeard, wall);
    m_connectedSince = wall;
    m_everConnected = true;
    m_joinedAt.clear();
    m_weatherSet = -1;
    // Players already in the game joined at a time the panel does not know.
    for (const auto& [id, player] : m_admin.game().players()) {
        // Known addresses are stored; missing ones are asked for, and PlayerAddress events fill
        // them in later.
        if (!player.address.empty()) m_addresses[id] = player.address;
        if (player.address.empty()) send(command::playerAddress(id), now);
    }
    note(wall, "server", "the panel is connected to the server");
    requestList(now, wall, nullptr, nullptr, {});
}

void ServerWatch::onEvent(const zevclient::AdminEvent& event, const std::string& nick,
                          const std::string& killer, std::int64_t now, std::int64_t wall) {
    switch (event.kind) {
        case EventKind::PlayerJoined:
            m_records.recorder.joined(name(), event.id, event.text, event.address, wall);
            m_joinedAt[event.id] = wall;
            if (!event.address.empty()) m_addresses[event.id] = event.address;
            note(wall, "join",
                 event.text + " joined" + (event.address.empty() ? "" : " from " + event.address),
                 event.id);
            break;
        case EventKind::PlayerLeft: {
            m_joinedAt.erase(event.id);
            // A leave by an admin is noted as a kick, any other as a quit.
            const char* kind = event.value == protocol::Leave::kAdmin ? "kick" : "quit";
            note(wall, kind,
                 (nick.empty() ? "#" + std::to_string(event.id) : nick) +
                     " left: " + zevclient::leaveReason(event.value),
                 event.id);
            // After its line, which is linked to the session while it is still open.
            m_records.recorder.left(name(), event.id, zevclient::leaveReason(event.value), wall);
            break;
        }
        case EventKind::Death: {
            const std::string victim = nick.empty() ? "#" + std::to_string(event.id) : nick;
            std::string text = victim + " died";
            if (event.killer != protocol::kNoKiller) {
                text = victim + " was killed by " + (killer.empty() ? "someone" : killer);
            }
            note(wall, "death", text, event.id);
            m_records.recorder.died(name(), event.id,
                                    event.killer == protocol::kNoKiller ? -1 : event.killer, wall);
            break;
        }
        case EventKind::Chat: {
            // The panel's own lines come back: a private message as "/msgr TEXT", admin chat
            // with the panel's admin id, which may well be a player's id too.
            const bool echo = event.text.rfind("/msgr ", 0) == 0;
            // An echoed private message matches on the text after the six-character "/msgr "
            // prefix; admin chat matches only when its id is the panel's admin id.
            const std::string ownLabel =
                echo ? sentLabel(event.text.substr(6))
                     : (event.id == m_admin.adminId() ? sentLabel(event.text) : "");
            if (!ownLabel.empty()) {
                note(wall, echo ? "message" : "chat",
                     ownLabel + ": " + (echo ? event.text.substr(6) : event.text));
                break;
            }
            // Chat from an id that is not a player is shown as an admin line with no player link.
            const bool fromPlayer = m_admin.game().player(event.id) != nullptr;
            const bool isPrivate = event.text.rfind("/msg", 0) == 0;
            const std::string who = fromPlayer ? nick : "[admin " + std::to_string(event.id) + "]";
            note(wall, isPrivate ? "message" : "chat", who + ": " + event.text,
                 fromPlayer ? event.id : -1);
            break;
        }
        case EventKind::TimeSet:
            note(wall, "time",
                 "time set to " + twoDigits(event.hour) + ":" + twoDigits(event.minute));
            break;
        case EventKind::WeatherSet:
            // The server's confirmation replaces the weather the panel set, so the view reads the
            // game's weather again.
            m_weatherSet = -1;
            note(wall, "weather", "weather set to " + weatherName(event.value));
            break;
        case EventKind::ScoresReset:
            note(wall, "admin", "scores reset");
            break;
        case EventKind::MoneyReset:
            note(wall, "admin", "money reset");
            break;
        case EventKind::MoneyAdded:
            note(wall, "admin", "money added: " + std::to_string(event.value));
            break;
        case EventKind::BanList:
            onBanList(event.bans, m_listComplete, now, wall);
            break;
        case EventKind::UnbanResult:
        case EventKind::PasswordResult:
        case EventKind::BanAddressResult:
        case EventKind::MotdSaveResult:
        case EventKind::MotdReloadResult:
        case EventKind::ShutdownResult: {
            // Each result kind keeps a count that only increases and the latest value.
            auto& result = m_results[event.kind];
            ++result.first;
            result.second = event.value;
            break;
        }
        case EventKind::PlayerAddress:
            m_addresses[event.id] = event.text;
            m_records.recorder.addressLearned(name(), event.id, event.text, wall);
            changed();
            break;
        case EventKind::Score:
        case EventKind::PingReport:
        case EventKind::Money:
        case EventKind::Time:
        case EventKind::Weather:
        case EventKind::JoinReply:
            // No note for these: they only mark the view changed for the pages.
            changed();
            break;
        default:
            break;
    }
}

std::vector<SeenPlayer> ServerWatch::players() const {
    std::vector<SeenPlayer> players;
    // Empty when not logged in, even if the game picture still holds players.
    if (!m_admin.loggedIn()) return players;
    for (const auto& [id, player] : m_admin.game().players()) {
        players.push_back({id, player.nick, player.address});
    }
    return players;
}

void ServerWatch::probeQuery(std::int64_t now) {
    if (m_query.fd() < 0) return;
    zevclient::StatusReply reply;
    while (m_query.receive(&reply) == zevclient::ServerSocket::Result::Datagram) answered(now);
    if (now >= m_nextQuery) {
        // The next probe is scheduled before sending, so a failed send still waits the full 15
        // seconds.
        m_nextQuery = now + kQueryEveryMs;
        m_query.send();
    }
}

}  // namespace zevpanel
