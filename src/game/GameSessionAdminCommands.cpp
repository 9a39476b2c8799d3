/*
 * Carries out the moderation and server-control commands of logged-in admins. handleAdminCommand
 * copies the admin's address and reads its nick once, then hands both to one command in an
 * AdminRequest, together with the payload reader. Each command reads its fields from that reader
 * and changes the player table, ban list, clock, password or message of the day. It logs the
 * change under the admin's nick and answers with a two-byte [code, result] reply or a broadcast to
 * players and admins. Bad input to kick, ban, player address, time, weather or add money ends the
 * command with no reply, while unban, ban address, password, shutdown and the message-of-the-day
 * commands always answer with a result.
 */
#include <cstring>
#include <string>

#include "admin/AdminRules.h"
#include "admin/Ban.h"
#include "core/Clock.h"
#include "core/Log.h"
#include "game/GameSession.h"
#include "net/ByteReader.h"
#include "net/ServerInterface.h"

namespace {

// Seconds within which a second shutdown request stops the server.
constexpr std::int64_t kShutdownWindow = 4;

}  // namespace

void GameSession::handleAdminCommand(int adminId, int command, ByteReader& payload) {
    const sockaddr_in* admin = m_adminList.getPlayerAddr(adminId);
    // An id without an address record ends the command unanswered.
    if (admin == nullptr) return;
    // The address is copied: replies must not depend on the record staying put.
    const sockaddr_in to = *admin;
    AdminRequest request{adminId, adminNickOf(adminId), &to, payload};
    using namespace protocol::AdminCode;
    switch (command) {
        case kKick:
            return adminRemovePlayer(request, false);
        case kBan:
            return adminRemovePlayer(request, true);
        case kUnban:
            return adminUnban(request);
        case kBanList:
            return adminBanList(request);
        case kShutdown:
            return adminShutdown(request);
        case kMotdReload:
            return adminReloadMotd(request);
        case kPassword:
            return adminSetPassword(request);
        case kBanAddress:
            return adminBanAddress(request);
        case kPlayerAddress:
            return adminPlayerAddress(request);
        case kResetScores:
            return adminResetScores(request);
        case kSetTime:
            return adminSetTime(request);
        case kResetMoney:
            return adminResetMoney(request);
        case kSetWeather:
            return adminSetWeather(request);
        case kAddMoney:
            return adminAddMoney(request);
        case kMotdSave:
            return adminSaveMotd(request);
        default:
            // Unknown command codes are dropped without a reply.
            return;
    }
}

void GameSession::replyResult(const AdminRequest& request, int code, int result) {
    const unsigned char packet[2] = {static_cast<unsigned char>(code),
                                     static_cast<unsigned char>(result)};
    replyToAdmin(request.from, packet, sizeof(packet));
}

void GameSession::adminRemovePlayer(const AdminRequest& request, bool ban) {
    // The id is a signed byte. A short payload or an id with no player sends nothing and logs
    // nothing.
    int id = request.payload.i8();
    if (!request.payload.ok() || !m_players.doesPlayerExist(id)) return;
    // The log line comes first, because nickOf reads the player record.
    logLine(std::string(ban ? "BANNED: '" : "KICKED: '") + nickOf(id) +
            "', PlayerID = " + std::to_string(id) + " by Admin " + request.nick);
    // The ban is added before removal, while getPlayerAddr can still find the player.
    if (ban) Ban::getInstance()->addIP(m_players.getPlayerAddr(id));
    const unsigned char refusal[2] = {
        protocol::GameCode::kRefused,
        ban ? protocol::Refusal::kBanned : protocol::Refusal::kKicked};
    // The refusal is sent while the player is still in the table for sendToId. The removal notice
    // must follow removePlayer, so these steps cannot be reordered.
    sendToId(id, refusal, sizeof(refusal));
    m_players.removePlayer(id);
    announceRemoval(id, protocol::Leave::kAdmin);
}

void GameSession::adminUnban(const AdminRequest& request) {
    // An address the ban list does not hold answers 0 and writes no log line.
    std::string text = request.payload.text(protocol::kMaxUnbanText);
    if (!Ban::getInstance()->removeIP(text.c_str())) {
        return replyResult(request, protocol::AdminCode::kUnban, 0);
    }
    // The text comes straight from the datagram, so it is escaped before it is logged.
    logLine("UNBANNED: '" + Log::printable(text) + "', by Admin " + request.nick);
    replyResult(request, protocol::AdminCode::kUnban, 1);
}

