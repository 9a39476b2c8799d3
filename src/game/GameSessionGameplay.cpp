/*
 * Handles in-game requests from a player who has already joined. Each handler reads its fixed
 * fields from a ByteReader and returns silently when the payload was too short. It then updates
 * the player table and answers either the sender through sendToId or the whole session through
 * broadcastData. Chat and private messages share writeChatLine, the repeat check and the flood
 * counter that housekeeping later judges. Ping replies and client check replies must match the
 * shared check value, or removeForWrongCheck refuses, removes and announces the player.
 */
#include <cstring>
#include <string>

#include "core/Clock.h"
#include "core/Log.h"
#include "game/ChatRules.h"
#include "game/GameSession.h"
#include "net/ByteReader.h"
#include "net/ByteWriter.h"
#include "net/Protocol.h"

namespace {

// Chat type used for any sender the table marks dead, replacing the type they sent.
constexpr int kDeadChatType = 4;
// Chat type that is written to the log only and never broadcast.
constexpr int kLoggedOnlyChatType = 3;
// Liberty City clients expect deaths by this weapon to name no killer.
constexpr int kNoKillerWeaponGta3 = 16;

}  // namespace

// Copies the nick into a zeroed 50-byte buffer, so an id with no nick written back yields an empty
// string.
std::string GameSession::nickOf(int id) {
    char nick[50] = {};
    m_players.getPlayerNick(id, nick, sizeof(nick));
    return nick;
}

// Delivers whether or not the player is confirmed; an unknown id is ignored.
void GameSession::sendToId(int id, const unsigned char* data, int length) {
    auto it = m_players.getPlayerMap().find(id);
    if (it != m_players.getPlayerMap().end()) sendToPlayer(it->second, data, length);
}

// Unlike sendToId, delivers only to confirmed players, so relayed private messages skip players
// still joining.
void GameSession::relayToId(int id, const unsigned char* data, int length) {
    auto it = m_players.getPlayerMap().find(id);
    if (it != m_players.getPlayerMap().end() && it->second.confirmed) {
        sendToPlayer(it->second, data, length);
    }
}

void GameSession::handleChat(int id, ByteReader& payload) {
    int type = payload.u8();
    // A payload without its type byte is dropped before any text is parsed.
    if (!payload.ok()) return;
    std::string text = cleanChatText(payload);
    // Slash lines other than "/me " are commands. "/msg " goes to private messaging, "/slap "
    // falls through and is broadcast like chat, and any other command is dropped unsaid.
    if (startsWith(text, "/") && !startsWith(text, "/me ")) {
        if (startsWith(text, "/msg ")) return handlePrivateMessage(id, type, text);
        if (!startsWith(text, "/slap ")) return;
    }
    // Empty text and text the sender just repeated are dropped without adding to the flood count.
    if (text.empty() || m_players.isChatRepeated(id, text.c_str())) return;
    // A logged-only line counts for no flood, so only the log limit holds it back.
    bool logged = type != kLoggedOnlyChatType || allowNoisyLine(m_players.getPlayerAddr(id));
    // Logging further needs chat logging on and listen mode off.
    if (logged && m_chatToLog && !Log::getInstance()->getListenMode()) {
        logLine("---> " + nickOf(id) + ": " + text);
    }
    // Logged-only lines stop here, after logging, before any broadcast or flood count.
    if (type == kLoggedOnlyChatType) return;
    if (m_players.getPlayerDead(id)) type = kDeadChatType;

    // Room for the 4-byte header and the longest cleaned text. writeChatLine returns the length
    // that is broadcast.
    unsigned char packet[4 + protocol::kMaxChatText];
    broadcastData(packet, writeChatLine(packet, sizeof(packet), id, type, "", text), -1, true);
    m_players.incrementChatFloodCountForPlayer(id);
}

// A token starting with '#' is read as a number bounded by m_maxPlayers; any other token is looked
// up as a nick. Either way -1 comes back unless that id exists, so "#3" gives 3 only while player
// 3 is present.
int GameSession::resolveRecipient(const std::string& token) {
    int id = !token.empty() && token[0] == '#' ? parseRecipientNumber(token, m_maxPlayers)
                                               : m_players.getPlayerID(token.c_str());
    return id >= 0 && m_players.doesPlayerExist(id) ? id : -1;
}

