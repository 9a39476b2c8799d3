// Bans for every server of the panel. The record is written first, in one transaction, and
// only then is any server told: a panel killed in between leaves a record that the next panel
// applies to every server when it connects, since each list reply is reconciled with the
// records (BanRecords::reconcile). The hub fans an action out to each server's watch, waits for
// their shares and writes one action-log entry with what really came of it.
#include "client/AdminCommands.h"
#include "zevpanel/ActionLog.h"
#include "zevpanel/BanRecords.h"
#include "zevpanel/Hub.h"

namespace zevpanel {

namespace {

namespace command = zevclient::command;

// How long the hub waits for every server's share; a server's list reply times out sooner.
constexpr std::int64_t kFanOutMs = 6500;

// An ActionResult with the given status and sentence and default data.
ActionResult refused(int status, const std::string& message) { return {status, message, {}}; }

// Marks a share or a whole action as finished; finishFanOuts polls the done flag and reads result
// only once it is set.
void complete(const std::shared_ptr<Completion>& completion, int status,
              const std::string& message) {
    completion->done = true;
    completion->result = {status, message, {}};
}

// Joins names the way a sentence does: {"a"} gives "a", {"a", "b"} gives "a and b", and {"a", "b",
// "c"} gives "a, b and c".
std::string joinNames(const std::vector<std::string>& names) {
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i) {
        text += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
    }
    return text;
}

}  // namespace

// Prefers the address in the game's player entry and falls back to the m_addresses cache. A player
// who is not in the game yields "" even if an address is cached.
std::string ServerWatch::playerAddress(int id) const {
    const auto* player = m_admin.game().player(id);
    if (player == nullptr) return "";
    if (!player->address.empty()) return player->address;
    const auto known = m_addresses.find(id);
    return known == m_addresses.end() ? "" : known->second;
}

// Asks for the ban list with no check and no completion; when logged out there is nothing to ask.
void ServerWatch::refreshList(std::int64_t now, std::int64_t wall) {
    if (m_admin.loggedIn()) requestList(now, wall, nullptr, nullptr, {});
}

// Reads and clears the flag together, so each change is reported once.
bool ServerWatch::takeAllServersChanged() {
    const bool changed = m_allServersChanged;
    m_allServersChanged = false;
    return changed;
}

// A share answers 409 when the watch is not logged in, which finishFanOuts counts as a server that
// is down. When the ban came from this server and the address is the target player's own, the
// player is banned by id after a message; otherwise the address is banned. The share finishes only
// when the next list reply shows whether the address is in the list.
void ServerWatch::banForAll(const BanRecord& record, const ActionRequest& request,
                            std::shared_ptr<Completion> completion, std::int64_t now,
                            std::int64_t wall) {
    if (!m_admin.loggedIn()) return complete(completion, 409, "down");
    const bool ownPlayer = request.kind == ActionKind::Ban && request.server == name() &&
                           playerAddress(request.player) == record.address;
    // Already listed counts as success; only the player is kicked, because their address was
    // banned while they were connected.
    if (inList(record.address)) {
        // A player from an address banned while it played is still in the game.
        if (ownPlayer) send(command::kick(request.player), now);
        return complete(completion, 200, "banned already");
    }
    const std::string duration = banDurationText(request.minutes);
    if (ownPlayer) {
        const auto* player = m_admin.game().player(request.player);
        sendMessage(request.player,
                    "Banned " + duration + (request.text.empty() ? "" : ": " + request.text),
                    request.user + " to " + player->nick, now);
        send(command::ban(request.player), now);
    } else if (!send(command::banAddress(record.address), now)) {
        return complete(completion, 502, "the panel could not send");
    }
    // The share is a BanAddress copy marked part, so this server writes no action-log entry of its
    // own and the hub writes the one entry.
    ActionRequest share = request;
    share.part = true;
    share.kind = ActionKind::BanAddress;
    const std::string address = record.address;
    // The check runs on the list reply that follows the ban, so success means the address really
    // shows in the server's list. A sequence of 0 means no request went out and nothing is
    // recorded as in flight.
    const std::uint64_t seq = requestList(
        now, wall,
        [this, address, duration] {
            if (!inList(address)) return refused(502, "the server refused to ban " + address);
            return ActionResult{200, "banned " + address + " on all servers " + duration, {}};
        },
        completion, share);
    if (seq != 0) m_inFlight[record.id] = seq;
}

