// What a page asks of a server. Every command is followed by a ban-list request: the server
// handles one admin's datagrams in order and answers most commands with nothing, so the answer
// to that request is the moment to judge what the command did, and it keeps the panel's ban
// records in line with the server's list at the same time.
#include <algorithm>

#include "client/AdminCommands.h"
#include "net/Protocol.h"
#include "zevpanel/ActionLog.h"
#include "zevpanel/BanRecords.h"
#include "zevpanel/ManagedServer.h"
#include "zevpanel/ServerWatch.h"

namespace zevpanel {

namespace {

using zevclient::EventKind;
namespace command = zevclient::command;

constexpr std::int64_t kListTimeoutMs = 5000;
constexpr std::int64_t kListRefreshMs = 30000;

std::string durationText(int minutes) {
    if (minutes <= 0) return "permanently";
    if (minutes % (60 * 24 * 7) == 0) {
        const int weeks = minutes / (60 * 24 * 7);
        return "for " + std::to_string(weeks) + (weeks == 1 ? " week" : " weeks");
    }
    if (minutes % (60 * 24) == 0) {
        const int days = minutes / (60 * 24);
        return "for " + std::to_string(days) + (days == 1 ? " day" : " days");
    }
    if (minutes % 60 == 0) {
        const int hours = minutes / 60;
        return "for " + std::to_string(hours) + (hours == 1 ? " hour" : " hours");
    }
    return "for " + std::to_string(minutes) + (minutes == 1 ? " minute" : " minutes");
}

// A private message to one player, its text cut so the whole line fits what the server reads.
zevclient::Bytes messageTo(int player, const std::string& text) {
    const std::string to = "#" + std::to_string(player);
    const std::size_t room = command::kMaxChatText - std::string("/msg ").size() - to.size() - 1;
    return command::privateMessage(to, text.substr(0, room));
}

ActionResult refused(int status, const std::string& message) { return {status, message, {}}; }

}  // namespace

bool ServerWatch::send(const zevclient::Bytes& datagram, std::int64_t now) {
    return !datagram.empty() && m_admin.send(datagram, now);
}

bool ServerWatch::inList(const std::string& address) const {
    const auto& bans = m_admin.game().bans();
    return std::find(bans.begin(), bans.end(), address) != bans.end();
}

int ServerWatch::resultCount(EventKind kind) const {
    const auto found = m_results.find(kind);
    return found == m_results.end() ? 0 : found->second.first;
}

void ServerWatch::requestList(std::int64_t now, std::int64_t wall,
                              std::function<ActionResult()> judge,
                              std::shared_ptr<Completion> completion,
                              const ActionRequest& request) {
    m_nextListRefresh = now + kListRefreshMs;
    if (!send(command::banList(), now)) {
        if (completion) finish(request, completion, refused(502, "the panel could not send"), wall);
        return;
    }
    m_lists.push_back(
        ListRequest{wall, now + kListTimeoutMs, std::move(judge), std::move(completion), request});
}

void ServerWatch::onBanList(const std::vector<std::string>& bans, bool complete, std::int64_t now,
                            std::int64_t wall) {
    changed();
    if (m_lists.empty()) return;
    ListRequest list = std::move(m_lists.front());
    m_lists.pop_front();
    // The action's own record first (a lifted ban is the panel's doing, not another's), then
    // what else changed. A reply that may have left entries out cannot say that a ban is gone.
    if (list.judge) {
        const ActionResult result = list.judge();
        if (list.completion) finish(list.request, list.completion, result, wall);
    }
    m_records.bans.reconcile(name(), bans, wall, complete ? list.sentAt : 0);
    applyBanNotices(now);
}

void ServerWatch::expireRequests(std::int64_t now, std::int64_t wall) {
    if (m_lists.empty() || m_lists.front().deadline > now) return;
    // Replies come in order; once one is missing, the later ones can no longer be matched.
    for (auto& list : m_lists) {
        if (list.completion) {
            finish(list.request, list.completion, refused(504, "the server did not answer"), wall);
        }
    }
    m_lists.clear();
    m_expiring.clear();
}

void ServerWatch::finish(const ActionRequest& request, std::shared_ptr<Completion> completion,
                         const ActionResult& result, std::int64_t wall) {
    completion->done = true;
    completion->result = result;
    Action action;
    action.at = wall;
    action.user = request.user;
    action.server = name();
    action.action = actionName(request.kind);
    if (request.player >= 0) {
        action.target = "#" + std::to_string(request.player);
        if (const auto* player = m_admin.game().player(request.player)) {
            action.target += " " + player->nick;
        }
    }
    if (!request.address.empty()) action.target = request.address;
    switch (request.kind) {
        case ActionKind::Password:
            action.detail = "****";
            break;
        case ActionKind::Time:
            action.detail = std::to_string(request.hour) + ":" + std::to_string(request.minute);
            break;
        case ActionKind::Weather:
            action.detail = std::to_string(request.weather);
            break;
        case ActionKind::Ban:
        case ActionKind::BanAddress:
            action.detail =
                durationText(request.minutes) + (request.text.empty() ? "" : ": " + request.text);
            break;
        default:
            action.detail = request.text.substr(0, 1000);
    }
    action.result = result.message;
    m_records.actions.append(action);
    changed();
}

void ServerWatch::perform(const ActionRequest& request, std::shared_ptr<Completion> completion,
                          std::int64_t now, std::int64_t wall) {
    ActionResult result;
    switch (request.kind) {
        case ActionKind::Start:
        case ActionKind::Stop:
        case ActionKind::Restart:
        case ActionKind::SkipRestart:
            result = supervise(request, now, wall);
            break;
        default:
            if (!m_admin.loggedIn()) {
                result = refused(409, "the panel is not connected to this server");
                break;
            }
            result = sendTo(request, completion, now, wall);
            if (result.status == 0) return;  // waits for the ban-list reply
    }
    finish(request, completion, result, wall);
}

ActionResult ServerWatch::supervise(const ActionRequest& request, std::int64_t now,
                                    std::int64_t wall) {
    if (!m_managed) {
        return refused(409, "an attached server is started and stopped where it runs");
    }
    switch (request.kind) {
        case ActionKind::Start:
            return m_managed->start(now, wall);
        case ActionKind::Stop:
            return m_managed->stop(now, wall);
        case ActionKind::Restart:
            return m_managed->restart(now, wall);
        default:
            return m_managed->skipRestart(now, wall);
    }
}

// Returns status 0 when the action waits for the ban-list reply, else its result at once.
ActionResult ServerWatch::sendTo(const ActionRequest& request,
                                 std::shared_ptr<Completion> completion, std::int64_t now,
                                 std::int64_t wall) {
    const auto& game = m_admin.game();
    const zevclient::PlayerRecord* player = nullptr;
    std::string nick;
    switch (request.kind) {
        case ActionKind::Kick:
        case ActionKind::Ban:
        case ActionKind::Warn:
        case ActionKind::Message:
        case ActionKind::Address:
            player = game.player(request.player);
            if (player == nullptr) {
                return refused(404,
                               "no player #" + std::to_string(request.player) + " is in the game");
            }
            nick = player->nick;
            break;
        default:
            break;
    }
    const int id = request.player;
    std::function<ActionResult()> judge;
    switch (request.kind) {
        case ActionKind::Kick:
            if (!request.text.empty()) send(messageTo(id, "Kicked: " + request.text), now);
            send(command::kick(id), now);
            judge = [this, id, nick] {
                if (m_admin.game().player(id) == nullptr)
                    return ActionResult{200, "kicked " + nick, {}};
                return refused(502, "the server did not kick " + nick);
            };
            break;
        case ActionKind::Ban: {
            const std::string address = player->address;
            if (address.empty()) return refused(409, "the player's address is not known yet");
            const std::string duration = durationText(request.minutes);
            send(messageTo(
                     id, "Banned " + duration + (request.text.empty() ? "" : ": " + request.text)),
                 now);
            send(command::ban(id), now);
            const std::int64_t expires = request.minutes > 0 ? wall + request.minutes * 60LL : 0;
            judge = [this, address, nick, duration, expires, request, wall] {
                if (!inList(address)) return refused(502, "the server did not ban " + nick);
                m_records.bans.add(name(), address, request.text, request.user, wall, expires,
                                   "panel");
                return ActionResult{200, "banned " + nick + " (" + address + ") " + duration, {}};
            };
            break;
        }
        case ActionKind::Warn:
        case ActionKind::Message: {
            const bool warn = request.kind == ActionKind::Warn;
            const std::string text = (warn ? "Warning: " : "") + request.text;
            if (request.text.empty() || !command::isPrintableText(text)) {
                return refused(400, "a message is printable ASCII text");
            }
            if (!send(messageTo(id, text), now)) return refused(400, "the message cannot be sent");
            judge = [nick, warn] {
                return ActionResult{200, (warn ? "warned " : "message sent to ") + nick, {}};
            };
            break;
        }
        case ActionKind::Address:
            send(command::playerAddress(id), now);
            judge = [this, id, nick] {
                const auto* known = m_admin.game().player(id);
                if (known == nullptr || known->address.empty()) {
                    return refused(502, "the server did not give the address of " + nick);
                }
                ActionResult result{200, nick + " plays from " + known->address, {}};
                result.data["address"] = known->address;
                return result;
            };
            break;
        case ActionKind::Chat: {
            const auto datagram = command::chat(request.text.substr(0, command::kMaxChatText));
            if (datagram.empty()) {
                return refused(400, "chat is printable ASCII text that does not start with '/'");
            }
            send(datagram, now);
            judge = [] { return ActionResult{200, "sent", {}}; };
            break;
        }
        case ActionKind::Time: {
            const auto datagram = command::setTime(request.hour, request.minute);
            if (datagram.empty()) return refused(400, "the time is 0:00 to 23:59");
            send(datagram, now);
            const int hour = request.hour;
            const int minute = request.minute;
            judge = [this, hour, minute] {
                if (m_admin.game().hour() != hour || m_admin.game().minute() != minute) {
                    return refused(502, "the server kept its time");
                }
                return ActionResult{200, "time set", {}};
            };
            break;
        }
        case ActionKind::Weather: {
            const auto datagram = command::setWeather(request.weather);
            if (datagram.empty()) return refused(400, "no such weather");
            send(datagram, now);
            const int weather = request.weather;
            judge = [this, weather] {
                if (m_admin.game().weather() != weather)
                    return refused(502, "the server kept its weather");
                return ActionResult{200, "weather set", {}};
            };
            break;
        }
        case ActionKind::Motd:
        case ActionKind::Password:
        case ActionKind::BanAddress: {
            const EventKind resultKind =
                request.kind == ActionKind::Motd       ? EventKind::MotdSaveResult
                : request.kind == ActionKind::Password ? EventKind::PasswordResult
                                                       : EventKind::BanAddressResult;
            zevclient::Bytes datagram;
            std::string bad;
            if (request.kind == ActionKind::Motd) {
                datagram = command::motdSave(request.text);
                bad = "the message of the day is at most " +
                      std::to_string(protocol::kMaxMotdText) + " characters, without NUL";
            } else if (request.kind == ActionKind::Password) {
                datagram = command::password(request.text);
                bad = "a server password is 1 to " + std::to_string(protocol::kMaxPasswordLength) +
                      " characters";
            } else {
                datagram = command::banAddress(request.address);
                bad = "an address is digits and dots, as 10.0.0.5 or 10.0.0.0";
            }
            if (datagram.empty()) return refused(400, bad);
            const int before = resultCount(resultKind);
            send(datagram, now);
            judge = [this, resultKind, before, request, wall] {
                const auto found = m_results.find(resultKind);
                if (found == m_results.end() || found->second.first == before) {
                    return refused(504, "the server did not answer");
                }
                const bool ok = found->second.second == 1;
                if (request.kind == ActionKind::Motd) {
                    return ok ? ActionResult{200, "message of the day saved", {}}
                              : refused(502, "the server could not write motd.txt");
                }
                if (request.kind == ActionKind::Password) {
                    return ok ? ActionResult{200, "server password changed", {}}
                              : refused(409,
                                        "the server keeps its password: it has no ServerPassword "
                                        "in its configuration");
                }
                if (!ok || !inList(request.address)) {
                    return refused(502, "the server refused to ban " + request.address);
                }
                const std::int64_t expires =
                    request.minutes > 0 ? wall + request.minutes * 60LL : 0;
                m_records.bans.add(name(), request.address, request.text, request.user, wall,
                                   expires, "panel");
                return ActionResult{
                    200, "banned " + request.address + " " + durationText(request.minutes), {}};
            };
            break;
        }
        case ActionKind::ResetScores:
        case ActionKind::ResetMoney: {
            const bool scores = request.kind == ActionKind::ResetScores;
            send(scores ? command::resetScores() : command::resetMoney(), now);
            judge = [scores] {
                return ActionResult{200, scores ? "scores reset" : "money reset", {}};
            };
            break;
        }
        case ActionKind::Unban: {
            const auto record = m_records.bans.find(request.banId);
            if (!record || record->server != name() || !record->active) {
                return refused(404, "no such ban on this server");
            }
            const auto datagram = command::unban(record->address);
            if (datagram.empty()) return refused(400, "that entry cannot be unbanned remotely");
            send(datagram, now);
            const std::int64_t banId = record->id;
            const std::string address = record->address;
            judge = [this, banId, address, request, wall] {
                if (inList(address)) return refused(502, "the server kept the ban of " + address);
                m_records.bans.markRemoved(banId, request.user, wall);
                return ActionResult{200, "unbanned " + address, {}};
            };
            break;
        }
        default:
            return refused(400, "not an action for a server");
    }
    requestList(now, wall, std::move(judge), std::move(completion), request);
    return ActionResult{0, "", {}};
}

void ServerWatch::unbanExpired(std::int64_t now, std::int64_t wall) {
    if (!m_admin.loggedIn()) return;
    for (const auto& record : m_records.bans.due(wall)) {
        if (record.server != name() || m_expiring.count(record.id) != 0) continue;
        if (!send(command::unban(record.address), now)) continue;
        m_expiring.insert(record.id);
        ActionRequest request;
        request.kind = ActionKind::Unban;
        request.server = name();
        request.user = "panel";
        request.address = record.address;
        request.text = "the ban expired";
        auto completion = std::make_shared<Completion>();
        const std::int64_t banId = record.id;
        const std::string address = record.address;
        requestList(
            now, wall,
            [this, banId, address, wall] {
                m_expiring.erase(banId);
                if (inList(address)) return refused(502, "the server kept the ban of " + address);
                m_records.bans.markRemoved(banId, "expired", wall);
                note(wall, "ban", "the ban of " + address + " expired and was lifted");
                return ActionResult{200, "unbanned " + address, {}};
            },
            completion, request);
    }
}

}  // namespace zevpanel
