/*
 * Follows one admin command from the datagrams it sends until its outcome. start gives the
 * command, then a ban-list barrier for kinds whose effect is only announced to the game. offer
 * sorts each server datagram. For barrier kinds, a matching announcement marks the request
 * confirmed, and the barrier's ban list then ends it either way. For other kinds, offerReply hands
 * the reply to settle, offerMotdSave or offerShutdown. State leaves Waiting only once, through
 * finish, succeed or fail. After that, offer claims nothing more.
 */
#include "zevadmin/Request.h"

#include <cstring>
#include <utility>

#include "client/AdminCommands.h"
#include "net/Protocol.h"

namespace zevadmin {

namespace {

using namespace protocol;
using zevclient::textAt;

// m_shutdownRequests starts at 1 for the request start sends, so at most two more requests are
// sent.
constexpr int kMaxShutdownRequests = 3;
constexpr int kSuccess = 1;

}  // namespace

Request::Request(Command command, int adminId)
    : m_command(std::move(command)), m_adminId(adminId) {}

std::vector<Bytes> Request::start() const {
    // The command must go before the barrier: the server's in-order handling is what lets the
    // barrier's answer prove the command had no effect.
    std::vector<Bytes> datagrams{m_command.datagram};
    if (needsBarrier()) datagrams.push_back(zevclient::command::banList());
    return datagrams;
}

// Any kind that is neither listed here nor handled in offerReply is never settled by offer. The
// session then waits until its timeout.
bool Request::needsBarrier() const {
    switch (m_command.kind) {
        case CommandKind::Kick:
        case CommandKind::Ban:
        case CommandKind::Ip:
        case CommandKind::Say:
        case CommandKind::Msg:
        case CommandKind::Time:
        case CommandKind::Weather:
        case CommandKind::ResetScores:
        case CommandKind::ResetMoney:
        case CommandKind::AddMoney:
            return true;
        default:
            return false;
    }
}

bool Request::isConfirmation(const unsigned char* data, std::size_t size) const {
    const Bytes& sent = m_command.datagram;
    switch (m_command.kind) {
        case CommandKind::Kick:
        case CommandKind::Ban:
            // A kick or ban is confirmed by a 3-byte player-left datagram with the admin reason
            // and the targeted id. Another player leaving, or a leave for another reason, does not
            // count.
            return size == 3 && data[0] == GameCode::kPlayerLeft && data[1] == Leave::kAdmin &&
                   data[2] == m_command.playerId;
        case CommandKind::Ip:
            return size >= 2 && data[0] == AdminCode::kPlayerAddress &&
                   data[1] == m_command.playerId;
        case CommandKind::Say:
        case CommandKind::Msg:
            // The chat echo must carry this session's admin id and the exact text sent. A line
            // from another admin, or another line of ours, is not taken as the confirmation.
            return size >= 3 && data[0] == GameCode::kChat && data[1] == m_adminId &&
                   textAt(data, size, 3) == m_command.text;
        default:
            // The time, the weather, the resets and the added money come back as they were sent.
            return size == sent.size() && std::memcmp(data, sent.data(), size) == 0;
    }
}

bool Request::offer(const unsigned char* data, std::size_t size, const GamePicture& game,
                    std::vector<Bytes>* resend) {
    // A zero-length datagram is refused here, before any data[0] is read below.
    if (done() || size == 0) return false;
    if (!needsBarrier()) return offerReply(data, size, resend);
    // Only the first confirmation counts. A later identical echo falls through to the ban-list
    // test and is returned as not belonging.
    if (!m_confirmed && isConfirmation(data, size)) {
        finishConfirmed(data, size, game);
        return true;
    }
    // The barrier's own list content is discarded. Only its arrival matters, and it ends the
    // request whether or not the confirmation came first.
    if (data[0] != AdminCode::kBanList) return false;
    if (m_confirmed) {
        m_state = RequestState::Succeeded;
    } else {
        finishWithoutEffect(game);
    }
    return true;
}

// A `bans` request takes the first ban-list datagram of any length. Other replies need a code byte
// and a result byte, so a 1-byte datagram is left for the session.
bool Request::offerReply(const unsigned char* data, std::size_t size, std::vector<Bytes>* resend) {
    unsigned char code = data[0];
    if (m_command.kind == CommandKind::Bans) {
        if (code != AdminCode::kBanList) return false;
        finishBanList(data, size);
        return true;
    }
    if (size < 2) return false;
    int result = data[1];
    switch (m_command.kind) {
        case CommandKind::BanIp:
            return settle(code == AdminCode::kBanAddress, result,
                          banAddressSentence(result, m_command.text));
        case CommandKind::Unban:
            return settle(code == AdminCode::kUnban, result, unbanSentence(result, m_command.text));
        case CommandKind::Password:
            return settle(code == AdminCode::kPassword, result, passwordSentence(result));
        case CommandKind::MotdReload:
            return settle(code == AdminCode::kMotdReload, result, motdReloadSentence(result));
        case CommandKind::MotdSave:
            return offerMotdSave(code, result);
        case CommandKind::Shutdown:
            return offerShutdown(code, result, resend);
        default:
            return false;
    }
}

// A datagram with another code returns false and leaves the request waiting.
bool Request::settle(bool isReply, int result, std::string message) {
    if (!isReply) return false;
    finish(result == kSuccess, std::move(message));
    return true;
}

// The save's answer [40, r] comes first, then the reload's [26, r].
bool Request::offerMotdSave(unsigned char code, int result) {
    // m_motdSaved makes only the first save answer count, and it stops a reload answer that
    // arrives before the save's from being claimed. m_confirmed is reused here to remember whether
    // the save succeeded.
    if (code == AdminCode::kMotdSave && !m_motdSaved) {
        m_motdSaved = true;
        m_message = motdSaveSentence(result);
        m_confirmed = result == kSuccess;
        return true;
    }
    if (code != AdminCode::kMotdReload || !m_motdSaved) return false;
    // Example: save result 1, then reload result 0, ends in the "saved, but could not load"
    // failure. With a failed save, the reload answer is still awaited, and the request then fails
    // with the save's own sentence.
    if (!m_confirmed) {
        fail(m_message);
    } else if (result == kSuccess) {
        succeed("motd.txt saved and the message of the day reloaded");
    } else {
        fail("motd.txt saved, but the server could not load it again");
    }
    return true;
}

// The server stops only at a second request within 4 seconds of the one before; an armed or
// restarted window is answered with that second request at once.
bool Request::offerShutdown(unsigned char code, int result, std::vector<Bytes>* resend) {
    // Trace: the first reply is armed, so the count goes from 1 to 2 and a second request goes
    // out. A stopping reply then succeeds. If the reply is armed again, the count becomes 3 with
    // one more resend. A third armed reply finishes as a failure, because only kStopping counts as
    // success.
    if (code != AdminCode::kShutdown) return false;
    bool armed = result == ShutdownResult::kArmed || result == ShutdownResult::kTooLate;
    if (armed && m_shutdownRequests < kMaxShutdownRequests) {
        ++m_shutdownRequests;
        resend->push_back(zevclient::command::shutdown());
    } else {
        finish(result == ShutdownResult::kStopping, shutdownSentence(result));
    }
    return true;
}

// The request stays Waiting until the barrier arrives. The message is built now because `game`
// still names a player that this very player-left datagram is about to remove.
void Request::finishConfirmed(const unsigned char* data, std::size_t size,
                              const GamePicture& game) {
    m_confirmed = true;
    switch (m_command.kind) {
        case CommandKind::Kick:
            m_message = "kicked " + playerName(game, m_command.playerId);
            break;
        case CommandKind::Ban:
            m_message = "banned " + playerName(game, m_command.playerId) + " and the address";
            break;
        case CommandKind::Ip:
            m_message = printable(textAt(data, size, 2));
            break;
        case CommandKind::Say:
            m_message = "chat sent: " + printable(m_command.text);
            break;
        case CommandKind::Msg:
            m_message = "private message sent (the server does not tell whether anyone got it)";
            break;
        case CommandKind::Time:
            // Only the minute is zero-padded: hour 7 and minute 5 give "7:05".
            m_message = "game time set to " + std::to_string(m_command.hour) + ":" +
                        (m_command.minute < 10 ? "0" : "") + std::to_string(m_command.minute);
            break;
        case CommandKind::Weather:
            m_message = "weather set to " + weatherText(m_command.weather);
            break;
        case CommandKind::ResetScores:
            m_message = "scores reset";
            break;
        case CommandKind::ResetMoney:
            m_message = "money reset";
            break;
        // Only AddMoney reaches this default; it is the one barrier kind not named above.
        default:
            m_message = "added " + std::to_string(m_command.amount) + " to every player's money";
            break;
    }
}

// This runs when the barrier came back before any confirmation. For a player command, that means
// the id was not in the game.
void Request::finishWithoutEffect(const GamePicture& game) {
    switch (m_command.kind) {
        case CommandKind::Kick:
        case CommandKind::Ban:
        case CommandKind::Ip:
            return fail("no player with id " + std::to_string(m_command.playerId) +
                        (game.players().empty() ? " (no players are in the game)" : ""));
        case CommandKind::Weather:
            // With random weather off the server keeps the value for new players, silently.
            return succeed("weather set to " + weatherText(m_command.weather) +
                           " (random weather is off, so only joining players are told)");
        case CommandKind::Say:
        case CommandKind::Msg:
            return fail("the server did not relay the chat line");
        // Time, the two resets and AddMoney end here.
        default:
            return fail("the server did not announce the change");
    }
}

void Request::finishBanList(const unsigned char* data, std::size_t size) {
    std::string lines;
    // Entries are joined with newlines and the last one is dropped, so an empty list leaves an
    // empty message.
    for (const std::string& entry : banListEntries(data, size)) lines += entry + "\n";
    if (!lines.empty()) lines.pop_back();
    if (zevclient::banListMayBeCut(size)) {
        m_note = "the server's reply holds at most 1023 bytes of entries; the list may go on";
    }
    succeed(lines);
}

void Request::finish(bool success, std::string message) {
    m_message = std::move(message);
    m_state = success ? RequestState::Succeeded : RequestState::Failed;
}

void Request::succeed(std::string message) {
    m_message = std::move(message);
    m_state = RequestState::Succeeded;
}

void Request::fail(std::string message) {
    m_message = std::move(message);
    m_state = RequestState::Failed;
}

}  // namespace zevadmin
