// The radar of one server: while someone watches it, a second admin connection at level 2 (the
// level that gets the players' state feed), the positions it tells, and the vehicle each player
// drives or sits in. The connection opens when the first watcher comes and closes
// kLingerMs after the last one leaves; a password the server refused is not tried again until
// the server's configuration gives another, since every wrong password counts towards a ban of
// the panel's address. Driven by the owner's loop like the level 1 connection, with the owner's
// clock; only the live loop touches it, under the hub's lock.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "client/AdminConnection.h"
#include "client/StateFeed.h"
#include "zevpanel/PanelConfig.h"

namespace zevpanel {

// The admin nick of the radar's connection: the panel's with "zevradar" for "zevpanel".
std::string radarNick();

class Radar {
public:
    static constexpr std::int64_t kLingerMs = 15000;

    explicit Radar(const ServerConfig& config);

    // A watcher (a radar page's stream) comes or goes; a single look (a plain GET) counts as
    // watching for kLingerMs.
    void watch();
    void unwatch(std::int64_t now);
    void look(std::int64_t now);

    // On in the panel's configuration.
    bool enabled() const { return m_config.radar; }
    // On, and nothing known keeps it from working.
    bool possible() const { return enabled() && m_problem.empty(); }
    // Why an enabled radar cannot work; empty when it can, as far as the panel knows.
    const std::string& problem() const { return m_problem; }
    bool open() const { return m_connection.has_value(); }
    bool connected() const { return m_connection && m_connection->loggedIn(); }

    int fd() const { return m_connection ? m_connection->fd() : -1; }
    std::int64_t nextWake() const;
    void service(std::int64_t now, std::int64_t wallMs);
    void end(std::int64_t now);
    // A new server process knows nothing of the old login: log in again at once if watched.
    void serverRestarted(std::int64_t now);

    // Grows whenever a player moved, came or went.
    std::uint64_t version() const { return m_version; }
    // The players with a known position: [{id, nick, x, y, z, heading, vehicle, passenger, at}],
    // nicks from `players` (the level 1 picture) when it knows the id.
    nlohmann::json players(const zevclient::GamePicture& picture) const;

private:
    struct Seen {
        zevclient::PlayerPlace place;
        std::int64_t at = 0;  // wall ms of the last report
    };
    struct VehicleSeen {
        float x = 0, y = 0, z = 0, heading = 0;
    };

    bool wanted(std::int64_t now) const;
    void readFacts(std::int64_t now);
    void connect(std::int64_t now);
    void close(std::int64_t now, bool logOut);
    void receive(std::int64_t now, std::int64_t wallMs);
    void onFeed(const zevclient::Bytes& datagram, std::int64_t wallMs);
    void settle(std::int64_t now);

    ServerConfig m_config;
    ServerFacts m_facts;
    std::string m_problem;
    std::string m_failedPassword;  // the admin plus password the server refused
    int m_watchers = 0;
    std::int64_t m_neededUntil = 0;
    std::int64_t m_nextOpen = 0;
    std::int64_t m_nextRead = 0;
    // Only while open: a closed radar holds no socket.
    std::optional<zevclient::AdminConnection> m_connection;
    std::map<int, Seen> m_players;
    std::map<int, VehicleSeen> m_vehicles;
    std::uint64_t m_version = 1;
};

}  // namespace zevpanel
