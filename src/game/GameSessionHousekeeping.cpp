/*
 * Keeps the session tidy over time. updateAllPlayerTimeouts raises every connected timeout, ping
 * replies reset them, and removeTimedOutPlayers drops players and admins past a limit. Passes that
 * remove players gather ids into a vector and remove them only after the loop, so no table changes
 * while it is iterated. Chat and death counters are judged and zeroed, join-flood entries age out
 * and may end in an automatic ban, and client checks, pings, time and weather are sent from here.
 */
#include <arpa/inet.h>

#include <string>
#include <vector>

#include "admin/Ban.h"
#include "core/Clock.h"
#include "core/Log.h"
#include "game/GameSession.h"
#include "net/ByteWriter.h"

namespace {

// Client check requests a player may leave unanswered; the next run drops it.
constexpr int kMaxOutstandingChecks = 7;
// Housekeeping seconds a join-flood entry is aged before it is judged.
constexpr std::uint32_t kJoinFloodAge = 4;
// Refused joins counted while an entry lives; more than this many, for example three, bans the
// address when the entry expires.
constexpr std::uint32_t kJoinFloodBanAttempts = 2;
// The repeated-chat memory is cleared when the cycle counter passes this (every fourth second).
constexpr int kChatCycleLast = 2;

}  // namespace

int GameSession::getAdminType(int id) const { return m_adminList.getClientType(id); }

void GameSession::removeTimedOutPlayers(int timeoutSeconds) {
    std::vector<int> expired;
    for (auto it = m_players.getIteratorBegin(); it != m_players.getIteratorEnd(); ++it) {
        // Uses the same units updateAllPlayerTimeouts adds, and only values strictly above the
        // limit expire.
        if (it->second.connected && it->second.timeout > timeoutSeconds)
            expired.push_back(it->first);
    }
    for (int id : expired) {
        std::string nick = nickOf(id);
        if (Log::getInstance()->getListenMode()) {
            logLine(nick + " quit due to timeout.");
        } else {
            logLine("QUIT: '" + nick + "', PlayerID = " + std::to_string(id) +
                    " ... quit due to timeout.");
        }
        m_players.removePlayer(id);
        announceRemoval(id, protocol::Leave::kTimeout);
    }

    // Timed-out admins are only logged and removed; no notice is broadcast and no refusal is sent.
    expired.clear();
    for (auto it = m_adminList.getIteratorBegin(); it != m_adminList.getIteratorEnd(); ++it) {
        if (it->second.connected && it->second.timeout > timeoutSeconds)
            expired.push_back(it->first);
    }
    for (int id : expired) {
        int level = getAdminType(id);
        // Levels other than the two admin levels log with no prefix.
        const char* prefix = level == protocol::kAdminLevel       ? "ADMIN-QUIT: '"
                             : level == protocol::kAdminPlusLevel ? "ADMINPLUS-QUIT: '"
                                                                  : "";
        char nick[50] = {};
        m_adminList.getPlayerNick(id, nick, sizeof(nick));
        logLine(std::string(prefix) + nick + "', ID = " + std::to_string(id) +
                " ... quit due to timeout.");
        m_adminList.removePlayer(id);
    }
}

// Only connected entries age, in both the player and admin tables.
void GameSession::updateAllPlayerTimeouts(int seconds) {
    for (PlayerList* table : {&m_players, &m_adminList}) {
        for (auto it = table->getIteratorBegin(); it != table->getIteratorEnd(); ++it) {
            if (it->second.connected) it->second.timeout += seconds;
        }
    }
}

// Each player's ping becomes the gap between its two stored stamps, with the old value kept in
// previousPing; for example, stamps 1000 and 1080 give 80. A fresh old stamp is then taken as the
// request goes out. Admins get the same request without ping bookkeeping.
void GameSession::pingAllPlayers() {
    const unsigned char request[1] = {protocol::GameCode::kPing};
    for (auto it = m_players.getIteratorBegin(); it != m_players.getIteratorEnd(); ++it) {
        Player& player = it->second;
        if (!player.connected) continue;
        player.previousPing = player.ping;
        // The 16-bit cast wraps any gap above 65535.
        player.ping = static_cast<std::uint16_t>(player.newPingStamp - player.oldPingStamp);
        player.oldPingStamp = Clock::pingStamp();
        sendToPlayer(player, request, sizeof(request));
    }
    sendToAdmins(request, sizeof(request));
}

void GameSession::notifyPlayersOfShutdown() {}

// Rate-limits noisy log lines per IPv4 source address, in host byte order; a null address never
// allows a line.
bool GameSession::allowNoisyLine(const sockaddr_in* from) {
    return from != nullptr &&
           m_noisyLines.allow(ntohl(from->sin_addr.s_addr), Clock::monotonicMillis());
}

void GameSession::reportSuppressedLogLines() {
    std::string summary = m_noisyLines.takeSummary();
    if (!summary.empty()) logLine(summary);
}