// Handles "/msg ": admins see the whole raw line, the sender gets an echo prefixed "/msgr ", and
// each recipient that resolves gets the text prefixed "/msg ".
void GameSession::handlePrivateMessage(int id, int type, const std::string& line) {
    // Room for the header, "/msgr ", a whole cleaned line and its NUL.
    unsigned char packet[4 + 6 + protocol::kMaxChatText];
    // Admins get the line even when it parses to no text or no recipients.
    sendToAdmins(packet, writeChatLine(packet, sizeof(packet), id, type, "", line));

    PrivateMessage message = parsePrivateMessage(line);
    if (!message.text.empty()) {
        sendToId(id, packet,
                 writeChatLine(packet, sizeof(packet), id, type, "/msgr ", message.text));
    }
    // Text the sender repeated reaches no recipient, although the echo above has already gone out.
    if (!message.recipients.empty() && !message.text.empty() &&
        !m_players.isChatRepeated(id, message.text.c_str())) {
        // The packet is built once and reused for every recipient.
        int packetLength = writeChatLine(packet, sizeof(packet), id, type, "/msg ", message.text);
        for (std::size_t i = 0; i < message.recipients.size(); ++i) {
            int to = resolveRecipient(message.recipients[i]);
            if (to < 0) continue;
            // The line is logged once, at the last recipient, and only when the parsed list ends
            // there. If that last recipient does not resolve, the line is not logged.
            bool last = i + 1 == message.recipients.size() && message.lastEndsList;
            if (last && m_chatToLog && !Log::getInstance()->getListenMode()) {
                logLine("---> " + nickOf(id) + ": " + line);
            }
            relayToId(to, packet, packetLength);
        }
    }
    // Counts toward flooding even when nothing was relayed.
    m_players.incrementChatFloodCountForPlayer(id);
}

void GameSession::handlePingRequest(int id) {
    const unsigned char answer[1] = {protocol::GameCode::kPingReply};
    sendToId(id, answer, sizeof(answer));
}

void GameSession::handlePingReply(int id, ByteReader& payload) {
    // The reply carries a byte b and a 32-bit v. v + id - nick length + b must equal kCheckValue
    // in wrapping unsigned arithmetic. For example, with id 3, nick "abc" and b 0, v must equal
    // kCheckValue itself.
    std::uint32_t b = payload.u8();
    std::uint32_t v = payload.u32();
    if (!payload.ok()) return;
    auto nickLength = static_cast<std::uint32_t>(nickOf(id).size());
    if (v + static_cast<std::uint32_t>(id) - nickLength + b == protocol::kCheckValue) {
        acceptPingReply(id);
    } else {
        removeForWrongCheck(id, " quit due to crc missmatch.");
    }
}

// Clears the timeout, then broadcasts a 4-byte report (code, id, 16-bit ping) and stores a fresh
// ping stamp for the next round trip.
void GameSession::acceptPingReply(int id) {
    m_players.resetTimeoutForPlayer(id);
    auto it = m_players.getPlayerMap().find(id);
    // The timeout is reset before the lookup, so an id missing from the map is kept alive but gets
    // no report.
    if (it == m_players.getPlayerMap().end()) return;
    Player& player = it->second;
    int report = player.reportedPing();
    unsigned char packet[4];
    ByteWriter writer(packet, sizeof(packet));
    writer.u8(protocol::GameCode::kPingReport);
    writer.u8(static_cast<std::uint8_t>(id));
    writer.u16(static_cast<std::uint16_t>(report));
    broadcastData(packet, sizeof(packet), -1, true);
    m_players.storeNewPingStamp(id, Clock::pingStamp());
}

void GameSession::removeForWrongCheck(int id, const char* listenLine) {
    std::string nick = nickOf(id);
    // The short listen-mode line is used only when a listenLine is given; a null listenLine always
    // produces the full QUIT line.
    if (listenLine != nullptr && Log::getInstance()->getListenMode()) {
        logLine(nick + listenLine);
    } else {
        logLine("QUIT: '" + nick + "', PlayerID = " + std::to_string(id) +
                " ... quit due to client crc mismatch.");
    }
    const unsigned char refusal[2] = {protocol::GameCode::kRefused,
                                      protocol::Refusal::kWrongCheckValue};
    // The refusal goes out before removal, because sendToId needs the player still in the map.
    sendToId(id, refusal, sizeof(refusal));
    m_players.removePlayer(id);
    // Announced after removal, so the removed player is not among the recipients.
    announceRemoval(id, protocol::Leave::kClientMismatch);
}

