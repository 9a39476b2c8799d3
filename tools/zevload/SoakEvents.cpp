/*
 * Carries out the soak script. runDueEvents starts each event whose time has come, and runEvent
 * sends it as a player's packet or an admin command and records it in the ledger that the audit
 * compares with what the server reports. Player events first check that the players involved are
 * in; when they are not, a script problem is noted and nothing is sent. Sent events bump the
 * counters printed in the figures. Quits and admin requests leave pending entries that the receive
 * side clears when the server confirms them.
 */
#include <cstddef>
#include <string>

#include "SoakRun.h"
#include "SoakWire.h"
#include "client/AdminCommands.h"
#include "net/Protocol.h"

namespace zevload {

namespace {

constexpr std::uint64_t kNanosPerMs = 1000000;

}  // namespace

void SoakRun::runDueEvents(std::uint64_t now) {
    const std::vector<SoakEvent>& events = m_plan.events;
    // Events run in list order, each once m_playStart + atMs has passed: an event at 1500 ms is
    // due 1500000000 ns after play began. An event never runs before the events listed ahead of
    // it.
    while (m_nextEvent < events.size() &&
           m_playStart + events[m_nextEvent].atMs * kNanosPerMs <= now) {
        runEvent(events[m_nextEvent++]);
    }
}

void SoakRun::runEvent(const SoakEvent& event) {
    if (event.player < 0) {
        sendAdminEvent(event);
        // Admin commands always enter the ledger; their answers are checked in onAdminReply.
        m_ledger.apply(event);
        return;
    }
    // The ledger follows what was sent: an event that could not be sent changes nothing.
    if (sendPlayerEvent(m_players[static_cast<std::size_t>(event.player)], event)) {
        m_ledger.apply(event);
    }
}

bool SoakRun::sendPlayerEvent(Player& player, const SoakEvent& event) {
    // A join is the one action allowed for a player who is out, so it is handled before the check
    // that the player is in.
    if (event.action == SoakAction::Join) return sendRejoin(player);
    if (!player.joined) {
        m_seen.scriptProblems.push_back("an event for " + player.nick + " while it was out");
        return false;
    }
    unsigned char packet[160];
    int length = 0;
    switch (event.action) {
        case SoakAction::Quit:
            return sendQuit(player);
        case SoakAction::Death:
            return sendDeath(player, event);
        case SoakAction::Chat:
            length = buildChat(packet, sizeof(packet), event.text);
            ++m_counts.chatSent;
            break;
        case SoakAction::Money:
            length = buildMoney(packet, sizeof(packet), event.value);
            ++m_counts.money;
            break;
        case SoakAction::Skin:
            length = buildSkin(packet, sizeof(packet), event.value);
            ++m_counts.skins;
            break;
        // An action this switch does not know sends nothing and leaves the ledger alone.
        default:
            return false;
    }
    sendSealed(player, packet, length);
    return true;
}

bool SoakRun::sendRejoin(Player& player) {
    if (player.joined || player.joining) {
        m_seen.scriptProblems.push_back(player.nick + " was still in at its rejoin");
        return false;
    }
    sendJoinRequest(player);
    ++m_counts.rejoins;
    return true;
}

bool SoakRun::sendQuit(Player& player) {
    const unsigned char quit[1] = {2};
    sendSealed(player, quit, sizeof(quit));
    // The player is marked out at once, without waiting for the server; the pending id lets
    // onLeaveNotice accept the leave notice as expected.
    player.joined = false;
    m_pendingQuits.insert(player.id);
    ++m_seen.scriptQuits;
    return true;
}

bool SoakRun::sendDeath(Player& player, const SoakEvent& event) {
    int killer = protocol::kNoKiller;
    // A death by the player's own hand names the player's own id; a negative other keeps
    // kNoKiller.
    if (event.other == event.player) killer = player.id;
    if (event.other >= 0 && event.other != event.player) {
        const Player& other = m_players[static_cast<std::size_t>(event.other)];
        if (!other.joined) {
            m_seen.scriptProblems.push_back("a kill by " + other.nick + " while it was out");
            return false;
        }
        killer = other.id;
    }
    unsigned char packet[16];
    sendSealed(player, packet, buildDeath(packet, sizeof(packet), killer, event.value));
    // The buffer is reused: the death packet has already been sent by the time the position is
    // written over it.
    sendSealed(player, packet, buildDeathPosition(packet, sizeof(packet), player.x, player.y));
    ++m_counts.deaths;
    return true;
}

void SoakRun::sendAdminEvent(const SoakEvent& event) {
    // Any action other than Ban is sent as an unban.
    bool ban = event.action == SoakAction::Ban;
    sendToAdmin(m_admin, ban ? zevclient::command::banAddress(event.text)
                             : zevclient::command::unban(event.text));
    // Queued in send order; onAdminReply expects the replies in that same order.
    m_pendingAdminReplies.push_back(ban ? protocol::AdminCode::kBanAddress
                                        : protocol::AdminCode::kUnban);
    ++(ban ? m_counts.bans : m_counts.unbans);
}

}  // namespace zevload
