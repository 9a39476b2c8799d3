/*
 * Admits new players and handles voluntary quits. handleJoinRequest runs a fixed order of checks,
 * each ending in a counted refusal except short payloads and throttled password checks, which get
 * no answer. On success it adds the player, opens a join-flood entry for the address and calls
 * announceJoin. announceJoin logs the join, sends the newcomer the session state and any MOTD
 * through sendJoinResponse, tells the other players, and tells admins with the address appended.
 */
#include <cstring>
#include <string>

#include "admin/Ban.h"
#include "core/Clock.h"
#include "core/Log.h"
#include "game/GameSession.h"
#include "game/JoinRules.h"
#include "net/ByteReader.h"
#include "net/ByteWriter.h"
#include "net/ServerInterface.h"

namespace {

void writeFileOnly(Log* log, const std::string& text, bool endLine) {
    // The false flag keeps the line in the log file only.
    log->writeToLog(text, endLine, false);
}

}  // namespace

// Refusals are counted per reason and sent to the raw address, since the sender is not a player.
void GameSession::refuseJoin(const sockaddr_in* to, int reason) {
    ++m_counters.joinsRefused[static_cast<unsigned char>(reason)];
    const unsigned char packet[2] = {protocol::GameCode::kRefused,
                                     static_cast<unsigned char>(reason)};
    sendGeneral(to, packet, sizeof(packet));
}

void GameSession::handleJoinRequest(int id, ByteReader& payload, const sockaddr_in* from) {
    using namespace protocol::Refusal;
    std::uint8_t version = payload.u8();
    int clientKind = payload.i8();
    std::uint32_t checkValue = payload.u32();
    // Too short for its fixed fields: no client sends this, so it gets no answer at all.
    if (!payload.ok()) return;

    // A non-negative id means this address already belongs to a player.
    if (id >= 0) return refuseJoin(from, kAlreadyJoined);
    if (Ban::getInstance()->isBanned(from)) return refuseJoin(from, kBanned);
    if (m_players.getPlayerConnectedCount() >= m_maxPlayers) return refuseJoin(from, kServerFull);
    const std::string address = ServerInterface::getAsciiAddress(from);
    // Any address with an entry is refused, including one that just joined, because success opens
    // an entry. Each such try adds an attempt toward the ban judged in housekeeping.
    auto flood = m_joinFloodTable.find(address);
    if (flood != m_joinFloodTable.end()) {
        ++flood->second.attempts;
        return refuseJoin(from, kJoinFlood);
    }
    if (version != protocol::kClientVersion) return refuseJoin(from, kWrongVersion);
    if (checkValue != protocol::kCheckValue) return refuseJoin(from, kWrongCheckValue);

    // The nick is read only after every fixed-field check has passed.
    JoinNick request = readJoinNick(payload);
    if (request.nick.empty()) {
        ++m_counters.joinsRefusedWithoutNick;
        // An empty nick gets a bare one-byte refusal carrying no reason, counted separately.
        const unsigned char packet[1] = {protocol::GameCode::kRefused};
        return sendGeneral(from, packet, sizeof(packet));
    }
    if (m_players.getPlayerID(request.nick.c_str()) >= 0) return refuseJoin(from, kNickInUse);
    if (isReservedNick(request.nick, clientKind)) return refuseJoin(from, kReservedNick);
    if (m_passwordRequired) {
        // When the throttle refuses, the request is dropped with no answer.
        if (!m_passwordChecks.take(Clock::monotonicMillis())) {
            ++m_counters.passwordChecksDropped;
            return;
        }
        // With no password configured, every join is refused while a password is required.
        if (!m_serverPassword || request.password != *m_serverPassword) {
            // These error lines are rate-limited per source address.
            if (allowNoisyLine(from)) {
                logLine("ERROR: Unable to add '" + request.nick + "' from '" + address +
                        ",' password is incorrect.");
                logLine(Log::printable(request.password));
            }
            return refuseJoin(from, kWrongPassword);
        }
    }

    int newId = m_players.addPlayer(from, request.nick.c_str(), 0);
    // A failed add sends no answer and opens no flood entry.
    if (newId < 0) {
        logLine("ERROR: Unable to add '" + request.nick + "' from '" + address + "'");
        return;
    }
    ++m_counters.joinsAccepted;
    // Opening the entry here keeps the same address from joining again until housekeeping ages it
    // out.
    m_joinFloodTable[address] = JoinFlood{};
    resetStatistics(newId);
    announceJoin(newId, request.nick.c_str(), from);
}

