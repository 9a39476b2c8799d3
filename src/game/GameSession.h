// The state of the running game, and the handler of every datagram that arrives on the game and
// admin ports. Built once by the main loop after the configuration, the log, the ban list and
// both endpoints exist; destroyed when the loop ends. Members are grouped by the file that
// defines them.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "core/LogLimiter.h"
#include "core/Settings.h"
#include "core/TokenBucket.h"
#include "game/MessageOfTheDay.h"
#include "game/PlayerList.h"
#include "game/WorldClock.h"
#include "net/CRijndael.h"
#include "net/Protocol.h"
#include "net/SendBatch.h"

class ByteReader;
class ServerInterface;
class VehicleList;

// Recent successful joins from one address (dotted text, no port).
struct JoinFlood {
    std::uint32_t age = 0;       // housekeeping seconds since the join
    std::uint32_t attempts = 1;  // join requests from the address, the join included
};

// What the session has counted since start-up, for the metrics file. Indexes are the reason
// bytes of the packets that carry them.
struct SessionCounters {
    std::uint64_t joinsAccepted = 0;
    std::uint64_t joinsRefused[256] = {};       // by the reason of the refusal [6, reason]
    std::uint64_t joinsRefusedWithoutNick = 0;  // the refusal [6] without a reason
    std::uint64_t playersRemoved[256] = {};     // by the reason of the notice [9, reason, id]
    std::uint64_t adminLoginsRefused[256] = {};
    std::uint64_t passwordChecksDropped = 0;  // beyond the global rate of password comparisons
};

class GameSession {
public:
    // GameSession.cpp: construction and dispatch.

    // A session run by `settings` (copied: they are read once) for the game players of
    // `players`, whose state records name the vehicles of `vehicles`, sending through
    // `gameEndpoint` and `adminEndpoint`, with the message of the day in the file `motdPath`.
    // The tables and endpoints must outlive the session: start-up passes the singletons, tests
    // pass their own (endpoints that capture what is sent).
    GameSession(const Settings& settings, PlayerList& players, VehicleList& vehicles,
                ServerInterface& gameEndpoint, ServerInterface& adminEndpoint,
                std::string motdPath = MessageOfTheDay::kDefaultPath);
    // Empties the player table; sends nothing.
    ~GameSession();

    GameSession(const GameSession&) = delete;
    GameSession& operator=(const GameSession&) = delete;

    // One decrypted game datagram of `length` bytes: `command` is its first byte and `payload`
    // holds the `length` - 1 bytes after it; nothing past them is read.
    void processCommand(int command, const unsigned char* payload, const sockaddr_in* from,
                        int length);

    // True once an admin has shut the server down remotely; the main loop then ends.
    bool killServer() const { return m_shutdownRequested; }

    // Loads the message of the day from its file, after which every joining player receives
    // it. False, leaving the loaded message as it was, when the file cannot be read.
    bool loadMessageOfTheDay() { return m_motd.load(); }

    void setPasswordRequired(bool required) { m_passwordRequired = required; }
    // The server password that joins must give: the configured one until an admin changes it.
    // Empty when the configuration gave none, which an admin cannot change either.
    const std::optional<std::string>& getServerPassword() const { return m_serverPassword; }
    void setAdminPlusEnabled(bool enabled) { m_adminPlusEnabled = enabled; }

    int getMaxPlayers() const { return m_maxPlayers; }
    PlayerList& getAdminList() { return m_adminList; }
    const SessionCounters& getCounters() const { return m_counters; }
    // The game players' table, read-only, for reports.
    const PlayerList& getPlayers() const { return m_players; }

    // GameSessionEnvelope.cpp: the envelope of game datagrams. The encrypt operations seal
    // `length` bytes of `buffer` in place (it needs `length` + kEnvelopeOverhead bytes of
    // `capacity`) and return the envelope size, or -1 (unique: `to` is no joined player) or 0
    // (it does not fit). The decrypt operations open the envelope in place and return the inner
    // length, 0 when the datagram carries nothing usable, or -1 (unique: `from` is no joined
    // player).
    int encryptGeneralData(unsigned char* buffer, int length, int capacity);
    int decryptGeneralData(unsigned char* buffer, int received);
    int encryptUniqueData(const sockaddr_in* to, unsigned char* buffer, int length, int capacity);
    int decryptUniqueData(const sockaddr_in* from, unsigned char* buffer, int received);

