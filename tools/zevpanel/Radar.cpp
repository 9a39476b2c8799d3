/*
 * Keeps a second admin connection to one server, logged in at the admin plus level under a nick of
 * its own, to follow where players are. It is open only while a viewer watches or for kLingerMs
 * after a look or an unwatch. service drives it: it reads datagrams, reacts to the login's state,
 * closes when no longer wanted, connects when wanted and due, and rereads the server's
 * configuration while a problem stands. Positions land in m_players and m_vehicles, and m_version
 * rises on every visible change, so Hub::radarVersion lets pages poll cheaply before asking for
 * the view that players() and ServerWatch::radarView build.
 */
#include "zevpanel/Radar.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "client/Sentences.h"
#include "net/Protocol.h"
#include "zevpanel/Clock.h"
#include "zevpanel/Hub.h"
#include "zevpanel/ServerWatch.h"

namespace zevpanel {

namespace {

using zevclient::AdminConnection;
using zevclient::EventKind;

constexpr int kAdminPlusLevel = 2;
constexpr std::int64_t kLoginTimeoutMs = 10000;
// While the radar cannot work, the server's configuration is read again this often.
constexpr std::int64_t kRereadMs = 30000;
// kRetryMs follows a lost, timed-out or unreachable connection and a nick-in-use refusal;
// kRetryAfterRefusalMs follows a failed open or login call and other refusals.
constexpr std::int64_t kRetryMs = 3000;
constexpr std::int64_t kRetryAfterRefusalMs = 60000;
// As the level 1 connection does after a new process: a moment for the server to open its port.
constexpr std::int64_t kRestartedMs = 500;

bool finite(float value) { return std::isfinite(value); }

}  // namespace

// Keeps what follows the first eight characters of the panel's nick and puts "zevradar" before it.
std::string radarNick() { return "zevradar" + panelNick().substr(8); }

// Reading at time 0 sets m_problem before the first service and schedules the next read at
// kRereadMs.
Radar::Radar(const ServerConfig& config) : m_config(config) {
    if (enabled()) readFacts(0);
}

void Radar::watch() { ++m_watchers; }

// The count never drops below zero, and even the last unwatch keeps the radar wanted for kLingerMs
// more.
void Radar::unwatch(std::int64_t now) {
    if (m_watchers > 0) --m_watchers;
    m_neededUntil = std::max(m_neededUntil, now + kLingerMs);
}

// max keeps a later deadline from being shortened by this look.
void Radar::look(std::int64_t now) { m_neededUntil = std::max(m_neededUntil, now + kLingerMs); }

bool Radar::wanted(std::int64_t now) const {
    return enabled() && (m_watchers > 0 || now < m_neededUntil);
}

// Gives the earliest positive time; earliest ignores 0. m_nextOpen is raised to at least 1 so that
// 0, meaning due now, still wakes at once.
std::int64_t Radar::nextWake() const {
    if (!enabled()) return INT64_MAX;
    std::int64_t wake = INT64_MAX;
    const auto earliest = [&wake](std::int64_t at) {
        if (at > 0 && at < wake) wake = at;
    };
    if (m_connection) {
        earliest(m_connection->nextTick());
        if (m_watchers == 0) earliest(m_neededUntil);
    } else if (m_watchers > 0 || m_neededUntil > 0) {
        // m_neededUntil is 0 again once it has passed.
        earliest(std::max<std::int64_t>(m_nextOpen, 1));
    }
    // Matches the reread condition in service.
    if (!m_problem.empty() && !m_connection) earliest(m_nextRead);
    return wake;
}

// What keeps the radar from logging in, as far as the server's configuration tells.
void Radar::readFacts(std::int64_t now) {
    // The first matching check sets the problem. After a wrong-password refusal the problem stays
    // until the configured password differs from m_failedPassword, which is then cleared.
    m_facts = readServerFacts(m_config);
    m_nextRead = now + kRereadMs;
    if (!m_facts.problem.empty()) {
        m_problem = m_facts.problem;
    } else if (!m_facts.adminPlus) {
        m_problem = "admin plus is off on the server (AdminPlus 1 in its zevserver.conf)";
    } else if (m_facts.adminPlusPassword.empty()) {
        m_problem = "no admin plus password (AdminPlusPassword in its zevserver.conf)";
    } else if (!m_failedPassword.empty() && m_facts.adminPlusPassword == m_failedPassword) {
        m_problem =
            "the server refused the admin plus password; the radar tries again when "
            "AdminPlusPassword in its zevserver.conf changes";
    } else {
        m_failedPassword.clear();
        m_problem.clear();
    }
}

// receive and settle run before the want check, so a refusal or loss in this batch is handled
// first. m_neededUntil goes back to 0 once passed, as nextWake expects. tick runs only if a
// connection survived the steps above.
void Radar::service(std::int64_t now, std::int64_t wallMs) {
    if (!enabled()) return;
    if (m_connection) {
        receive(now, wallMs);
        settle(now);
    }
    const bool want = wanted(now);
    if (!want) m_neededUntil = 0;
    if (m_connection && !want) close(now, true);
    if (!m_connection && want && now >= m_nextOpen) connect(now);
    if (!m_connection && !m_problem.empty() && now >= m_nextRead) readFacts(now);
    if (m_connection) m_connection->tick(now);
}

void Radar::end(std::int64_t now) {
    if (m_connection) close(now, true);
}

// No quit is sent, as the old process is gone. The reconnect waits kRestartedMs.
void Radar::serverRestarted(std::int64_t now) {
    if (!m_connection) return;
    close(now, false);
    m_nextOpen = now + kRestartedMs;
}

// The configuration is read again first; a problem defers the attempt to the next read. The
// outcome of the login is handled later by settle.
void Radar::connect(std::int64_t now) {
    readFacts(now);
    if (!m_problem.empty()) {
        m_nextOpen = m_nextRead;
        return;
    }
    std::string error;
    m_connection.emplace();
    if (!m_connection->open(m_facts.host, m_facts.adminPort, &error) ||
        !m_connection->login(kAdminPlusLevel, radarNick(), m_facts.adminPlusPassword, now,
                             kLoginTimeoutMs)) {
        m_connection.reset();
        m_problem = "cannot reach the admin port" + (error.empty() ? "" : ": " + error);
        m_nextOpen = now + kRetryAfterRefusalMs;
    }
}

// Requires a connection when logOut is set. Clearing positions and raising the version lets
// viewers see the players vanish.
void Radar::close(std::int64_t now, bool logOut) {
    if (logOut) m_connection->quit(now);
    m_connection.reset();
    m_players.clear();
    m_vehicles.clear();
    ++m_version;
}

void Radar::receive(std::int64_t now, std::int64_t wallMs) {
    // At most 256 datagrams per call, stopping at the first read that gives none.
    for (int i = 0; i < 256 && m_connection; ++i) {
        zevclient::Bytes datagram;
        if (m_connection->read(&datagram) != zevclient::ServerSocket::Result::Datagram) return;
        const auto event = m_connection->handleDatagram(datagram.data(), datagram.size(), now);
        if (event.kind == EventKind::PlayerState) {
            onFeed(datagram, wallMs);
        } else if (event.kind == EventKind::PlayerLeft && m_players.erase(event.id) > 0) {
            ++m_version;
        }
    }
}

void Radar::settle(std::int64_t now) {
    switch (m_connection->state()) {
        case AdminConnection::State::LoggedIn:
            m_problem.clear();
            return;
        case AdminConnection::State::LoggingIn:
        case AdminConnection::State::Closed:
            return;
        // A wrong password is remembered, so readFacts sets the refusal problem and the next try
        // waits for m_nextRead, 30 s on. Other refusals retry after 3 s for a nick in use and 60 s
        // otherwise, rereading the configuration then.
        case AdminConnection::State::Refused: {
            const int reason = m_connection->refusal();
            if (reason == protocol::Refusal::kWrongPassword) {
                m_failedPassword = m_facts.adminPlusPassword;
                readFacts(now);
                m_nextOpen = m_nextRead;
            } else {
                m_problem = "the server refused the radar's login: " +
                            zevclient::refusalSentence(reason, radarNick());
                m_nextOpen = now + (reason == protocol::Refusal::kNickInUse ? kRetryMs
                                                                            : kRetryAfterRefusalMs);
                m_nextRead = m_nextOpen;
            }
            close(now, false);
            return;
        }
        case AdminConnection::State::Lost:
        case AdminConnection::State::TimedOut:
        case AdminConnection::State::Unreachable:
            // Quit is sent except when the server was unreachable.
            close(now, m_connection->state() != AdminConnection::State::Unreachable);
            m_nextOpen = now + kRetryMs;
            return;
    }
}

void Radar::onFeed(const zevclient::Bytes& datagram, std::int64_t wallMs) {
    const auto& game = m_connection->game();
    // Decoding needs the server's client type, so feeds are dropped until the game is known. The
    // first report for an id compares with a default place.
    if (!game.known()) return;
    int id = -1;
    zevclient::PlayerPlace place;
    if (!zevclient::decodeStateFeed(datagram.data(), datagram.size(), game.server().clientType, &id,
                                    &place)) {
        return;
    }
    Seen& seen = m_players[id];
    const zevclient::PlayerPlace before = seen.place;
    // A report without a position (a passenger's, one without the tag) leaves the last one.
    if (!place.hasPosition && before.hasPosition) {
        place.hasPosition = true;
        place.x = before.x;
        place.y = before.y;
        place.z = before.z;
    }
    if (!place.hasHeading) place.heading = before.heading;
    // Only a driver's report with a position moves its vehicle.
    if (place.vehicle > 0 && !place.passenger && place.hasPosition) {
        m_vehicles[place.vehicle] = {place.x, place.y, place.z, place.heading};
    }
    seen.place = place;
    seen.at = wallMs;
    // A report that changes only the time does not raise the version.
    const bool moved = place.hasPosition != before.hasPosition || place.x != before.x ||
                       place.y != before.y || place.z != before.z ||
                       place.heading != before.heading || place.vehicle != before.vehicle ||
                       place.passenger != before.passenger;
    if (moved) ++m_version;
}

// A passenger without a known vehicle keeps its own last position. Players with no position or
// non-finite coordinates are left out. A nick unknown to both pictures shows as the id, e.g. "#7".
nlohmann::json Radar::players(const zevclient::GamePicture& picture) const {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& [id, seen] : m_players) {
        zevclient::PlayerPlace place = seen.place;
        // A passenger is where the vehicle's driver last said it was.
        if (place.passenger) {
            const auto vehicle = m_vehicles.find(place.vehicle);
            if (vehicle != m_vehicles.end()) {
                place.hasPosition = true;
                place.x = vehicle->second.x;
                place.y = vehicle->second.y;
                place.z = vehicle->second.z;
                place.heading = vehicle->second.heading;
            }
        }
        if (!place.hasPosition || !finite(place.x) || !finite(place.y) || !finite(place.z)) {
            continue;
        }
        const zevclient::PlayerRecord* player = picture.player(id);
        if (player == nullptr && m_connection) player = m_connection->game().player(id);
        nlohmann::json row;
        row["id"] = id;
        row["nick"] = player != nullptr ? player->nick : "#" + std::to_string(id);
        row["x"] = place.x;
        row["y"] = place.y;
        row["z"] = place.z;
        row["heading"] = finite(place.heading) ? place.heading : 0.0f;
        row["vehicle"] = place.vehicle > 0 ? nlohmann::json(place.vehicle) : nlohmann::json();
        row["passenger"] = place.passenger;
        row["at"] = seen.at;
        list.push_back(row);
    }
    return list;
}

}  // namespace zevpanel