void GameSession::adminBanList(const AdminRequest& request) {
    unsigned char reply[protocol::kBanListReplySize];
    reply[0] = protocol::AdminCode::kBanList;
    // The first reply byte holds the code, so the list fills the rest and the reply is count + 1
    // bytes long.
    int count = Ban::getInstance()->readListToBuffer(reinterpret_cast<char*>(reply + 1),
                                                     protocol::kBanListReplySize - 1);
    replyToAdmin(request.from, reply, count + 1);
}

void GameSession::adminShutdown(const AdminRequest& request) {
    // With remote shutdown disabled, the request is refused with kDisabled and never arms.
    if (!m_settings.adminAllowShutdown) {
        logLine("ADMIN-KILLSERVER: Remote Shutdown has been disabled.");
        return replyResult(request, protocol::AdminCode::kShutdown,
                           protocol::ShutdownResult::kDisabled);
    }
    std::int64_t now = Clock::monotonicSeconds();
    // The first request only arms the shutdown and records the time; a second request is needed to
    // stop the server.
    if (!m_shutdownArmed) {
        logLine("ADMIN-KILLSERVER: First Attempt was received from '" + request.nick + "'.");
        m_shutdownArmed = true;
        m_shutdownArmedTime = now;
        return replyResult(request, protocol::AdminCode::kShutdown,
                           protocol::ShutdownResult::kArmed);
    }
    // The window runs from the latest recorded request, and any admin's request counts. For
    // example, if armed at t=100, a request at t=103 stops the server. A request at t=106 is too
    // late and moves the base to 106, so one at t=109 then stops it.
    if (now - m_shutdownArmedTime > kShutdownWindow) {
        logLine("ADMIN-KILLSERVER: Too late on Second Attempt ... updating First Attempt.");
        replyResult(request, protocol::AdminCode::kShutdown, protocol::ShutdownResult::kTooLate);
    } else {
        logLine("ADMIN-KILLSERVER: Second Attempt was received from '" + request.nick +
                "' .... Killing Server.");
        m_shutdownRequested = true;
        replyResult(request, protocol::AdminCode::kShutdown, protocol::ShutdownResult::kStopping);
    }
    m_shutdownArmedTime = now;
}

void GameSession::adminReloadMotd(const AdminRequest& request) {
    if (!m_motd.load()) {
        logLine("ERROR: 'motd.txt' could not be opened for reading.");
        return replyResult(request, protocol::AdminCode::kMotdReload, 0);
    }
    replyResult(request, protocol::AdminCode::kMotdReload, 1);
}

void GameSession::adminSetPassword(const AdminRequest& request) {
    std::string password = request.payload.text(protocol::kMaxPasswordLength);
    // A server started without a password text has none to change.
    if (password.empty() || !m_serverPassword) {
        return replyResult(request, protocol::AdminCode::kPassword, 0);
    }
    // Only the session's copy changes; m_settings keeps the configured value. The new password
    // itself is never logged.
    m_serverPassword = password;
    logLine("PASSWORD: The Server Password was successfully changed.");
    replyResult(request, protocol::AdminCode::kPassword, 1);
}

void GameSession::adminBanAddress(const AdminRequest& request) {
    std::string address = filterBanAddress(request.payload);
    // An empty result from filterBanAddress means the address was not accepted, and the command
    // answers 0.
    if (address.empty()) return replyResult(request, protocol::AdminCode::kBanAddress, 0);
    logLine("BANNED: '" + address + "', by Admin " + request.nick);
    Ban::getInstance()->addIP(address.c_str());
    replyResult(request, protocol::AdminCode::kBanAddress, 1);
}