void GameSession::handleDeath(int id, ByteReader& payload) {
    int killer = payload.i8();
    int weapon = payload.u8();
    if (!payload.ok()) return;
    // Two deaths per player are broadcast until the per-second counter is reset; further deaths
    // are dropped and change no score.
    if (m_players.getPlayerDeathCountPerSecond(id) >= 2) return;
    // A death with no killer goes out as 3 bytes. Otherwise a 7-byte packet adds killer, weapon
    // and three zero bytes.
    if (killer == protocol::kNoKiller) {
        const unsigned char death[3] = {protocol::GameCode::kDeath, static_cast<unsigned char>(id),
                                        protocol::kNoKiller};
        broadcastData(death, sizeof(death), -1, true);
    } else {
        // Only the packet shows kUnnamedKiller; the score below still goes to the real killer.
        bool unnamed = weapon == kNoKillerWeaponGta3 && m_clientType == protocol::kClientGta3;
        int shownKiller = unnamed ? protocol::kUnnamedKiller : killer;
        const unsigned char death[7] = {protocol::GameCode::kDeath,
                                        static_cast<unsigned char>(id),
                                        static_cast<unsigned char>(shownKiller),
                                        static_cast<unsigned char>(weapon),
                                        0,
                                        0,
                                        0};
        broadcastData(death, sizeof(death), -1, true);
    }
    m_players.incrementPlayerDeathCountPerSecond(id);
    // A killer id that does not exist leaves scores and stat lines untouched.
    if (!m_players.doesPlayerExist(killer)) return;

    if (m_statLogging) {
        Log* log = Log::getInstance();
        log->writeToLog("Kill: " + std::to_string(killer) + " " + std::to_string(id) + " " +
                            std::to_string(weapon),
                        true, false);
        log->writeToLog("Death: " + std::to_string(id) + " " + std::to_string(weapon), true, false);
    }
    short score = m_players.getPlayerScore(killer);
    // A self-kill costs one point and any other kill gains one. For example, killer 2 at score 5
    // goes to 6 for killing player 4, or to 4 for killing himself. The short cast wraps at the
    // 16-bit range.
    score = static_cast<short>(killer == id ? score - 1 : score + 1);
    m_players.setPlayerScore(killer, score);
    unsigned char packet[4];
    ByteWriter writer(packet, sizeof(packet));
    writer.u8(protocol::GameCode::kScore);
    writer.u8(static_cast<std::uint8_t>(killer));
    writer.i16(score);
    broadcastData(packet, sizeof(packet), -1, true);
}

void GameSession::handleScore(int id, ByteReader& payload) {
    std::uint32_t value = payload.u32();
    // Self-reported scores are accepted only on the stunt map.
    if (!payload.ok() || m_mapNumber != protocol::kStuntMap) return;
    // Only the low 16 bits count, read as signed, so a value of 0x0001FFFF gives -1.
    auto score = static_cast<std::int16_t>(value & 0xFFFF);
    m_players.setPlayerScore(id, score);
    unsigned char packet[6];
    ByteWriter writer(packet, sizeof(packet));
    writer.u8(protocol::GameCode::kScore);
    writer.u8(static_cast<std::uint8_t>(id));
    writer.i16(score);
    // The stunt score packet is 6 bytes, with two zero bytes after the score, unlike the 4-byte
    // kill score packet.
    writer.u16(0);
    broadcastData(packet, sizeof(packet), -1, true);
}

void GameSession::handleTrainer(int id) {
    std::string nick = nickOf(id);
    if (Log::getInstance()->getListenMode()) {
        logLine(nick + " quit due to suspected trainer usage.");
    } else {
        logLine("QUIT: '" + nick + "', PlayerID = " + std::to_string(id) +
                " ... client quit due to trainer usage");
    }
    // Unlike a wrong check value, no refusal is sent to the player before removal.
    m_players.removePlayer(id);
    announceRemoval(id, protocol::Leave::kTrainer);
}