namespace zevpanel {

nlohmann::json ServerWatch::radarView() const {
    const auto& game = m_admin.game();
    // The live map when logged in and known, else the map from the configuration.
    const int map = m_admin.loggedIn() && game.known() ? game.server().mapNumber : m_facts.gameMap;
    const auto* mapInfo = protocol::findMap(map);
    nlohmann::json json;
    json["map"] = map;
    json["mapName"] = mapInfo != nullptr ? mapInfo->name : "";
    json["enabled"] = m_radar->enabled();
    json["connected"] = m_radar->connected();
    json["problem"] = !m_radar->enabled() ? "the radar is off for this server (Radar 1 in its "
                                            "section of the panel's configuration)"
                                          : m_radar->problem();
    json["players"] = m_radar->players(game);
    return json;
}

}  // namespace zevpanel

namespace zevpanel {

// The hub's side of the radar, here to keep the radar in one place.

bool Hub::radar(const std::string& name, bool look, nlohmann::json* json) {
    // false for an unknown name. The loop is woken only if the radar was not open before, so that
    // it connects without waiting.
    std::lock_guard lock(m_mutex);
    for (auto& server : m_servers) {
        if (server->name() != name) continue;
        if (look && server->radar().enabled()) {
            const bool wasOpen = server->radar().open();
            server->radar().look(monotonicMillis());
            if (!wasOpen) wake();
        }
        *json = server->radarView();
        return true;
    }
    return false;
}

// Applies to each server of that name and wakes even when none matched.
void Hub::watchRadar(const std::string& name, bool on) {
    std::lock_guard lock(m_mutex);
    for (auto& server : m_servers) {
        if (server->name() != name) continue;
        if (on) {
            server->radar().watch();
        } else {
            server->radar().unwatch(monotonicMillis());
        }
    }
    wake();
}

std::uint64_t Hub::radarVersion(const std::string& name) const {
    std::lock_guard lock(m_mutex);
    const auto* server = find(name);
    // 0 for an unknown server.
    return server == nullptr ? 0 : server->radar().version();
}

}  // namespace zevpanel
