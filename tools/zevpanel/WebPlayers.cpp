// The player records (search, a player's page, notes, what a ban pattern would hit) and the
// incident export of a server's timeline.
#include <algorithm>

#include "zevpanel/ActionLog.h"
#include "zevpanel/BanRecords.h"
#include "zevpanel/Clock.h"
#include "zevpanel/Hub.h"
#include "zevpanel/IncidentExport.h"
#include "zevpanel/PlayerRecords.h"
#include "zevpanel/WebBans.h"
#include "zevpanel/WebGuard.h"

namespace zevpanel {

namespace {

constexpr std::size_t kMaxQuery = 64;
constexpr std::size_t kMaxNote = 1000;
// The widest incident window in seconds: 31 days.
constexpr std::int64_t kMaxIncidentSeconds = 31LL * 24 * 60 * 60;
constexpr int kMaxIncidentRows = 100000;
// At most this many known players are listed for an address pattern.
constexpr int kMatchingKnown = 50;

std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return "";
    // "  ab \n" gives "ab"; text that is all whitespace gives "".
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// Characters, not bytes: the parser has made sure the text is UTF-8.
std::size_t characters(const std::string& text) {
    // Counts bytes that are not UTF-8 continuation bytes (10xxxxxx), so the two-byte "é" counts as
    // one character.
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

bool sameNick(const std::string& a, const std::string& b) {
    // Folds only ASCII A-Z; the byte lengths must match, and every other byte must be equal.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               const auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; };
               return fold(x) == fold(y);
           });
}

nlohmann::json onlineOf(const std::vector<OnlinePlayer>& online, const std::string& nick) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& player : online) {
        // A nick may be online on several servers at once, and each match is listed.
        if (sameNick(player.nick, nick))
            list.push_back({{"server", player.server}, {"id", player.id}});
    }
    return list;
}

nlohmann::json summaryJson(const PlayerSummary& player, const std::vector<OnlinePlayer>& online) {
    return {{"id", player.id},
            {"nick", player.nick},
            {"lastAddress", player.lastAddress},
            {"firstSeen", player.firstSeen},
            {"lastSeen", player.lastSeen},
            {"playSeconds", player.playSeconds},
            {"sessions", player.sessions},
            {"kills", player.kills},
            {"deaths", player.deaths},
            {"warnings", player.warnings},
            {"online", onlineOf(online, player.nick)}};
}

nlohmann::json noteJson(const PlayerNote& note) {
    return {{"id", note.id}, {"at", note.at}, {"author", note.author}, {"text", note.text}};
}

nlohmann::json nullable(std::int64_t value) {
    // Zero or a negative value becomes null, as for the left time of a session that has not ended.
    return value > 0 ? nlohmann::json(value) : nlohmann::json(nullptr);
}

nlohmann::json bansCovering(const WebContext& context, std::int64_t player) {
    const auto addresses = context.players.addressesOf(player);
    std::vector<BanRecord> covering;
    // Reads up to BanRecords::kMaxList bans and keeps each ban whose address covers any address
    // the player has used, as judged by addressCovers.
    for (auto& ban : context.bans.list("", true, BanRecords::kMaxList)) {
        const bool covers =
            std::any_of(addresses.begin(), addresses.end(),
                        [&](const auto& address) { return addressCovers(ban.address, address); });
        if (covers) covering.push_back(std::move(ban));
    }
    return banListJson(context, covering);
}

nlohmann::json pageJson(const WebContext& context, const PlayerPage& page) {
    // The online list is fetched once and used for the player's summary.
    const auto online = context.hub.onlinePlayers();
    nlohmann::json addresses = nlohmann::json::array();
    for (const auto& address : page.addresses) {
        nlohmann::json nicks = nlohmann::json::array();
        for (const auto& [id, nick] : address.others) nicks.push_back({{"id", id}, {"nick", nick}});
        addresses.push_back({{"address", address.address},
                             {"firstSeen", address.firstSeen},
                             {"lastSeen", address.lastSeen},
                             {"nicks", nicks}});
    }
    nlohmann::json sessions = nlohmann::json::array();
    for (const auto& session : page.sessions) {
        sessions.push_back({{"id", session.id},
                            {"server", session.server},
                            {"address", session.address},
                            {"joined", session.joined},
                            {"left", nullable(session.left)},
                            {"reason", session.reason},
                            {"kills", session.kills},
                            {"deaths", session.deaths}});
    }
    nlohmann::json notes = nlohmann::json::array();
    for (const auto& note : page.notes) notes.push_back(noteJson(note));
    nlohmann::json activity = nlohmann::json::array();
    for (const auto& line : page.activity) {
        activity.push_back(
            {{"server", line.server}, {"at", line.at}, {"kind", line.kind}, {"text", line.text}});
    }
    nlohmann::json player = summaryJson(page.player, online);
    // The page's addresses list carries every address with its times, so the single lastAddress is
    // dropped here.
    player.erase("lastAddress");
    return {{"player", player},
            {"addresses", addresses},
            {"sessions", sessions},
            {"notes", notes},
            {"bans", bansCovering(context, page.player.id)},
            {"activity", activity}};
}

