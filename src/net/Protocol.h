// The vocabulary of the game and admin protocols: datagram codes, the reason bytes of refusals and
// leave notices (with the names that reports use for them), the fixed limits of the fields, and
// the maps. The server, the client library, the tools, the tests and the fuzzers all take their
// numbers from here.
#pragma once

#include <cstddef>
#include <cstdint>

namespace protocol {

// The largest datagram any port reads or builds.
constexpr std::size_t kMaxDatagram = 1024;

// Codes of game datagrams (the first byte), both directions. A code that the two directions
// use for different things carries both names.
namespace GameCode {
enum : std::uint8_t {
    kJoin = 1,            // client: join request; server: join reply
    kQuit = 2,            // client: leaving
    kChat = 3,            // both: a chat line
    kPing = 4,            // server: ping; client: ping request, answered with kPingReply
    kPingReply = 5,       // both: the answer to a ping
    kRefused = 6,         // server: [6, reason] or the bare [6]
    kPlayerJoined = 8,    // server: [8, id, nick]
    kPlayerLeft = 9,      // server: [9, reason, id]
    kPlayerState = 10,    // both: [10, id, state record]
    kDeath = 11,          // both: a death
    kScore = 12,          // both: a score
    kTrainer = 19,        // client: a trainer was detected
    kNick = 20,           // client: nick query; server: nick answer
    kMotd = 21,           // server: the message of the day
    kPingReport = 22,     // server: a player's ping
    kSkin = 23,           // both: a skin change
    kSkinQuery = 24,      // client: whose skin
    kClientCheck = 25,    // server: check request; client: check reply
    kScoresReset = 30,    // server: an admin reset the scores
    kTimeSet = 31,        // server: an admin set the time
    kTime = 32,           // server: the world clock
    kWeather = 33,        // server: the weather
    kMoneyReset = 34,     // server: an admin reset the money
    kWeatherSet = 35,     // server: an admin set the weather
    kMoney = 36,          // both: money
    kDeathPosition = 37,  // client: where a death happened
    kMoneyAdded = 38,     // server: an admin added money
    kGameModeQuery = 41,  // client: which game mode; server: the game mode
    kGameMode = 42,       // client: game mode change
};
}  // namespace GameCode

// Codes of admin datagrams, both directions. The server also sends admins the game notices
// (join reply, chat, refusals, joins, leaves, deaths, scores, ping reports, time, weather, money)
// under their game codes, unencrypted.
namespace AdminCode {
enum : std::uint8_t {
    kQuit = 2,
    kChat = 3,
    kPing = 4,       // server: are you there
    kKeepAlive = 5,  // admin: the answer, or a sign of life
    kLogin = 13,
    kKick = 14,
    kBan = 15,
    kUnban = 16,
    kBanList = 17,
    kShutdown = 18,
    kMotdReload = 26,
    kPassword = 27,
    kBanAddress = 28,
    kPlayerAddress = 29,
    kResetScores = 30,
    kSetTime = 31,
    kResetMoney = 34,
    kSetWeather = 35,
    kAddMoney = 38,
    kMotdSave = 40,
};
}  // namespace AdminCode

// Result bytes of [18, result], the answer to a remote shutdown request.
namespace ShutdownResult {
enum : std::uint8_t {
    kArmed = 1,     // the first request: a second within the window stops the server
    kTooLate = 2,   // the second came too late; the window starts again
    kStopping = 3,  // the server shuts down
    kDisabled = 4,  // AdminAllowShutdown is off
};
}  // namespace ShutdownResult

// Reason bytes of [6, reason]: a join or an admin login refused, or a player removed.
namespace Refusal {
enum : std::uint8_t {
    kNickInUse = 0,
    kBanned = 1,  // also a chat flooder banned, and a player banned by an admin
    kAlreadyJoined = 2,
    kKicked = 3,  // removed for a chat flood, or kicked by an admin
    kWrongPassword = 4,
    kWrongVersion = 6,  // on the admin port: a malformed login
    kServerFull = 7,
    kWrongCheckValue = 8,  // also removed for a wrong ping or client check reply
    kClientCheckUnanswered = 9,
    kReservedNick = 10,
    kAdminPlusDisabled = 11,  // admin port only
    kJoinFlood = 12,
};
}  // namespace Refusal

// Reason bytes of [9, reason, id]: why a player left.
namespace Leave {
enum : std::uint8_t {
    kQuit = 0,
    kAdmin = 1,  // kicked or banned by an admin
    kTimeout = 2,
    kChatFlood = 3,
    kTrainer = 4,
    kClientMismatch = 5,  // a wrong ping or client check reply
    kClientCheck = 6,     // client check requests not answered
};
}  // namespace Leave

// A reason byte and the name that reports (metrics, the client library) give it.
struct ReasonName {
    std::uint8_t reason;
    const char* name;
};

inline constexpr ReasonName kJoinRefusalNames[] = {
    {Refusal::kNickInUse, "nick_in_use"},
    {Refusal::kBanned, "banned"},
    {Refusal::kAlreadyJoined, "already_joined"},
    {Refusal::kWrongPassword, "wrong_password"},
    {Refusal::kWrongVersion, "wrong_version"},
    {Refusal::kServerFull, "server_full"},
    {Refusal::kWrongCheckValue, "wrong_check_value"},
    {Refusal::kReservedNick, "reserved_nick"},
    {Refusal::kJoinFlood, "join_flood"},
};

inline constexpr ReasonName kLeaveNames[] = {
    {Leave::kQuit, "quit"},
    {Leave::kAdmin, "admin"},
    {Leave::kTimeout, "timeout"},
    {Leave::kChatFlood, "chat_flood"},
    {Leave::kTrainer, "trainer"},
    {Leave::kClientMismatch, "client_mismatch"},
    {Leave::kClientCheck, "client_check"},
};

inline constexpr ReasonName kAdminRefusalNames[] = {
    {Refusal::kNickInUse, "nick_in_use"},
    {Refusal::kBanned, "banned"},
    {Refusal::kAlreadyJoined, "already_logged_in"},
    {Refusal::kWrongPassword, "wrong_password"},
    {Refusal::kWrongVersion, "malformed"},
    {Refusal::kAdminPlusDisabled, "admin_plus_disabled"},
};

// The name of `reason` in `names`, or nullptr when it has none.
template <std::size_t N>
constexpr const char* reasonName(const ReasonName (&names)[N], int reason) {
    for (const ReasonName& entry : names) {
        if (entry.reason == reason) return entry.name;
    }
    return nullptr;
}

// Client types, and the version byte a join request must carry.
constexpr int kClientGta3 = 1;
constexpr int kClientGtaVc = 2;
constexpr char kClientVersion = '2';

// The check value of join requests, ping replies and client check replies.
constexpr std::uint32_t kCheckValue = 0x5A17C3E9;

// Admin levels of a login: 1 admin, 2 admin plus (which also gets every player's state).
constexpr int kAdminLevel = 1;
constexpr int kAdminPlusLevel = 2;
// The admin login's protocol marker, and the byte between its nick and its password (which
// also ends each entry of the ban-list text).
constexpr char kAdminLoginMarker = '0';
constexpr char kFieldSeparator = '|';
// The admin port when AdminPort does not give one.
constexpr int kDefaultAdminPort = 4003;
// The listing's query port is the game port plus this.
constexpr int kQueryPortOffset = 123;
// The killer byte of a death without a killer, and of one whose killer the server leaves out.
constexpr int kNoKiller = 100;
constexpr int kUnnamedKiller = 0xFF;
// The byte that ends each player entry of the join reply.
constexpr std::uint8_t kPlayerEntryEnd = 0x07;

// Field limits.
constexpr std::size_t kMaxNickLength = 12;       // a player's nick
constexpr std::size_t kMaxAdminNickLength = 13;  // an admin's nick
constexpr std::size_t kMaxPasswordLength = 32;   // the admin's new server password
constexpr std::size_t kMaxUnbanText = 31;        // the address text of an unban
constexpr std::size_t kBanAddressField = 20;     // the address field of a ban by address
constexpr std::size_t kMinBanAddress = 7;        // the shortest address it accepts
constexpr std::size_t kAddressReplyField = 20;   // the address in the reply to an address query
constexpr std::size_t kMotdFieldBeforeText = 4;  // bytes of the MOTD-save command before the text
constexpr std::size_t kMaxMotdText = 998;        // message text sent, so its NUL always fits
constexpr std::size_t kMotdUrlField = 255;       // the rich MOTD address in the join reply
constexpr std::size_t kServerNameField = 50;     // the server name in the join reply
constexpr std::size_t kMaxChatDatagram = 129;    // bytes of a chat datagram that count
constexpr std::size_t kMaxChatText = 128;        // a chat line's text
constexpr std::size_t kMaxRecipientList = 255;   // a private message's list of names
constexpr std::size_t kMaxRecipients = 3;        // names in a private message's list
constexpr std::size_t kMaxRecipientToken = 12;   // one name or "#id" in that list
constexpr std::size_t kBanListReplySize = 1024;  // the ban-list reply, code and NUL included

// Players per client type: the GTA3 maps hold 32, the GTA:VC maps 26.
constexpr int kMaxPlayersGta3 = 32;
constexpr int kMaxPlayersGtaVc = 26;
// Player ids travel as one byte; statistics are kept for this many.
constexpr int kPlayerSlots = 50;

// The world's weather numbers and their names.
constexpr int kWeatherCount = 4;
inline constexpr const char* kWeatherNames[kWeatherCount] = {"Sun", "Cloud", "Rain", "Fog"};

// One map, by the `GameMap` number that selects it.
struct MapInfo {
    int clientType;
    const char* name;      // "Liberty City : Portland": the log line and the listing's map
    const char* statName;  // "GTA3:Portland": the statistics log
    const char* gameType;  // "GTA3:ZEV": the listing's game type
};

constexpr int kMapCount = 5;
inline constexpr MapInfo kMaps[kMapCount] = {
    {kClientGtaVc, "Vice City : Deathmatch", "GTA:VC:Deathmatch", "ZEV:VC"},
    {kClientGtaVc, "Vice City : Stunt", "GTA:VC:Stunt", "ZEV:VC"},
    {kClientGta3, "Liberty City : Portland", "GTA3:Portland", "GTA3:ZEV"},
    {kClientGta3, "Liberty City : Shore Side Vale", "GTA3:Shore Side Vale", "GTA3:ZEV"},
    {kClientGta3, "Liberty City : Staunton Island", "GTA3:Staunton Island", "GTA3:ZEV"},
};
// The Stunt map, the one map where clients set their own score.
constexpr int kStuntMap = 2;

// The map of a `GameMap` number, or nullptr outside 1 to 5.
constexpr const MapInfo* findMap(int gameMap) {
    return gameMap >= 1 && gameMap <= kMapCount ? &kMaps[gameMap - 1] : nullptr;
}

// The most players a map holds, or 0 for no map.
constexpr int maxPlayersOf(int gameMap) {
    const MapInfo* map = findMap(gameMap);
    if (map == nullptr) return 0;
    return map->clientType == kClientGta3 ? kMaxPlayersGta3 : kMaxPlayersGtaVc;
}

}  // namespace protocol