void GameSession::announceJoin(int id, const char* nick, const sockaddr_in* from) {
    const std::string address = ServerInterface::getAsciiAddress(from);
    Log* log = Log::getInstance();
    if (log->getListenMode()) {
        logLine(std::string(nick) + " has joined the server (IP Address: " + address + ")");
    } else {
        logLine("JOIN: '" + std::string(nick) + "', PlayerID = " + std::to_string(id) + " (" +
                address + ")");
    }
    if (m_statLogging) {
        const std::string separator = "\xA9";
        writeFileOnly(
            log, "Join: " + std::to_string(id) + separator + nick + separator + address + separator,
            true);
    }
    sendJoinResponse(from, id, false);

    const std::size_t nickLength = std::strlen(nick);
    // Sized for code, id, a nick, a zero byte and an address.
    unsigned char notice[2 + 13 + 1 + 16];
    ByteWriter joined(notice, sizeof(notice));
    joined.u8(protocol::GameCode::kPlayerJoined);
    joined.u8(static_cast<std::uint8_t>(id));
    joined.bytes(nick, nickLength);
    // Other players get code, id and the nick without terminator; the newcomer is excluded.
    broadcastData(notice, static_cast<int>(joined.size()), id, false);

    // Admins also learn where the newcomer comes from.
    joined.u8(0);
    joined.bytes(address.data(), address.size());
    if (joined.ok()) sendToAdmins(notice, static_cast<int>(joined.size()));
}

void GameSession::sendJoinResponse(const sockaddr_in* to, int id, bool forAdmin) {
    JoinReplyFields fields;
    fields.clientType = m_clientType;
    fields.mapNumber = m_mapNumber;
    fields.gameMode = m_gameMode;
    fields.maxPlayers = m_maxPlayers;
    fields.gameHour = m_clock.hour();
    fields.gameMins = m_clock.minutes();
    fields.weather = m_clock.weather();
    fields.serverName = m_settings.serverName.first();
    fields.motdUrl = m_motd.url().c_str();
    unsigned char reply[protocol::kMaxDatagram];
    auto size =
        static_cast<int>(writeJoinReply(reply, sizeof(reply), fields, m_players, id, forAdmin));
    // A zero size from writeJoinReply means nothing is sent.
    if (size == 0) return;

    // Admin replies go out through the admin endpoint and never carry the MOTD.
    if (forAdmin) {
        m_adminEndpoint.sendData(to, reply, size);
        return;
    }
    sendGeneral(to, reply, size);
    auto self = m_players.getPlayerMap().find(id);
    // The MOTD follows only when one is loaded and the id is in the table.
    if (m_motd.isLoaded() && self != m_players.getPlayerMap().end()) sendMotd(self->second);
}

void GameSession::sendMotd(const Player& player) {
    unsigned char packet[protocol::kMaxMotdText + 2];
    auto length = static_cast<int>(m_motd.writePacket(packet, sizeof(packet)));
    sendToPlayer(player, packet, length);
}

void GameSession::handleQuit(int id) {
    char nick[50] = {};
    m_players.getPlayerNick(id, nick, sizeof(nick));
    Log* log = Log::getInstance();
    if (log->getListenMode()) {
        logLine(std::string(nick) + " quit.");
    } else {
        logLine("QUIT: '" + std::string(nick) + "', PlayerID = " + std::to_string(id));
    }
    if (m_statLogging) {
        writeFileOnly(log, "Quit: " + std::to_string(id), true);
    }
    // Removal comes before the announcement, so the leaving player is not sent its own notice.
    m_players.removePlayer(id);
    announceRemoval(id, protocol::Leave::kQuit);
}