void GameSession::adminPlayerAddress(const AdminRequest& request) {
    int id = request.payload.i8();
    // A short payload, or an id with no address, gets no reply at all.
    const sockaddr_in* address = request.payload.ok() ? m_players.getPlayerAddr(id) : nullptr;
    if (address == nullptr) return;
    std::string text = ServerInterface::getAsciiAddress(address);
    // Longer addresses are cut to the field size. The reply is [code, id, text] with no
    // terminator, so its length gives the text length.
    if (text.size() > protocol::kAddressReplyField) text.resize(protocol::kAddressReplyField);
    unsigned char reply[2 + protocol::kAddressReplyField];
    reply[0] = protocol::AdminCode::kPlayerAddress;
    reply[1] = static_cast<unsigned char>(id);
    std::memcpy(reply + 2, text.data(), text.size());
    replyToAdmin(request.from, reply, static_cast<int>(text.size() + 2));
}

void GameSession::adminResetScores(const AdminRequest& request) {
    logLine("RESET-SCORES: Requested by Admin " + request.nick);
    for (auto it = m_players.getIteratorBegin(); it != m_players.getIteratorEnd(); ++it) {
        // Only connected players' scores are zeroed here; the broadcast tells the clients to reset
        // as well.
        if (it->second.connected) it->second.score = 0;
    }
    const unsigned char packet[1] = {protocol::GameCode::kScoresReset};
    broadcastData(packet, sizeof(packet), -1, true);
}

void GameSession::adminSetTime(const AdminRequest& request) {
    int hour = request.payload.i8();
    int minute = request.payload.i8();
    // setTime refuses values it does not accept; those, like short payloads, are dropped without a
    // reply.
    if (!request.payload.ok() || !m_clock.setTime(hour, minute)) return;
    logLine("CHANGE-TIME: Game Time Changed, Hour = '" + std::to_string(hour) + "', Minute = '" +
            std::to_string(minute) + "' By Admin " + request.nick);
    const unsigned char packet[3] = {protocol::GameCode::kTimeSet, static_cast<unsigned char>(hour),
                                     static_cast<unsigned char>(minute)};
    broadcastData(packet, sizeof(packet), -1, true);
}

void GameSession::adminResetMoney(const AdminRequest& request) {
    logLine("RESET-MONEY: Requested by Admin " + request.nick);
    // No server-side state changes here; every client and admin is only told to reset money.
    const unsigned char packet[1] = {protocol::GameCode::kMoneyReset};
    broadcastData(packet, sizeof(packet), -1, true);
}

void GameSession::adminSetWeather(const AdminRequest& request) {
    int weather = request.payload.i8();
    if (!request.payload.ok() || !m_clock.setWeather(weather)) return;
    // setWeather has already been called, so the clock has the choice even when random weather is
    // off and nothing is logged or sent.
    if (!m_clock.randomWeather()) return;
    logLine(std::string("CHANGE-WEATHER: Weather Changed, Type = '") +
            protocol::kWeatherNames[weather] + "' By Admin " + request.nick);
    const unsigned char packet[2] = {protocol::GameCode::kWeatherSet,
                                     static_cast<unsigned char>(weather)};
    broadcastData(packet, sizeof(packet), -1, true);
}

void GameSession::adminAddMoney(const AdminRequest& request) {
    unsigned char packet[5] = {protocol::GameCode::kMoneyAdded};
    // The four amount bytes are copied as sent, and the server never reads their value.
    request.payload.bytes(packet + 1, 4);
    if (!request.payload.ok()) return;
    logLine("ADD-MONEY: Requested by Admin " + request.nick);
    broadcastData(packet, sizeof(packet), -1, true);
}

void GameSession::adminSaveMotd(const AdminRequest& request) {
    // The field before the text is skipped unread, and everything after it becomes the new
    // message.
    request.payload.skip(protocol::kMotdFieldBeforeText);
    std::string text = request.payload.text(request.payload.remaining());
    // Replaced whole or not at all, so a failed save never leaves the file cut.
    if (m_motd.save(text)) {
        logLine("Admin: Saved new motd to motd.txt.");
        replyResult(request, protocol::AdminCode::kMotdSave, 1);
    } else {
        logLine("Admin: Could not save new motd to motd.txt.");
        replyResult(request, protocol::AdminCode::kMotdSave, 0);
    }
    // The reload reads the file back and sends a second reply under kMotdReload, so the admin gets
    // two results. After a failed save, it reloads the file as it was.
    adminReloadMotd(request);
}
