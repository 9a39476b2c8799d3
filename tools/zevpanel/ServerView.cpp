// What the pages see of a server, as the JSON of the API.
#include "net/Protocol.h"
#include "zevpanel/ManagedServer.h"
#include "zevpanel/Radar.h"
#include "zevpanel/ServerWatch.h"

namespace zevpanel {

// Gives the protocol's name for a weather index in range; any other value, negative or from
// kWeatherCount up, comes back as its digits, e.g. 99 gives "99".
std::string weatherName(int weather) {
    if (weather >= 0 && weather < protocol::kWeatherCount) return protocol::kWeatherNames[weather];
    return std::to_string(weather);
}

// A managed server reports its process state; an attached one is "running" only while the panel is
// logged in, and "unreachable" otherwise.
std::string ServerWatch::stateName() const {
    if (m_managed) return m_managed->stateName();
    return m_admin.loggedIn() ? "running" : "unreachable";
}

nlohmann::json ServerWatch::summary(std::int64_t wall) const {
    const auto& game = m_admin.game();
    // Live values come from the admin connection's game picture only when logged in and the game
    // is known; otherwise name, map and max players fall back to the facts read from the config,
    // and players reads 0.
    const bool live = m_admin.loggedIn() && game.known();
    const int map = live ? game.server().mapNumber : m_facts.gameMap;
    const auto* mapInfo = protocol::findMap(map);
    nlohmann::json json;
    json["name"] = name();
    json["mode"] = managed() ? "manage" : "attach";
    json["state"] = stateName();
    // The detail is the first non-empty of: the managed process's detail, the facts' problem, and
    // the missing login.
    std::string detail;
    if (m_managed) detail = m_managed->detail();
    if (detail.empty() && !m_facts.problem.empty()) detail = m_facts.problem;
    if (detail.empty() && !m_admin.loggedIn()) detail = "no answer on the admin port";
    json["stateDetail"] = detail;
    json["serverName"] = live ? game.server().serverName : m_facts.serverName;
    json["map"] = map;
    json["mapName"] = mapInfo != nullptr ? mapInfo->name : "";
    json["players"] = live ? static_cast<int>(game.players().size()) : 0;
    json["maxPlayers"] = live ? game.server().maxPlayers : m_facts.maxPlayers;
    // Uptime counts from the process start for a managed server, and from the metrics-file time
    // for an attached one while logged in; 0 gives null, e.g. since 1000 at wall 1600 gives 600.
    std::int64_t since = 0;
    if (m_managed) {
        since = m_managed->runningSince();
    } else if (m_admin.loggedIn()) {
        since = m_uptimeSince;
    }
    json["uptime"] = since > 0 ? nlohmann::json(wall - since) : nlohmann::json(nullptr);
    const std::int64_t nextRestart = m_managed ? m_managed->nextRestart() : 0;
    json["nextRestart"] = nextRestart > 0 ? nlohmann::json(nextRestart) : nlohmann::json(nullptr);
    json["gamePort"] = m_facts.gamePort;
    json["adminPort"] = m_facts.adminPort;
    json["connected"] = m_admin.loggedIn();
    json["listing"] = m_facts.listing;
    json["logAvailable"] = !m_facts.logFile.empty();
    json["radar"] = m_radar->possible();
    return json;
}

nlohmann::json ServerWatch::detail(std::int64_t wall) const {
    const auto& game = m_admin.game();
    nlohmann::json json;
    json["summary"] = summary(wall);
    const bool live = m_admin.loggedIn() && game.known();
    json["hour"] = live ? nlohmann::json(game.hour()) : nlohmann::json(nullptr);
    json["minute"] = live ? nlohmann::json(game.minute()) : nlohmann::json(nullptr);
    // m_weatherSet, when 0 or more, takes precedence over the game's weather; a WeatherSet event
    // or a new login puts it back to -1.
    const int weather = m_weatherSet >= 0 ? m_weatherSet : game.weather();
    json["weather"] = live ? nlohmann::json(weather) : nlohmann::json(nullptr);
    nlohmann::json players = nlohmann::json::array();
    if (live) {
        for (const auto& [id, player] : game.players()) {
            nlohmann::json row;
            row["id"] = id;
            row["nick"] = player.nick;
            row["address"] = player.address;
            row["ping"] = player.ping >= 0 ? nlohmann::json(player.ping) : nlohmann::json(nullptr);
            row["score"] = player.score;
            row["money"] = player.hasMoney ? nlohmann::json(player.money) : nlohmann::json(nullptr);
            // Players already present at login have no join time, so their joined field is null.
            const auto joined = m_joinedAt.find(id);
            row["joined"] = joined != m_joinedAt.end() ? nlohmann::json(joined->second)
                                                       : nlohmann::json(nullptr);
            players.push_back(row);
        }
    }
    json["players"] = players;
    // Every weather name goes along in index order, so the page can label any index it receives.
    json["weatherNames"] = nlohmann::json::array();
    for (const char* name : protocol::kWeatherNames) json["weatherNames"].push_back(name);
    return json;
}

}  // namespace zevpanel
