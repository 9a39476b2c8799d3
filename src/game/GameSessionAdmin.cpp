/*
 * Handles datagrams on the admin port. Each one finds the admin by address and refreshes its
 * timeout; logins, quits, chat and keep-alives are handled here, and every other command goes to
 * the admin command set. A login is checked in a fixed order, and its password is compared only
 * within the shared rate of password checks. Admin chat is cleaned like game chat and logged from
 * the escaped raw bytes. It is then broadcast to players and admins, or for "/msg " sent to the
 * named players with an echo to the admin.
 */
#include <cstring>
#include <string>

#include "admin/AdminRules.h"
#include "admin/Ban.h"
#include "admin/WarnList.h"
#include "core/Clock.h"
#include "core/Log.h"
#include "game/ChatRules.h"
#include "game/GameSession.h"
#include "net/ByteReader.h"
#include "net/ServerInterface.h"

void GameSession::processAdminCommand(int command, const unsigned char* payload,
                                      const sockaddr_in* from, int length) {
    int adminId = m_adminList.getPlayerID(from);
    // Any datagram from a logged-in admin is a sign of life.
    if (adminId >= 0) m_adminList.resetTimeoutForPlayer(adminId);
    ByteReader reader(payload, length > 1 ? static_cast<std::size_t>(length - 1) : 0);
    using namespace protocol::AdminCode;
    // Login is passed on for any address; the handler refuses one that is already logged in.
    if (command == kLogin) return handleAdminLogin(adminId, reader, from);
    if (adminId < 0) return;
    switch (command) {
        case kQuit:
            return handleAdminQuit(adminId);
        case kChat:
            return handleAdminChat(adminId, reader);
        case kKeepAlive:
            return;  // the timeout is already reset
        default:
            return handleAdminCommand(adminId, command, reader);
    }
}

void GameSession::replyToAdmin(const sockaddr_in* to, const unsigned char* data, int length) {
    // A length of 0 or less, such as writeChatLine's result for a packet that does not fit, sends
    // nothing.
    if (length <= 0) return;
    m_adminEndpoint.sendData(to, data, length);
}

std::string GameSession::adminNickOf(int adminId) {
    char nick[50] = {};
    m_adminList.getPlayerNick(adminId, nick, sizeof(nick));
    return nick;
}

void GameSession::handleAdminLogin(int adminId, ByteReader& payload, const sockaddr_in* from) {
    using namespace protocol::Refusal;
    // Every refusal is counted by its reason byte and answered with [kRefused, reason].
    auto refuse = [&](int reason) {
        ++m_counters.adminLoginsRefused[static_cast<unsigned char>(reason)];
        const unsigned char packet[2] = {protocol::GameCode::kRefused,
                                         static_cast<unsigned char>(reason)};
        replyToAdmin(from, packet, sizeof(packet));
    };
    // The cheap checks run first, so only a well-formed login from an unbanned address with a free
    // nick spends a password-check token.
    if (adminId >= 0) return refuse(kAlreadyJoined);
    if (Ban::getInstance()->isBanned(from)) return refuse(kBanned);
    AdminLogin login = readAdminLogin(payload);
    if (!login.wellFormed) return refuse(kWrongVersion);
    if (m_adminList.getPlayerID(login.nick.c_str()) >= 0) return refuse(kNickInUse);
    bool plus = login.level == protocol::kAdminPlusLevel;
    if (plus && !m_adminPlusEnabled) return refuse(kAdminPlusDisabled);

    // When no token is left, the login is dropped with no reply and only counted.
    if (!m_passwordChecks.take(Clock::monotonicMillis())) {
        ++m_counters.passwordChecksDropped;
        return;
    }
    const char* expected = (plus ? m_settings.adminPlusPassword : m_settings.adminPassword).first();
    const std::string address = ServerInterface::getAsciiAddress(from);
    const char* kind = plus ? "ADMINPLUS" : "ADMIN";
    // With no password configured for the requested level, every login at that level is refused. A
    // wrong password goes on the warn list, and its attempt number is logged unless the address is
    // reported banned or noisy lines are held back.
    if (expected == nullptr || login.password != expected) {
        int attempt = AddToWarnList(address.c_str(), from);
        if (attempt != kWarnListBanned && allowNoisyLine(from)) {
            logLine(std::string(kind) + "-ERROR: Unable to add '" + login.nick +
                    "' password is incorrect. Attempt " + std::to_string(attempt) + ".");
        }
        return refuse(kWrongPassword);
    }
    int id = m_adminList.addPlayer(from, login.nick.c_str(), login.level);
    if (id < 0) return;
    logLine(std::string(kind) + "-JOIN: '" + login.nick + "', ID = " + std::to_string(id) + " (" +
            address + ")");
    sendJoinResponse(from, id, true);
}

void GameSession::handleAdminQuit(int adminId) {
    const char* prefix =
        getAdminType(adminId) == protocol::kAdminPlusLevel ? "ADMINPLUS-QUIT: '" : "ADMIN-QUIT: '";
    // The nick and level are read before removePlayer, while the record still exists.
    logLine(prefix + adminNickOf(adminId) + "', ID = " + std::to_string(adminId));
    m_adminList.removePlayer(adminId);
}

void GameSession::handleAdminChat(int adminId, ByteReader& payload) {
    int type = payload.u8();
    if (!payload.ok()) return;
    // The log shows what the admin typed, unfiltered but escaped, from the bytes that count.
    ByteReader typed = payload;
    std::string raw = Log::printable(typed.text(protocol::kMaxChatDatagram - 2));
    std::string text = cleanChatText(payload);
    std::string logText = "***> " + adminNickOf(adminId) + ": " + raw;

    // Other slash commands are never broadcast; of them, only "/msg " has any effect.
    if (startsWith(text, "/") && !startsWith(text, "/me ") && !startsWith(text, "/slap ")) {
        if (startsWith(text, "/msg ")) handleAdminPrivateMessage(adminId, type, text, logText);
        return;
    }
    // Text that filters to nothing, such as colour codes only, is not sent.
    if (text.empty()) return;
    if (m_chatToLog) logLine(logText);
    unsigned char packet[4 + protocol::kMaxChatText];
    broadcastData(packet, writeChatLine(packet, sizeof(packet), adminId, type, "", text), -1, true);
}

void GameSession::handleAdminPrivateMessage(int adminId, int type, const std::string& text,
                                            const std::string& logText) {
    PrivateMessage message = parsePrivateMessage(text);
    if (message.text.empty()) return;
    // The extra six bytes hold "/msgr ", the longer of the two prefixes.
    unsigned char packet[4 + 6 + protocol::kMaxChatText];
    const sockaddr_in* sender = m_adminList.getPlayerAddr(adminId);
    if (sender != nullptr) {
        // The admin gets its own message back, prefixed "/msgr ", even when no recipient resolves.
        replyToAdmin(sender, packet,
                     writeChatLine(packet, sizeof(packet), adminId, type, "/msgr ", message.text));
    }
    if (message.recipients.empty()) return;

    int packetLength = writeChatLine(packet, sizeof(packet), adminId, type, "/msg ", message.text);
    for (std::size_t i = 0; i < message.recipients.size(); ++i) {
        int to = resolveRecipient(message.recipients[i]);
        if (to < 0) continue;
        // The log line is written only when the list-ending recipient resolves. Each message is
        // therefore logged at most once, and not at all when that recipient is unknown or the list
        // was cut at the recipient limit.
        bool last = i + 1 == message.recipients.size() && message.lastEndsList;
        if (last && m_chatToLog) logLine(logText);
        relayToId(to, packet, packetLength);
    }
}