void GameSession::handleNickQuery(int id, ByteReader& payload) {
    int asked = payload.i8();
    // Only the asker gets an answer; an id that does not exist or has no nick gets none.
    if (!payload.ok() || !m_players.doesPlayerExist(asked)) return;
    std::string nick = nickOf(asked);
    if (nick.empty()) return;
    unsigned char packet[2 + protocol::kMaxAdminNickLength];
    ByteWriter writer(packet, sizeof(packet));
    writer.u8(protocol::GameCode::kNick);
    writer.u8(static_cast<std::uint8_t>(asked));
    writer.bytes(nick.data(), nick.size());
    // The nick goes out without a terminator. A nick longer than kMaxAdminNickLength makes the
    // writer fail, and nothing is sent.
    if (writer.ok()) sendToId(id, packet, static_cast<int>(writer.size()));
}

void GameSession::handleSkinChange(int id, ByteReader& payload) {
    int skin = payload.i8();
    if (!payload.ok()) return;
    m_players.storePlayerSkin(id, skin);
    const unsigned char packet[3] = {protocol::GameCode::kSkin, static_cast<unsigned char>(id),
                                     static_cast<unsigned char>(skin)};
    // Other players learn the new skin and admins are not told. In test mode the sender gets its
    // own change back too.
    broadcastData(packet, sizeof(packet), m_testmode ? -1 : id, false);
}

void GameSession::handleSkinQuery(int id, ByteReader& payload) {
    int asked = payload.i8();
    if (!payload.ok()) return;
    const unsigned char packet[3] = {protocol::GameCode::kSkin, static_cast<unsigned char>(asked),
                                     static_cast<unsigned char>(m_players.getPlayerSkin(asked))};
    sendToId(id, packet, sizeof(packet));
}

// A matching value zeroes the outstanding count that housekeeping raises with each request. A
// wrong value removes the player with the full QUIT log line.
void GameSession::handleClientCheckReply(int id, ByteReader& payload) {
    std::uint32_t value = payload.u32();
    if (!payload.ok()) return;
    if (value == protocol::kCheckValue) {
        m_players.resetOutstandingClientCRCRequests(id);
    } else {
        removeForWrongCheck(id, nullptr);
    }
}

void GameSession::handleMoney(int id, ByteReader& payload) {
    std::int32_t money = payload.i32();
    // Money is taken only from the kClientGta3 client type; other types are ignored after the
    // read.
    if (!payload.ok() || m_clientType != protocol::kClientGta3) return;
    m_players.setPlayerMoney(id, money);
    unsigned char packet[6];
    ByteWriter writer(packet, sizeof(packet));
    writer.u8(protocol::GameCode::kMoney);
    writer.u8(static_cast<std::uint8_t>(id));
    writer.i32(money);
    broadcastData(packet, sizeof(packet), -1, true);
}

void GameSession::handleDeathPosition(int id, ByteReader& payload) {
    // Builds an 18-byte state record: bytes 6 to 17 take the 12 payload bytes and every other byte
    // stays zero.
    unsigned char record[18] = {};
    payload.bytes(record + 6, 12);
    // A short payload stores nothing and leaves the player's dead flag unset.
    if (!payload.ok()) return;
    m_players.setPlayerDead(id, true);
    // On foot, heading 0.0, then the position under its tag.
    record[5] = 1;
    storeStateRecord(id, record, sizeof(record));
}

void GameSession::handleGameModeQuery(int id) {
    const unsigned char packet[2] = {protocol::GameCode::kGameModeQuery,
                                     static_cast<unsigned char>(m_gameMode)};
    sendToId(id, packet, sizeof(packet));
}

void GameSession::handleGameModeChange(int id, ByteReader& payload) {
    int mode = payload.i8();
    if (!payload.ok()) return;
    m_gameMode = mode;
    logLine("GameMode was changed to " + std::to_string(mode) + " by " + nickOf(id));
    const unsigned char packet[2] = {protocol::GameCode::kGameModeQuery,
                                     static_cast<unsigned char>(mode)};
    // The changer is left out of the broadcast and admins are not told.
    broadcastData(packet, sizeof(packet), id, false);
}