// An address missing from the list needs no unban. One still covered by another ban of this server
// is left alone, since lifting it would remove that ban as well. Both cases report 200.
void ServerWatch::unbanForAll(const BanRecord& record, const ActionRequest& request,
                              std::shared_ptr<Completion> completion, std::int64_t now,
                              std::int64_t wall) {
    if (!m_admin.loggedIn()) return complete(completion, 409, "down");
    if (!inList(record.address)) return complete(completion, 200, "not in the list");
    if (otherBanCovers(record.id, record.address)) {
        return complete(completion, 200, "held by this server's own ban");
    }
    if (!send(command::unban(record.address), now)) {
        return complete(completion, 502, "the panel could not send");
    }
    ActionRequest share = request;
    share.part = true;
    const std::string address = record.address;
    const std::uint64_t seq = requestList(
        now, wall,
        [this, address] {
            if (inList(address)) return refused(502, "the server kept the ban of " + address);
            return ActionResult{200, "unbanned " + address + " on all servers", {}};
        },
        completion, share);
    if (seq != 0) m_inFlight[record.id] = seq;
}

// Runs in the loop, under the hub's lock: no list reply is reconciled between the record's
// write and the shares' sends.
void Hub::startAll(const Posted& posted, std::int64_t now, std::int64_t wall) {
    // Works on a copy so the target can be set; target falls back to the address the page gave.
    ActionRequest request = posted.request;
    if (request.target.empty()) request.target = request.address;
    // Refused ones are logged too, as every action is.
    const auto answer = [&](int status, const std::string& message) {
        logAll(request, message, wall);
        complete(posted.completion, status, message);
    };
    // Only an active record that belongs to all servers can be lifted here. It is marked removed
    // before any server is told, so reconciliation after a crash does not put the ban back.
    if (request.kind == ActionKind::Unban) {
        const auto record = m_records.bans.find(request.banId);
        if (!record || !record->active || record->server != kAllServers) {
            return answer(404, "no such ban in force");
        }
        request.target = record->address;
        m_records.bans.markRemoved(record->id, request.user, wall);
        fanOut(posted.completion, request, *record, false, now, wall);
        return;
    }
    // The loop keeps the last watch whose name matches; the ban needs that server logged in and
    // the player's address known to it.
    if (request.kind == ActionKind::Ban) {
        ServerWatch* own = nullptr;
        for (auto& server : m_servers) {
            if (server->name() == request.server) own = server.get();
        }
        if (own == nullptr || !own->loggedIn()) {
            return answer(409, "the panel is not connected to this server");
        }
        request.address = own->playerAddress(request.player);
        if (request.address.empty()) {
            return answer(404, "no player #" + std::to_string(request.player) +
                                   " with a known address is in the game");
        }
        request.target = "#" + std::to_string(request.player) + " " + request.address;
    } else if (command::banAddress(request.address).empty()) {
        return answer(400, "an address is digits and dots, as 10.0.0.5 or 10.0.0.0");
    } else {
        request.target = request.address;
    }
    // A pattern matching the panel's own local address on any server is refused before anything is
    // recorded, because the panel would ban itself.
    for (const auto& server : m_servers) {
        if (server->bansThePanel(request.address)) {
            return answer(400, "that pattern matches the panel's own address (" +
                                   server->localAddress() + ") on " + server->name() +
                                   ": the server would refuse the panel's next login");
        }
    }
    // The new end time in wall seconds: 90 minutes at wall 1000 gives 6400. 0 means no end.
    const std::int64_t wanted = request.minutes > 0 ? wall + request.minutes * 60LL : 0;
    std::int64_t created = wall;
    bool longer = false;
    // The new ban is refused when the held one has no end, or when the new end is finite and not
    // later. For example, held until 6400 and wanted 6000 is refused, while a permanent ban over a
    // finite one goes through and keeps the old creation time.
    if (const auto held = m_records.bans.findActive(kAllServers, request.address)) {
        // A second ban never cuts the one in force short; a longer one lengthens it.
        if (held->expires == 0 || (wanted != 0 && wanted <= held->expires)) {
            return answer(409, request.address + " is banned on all servers already " +
                                   (held->expires == 0 ? "with no end" : "until later") +
                                   ": lift that ban first to change it");
        }
        created = held->created;
        longer = true;
    }
    const std::int64_t id = m_records.bans.add(kAllServers, request.address, request.text,
                                               request.user, created, wanted, "panel");
    // An id of 0 means the insert failed, and so does a record that cannot be read back; either
    // way the action answers 500.
    const auto record = id == 0 ? std::nullopt : m_records.bans.find(id);
    if (!record) return answer(500, "the panel could not record the ban");
    fanOut(posted.completion, request, *record, longer, now, wall);
}