void search(const WebContext& context, const httplib::Request& request,
            httplib::Response& response) {
    // Reading needs only the viewer role, and no CSRF token.
    if (!authorize(context, request, response, Role::Viewer, false)) return;
    const std::string query = trimmed(request.get_param_value("q"));
    std::int64_t limit = 50;
    // limit is optional and defaults to 50; parseNumber bounds it to 1..PlayerRecords::kMaxSearch.
    if (request.has_param("limit") &&
        !parseNumber(request.get_param_value("limit"), 1, PlayerRecords::kMaxSearch, &limit)) {
        sendError(response, 400, "limit is 1 to 200");
        return;
    }
    // The trimmed query is measured in bytes, after the limit is checked.
    if (query.size() > kMaxQuery) {
        sendError(response, 400, "a search is at most 64 characters");
        return;
    }
    bool more = false;
    const auto found = context.players.search(query, static_cast<int>(limit), &more);
    const auto online = context.hub.onlinePlayers();
    nlohmann::json list = nlohmann::json::array();
    for (const auto& player : found) list.push_back(summaryJson(player, online));
    sendJson(response, 200, {{"players", list}, {"more", more}});
}

void player(const WebContext& context, const httplib::Request& request,
            httplib::Response& response) {
    if (!authorize(context, request, response, Role::Viewer, false)) return;
    std::int64_t id = 0;
    std::int64_t before = 0;
    // sessionsBefore is optional; when it is absent, before stays 0.
    if (request.has_param("sessionsBefore") &&
        !parseNumber(request.get_param_value("sessionsBefore"), 1, INT64_MAX, &before)) {
        sendError(response, 400, "sessionsBefore is a session's id");
        return;
    }
    std::optional<PlayerPage> page;
    // matches[1] is the id captured by the route; a number out of range and an unknown id both
    // give 404.
    if (parseNumber(request.matches[1], 1, INT64_MAX, &id)) page = context.players.page(id, before);
    if (!page) {
        sendError(response, 404, "no such player");
        return;
    }
    sendJson(response, 200, pageJson(context, *page));
}

void addNote(const WebContext& context, const httplib::Request& request,
             httplib::Response& response) {
    // Writing a note needs a moderator. For a cookie session, changes=true also requires the
    // origin and the CSRF token.
    const auto session = authorize(context, request, response, Role::Moderator, true);
    if (!session) return;
    nlohmann::json body;
    if (!readBody(request, response, &body)) return;
    std::string text;
    if (!stringField(body, "text", &text)) {
        sendError(response, 400, "give the note's text");
        return;
    }
    // The text is trimmed before it is measured, so surrounding whitespace neither counts nor is
    // stored.
    text = trimmed(text);
    if (text.empty() || characters(text) > kMaxNote) {
        sendError(response, 400, "a note is 1 to 1000 characters");
        return;
    }
    // Newline and tab are allowed; other bytes below 0x20 and DEL are refused, while bytes from
    // 0x80 up pass as UTF-8.
    const bool control = std::any_of(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) < 0x20 && c != '\n' && c != '\t') || c == 0x7f;
    });
    if (control) {
        sendError(response, 400, "a note holds no control characters");
        return;
    }
    std::int64_t id = 0;
    std::optional<PlayerSummary> player;
    // The player is looked up only after the body is valid; the nick becomes the log entry's
    // target.
    if (parseNumber(request.matches[1], 1, INT64_MAX, &id)) player = context.players.find(id);
    if (!player) {
        sendError(response, 404, "no such player");
        return;
    }
    const std::int64_t now = wallSeconds();
    // The author is the caller's user name, which for an API token starts with "token:".
    const auto note = context.players.addNote(id, session->user, text, now);
    if (!note) {
        sendError(response, 500, "the panel could not write the note");
        return;
    }
    // The full note text goes into the action log as the entry's detail.
    logAction(context, session->user, "note", player->nick, "note added", text);
    sendJson(response, 200, {{"ok", true}, {"result", "note added"}, {"note", noteJson(*note)}});
}

