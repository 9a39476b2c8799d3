// What a page asks of a server. Every command is followed by a ban-list request: the server
// handles one admin's datagrams in order and answers most commands with nothing, so the answer
// to that request is the moment to judge what the command did, and it keeps the panel's ban
// records in line with the server's list at the same time.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <set>

#include "client/AdminCommands.h"
#include "net/Protocol.h"
#include "zevpanel/ActionLog.h"
#include "zevpanel/BanRecords.h"
#include "zevpanel/ManagedServer.h"
#include "zevpanel/Recorder.h"
#include "zevpanel/ServerWatch.h"

namespace zevpanel {

namespace {

using zevclient::EventKind;
namespace command = zevclient::command;

constexpr std::int64_t kListTimeoutMs = 5000;
constexpr std::int64_t kListRefreshMs = 30000;
// Replies in a row whose ban file is being rewritten or disagrees, before that is said.
constexpr int kBanFileMisses = 3;
// How long a ban whose answer was lost waits for a list to show it.
constexpr std::int64_t kBanIntentSeconds = 10 * 60;

// The text of a private message to one player, cut so the whole line fits what the server
// reads.
std::string messageText(int player, const std::string& text) {
    const std::string to = "#" + std::to_string(player);
    const std::size_t room = command::kMaxChatText - std::string("/msg ").size() - to.size() - 1;
    return text.substr(0, room);
}

ActionResult refused(int status, const std::string& message) { return {status, message, {}}; }

}  // namespace

// Sends a private message to a player, remembering it so that its echo names the panel user.
bool ServerWatch::sendMessage(int player, const std::string& text, const std::string& label,
                              std::int64_t now) {
    const std::string cut = messageText(player, text);
    if (!send(command::privateMessage("#" + std::to_string(player), cut), now)) return false;
    remember(cut, label);
    return true;
}

bool ServerWatch::send(const zevclient::Bytes& datagram, std::int64_t now) {
    return !datagram.empty() && m_admin.send(datagram, now);
}

bool ServerWatch::inList(const std::string& address) const {
    return std::find(m_banList.begin(), m_banList.end(), address) != m_banList.end();
}

int ServerWatch::resultCount(EventKind kind) const {
    const auto found = m_results.find(kind);
    return found == m_results.end() ? 0 : found->second.first;
}

std::uint64_t ServerWatch::requestList(std::int64_t now, std::int64_t wall,
                                       std::function<ActionResult()> judge,
                                       std::shared_ptr<Completion> completion,
                                       const ActionRequest& request) {
    m_nextListRefresh = now + kListRefreshMs;
    if (!send(command::banList(), now)) {
        if (completion) finish(request, completion, refused(502, "the panel could not send"), wall);
        return 0;
    }
    m_lists.push_back(ListRequest{++m_listSeq, now + kListTimeoutMs, std::move(judge),
                                  std::move(completion), request});
    return m_listSeq;
}

bool ServerWatch::listFromFile(const std::vector<std::string>& reply, std::int64_t wall) {
    BanFile file = readBanFile(m_facts.banFile);
    if (file.state == BanFile::State::Read) {
        // The reply's whole entries were in the list a moment ago (its last may be cut): a file
        // without one of them was changed since, or is not the file the server uses.
        const std::set<std::string> inFile(file.entries.begin(), file.entries.end());
        for (std::size_t i = 0; i + 1 < reply.size(); ++i) {
            if (inFile.count(reply[i]) == 0) file.state = BanFile::State::Changing;
        }
    }
    if (file.state == BanFile::State::Read) {
        m_banFileMisses = 0;
        m_banFileNoted = false;
        m_banList = std::move(file.entries);
        return true;
    }
    // A file caught while the server rewrote it is read again at the next reply; one that stays
    // unusable is said, once.
    if (file.state == BanFile::State::Changing && ++m_banFileMisses < kBanFileMisses) return false;
    if (!m_banFileNoted) {
        note(wall, "server",
             std::string("the ban list is longer than the server's reply and its ban file ") +
                 (file.state == BanFile::State::Unreadable ? "cannot be read"
                                                           : "does not match the reply") +
                 ": bans for all servers may not reach this server" +
                 (m_facts.banFile.empty() ? "" : " (" + m_facts.banFile + ")"));
        m_banFileNoted = true;
    }
    return false;
}

void ServerWatch::onBanList(const std::vector<std::string>& bans, bool complete, std::int64_t now,
                            std::int64_t wall) {
    changed();
    m_banList = bans;
    if (!complete) complete = listFromFile(bans, wall);
    if (m_lists.empty()) return;
    ListRequest list = std::move(m_lists.front());
    m_lists.pop_front();
    // The action's own record first: an unban or an expiry then names who lifted the ban, and
    // a ban keeps the panel's facts, instead of the list calling them changes made outside.
    if (list.judge) {
        const ActionResult result = list.judge();
        // Unanswered, the ban may still show in a later list.
        if (list.intentId != 0 && result.status != 504) m_records.bans.dropIntent(list.intentId);
        if (list.completion) finish(list.request, list.completion, result, wall);
    }
    std::set<std::int64_t> inFlight;
    for (auto entry = m_inFlight.begin(); entry != m_inFlight.end();) {
        if (entry->second > list.seq) {
            inFlight.insert(entry->first);
            ++entry;
        } else {
            entry = m_inFlight.erase(entry);
        }
    }
    // A reply that may have left entries out, and no file in its place, cannot say that a ban
    // is gone.
    const auto reconciled = m_records.bans.reconcile(name(), m_banList, complete, wall, inFlight);
    for (const auto& lifted : reconciled.liftedOutside) {
        note(wall, "ban",
             "the ban of " + lifted.address + " was lifted outside the panel" +
                 (lifted.server == kAllServers ? ": the panel lifts it on every server" : ""));
        if (lifted.server == kAllServers) m_allServersChanged = true;
    }
    sendReconciled(reconciled, now, wall);
    applyBanIntents(wall);
    applyBanNotices(now);
}

std::int64_t ServerWatch::banIntent(const std::string& address, const ActionRequest& request,
                                    std::int64_t wall) {
    if (request.allServers || request.part) return 0;
    BanIntent intent;
    intent.server = name();
    intent.address = address;
    intent.reason = request.text;
    intent.bannedBy = request.user;
    intent.at = wall;
    intent.expires = request.minutes > 0 ? wall + request.minutes * 60LL : 0;
    return m_records.bans.addIntent(intent);
}

void ServerWatch::applyBanIntents(std::int64_t wall) {
    for (const auto& intent : m_records.bans.intents(name())) {
        const auto record = inList(intent.address)
                                ? m_records.bans.findActive(name(), intent.address)
                                : std::nullopt;
        if (record && record->source == "server" && record->created >= intent.at) {
            m_records.bans.add(name(), intent.address, intent.reason, intent.bannedBy, intent.at,
                               intent.expires, "panel");
            note(wall, "ban",
                 intent.bannedBy + ": the ban of " + intent.address +
                     " took effect after all (the server's answer was lost)");
            m_records.bans.dropIntent(intent.id);
        } else if (record || wall - intent.at > kBanIntentSeconds) {
            m_records.bans.dropIntent(intent.id);
        }
    }
}

void ServerWatch::sendReconciled(const Reconciled& reconciled, std::int64_t now,
                                 std::int64_t wall) {
    std::vector<std::int64_t> sent;
    for (const auto& change : reconciled.sends) {
        if (change.ban && bansThePanel(change.address)) {
            // Said once: the next lists would say it every 30 seconds.
            if (m_panelMatches.insert(change.address).second) {
                note(wall, "server",
                     "the ban of " + change.address +
                         " is not applied here: it matches the panel's own address");
            }
            continue;
        }
        if (!send(change.ban ? command::banAddress(change.address) : command::unban(change.address),
                  now)) {
            continue;
        }
        note(wall, "ban",
             change.ban ? "the panel applied the ban of " + change.address + " here"
                        : "the panel lifted the ban of " + change.address +
                              " here: it ended or was lifted elsewhere");
        sent.insert(sent.end(), change.banIds.begin(), change.banIds.end());
    }
    if (sent.empty()) return;
    const std::uint64_t seq = requestList(now, wall, nullptr, nullptr, {});
    if (seq == 0) return;
    for (const auto id : sent) m_inFlight[id] = seq;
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
    m_inFlight.clear();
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
    action.target = request.target;
    switch (request.kind) {
        case ActionKind::Password:
            action.detail = "****";
            break;
        case ActionKind::Time:
            action.detail = std::to_string(request.hour) + ":" + std::to_string(request.minute);
            break;
        case ActionKind::Weather:
            action.detail = weatherName(request.weather);
            break;
        case ActionKind::Ban:
        case ActionKind::BanAddress:
            action.detail = banDurationText(request.minutes) +
                            (request.text.empty() ? "" : ": " + request.text);
            break;
        default:
            action.detail = request.text.substr(0, 1000);
    }
    action.result = result.message;
    if (!request.part) m_records.actions.append(action);
    // Moderation also reaches the activity feed, with who did it: the server's own notices of it
    // name no panel user.
    const bool moderation = request.kind == ActionKind::Kick || request.kind == ActionKind::Ban ||
                            request.kind == ActionKind::BanAddress ||
                            request.kind == ActionKind::Unban;
    if (moderation && result.status == 200) {
        note(wall, request.kind == ActionKind::Kick ? "kick" : "ban",
             request.user + ": " + result.message +
                 (request.text.empty() ? "" : " (" + request.text.substr(0, 200) + ")"));
    }
    changed();
}

void ServerWatch::perform(const ActionRequest& asked, std::shared_ptr<Completion> completion,
                          std::int64_t now, std::int64_t wall) {
    // Whom it concerns, named now: a kicked player is gone by the time the log is written.
    ActionRequest request = asked;
    if (request.target.empty() && request.player >= 0) {
        request.target = "#" + std::to_string(request.player);
        if (const auto* player = m_admin.game().player(request.player)) {
            request.target += " " + player->nick;
        }
    }
    if (request.target.empty()) request.target = request.address;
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

std::string ServerWatch::localAddress() const {
    // The admin socket sends without being connected; a connected probe shows which local
    // address the system picks for the server (connecting a UDP socket sends nothing).
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(static_cast<std::uint16_t>(m_facts.adminPort));
    if (inet_aton(m_facts.host.c_str(), &server.sin_addr) == 0) return "";
    const int probe = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (probe < 0) return "";
    sockaddr_in local{};
    socklen_t length = sizeof local;
    const bool ok =
        ::connect(probe, reinterpret_cast<const sockaddr*>(&server), sizeof server) == 0 &&
        getsockname(probe, reinterpret_cast<sockaddr*>(&local), &length) == 0;
    close(probe);
    if (!ok) return "";
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &local.sin_addr, text, sizeof text);
    return text;
}

// Whether the server, which reads a ban entry as inet_addr does and takes a 0 octet for any
// value, would refuse the panel's own admin login with `pattern` in its list.
bool ServerWatch::bansThePanel(const std::string& pattern) const {
    in_addr entry{};
    in_addr own{};
    if (inet_aton(pattern.c_str(), &entry) == 0 || inet_aton(localAddress().c_str(), &own) == 0) {
        return false;
    }
    const auto* a = reinterpret_cast<const unsigned char*>(&entry.s_addr);
    const auto* b = reinterpret_cast<const unsigned char*>(&own.s_addr);
    for (int i = 0; i < 4; ++i) {
        if (a[i] != 0 && a[i] != b[i]) return false;
    }
    return true;
}

// A ban of an address that the server bans already. Sent again, it would put a second line in
// the ban file that the next unban leaves behind; and were its shorter end taken, a ban of a
// minute would lift a permanent one when it ends (a moderator could undo an admin's ban). So
// the server is not asked again, and only a ban that ends later changes the record.
ActionResult ServerWatch::banAgain(const std::string& address, const ActionRequest& request,
                                   std::int64_t wall) {
    // The record that holds longest: this server's own or the one for all servers.
    std::optional<BanRecord> record;
    for (const auto& ban : m_records.bans.covering(name(), address)) {
        if (!record ||
            (record->expires != 0 && (ban.expires == 0 || ban.expires > record->expires)))
            record = ban;
    }
    // A listed address without a record is one the panel has yet to see: its end is unknown.
    const std::int64_t held = record ? record->expires : 0;
    const std::int64_t wanted = request.minutes > 0 ? wall + request.minutes * 60LL : 0;
    if (held == 0 || (wanted != 0 && wanted <= held)) {
        return refused(409, address + " is banned already " +
                                (held == 0 ? "with no end" : "until later") +
                                (record && record->server == kAllServers ? " on all servers" : "") +
                                ": lift that ban first to change it");
    }
    // The ban counts from its first day, so that a moderator who lengthens an admin's ban near
    // its end does not make it one that a moderator may lift.
    m_records.bans.add(name(), address, request.text, request.user, record->created, wanted,
                       "panel");
    return ActionResult{
        200, "the ban of " + address + " now lasts " + banDurationText(request.minutes), {}};
}

bool ServerWatch::otherBanCovers(std::int64_t id, const std::string& address) {
    for (const auto& ban : m_records.bans.covering(name(), address)) {
        if (ban.id != id) return true;
    }
    return false;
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
    if (request.kind == ActionKind::BanAddress && bansThePanel(request.address)) {
        return refused(400, "that pattern matches the panel's own address (" + localAddress() +
                                "): the server would refuse the panel's next login");
    }
    if (request.kind == ActionKind::Ban || request.kind == ActionKind::BanAddress) {
        const std::string address = player ? player->address : request.address;
        if (!address.empty() && inList(address)) {
            // A player from an address banned while it played is still in the game.
            if (player != nullptr) send(command::kick(request.player), now);
            return banAgain(address, request, wall);
        }
    }
    const int id = request.player;
    std::function<ActionResult()> judge;
    std::int64_t intentId = 0;
    switch (request.kind) {
        case ActionKind::Kick:
            if (!request.text.empty()) {
                sendMessage(id, "Kicked: " + request.text, request.user + " to " + nick, now);
            }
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
            const std::string duration = banDurationText(request.minutes);
            intentId = banIntent(address, request, wall);
            sendMessage(id,
                        "Banned " + duration + (request.text.empty() ? "" : ": " + request.text),
                        request.user + " to " + nick, now);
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
            if (!sendMessage(id, text, request.user + " to " + nick, now)) {
                return refused(400, "the message cannot be sent");
            }
            judge = [this, nick, warn, wall] {
                if (warn) m_records.recorder.warned(nick, wall);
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
            const std::string text = request.text.substr(0, command::kMaxChatText);
            const auto datagram = command::chat(text);
            if (datagram.empty()) {
                return refused(400, "chat is printable ASCII text that does not start with '/'");
            }
            send(datagram, now);
            remember(text, request.user + " (admin chat)");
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
                // Without random weather the server keeps the new weather to itself: players
                // get it when they join, and no admin hears of it.
                if (!m_facts.randomWeather) {
                    m_weatherSet = weather;
                    return ActionResult{
                        200, "weather set; players who join get it (RandomWeather is off)", {}};
                }
                if (m_admin.game().weather() != weather) {
                    return refused(502, "the server kept its weather");
                }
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
            if (request.kind == ActionKind::BanAddress) {
                intentId = banIntent(request.address, request, wall);
            }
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
                    200, "banned " + request.address + " " + banDurationText(request.minutes), {}};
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
            // The ban for all servers of the same address keeps the entry in the list.
            if (otherBanCovers(record->id, record->address)) {
                m_records.bans.markRemoved(record->id, request.user, wall);
                return ActionResult{200,
                                    "lifted this server's ban of " + record->address +
                                        "; the ban on all servers still holds",
                                    {}};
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
    if (requestList(now, wall, std::move(judge), std::move(completion), request) != 0) {
        m_lists.back().intentId = intentId;
    }
    return ActionResult{0, "", {}};
}

void ServerWatch::unbanExpired(std::int64_t now, std::int64_t wall) {
    if (!m_admin.loggedIn()) return;
    for (const auto& record : m_records.bans.due(wall)) {
        if (record.server != name() || m_expiring.count(record.id) != 0) continue;
        if (otherBanCovers(record.id, record.address)) {
            m_records.bans.markRemoved(record.id, "expired", wall);
            continue;
        }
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