// Starts one share per server, each with its own Completion. A share may finish at once (down,
// already listed, send failed) or later on a list reply, and finishFanOuts gives up on them 6.5 s
// after now.
void Hub::fanOut(std::shared_ptr<Completion> completion, const ActionRequest& request,
                 const BanRecord& record, bool longer, std::int64_t now, std::int64_t wall) {
    FanOut fan{std::move(completion), request, record, longer, now + kFanOutMs, {}};
    for (auto& server : m_servers) {
        auto share = std::make_shared<Completion>();
        if (request.kind == ActionKind::Unban) {
            server->unbanForAll(record, request, share, now, wall);
        } else {
            server->banForAll(record, request, share, now, wall);
        }
        fan.shares.emplace_back(server->name(), share);
    }
    m_fanOuts.push_back(std::move(fan));
}

void Hub::finishFanOuts(std::int64_t now, std::int64_t wall) {
    for (auto fan = m_fanOuts.begin(); fan != m_fanOuts.end();) {
        bool waiting = false;
        // A fan still waiting is left alone until its deadline passes.
        for (const auto& share : fan->shares) waiting = waiting || !share.second->done;
        if (waiting && now < fan->deadline) {
            ++fan;
            continue;
        }
        const bool unban = fan->request.kind == ActionKind::Unban;
        std::vector<std::string> down;
        std::vector<std::string> failed;
        // A share not done by the deadline, or one that answered other than 200 or 409, is a
        // failure. 409 means the server is down and gets the ban from the records when it is back.
        for (const auto& [name, share] : fan->shares) {
            if (!share->done) {
                failed.push_back(name + " did not answer");
            } else if (share->result.status == 409) {
                down.push_back(name);
            } else if (share->result.status != 200) {
                failed.push_back(name + ": " + share->result.message);
            }
        }
        const std::size_t total = fan->shares.size();
        // For example, three servers with one down give "banned X on 2 of 3 servers for 2 hours;
        // s3 is down and gets it when it is back".
        const std::size_t done = total - down.size() - failed.size();
        const std::string what = fan->record.address;
        const std::string duration = banDurationText(fan->request.minutes);
        std::string message;
        if (fan->longer) {
            message = "the ban of " + what + " on all servers now lasts " + duration;
        } else {
            message = std::string(unban ? "unbanned " : "banned ") + what + " on " +
                      (done == total
                           ? "all servers (" + std::to_string(total) + ")"
                           : std::to_string(done) + " of " + std::to_string(total) + " servers") +
                      (unban ? "" : " " + duration);
        }
        if (!down.empty()) {
            message += "; " + joinNames(down) + (down.size() == 1 ? " is" : " are") + " down and " +
                       (down.size() == 1 ? "gets" : "get") + " it when it is back";
        }
        if (!failed.empty()) {
            message += "; " + joinNames(failed) + ": the panel tries again at the next look";
        }
        logAll(fan->request, message, wall);
        // The whole action always completes with 200; partial outcomes are spelled out in the
        // message instead.
        complete(fan->completion, 200, message);
        // erase returns the next fan, so the loop continues without skipping any.
        fan = m_fanOuts.erase(fan);
    }
}

// Writes the single action-log entry for an all-servers action under the server name kAllServers.
// An unban's detail is its text, and a ban's detail is its duration plus a reason cut to 1000
// characters.
void Hub::logAll(const ActionRequest& request, const std::string& result, std::int64_t wall) {
    Action action;
    action.at = wall;
    action.user = request.user;
    action.server = std::string(kAllServers);
    action.action = actionName(request.kind);
    action.target = request.target;
    action.detail = request.kind == ActionKind::Unban
                        ? request.text
                        : banDurationText(request.minutes) +
                              (request.text.empty() ? "" : ": " + request.text.substr(0, 1000));
    action.result = result;
    m_records.actions.append(action);
}

// Temporary bans on all servers end everywhere: the record first, then every list follows.
bool Hub::expireAllServerBans(std::int64_t wall) {
    bool expired = false;
    // Records that are due but belong to a single server are skipped here. Each all-servers one is
    // marked removed by "expired" and logged, and true is returned if at least one ended.
    for (const auto& record : m_records.bans.due(wall)) {
        if (record.server != kAllServers) continue;
        m_records.bans.markRemoved(record.id, "expired", wall);
        Action action;
        action.at = wall;
        action.user = "panel";
        action.server = std::string(kAllServers);
        action.action = actionName(ActionKind::Unban);
        action.target = record.address;
        action.detail = "the ban expired";
        action.result = "the ban of " + record.address +
                        " on all servers ended; every server "
                        "lifts it at its next look";
        m_records.actions.append(action);
        expired = true;
    }
    return expired;
}

}  // namespace zevpanel
