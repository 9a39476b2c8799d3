// What an admin connection knows of the game: the server's settings from the join reply, the
// players with their nick, address, score, money and ping, and the ban list, kept up to date
// from the events the server sends.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "client/AdminWire.h"

namespace zevclient {

class GamePicture {
public:
    // Starts again from a join reply.
    void reset(const JoinInfo& info);
    // Follows one event; events that change nothing it holds are ignored. Money reset and
    // added money are applied as the game clients apply them; their next money report, which
    // the server relays, overwrites the value.
    void apply(const AdminEvent& event);

    bool known() const { return m_known; }
    const JoinInfo& server() const { return m_server; }
    int hour() const { return m_hour; }
    int minute() const { return m_minute; }
    int weather() const { return m_weather; }
    const std::map<int, PlayerRecord>& players() const { return m_players; }
    // nullptr when no player has `id`.
    const PlayerRecord* player(int id) const;

    // The ban list as the last ban-list reply gave it. The server announces no other change
    // (bans by commands, by flood control, by bad passwords), so an owner that shows it asks for
    // the list again when it needs a fresh one.
    const std::vector<std::string>& bans() const { return m_bans; }
    bool bansKnown() const { return m_bansKnown; }

private:
    bool m_known = false;
    // The join reply's settings; its player list is moved into m_players.
    JoinInfo m_server;
    int m_hour = 0;
    int m_minute = 0;
    int m_weather = 0;
    std::map<int, PlayerRecord> m_players;
    std::vector<std::string> m_bans;
    bool m_bansKnown = false;
};

}  // namespace zevclient