    // GameSessionBroadcast.cpp: sends `length` bytes to every connected player but `exceptId`
    // (-1 for none), each under its own key, and unencrypted to every admin when `toAdmins`.
    // Like every relay it skips players that have not yet sent under their own key.
    void broadcastData(const unsigned char* data, int length, int exceptId, bool toAdmins);

    // GameSessionRelay.cpp: relays a player-state packet [10, sender, record] of `length`
    // bytes to every connected player but `exceptId` (-1 for none): the full packet, or the
    // sender's compact form to players who cannot see the sender when `useVisibility` is set.
    // Admins of level 2 get the compact form, unencrypted.
    void broadcastGameData(const unsigned char* packet, int length, int senderId, int exceptId,
                           bool useVisibility);

    // GameSessionJoin.cpp: the join reply with the game state, to a game client under the
    // general key (then the message of the day, if loaded) or unencrypted to an admin.
    void sendJoinResponse(const sockaddr_in* to, int id, bool forAdmin);

    // GameSessionHousekeeping.cpp: the main loop's periodic tasks.
    void handleChatFloodingPlayers(int maxCount);
    void resetChatFloodCountForAllPlayers();
    void handleJoinFloodingPlayers();
    void removeTimedOutPlayers(int timeoutSeconds);
    void updateAllPlayerTimeouts(int seconds);
    void pingAllPlayers();
    void handleClientCRCForAllPlayers();
    void sendTime();
    // Draws the weather (unless an admin's choice holds) and sends it when random weather is on.
    void sendWeather();
    // One game minute per call; the weather hold counts down by one.
    void tickClock();
    // Called at shutdown; players are not told.
    void notifyPlayersOfShutdown();
    // Writes how many noisy log lines were held back since the last call, if any.
    void reportSuppressedLogLines();

    // The admin level of an admin connection: 1 admin, 2 admin plus; -1 for no such admin.
    int getAdminType(int id) const;

    // GameSessionAdmin.cpp: one admin datagram; `length` counts the command byte and
    // `payload` holds exactly `length` - 1 readable bytes.
    void processAdminCommand(int command, const unsigned char* payload, const sockaddr_in* from,
                             int length);

private:
    // GameSession.cpp
    void readMotdUrl();
    void logLine(const std::string& text) const;

    // GameSessionEnvelope.cpp: seal and send; nothing is sent when the packet does not fit.
    void sendGeneral(const sockaddr_in* to, const unsigned char* data, int length);
    void sendToPlayer(const Player& player, const unsigned char* data, int length);
    void sendToAdmins(const unsigned char* data, int length);

    // GameSessionJoin.cpp. The handlers of this file, the relay and the gameplay file get the
    // sender's id and a reader past the command byte, and ignore a datagram too short for their
    // fields.
    void handleJoinRequest(int id, ByteReader& payload, const sockaddr_in* from);
    void refuseJoin(const sockaddr_in* to, int reason);
    // Tells the other players and the admins that `id` left for `reason` (the notice
    // [9, reason, id]) and counts it. The player must already be out of the table.
    void announceRemoval(int id, int reason);
    void announceJoin(int id, const char* nick, const sockaddr_in* from);
    void sendMotd(const Player& player);
    void handleQuit(int id);

    // GameSessionRelay.cpp
    void handleStateReport(int id, ByteReader& payload);
    // Writes [10, id, compact state] to `out` (32 bytes) and returns its length, 0 if none.
    int buildCompactPacket(int id, unsigned char* out);
    void storeStateRecord(int id, const unsigned char* record, int length);
    void logStateStatistics(const unsigned char* packet, int length);
    // Forgets what was logged for `id`, so a new player's first report is written.
    void resetStatistics(int id);