void matching(const WebContext& context, const httplib::Request& request,
              httplib::Response& response) {
    if (!authorize(context, request, response, Role::Viewer, false)) return;
    const std::string pattern = trimmed(request.get_param_value("address"));
    if (!isDottedAddress(pattern)) {
        sendError(response, 400,
                  "give an address or a pattern of four numbers 0 to 255, such as 10.0.0.0");
        return;
    }
    int count = 0;
    nlohmann::json known = nlohmann::json::array();
    for (const auto& match : context.players.matching(pattern, kMatchingKnown, &count)) {
        known.push_back({{"id", match.id},
                         {"nick", match.nick},
                         {"address", match.address},
                         {"lastSeen", match.lastSeen}});
    }
    nlohmann::json online = nlohmann::json::array();
    for (const auto& player : context.hub.onlinePlayers()) {
        // Online players with no known address are skipped; the rest are kept when the pattern
        // covers their address.
        if (player.address.empty() || !addressCovers(pattern, player.address)) continue;
        online.push_back({{"server", player.server},
                          {"id", player.id},
                          {"nick", player.nick},
                          {"address", player.address}});
    }
    const auto onlineCount = online.size();
    sendJson(response, 200,
             {{"pattern", pattern},
              {"known", known},
              {"knownCount", count},
              {"online", online},
              {"onlineCount", onlineCount}});
}

void incident(const WebContext& context, const httplib::Request& request,
              httplib::Response& response) {
    if (!authorize(context, request, response, Role::Viewer, false)) return;
    const std::string name = request.matches[1];
    if (!context.hub.hasServer(name)) {
        sendError(response, 404, "no such server");
        return;
    }
    std::int64_t from = 0;
    std::int64_t to = 0;
    // Both parameters are required, since a missing one parses as empty text. The upper bound
    // INT64_MAX / 1000 - 1 keeps to * 1000 + 999 from overflowing.
    if (!parseNumber(request.get_param_value("from"), 0, INT64_MAX / 1000 - 1, &from) ||
        !parseNumber(request.get_param_value("to"), 0, INT64_MAX / 1000 - 1, &to)) {
        sendError(response, 400, "from and to are times in seconds since 1970");
        return;
    }
    // Equal values are allowed and cover one second: from 100 and to 100 read milliseconds 100000
    // to 100999.
    if (to < from || to - from > kMaxIncidentSeconds) {
        sendError(response, 400, "to is after from, and at most 31 days after it");
        return;
    }
    // The page's preview asks for its first rows only, not the whole window every time.
    std::int64_t limit = kMaxIncidentRows;
    if (request.has_param("limit") &&
        !parseNumber(request.get_param_value("limit"), 1, kMaxIncidentRows, &limit)) {
        sendError(response, 400, "limit is 1 to 100000");
        return;
    }
    const std::string format =
        request.has_param("format") ? request.get_param_value("format") : "json";
    if (format != "json" && format != "csv") {
        sendError(response, 400, "format is json or csv");
        return;
    }
    bool truncated = false;
    // Seconds become milliseconds; the + 999 takes in the whole last second of to.
    const auto events = context.players.timeline(name, from * 1000, to * 1000 + 999,
                                                 static_cast<int>(limit), &truncated);
    // The route allows only [A-Za-z0-9._-] in the name, so it fits inside the quoted filename.
    const std::string file = name + "-incident-" + std::to_string(from) + "-" + std::to_string(to);
    // CSV is always sent as a download with no-store.
    if (format == "csv") {
        response.set_header("Content-Disposition", "attachment; filename=\"" + file + ".csv\"");
        response.set_header("Cache-Control", "no-store");
        response.set_content(timelineCsv(events), "text/csv; charset=utf-8");
        return;
    }
    // JSON becomes an attachment only when download=1; otherwise the page reads it inline.
    if (request.get_param_value("download") == "1") {
        response.set_header("Content-Disposition", "attachment; filename=\"" + file + ".json\"");
    }
    sendJson(response, 200,
             {{"server", name},
              {"from", from},
              {"to", to},
              {"truncated", truncated},
              {"events", timelineJson(events)}});
}

}  // namespace

void addPlayerRoutes(httplib::Server& server, const WebContext& context) {
    // Adapts each handler function to httplib's signature, binding context by reference.
    const auto route = [&context](auto handler) {
        return [&context, handler](const httplib::Request& request, httplib::Response& response) {
            handler(context, request, response);
        };
    };
    server.Get("/api/v1/players", route(search));
    server.Get("/api/v1/players/matching", route(matching));
    server.Get(R"(/api/v1/players/(\d{1,18}))", route(player));
    server.Post(R"(/api/v1/players/(\d{1,18})/notes)", route(addNote));
    server.Get(R"(/api/v1/servers/([A-Za-z0-9._-]{1,32})/incident)", route(incident));
}

}  // namespace zevpanel
