// The ban records beside each server's ban file, and the action log.
#include "zevpanel/WebBans.h"

#include <algorithm>

#include "zevpanel/ActionLog.h"
#include "zevpanel/Hub.h"
#include "zevpanel/WebGuard.h"

namespace zevpanel {

namespace {

int zeroOctets(const std::string& address) {
    int zeros = 0;
    std::size_t start = 0;
    for (;;) {
        const auto dot = address.find('.', start);
        // For the last part, dot is npos, and substr with npos takes the rest of the string.
        const std::string octet =
            address.substr(start, dot == std::string::npos ? dot : dot - start);
        // find_first_not_of returns npos when every character is '0'.
        if (octet.find_first_not_of('0') == std::string::npos) ++zeros;
        if (dot == std::string::npos) return zeros;
        start = dot + 1;
    }
}

// appliedOn: the servers whose list had the ban at the panel's last look. pendingOn: where the
// list is still to be brought in line: for a ban in force the servers it covers without it, for
// a lifted one those that still have it.
nlohmann::json banJson(const BanRecord& ban, const std::vector<std::string>& applied,
                       const PanelConfig& config) {
    // pendingOn depends on the ban's state, not on the servers alone.
    nlohmann::json pending = nlohmann::json::array();
    if (!ban.active) {
        // A lifted ban is still pending on every server whose list had it at the last look.
        pending = applied;
    } else {
        // An active ban is pending on every configured server it covers that has not applied it: a
        // "*" ban with servers a, b and c and appliedOn [a] gives pendingOn [b, c].
        for (const auto& server : config.servers) {
            const bool covers = ban.server == kAllServers || ban.server == server.name;
            if (covers && std::find(applied.begin(), applied.end(), server.name) == applied.end())
                pending.push_back(server.name);
        }
    }
    // An expires or removedAt of 0 is sent as null. A ban with no expiry is permanent (minutes 0
    // when it was made).
    return {
        {"id", ban.id},
        {"scope", ban.server == kAllServers ? "all" : "server"},
        {"appliedOn", applied},
        {"pendingOn", pending},
        {"server", ban.server},
        {"address", ban.address},
        {"reason", ban.reason},
        {"bannedBy", ban.bannedBy},
        {"created", ban.created},
        {"expires", ban.expires > 0 ? nlohmann::json(ban.expires) : nlohmann::json(nullptr)},
        {"source", ban.source},
        {"active", ban.active},
        {"removedAt", ban.removedAt > 0 ? nlohmann::json(ban.removedAt) : nlohmann::json(nullptr)},
        {"removedBy", ban.removedBy}};
}

}  // namespace

nlohmann::json banListJson(const WebContext& context, const std::vector<BanRecord>& bans) {
    std::vector<std::int64_t> ids;
    for (const auto& ban : bans) ids.push_back(ban.id);
    // The applied servers of all listed bans are fetched in one call, then looked up by id for
    // each ban.
    auto applied = context.bans.appliedOn(ids);
    nlohmann::json list = nlohmann::json::array();
    for (const auto& ban : bans) list.push_back(banJson(ban, applied[ban.id], context.config));
    return list;
}

void addBanRoutes(httplib::Server& server, const WebContext& context) {
    server.Get(
        "/api/v1/bans", [&context](const httplib::Request& request, httplib::Response& response) {
            if (!authorize(context, request, response, Role::Viewer, false)) return;
            // With no server parameter, bans of every server are listed. A named server must
            // exist, or the answer is 404.
            const std::string name = request.get_param_value("server");
            if (!name.empty() && !context.hub.hasServer(name)) {
                sendError(response, 404, "no server " + name);
                return;
            }
            const bool removed = request.get_param_value("removed") == "1";
            sendJson(response, 200,
                     {{"bans", banListJson(context, context.bans.list(name, removed, 1000))}});
        });
    server.Post("/api/v1/bans", [&context](const httplib::Request& request,
                                           httplib::Response& response) {
        const auto session = authorize(context, request, response, Role::Moderator, true);
        if (!session) return;
        nlohmann::json body;
        if (!readBody(request, response, &body)) return;
        ActionRequest action;
        action.kind = ActionKind::BanAddress;
        action.user = session->user;
        std::int64_t minutes = 0;
        // The server is optional, but if given it must be a string. minutes must lie between 0 and
        // kMaxBanMinutes.
        if ((body.contains("server") && !stringField(body, "server", &action.server)) ||
            !stringField(body, "address", &action.address) ||
            !intField(body, "minutes", &minutes) || minutes < 0 || minutes > kMaxBanMinutes) {
            sendError(response, 400,
                      "give the address, the minutes (0: permanent) and the server (\"*\": all)");
            return;
        }
        // Without a server, the ban covers all servers when the config says so. A panel with
        // exactly one server uses that server, and otherwise the caller has to choose.
        if (!body.contains("server")) {
            if (context.config.banAllServersByDefault) {
                action.server = std::string(kAllServers);
            } else if (context.config.servers.size() == 1) {
                action.server = context.config.servers.front().name;
            } else {
                sendError(response, 400, "name the server, or \"*\" for all servers");
                return;
            }
        }
        action.allServers = action.server == kAllServers;
        // The reason is optional, and its result is ignored: a missing reason leaves the text
        // empty.
        stringField(body, "reason", &action.text);
        action.minutes = static_cast<int>(minutes);
        // A moderator may not ban permanently (0) or for longer than kModeratorBanMinutes.
        if (!roleAllows(session->role, Role::Admin) &&
            (minutes == 0 || minutes > kModeratorBanMinutes)) {
            sendError(response, 403, "a moderator bans for at most one day");
            return;
        }
        // A 0 octet bans every value of it: a moderator may cover at most 256 addresses.
        if (!roleAllows(session->role, Role::Admin) && zeroOctets(action.address) > 1) {
            sendError(response, 403, "a moderator bans a range of at most one 0 octet");
            return;
        }
        // Only a single named server is checked for existence, since "*" names no server.
        if (!action.allServers && !context.hub.hasServer(action.server)) {
            sendError(response, 404, "no server " + action.server);
            return;
        }
        sendResult(response, context.hub.perform(action));
    });
    server.Post(R"(/api/v1/bans/(\d{1,18})/remove)", [&context](const httplib::Request& request,
                                                                httplib::Response& response) {
        const auto session = authorize(context, request, response, Role::Moderator, true);
        if (!session) return;
        std::int64_t id = 0;
        std::optional<BanRecord> ban;
        // A number that does not parse leaves ban empty, which gets the same 404 as an unknown or
        // lifted ban.
        if (parseNumber(request.matches[1], 1, INT64_MAX, &id)) ban = context.bans.find(id);
        if (!ban || !ban->active) {
            sendError(response, 404, "no such ban in force");
            return;
        }
        // A ban counts as short only if it has an expiry and lasted at most the moderator's limit
        // in seconds. A permanent ban (expires 0) is never short.
        const bool shortBan =
            ban->expires > 0 && ban->expires - ban->created <= kModeratorBanMinutes * 60LL;
        if (!roleAllows(session->role, Role::Admin) && !shortBan) {
            sendError(response, 403, "a moderator lifts only bans of at most one day");
            return;
        }
        ActionRequest action;
        action.kind = ActionKind::Unban;
        action.server = ban->server;
        action.user = session->user;
        action.address = ban->address;
        action.banId = ban->id;
        // The unban takes its scope, address and server from the stored record, not from the
        // request.
        action.allServers = ban->server == kAllServers;
        sendResult(response, context.hub.perform(action));
    });
    server.Get("/api/v1/actions",
               [&context](const httplib::Request& request, httplib::Response& response) {
                   if (!authorize(context, request, response, Role::Viewer, false)) return;
                   std::int64_t before = 0;
                   std::int64_t limit = 100;
                   // before defaults to 0 and limit to 100. A given limit must lie from 1 to 500.
                   if ((request.has_param("before") &&
                        !parseNumber(request.get_param_value("before"), 0, INT64_MAX, &before)) ||
                       (request.has_param("limit") &&
                        !parseNumber(request.get_param_value("limit"), 1, 500, &limit))) {
                       sendError(response, 400, "before is an action's id and limit 1 to 500");
                       return;
                   }
                   nlohmann::json list = nlohmann::json::array();
                   for (const auto& action : context.actions.list(
                            before, static_cast<int>(limit), request.get_param_value("server"))) {
                       list.push_back({{"id", action.id},
                                       {"at", action.at},
                                       {"user", action.user},
                                       {"server", action.server},
                                       {"action", action.action},
                                       {"target", action.target},
                                       {"detail", action.detail},
                                       {"result", action.result}});
                   }
                   sendJson(response, 200, {{"actions", list}});
               });
}

}  // namespace zevpanel