    // GameSessionGameplay.cpp
    void handleChat(int id, ByteReader& payload);
    void handlePrivateMessage(int id, int type, const std::string& line);
    void handlePingRequest(int id);
    void handlePingReply(int id, ByteReader& payload);
    void handleDeath(int id, ByteReader& payload);
    void handleScore(int id, ByteReader& payload);
    void handleTrainer(int id);
    void handleNickQuery(int id, ByteReader& payload);
    void handleSkinChange(int id, ByteReader& payload);
    void handleSkinQuery(int id, ByteReader& payload);
    void handleClientCheckReply(int id, ByteReader& payload);
    void handleMoney(int id, ByteReader& payload);
    void handleDeathPosition(int id, ByteReader& payload);
    void handleGameModeQuery(int id);
    void handleGameModeChange(int id, ByteReader& payload);
    // Removes a player whose ping or client check reply was wrong.
    void removeForWrongCheck(int id, const char* listenLine);
    // The ping-reply steps: reset the timeout, report the ping to all, take the reply stamp.
    void acceptPingReply(int id);
    void sendToId(int id, const unsigned char* data, int length);
    // Sends to player `id` only once it has sent under its own key, like every relay.
    void relayToId(int id, const unsigned char* data, int length);
    // The joined player a private-message token names ("#id" or a nick), or -1.
    int resolveRecipient(const std::string& token);
    std::string nickOf(int id);
    // Whether a log line that `from` can cause at will may be written now.
    bool allowNoisyLine(const sockaddr_in* from);

    // GameSessionAdmin.cpp: login, quit, chat. Handlers get a reader past the command byte.
    void handleAdminLogin(int adminId, ByteReader& payload, const sockaddr_in* from);
    void handleAdminQuit(int adminId);
    void handleAdminChat(int adminId, ByteReader& payload);
    void handleAdminPrivateMessage(int adminId, int type, const std::string& text,
                                   const std::string& logText);
    void replyToAdmin(const sockaddr_in* to, const unsigned char* data, int length);
    std::string adminNickOf(int adminId);

    // GameSessionAdminCommands.cpp: the moderation and server-control commands.
    struct AdminRequest {
        int adminId;
        std::string nick;
        const sockaddr_in* from;
        ByteReader& payload;  // past the command byte
    };
    void handleAdminCommand(int adminId, int command, ByteReader& payload);
    void replyResult(const AdminRequest& request, int code, int result);
    void adminRemovePlayer(const AdminRequest& request, bool ban);
    void adminUnban(const AdminRequest& request);
    void adminBanList(const AdminRequest& request);
    void adminShutdown(const AdminRequest& request);
    void adminReloadMotd(const AdminRequest& request);
    void adminSetPassword(const AdminRequest& request);
    void adminBanAddress(const AdminRequest& request);
    void adminPlayerAddress(const AdminRequest& request);
    void adminResetScores(const AdminRequest& request);
    void adminSetTime(const AdminRequest& request);
    void adminResetMoney(const AdminRequest& request);
    void adminSetWeather(const AdminRequest& request);
    void adminAddMoney(const AdminRequest& request);
    void adminSaveMotd(const AdminRequest& request);

    const Settings m_settings;
    PlayerList& m_players;
    VehicleList& m_vehicles;
    PlayerList m_adminList;
    int m_clientType = 0;
    int m_mapNumber = 0;
    int m_gameMode = 0;
    int m_maxPlayers = 0;
    ServerInterface& m_gameEndpoint;
    ServerInterface& m_adminEndpoint;
    bool m_shutdownRequested = false;
    bool m_shutdownArmed = false;
    std::int64_t m_shutdownArmedTime = 0;
    bool m_chatToLog = true;
    int m_chatFloodCycle = 0;
    std::map<std::string, JoinFlood> m_joinFloodTable;
    CRijndael m_generalCipher;
    bool m_adminPlusEnabled = false;
    WorldClock m_clock;
    bool m_passwordRequired = false;
    std::optional<std::string> m_serverPassword;
    // The last vehicle selector and weapon written to the statistics log, by player id.
    int m_vehicleLog[protocol::kPlayerSlots];
    int m_weaponLog[protocol::kPlayerSlots];
    // Flags that only change at start-up, read once so the relay never looks them up.
    bool m_testmode = false;
    bool m_statLogging = false;
    MessageOfTheDay m_motd;
    // Password comparisons (join and admin login) answer unauthenticated datagrams; beyond this
    // rate they are dropped unanswered, so guessing is slow and cannot be used to ban others.
    TokenBucket m_passwordChecks{10, 10};
    LogLimiter m_noisyLines;
    SessionCounters m_counters;
    // The copies of one fan-out, sent with one system call.
    SendBatch m_gameBatch;
};