// Players whose count exceeded maxCount since the last call are removed. Every connected player's
// chat and death counters are zeroed, so the limit applies per call interval.
void GameSession::handleChatFloodingPlayers(int maxCount) {
    std::vector<int> flooders;
    for (auto it = m_players.getIteratorBegin(); it != m_players.getIteratorEnd(); ++it) {
        Player& player = it->second;
        if (!player.connected) continue;
        if (player.chatFloodCount > maxCount) flooders.push_back(it->first);
        player.chatFloodCount = 0;
        player.deathsThisSecond = 0;
    }
    bool banFlooders = m_settings.banOnChatFlood;
    for (int id : flooders) {
        std::string nick = nickOf(id);
        std::string tail = "', PlayerID = " + std::to_string(id);
        // When automatic bans are being suppressed the flooder is still kicked.
        bool ban = banFlooders && Ban::getInstance()->addAutomaticIP(m_players.getPlayerAddr(id));
        if (ban) {
            logLine("BANNED: '" + nick + tail + " ... banned due to chat flood.");
        } else {
            logLine("QUIT: '" + nick + tail + " ... quit due to chat flood.");
        }
        // The refusal reason follows whether the ban was actually added.
        const unsigned char kick[2] = {
            protocol::GameCode::kRefused,
            ban ? protocol::Refusal::kBanned : protocol::Refusal::kKicked};
        sendToId(id, kick, sizeof(kick));
        m_players.removePlayer(id);
        announceRemoval(id, protocol::Leave::kChatFlood);
    }
}

// Zeroes flood counts on each call. On every call where the cycle has passed kChatCycleLast it
// also clears the repeat memory and restarts, so the counter runs 0, 1, 2, 3, clears on 3, then
// returns to 0.
void GameSession::resetChatFloodCountForAllPlayers() {
    bool clearMemory = m_chatFloodCycle > kChatCycleLast;
    for (auto it = m_players.getIteratorBegin(); it != m_players.getIteratorEnd(); ++it) {
        if (!it->second.connected) continue;
        it->second.chatFloodCount = 0;
        if (clearMemory) it->second.lastChat.clear();
    }
    m_chatFloodCycle = clearMemory ? 0 : m_chatFloodCycle + 1;
}

void GameSession::handleJoinFloodingPlayers() {
    std::vector<std::string> expired;
    for (auto& [address, entry] : m_joinFloodTable) {
        // Starting from age 0, an entry steps up through ages 0 to 4 and is judged on the sixth
        // call, at age 5.
        if (entry.age <= kJoinFloodAge) {
            ++entry.age;
            continue;
        }
        // The entry is erased whether or not a ban is added, and the address may then join again.
        if (entry.attempts > kJoinFloodBanAttempts &&
            Ban::getInstance()->addAutomaticIP(address.c_str())) {
            logLine("BANNED: '" + address + "' for Join Flood.");
        }
        expired.push_back(address);
    }
    // Erasing happens after the loop, because erasing inside the range-for would invalidate its
    // iterator.
    for (const std::string& address : expired) m_joinFloodTable.erase(address);
}

// Each call sends every connected player a check request and counts it; a correct reply zeroes the
// count. A player starting a call with more than kMaxOutstandingChecks pending, that is 8
// unanswered, is kicked instead.
void GameSession::handleClientCRCForAllPlayers() {
    std::vector<int> silent;
    const unsigned char request[1] = {protocol::GameCode::kClientCheck};
    const unsigned char kick[2] = {protocol::GameCode::kRefused,
                                   protocol::Refusal::kClientCheckUnanswered};
    for (auto it = m_players.getIteratorBegin(); it != m_players.getIteratorEnd(); ++it) {
        Player& player = it->second;
        if (!player.connected) continue;
        if (player.outstandingCrcRequests > kMaxOutstandingChecks) {
            logLine("QUIT: '" + std::string(player.nick) + "', PlayerID = " +
                    std::to_string(it->first) + " ... quit due to client crc timeout.");
            silent.push_back(it->first);
            // The kick is sent while the player is still in the table; removal waits until after
            // the loop.
            sendToPlayer(player, kick, sizeof(kick));
        } else {
            sendToPlayer(player, request, sizeof(request));
            ++player.outstandingCrcRequests;
        }
    }
    for (int id : silent) {
        m_players.removePlayer(id);
        announceRemoval(id, protocol::Leave::kClientCheck);
    }
}

void GameSession::sendTime() {
    const unsigned char packet[4] = {protocol::GameCode::kTime,
                                     static_cast<unsigned char>(m_clock.hour()),
                                     static_cast<unsigned char>(m_clock.minutes()), 0};
    broadcastData(packet, sizeof(packet), -1, true);
}

void GameSession::sendWeather() {
    // Weather is drawn on every call but broadcast only when random weather is on.
    m_clock.drawWeather();
    if (!m_clock.randomWeather()) return;
    const unsigned char packet[2] = {protocol::GameCode::kWeather,
                                     static_cast<unsigned char>(m_clock.weather())};
    broadcastData(packet, sizeof(packet), -1, true);
}

void GameSession::tickClock() { m_clock.tick(); }
