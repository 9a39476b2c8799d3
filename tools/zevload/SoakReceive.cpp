/*
 * Handles every datagram the soak receives. drain routes an epoll tag to a player's socket, the
 * admin, the auditor or the status query, and each drain reads up to kReadsPerWake datagrams per
 * wake. The handlers count traffic, answer pings and checks, finish joins and record in m_seen
 * what the audit and judge need. The admin connection feeds the keep-alive, chat, leave and reply
 * checks; the auditor supplies its player list, and either connection can deliver the ban list.
 * m_collectSkins and m_collectStatus, set by the audit, decide whether skin and status answers are
 * kept.
 */
#include <sys/socket.h>

#include <algorithm>
#include <string>

#include "Generator.h"
#include "LoadProtocol.h"
#include "SoakRun.h"
#include "net/Envelope.h"
#include "net/Protocol.h"

namespace zevload {

namespace {

using namespace protocol;
using zevclient::AdminEvent;
using zevclient::EventKind;

constexpr int kBufferSize = 8192;
// Datagrams read from one socket per wake-up, so that no socket starves the others (the epoll
// set is level-triggered: the rest is read at the next turn).
constexpr int kReadsPerWake = 64;

// The datagram waiting on `fd`, or 0 when none is.
int receive(int fd, unsigned char* buffer) {
    // MSG_TRUNC makes recv report a datagram's full length, so one larger than the buffer is
    // dropped rather than read in part. It then counts as no datagram, which ends this turn's
    // reads on the socket.
    ssize_t received = recv(fd, buffer, kBufferSize, MSG_DONTWAIT | MSG_TRUNC);
    return received > 0 && received <= kBufferSize ? static_cast<int>(received) : 0;
}

}  // namespace

void SoakRun::drain(std::uint32_t tag) {
    // Tags below the number of players are player indexes; the other tags name the three shared
    // sockets, and an unknown tag is ignored.
    if (tag < m_players.size()) return drainPlayer(m_players[tag]);
    if (tag == kAdminTag) return drainAdmin(m_admin);
    if (tag == kAuditorTag) return drainAdmin(m_auditor);
    if (tag == kQueryTag) return drainQuery();
}

void SoakRun::drainPlayer(Player& player) {
    unsigned char buffer[kBufferSize];
    for (int i = 0; i < kReadsPerWake; ++i) {
        int received = receive(player.fd, buffer);
        if (received == 0) return;
        // Until its join reply a player reads the general key; copies sealed under its old key
        // that arrive after its quit open with neither and are only counted.
        int length =
            openEnvelope(player.joined ? player.cipher : m_generalCipher, buffer, received);
        if (length > 0) {
            onPlayerDatagram(player, buffer, length);
        } else {
            ++m_counts.unopened;
        }
    }
}

void SoakRun::onPlayerDatagram(Player& player, const unsigned char* data, int length) {
    // A player who is out is only waiting for a join answer.
    if (!player.joined) return onJoinAnswer(player, data, length);
    unsigned char reply[16];
    switch (data[0]) {
        case GameCode::kPlayerState: {
            RecordStamp stamp;
            if (!parseRelayedRecord(data, length, 2, &stamp)) return;
            ++m_counts.copiesReceived;
            std::uint64_t now = monotonicNanos();
            // Clamped at 0, so a stamp later than now cannot wrap the unsigned difference.
            m_latency.record(now > stamp.sendNanos ? now - stamp.sendNanos : 0);
            return;
        }
        case GameCode::kPing:
            sendSealed(player, reply,
                       buildPingReply(reply, player.id, static_cast<int>(player.nick.size())));
            ++m_counts.pingsAnswered;
            return;
        case GameCode::kClientCheck:
            sendSealed(player, reply, buildCheckReply(reply));
            return;
        case GameCode::kRefused: {
            // A refusal without its reason byte is reported as reason -1.
            int reason = length >= 2 ? data[1] : -1;
            m_seen.unexpectedRemovals.push_back(player.nick + " was told [6, " +
                                                std::to_string(reason) + "] (" +
                                                refusalText(reason) + ")");
            // The player is out from here on, so later script events for it become script
            // problems.
            player.joined = false;
            return;
        }
        case GameCode::kSkin:
            // During play these are other players' skin changes; in the audit, the answers.
            if (m_collectSkins && length >= 3) m_seen.skins[data[1]] = data[2];
            return;
        default:
            return;
    }
}

void SoakRun::onJoinAnswer(Player& player, const unsigned char* data, int length) {
    // Datagrams for a player who is neither in nor joining are dropped.
    if (!player.joining) return;
    if (data[0] == GameCode::kRefused) {
        int reason = length >= 2 ? data[1] : -1;
        m_seen.scriptProblems.push_back("the join of " + player.nick + " was refused: reason " +
                                        std::to_string(reason) + " (" + refusalText(reason) + ")");
        player.joining = false;
        return;
    }
    JoinReply reply;
    // Anything other than a well-formed join reply is ignored, and the player keeps waiting.
    if (data[0] != GameCode::kJoin || !parseJoinReply(data, length, &reply)) return;
    player.id = reply.id;
    // From here on the player opens and seals with the 16-byte key that the reply carried.
    player.cipher.MakeKey(reinterpret_cast<const char*>(reply.key), CRijndael::sm_chain0, 16, 16);
    player.joining = false;
    player.joined = true;
    player.heard = false;
}

void SoakRun::drainAdmin(Admin& admin) {
    for (int i = 0; i < kReadsPerWake; ++i) {
        AdminEvent event;
        // The connection answers the server's pings itself.
        if (admin.receive(nowMillis(), &event) != zevclient::ServerSocket::Result::Datagram) {
            return;
        }
        onAdminEvent(admin, event);
    }
}

void SoakRun::onAdminEvent(Admin& admin, const AdminEvent& event) {
    bool main = &admin == &m_admin;
    switch (event.kind) {
        case EventKind::JoinReply:
            // The auditor's list is judged, and one that came cut is no list at all.
            if (!main) {
                // A list that came cut leaves listedReceived false, while listed still takes what
                // arrived.
                m_seen.listedReceived = !event.join.cut;
                m_seen.listed = event.join.players;
            }
            return;
        case EventKind::Ping:
            if (main) onAdminPing();
            return;
        case EventKind::PlayerState:
            if (main) ++m_counts.feedPackets;
            return;
        case EventKind::Chat:
            if (main) ++m_counts.chatSeen;
            return;
        case EventKind::PlayerLeft:
            if (main) onLeaveNotice(event.value, event.id);
            return;
        case EventKind::UnbanResult:
            if (main) onAdminReply(AdminCode::kUnban, event.value);
            return;
        case EventKind::BanAddressResult:
            if (main) onAdminReply(AdminCode::kBanAddress, event.value);
            return;
        case EventKind::BanList:
            // The ban list is kept whichever connection delivers it.
            m_seen.banReply = event.bans;
            m_seen.banReplyReceived = true;
            return;
        default:
            return;
    }
}

void SoakRun::onAdminPing() {
    ++m_counts.keepAlives;
    std::uint64_t now = monotonicNanos();
    // The second of every ping is recorded, during play or not; run later counts only the seconds
    // of play.
    m_pingSeconds.insert(static_cast<std::int64_t>(now / 1000000000ULL));
    // A gap is measured only during play and only when a previous ping exists: pings at 3.0 s and
    // 4.2 s give a gap of 1.2e9 ns.
    if (m_playStart > 0 && now < m_playEnd && m_counts.lastPingNanos > 0) {
        m_counts.longestPingGapNanos =
            std::max(m_counts.longestPingGapNanos, now - m_counts.lastPingNanos);
    }
    m_counts.lastPingNanos = now;
}

void SoakRun::onLeaveNotice(int reason, int id) {
    // During the audit's farewells, every leave notice is expected.
    if (m_closing) return;
    auto pending = m_pendingQuits.find(id);
    // A quit notice for a player whose script quit is pending clears that quit. Any other reason,
    // or a quit with no quit pending, is recorded as an unexpected removal.
    if (reason == Leave::kQuit && pending != m_pendingQuits.end()) {
        m_pendingQuits.erase(pending);
        ++m_seen.quitNotices;
        return;
    }
    const Player* player = playerWithId(id);
    m_seen.unexpectedRemovals.push_back((player != nullptr ? player->nick : "a player") + " (id " +
                                        std::to_string(id) + ") left with reason " +
                                        std::to_string(reason));
}

void SoakRun::onAdminReply(int code, int result) {
    // Builds the text "[code, result]" used in both problem messages below.
    std::string reply = std::to_string(code);
    reply.insert(0, 1, '[');
    reply.append(", ").append(std::to_string(result)).push_back(']');
    // Replies must come in the order the requests went out. A reply for a different request, or
    // one with nothing pending, is out of turn and leaves the queue unchanged.
    if (m_pendingAdminReplies.empty() || m_pendingAdminReplies.front() != code) {
        m_seen.scriptProblems.push_back("an admin reply out of turn: " + reply);
        return;
    }
    m_pendingAdminReplies.pop_front();
    // Only a result of 1 passes without a note.
    if (result != 1) m_seen.scriptProblems.push_back("an admin request was answered " + reply);
}

void SoakRun::drainQuery() {
    for (int i = 0; i < kReadsPerWake; ++i) {
        zevclient::StatusReply reply;
        if (m_query.receive(&reply) != zevclient::ServerSocket::Result::Datagram) return;
        ++m_counts.statusReplies;
        // Replies during play are only counted; from the audit on, the last reply received is
        // kept.
        if (!m_collectStatus) continue;
        m_seen.status = reply;
        m_seen.statusReceived = true;
    }
}

}  // namespace zevload
