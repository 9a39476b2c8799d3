// The admin protocol as a client reads and writes it: the login request, the admin form of the
// join reply, and every datagram the server sends a logged-in admin, decoded into one typed
// event. Pure functions over bytes; nothing here reads a socket or a clock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zevclient {

using Bytes = std::vector<unsigned char>;

// [13, "0", level, nick, "|", password, NUL]. Empty when it would not fit one datagram.
Bytes encodeLogin(int level, const std::string& nick, const std::string& password);

// One player as an admin knows it. The join reply gives id, nick, score and money; the address
// comes with a join notice or an address reply, the ping with the ping reports.
struct PlayerRecord {
    int id = 0;
    std::string nick;
    std::string address;  // empty until known
    int score = 0;
    std::int32_t money = 0;
    bool hasMoney = false;  // only Liberty City maps carry money
    int ping = -1;          // milliseconds; -1 until the first ping report
};

// What the admin form of the join reply tells a new admin.
struct JoinInfo {
    int adminId = -1;
    int clientType = 0;
    int mapNumber = 0;
    int gameMode = 0;
    int maxPlayers = 0;
    int hour = 0;
    int minute = 0;
    int weather = 0;
    std::string serverName;
    std::string motdUrl;
    std::vector<PlayerRecord> players;
    // The datagram ended inside a player entry. The server never cuts its reply, so a cut one
    // was damaged on the way: the login stands, the whole entries before the cut are kept, and
    // a reader that must see every player treats the list as not received.
    bool cut = false;
};

// Reads [1, ...] as the server sends it to admins (no key; name, URL, then the player entries
// up to the end). False when the datagram is not one or ends inside its fixed part.
bool decodeJoinReply(const unsigned char* data, std::size_t size, JoinInfo* info);

// What one datagram from the server means. Which fields a kind fills:
//   Ping                 nothing: the server asks for a keep-alive
//   JoinReply            join (the answer to the login)
//   Refused              value: the reason byte, -1 for the bare [6]
//   Chat                 id: sender (a player, or an admin id for admin chat), value: chat type,
//                        text: the line ("/msg TO TEXT" for another's private message, "/msgr
//                        TEXT" for the echo of this admin's own)
//   PlayerJoined         id, text: nick, address: dotted address (empty when the notice has none)
//   PlayerLeft           id, value: leave reason (protocol::Leave)
//   PlayerState          id (level 2 only: the compact state feed)
//   Death                id: victim; killer: protocol::kNoKiller for none, else a player id or
//                        0xFF for an unnamed killer; weapon (when there is a killer)
//   Score                id, value: the new score
//   PingReport           id, value: milliseconds
//   ScoresReset          nothing
//   TimeSet, Time        hour, minute (set by an admin; the periodic clock)
//   WeatherSet, Weather  value: weather number
//   MoneyReset           nothing
//   Money                id, value: the player's money
//   MoneyAdded           value: the amount an admin added for every player
//   BanList              bans: the entries, in list order
//   PlayerAddress        id, text: the dotted address
//   UnbanResult, ShutdownResult, MotdReloadResult, PasswordResult, BanAddressResult,
//   MotdSaveResult       value: the result byte
// Unknown codes, and datagrams too short for their code, are None.
enum class EventKind {
    None,
    Ping,
    JoinReply,
    Refused,
    Chat,
    PlayerJoined,
    PlayerLeft,
    PlayerState,
    Death,
    Score,
    PingReport,
    ScoresReset,
    TimeSet,
    Time,
    WeatherSet,
    Weather,
    MoneyReset,
    Money,
    MoneyAdded,
    BanList,
    PlayerAddress,
    UnbanResult,
    ShutdownResult,
    MotdReloadResult,
    PasswordResult,
    BanAddressResult,
    MotdSaveResult,
};

struct AdminEvent {
    EventKind kind = EventKind::None;
    int id = -1;
    std::int32_t value = 0;
    int killer = -1;
    int weapon = 0;
    int hour = 0;
    int minute = 0;
    std::string text;
    std::string address;
    std::vector<std::string> bans;
    JoinInfo join;
};

AdminEvent decodeAdminEvent(const unsigned char* data, std::size_t size);

// The text from byte `from` of a datagram up to a NUL or its end; empty when `from` is past it.
std::string textAt(const unsigned char* data, std::size_t size, std::size_t from);

// The entries of a text in which each ends with `end`; a last one without it counts too.
std::vector<std::string> splitEntries(const std::string& text, char end);
// "a|b|" into {"a", "b"}: the entries of a ban-list text.
std::vector<std::string> splitBanList(const unsigned char* text, std::size_t length);

// Whether a ban-list reply of `size` bytes (code byte included) may have left entries out: the
// server's reply holds only so many bytes, and one more address entry would not have fitted.
bool banListMayBeCut(std::size_t size);

}  // namespace zevclient
