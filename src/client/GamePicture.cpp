/*
 * Holds the client's copy of the game. reset copies a join reply's settings and moves its players
 * into a map keyed by id. apply then updates that map, the clock, the weather and the ban list
 * from each decoded event. A JoinReply passed to apply goes through reset too, so the picture can
 * be rebuilt at any time.
 */
#include "client/GamePicture.h"

#include "net/Protocol.h"

namespace zevclient {

void GamePicture::reset(const JoinInfo& info) {
    m_known = true;
    m_server = info;
    m_server.players.clear();
    m_hour = info.hour;
    m_minute = info.minute;
    m_weather = info.weather;
    m_players.clear();
    // Keyed by id, so a reply that lists one id twice keeps its later entry. The ban list and
    // bansKnown are not touched here.
    for (const PlayerRecord& player : info.players) m_players[player.id] = player;
}

const PlayerRecord* GamePicture::player(int id) const {
    auto it = m_players.find(id);
    return it == m_players.end() ? nullptr : &it->second;
}

void GamePicture::apply(const AdminEvent& event) {
    // Looked up before the switch; the per-player cases below ignore events for ids that are not
    // in the map.
    auto found = m_players.find(event.id);
    PlayerRecord* player = found == m_players.end() ? nullptr : &found->second;
    switch (event.kind) {
        case EventKind::JoinReply:
            return reset(event.join);
        case EventKind::PlayerJoined: {
            // An id already present is replaced by a fresh record, so its score, money and ping
            // start over.
            PlayerRecord& added = m_players[event.id];
            added = PlayerRecord{};
            added.id = event.id;
            added.nick = event.text;
            added.address = event.address;
            // Money is tracked only when the join reply's client type equals
            // protocol::kClientGta3.
            added.hasMoney = m_server.clientType == protocol::kClientGta3;
            return;
        }
        case EventKind::PlayerLeft:
            m_players.erase(event.id);
            return;
        case EventKind::Score:
            if (player != nullptr) player->score = event.value;
            return;
        case EventKind::Money:
            if (player != nullptr) player->money = event.value;
            return;
        case EventKind::PingReport:
            if (player != nullptr) player->ping = event.value;
            return;
        case EventKind::PlayerAddress:
            if (player != nullptr) player->address = event.text;
            return;
        case EventKind::ScoresReset:
            for (auto& entry : m_players) entry.second.score = 0;
            return;
        case EventKind::MoneyReset:
            for (auto& entry : m_players) entry.second.money = 0;
            return;
        case EventKind::MoneyAdded:
            // The clients add with 32-bit wrap-around; so does this, without overflow.
            for (auto& entry : m_players) {
                // For example, 2147483647 plus 1 is 2147483648 as unsigned, which converts back to
                // -2147483648.
                std::uint32_t sum = static_cast<std::uint32_t>(entry.second.money) +
                                    static_cast<std::uint32_t>(event.value);
                entry.second.money = static_cast<std::int32_t>(sum);
            }
            return;
        case EventKind::Time:
        case EventKind::TimeSet:
            m_hour = event.hour;
            m_minute = event.minute;
            return;
        case EventKind::Weather:
        case EventKind::WeatherSet:
            m_weather = event.value;
            return;
        case EventKind::BanList:
            m_bans = event.bans;
            m_bansKnown = true;
            return;
        default:
            return;
    }
}

}  // namespace zevclient
