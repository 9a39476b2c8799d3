// The servers, their players and what a page may ask of them.
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <sstream>

#include "zevpanel/Hub.h"
#include "zevpanel/WebGuard.h"

namespace zevpanel {

namespace {

// Registers the panel's server routes on an httplib server. Read-only views need a viewer: the
// list, the detail, the activity and console feeds, the log download and the MOTD text. Every POST
// action goes through act, which authorizes by the role neededRole gives, reads the JSON body and
// checks the server and, for player routes, the player number. It then lets readAction fill an
// ActionRequest, applies the ban scope and the moderator limit, and hands the request to the hub,
// whose result becomes the response. Every handler captures the WebContext by reference, so it
// must outlive the server; the first capture of each route pattern is the server name.
constexpr const char* kServerPath = R"(/api/v1/servers/([A-Za-z0-9._-]{1,32}))";
// Reads what each kind of action needs from the body into `action`; false with a 400.
bool readAction(const nlohmann::json& body, ActionRequest* action, httplib::Response& response) {
    // One scratch integer shared by the cases that read a number; Time reads its minute into a
    // second one.
    std::int64_t number = 0;
    // A case returns true only when its fields are present and in range; a failing case has
    // already written its 400, so the caller only has to return.
    switch (action->kind) {
        case ActionKind::Kick:
            stringField(body, "reason", &action->text);
            return true;
        case ActionKind::Ban:
            stringField(body, "reason", &action->text);
            // A ban's minutes run from 0 to kMaxBanMinutes, and a missing or non-integer field
            // fails the same way; the reason is optional here, as for Kick.
            if (!intField(body, "minutes", &number) || number < 0 || number > kMaxBanMinutes) {
                sendError(response, 400, "give the ban's minutes (0 for a permanent ban)");
                return false;
            }
            action->minutes = static_cast<int>(number);
            return true;
        case ActionKind::Warn:
        case ActionKind::Message:
        case ActionKind::Chat:
        case ActionKind::Motd:
            // All four need a text field, and only Motd may leave it empty: {"text": ""} passes
            // for Motd but gets a 400 for Chat.
            if (!stringField(body, "text", &action->text) ||
                (action->kind != ActionKind::Motd && action->text.empty())) {
                sendError(response, 400, "give the text");
                return false;
            }
            return true;
        case ActionKind::Password:
            if (!stringField(body, "password", &action->text)) {
                sendError(response, 400, "give the new password");
                return false;
            }
            return true;
        case ActionKind::Time: {
            std::int64_t minute = 0;
            // Both fields must be present and in range: {hour: 24, minute: 0} fails on the hour,
            // and {hour: 7} fails for the missing minute.
            if (!intField(body, "hour", &number) || !intField(body, "minute", &minute) ||
                number < 0 || number > 23 || minute < 0 || minute > 59) {
                sendError(response, 400, "the time is an hour 0 to 23 and a minute 0 to 59");
                return false;
            }
            action->hour = static_cast<int>(number);
            action->minute = static_cast<int>(minute);
            return true;
        }
        case ActionKind::Weather:
            // Only the range 0 to 255 is checked here.
            if (!intField(body, "weather", &number) || number < 0 || number > 255) {
                sendError(response, 400, "give the weather's number");
                return false;
            }
            action->weather = static_cast<int>(number);
            return true;
        // Kinds with no fields of their own, such as the resets, Start, Stop and Address, pass
        // with nothing read from the body.
        default:
            return true;
    }
}

// Kick, ban, warn, message, address and chat are open to moderators; every other kind, including
// MOTD, password, time, weather and the start and stop actions, needs an admin.
Role neededRole(ActionKind kind) {
    switch (kind) {
        case ActionKind::Kick:
        case ActionKind::Ban:
        case ActionKind::Warn:
        case ActionKind::Message:
        case ActionKind::Address:
        case ActionKind::Chat:
            return Role::Moderator;
        default:
            return Role::Admin;
    }
}

void act(const WebContext& context, const httplib::Request& request, httplib::Response& response,
         ActionKind kind, bool forPlayer) {
    // Passed true here, as by the other routes that change state; when authorize returns nothing
    // it has already written the error response.
    const auto session = authorize(context, request, response, neededRole(kind), true);
    if (!session) return;
    nlohmann::json body;
    if (!readBody(request, response, &body)) return;
    ActionRequest action;
    action.kind = kind;
    action.server = request.matches[1];
    action.user = session->user;
    // The server is checked before the player and the fields, so an unknown server gives 404
    // whatever the body holds.
    if (!context.hub.hasServer(action.server)) {
        sendError(response, 404, "no server " + action.server);
        return;
    }
    if (forPlayer) {
        std::int64_t id = 0;
        // The route admits up to three digits, but only 0 to 127 are taken as player numbers:
        // /players/200/kick ends here with a 404.
        if (!parseNumber(request.matches[2], 0, 127, &id)) {
            sendError(response, 404, "no such player");
            return;
        }
        action.player = static_cast<int>(id);
    }
    // readAction runs only after kind, server, user and player are set, since it switches on
    // action.kind.
    if (!readAction(body, &action, response)) return;
    if (kind == ActionKind::Ban) {
        // Without a scope field the config's default decides; a scope that is not a string, or any
        // value other than "all" or "server", is a 400.
        std::string scope = context.config.banAllServersByDefault ? "all" : "server";
        if ((body.contains("scope") && !stringField(body, "scope", &scope)) ||
            (scope != "all" && scope != "server")) {
            sendError(response, 400, "the scope is \"server\" or \"all\"");
            return;
        }
        action.allServers = scope == "all";
    }
    // This runs after readAction has set minutes. Anyone below admin must give from 1 to
    // kModeratorBanMinutes minutes, so a permanent ban (0) is refused as well.
    if (kind == ActionKind::Ban && !roleAllows(session->role, Role::Admin) &&
        (action.minutes == 0 || action.minutes > kModeratorBanMinutes)) {
        sendError(response, 403, "a moderator bans for at most one day");
        return;
    }
    // The hub carries out the action, and sendResult turns its outcome into the response.
    sendResult(response, context.hub.perform(action));
}

// Reads a regular file whole, or only its last limit bytes when it is larger. It returns false
// with content untouched for an empty path, a missing or non-regular file, or one that cannot be
// opened. Example: a 100 KiB file with a 64 KiB limit is read from offset 36 KiB to its end.
bool readFile(const std::string& path, std::size_t limit, std::string* content) {
    struct stat info {};
    if (path.empty() || stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    if (static_cast<std::size_t>(info.st_size) > limit) {
        in.seekg(info.st_size - static_cast<std::streamoff>(limit));
    }
    std::ostringstream text;
    text << in.rdbuf();
    *content = text.str();
    return true;
}

}  // namespace

void addServerRoutes(httplib::Server& server, const WebContext& context) {
    server.Get("/api/v1/servers",
               [&context](const httplib::Request& request, httplib::Response& response) {
                   if (!authorize(context, request, response, Role::Viewer, false)) return;
                   sendJson(response, 200, {{"servers", context.hub.summaries()}});
               });
    server.Get(kServerPath,
               [&context](const httplib::Request& request, httplib::Response& response) {
                   if (!authorize(context, request, response, Role::Viewer, false)) return;
                   nlohmann::json json;
                   // detail both finds the server and fills the JSON, so a false return is the
                   // 404.
                   if (!context.hub.detail(request.matches[1], &json)) {
                       sendError(response, 404, "no such server");
                       return;
                   }
                   sendJson(response, 200, json);
               });
    // The feeds: what came after the page's last line (`after`), the console also searchable.
    const auto feed = [&context](bool console) {
        // feed returns one handler per kind, capturing console by value so each route keeps its
        // own flag.
        return [&context, console](const httplib::Request& request, httplib::Response& response) {
            if (!authorize(context, request, response, Role::Viewer, false)) return;
            std::int64_t after = 0;
            // after is optional and defaults to 0; when given, it must be a whole number from 0
            // up.
            if (request.has_param("after") &&
                !parseNumber(request.get_param_value("after"), 0, INT64_MAX, &after)) {
                sendError(response, 400, "after is a sequence number");
                return;
            }
            nlohmann::json json;
            const std::string name = request.matches[1];
            // The search text q is cut to 200 characters; an absent q is empty.
            const bool found =
                console ? context.hub.console(name, after,
                                              request.get_param_value("q").substr(0, 200), &json)
                        : context.hub.activity(name, after, &json);
            if (!found) {
                sendError(response, 404, "no such server");
                return;
            }
            sendJson(response, 200, json);
        };
    };
    server.Get(std::string(kServerPath) + "/activity", feed(false));
    server.Get(std::string(kServerPath) + "/console", feed(true));
    server.Get(std::string(kServerPath) + "/log", [&context](const httplib::Request& request,
                                                             httplib::Response& response) {
        if (!authorize(context, request, response, Role::Viewer, false)) return;
        const std::string name = request.matches[1];
        if (!context.hub.hasServer(name)) {
            sendError(response, 404, "no such server");
            return;
        }
        // Streamed from the file in pieces: a log may be large, and several may be
        // downloaded at once.
        const bool previous = request.get_param_value("previous") == "1";
        // previous=1 asks for the log of the earlier run; an empty path, like an unreadable or
        // non-regular file, ends in a 404.
        const std::string path = context.hub.logFile(name, previous);
        // The stream is shared with the content provider, which runs after this handler has
        // returned, when a plain local stream would be gone.
        auto file = std::make_shared<std::ifstream>(path, std::ios::binary);
        struct stat info {};
        // The size taken here is the length promised to the client, so bytes written to the log
        // after this are not sent.
        if (path.empty() || !*file || stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
            sendError(response, 404,
                      previous ? "there is no log of an earlier run"
                               : "the panel cannot read this server's log file");
            return;
        }
        // The route pattern limits the name to letters, digits, '.', '_' and '-', so it sits
        // inside the quoted filename as it is.
        response.set_header("Content-Disposition", "attachment; filename=\"" + name + "-zevserver" +
                                                       (previous ? ".previous" : "") + ".log\"");
        response.set_header("Cache-Control", "no-store");
        // httplib asks for the body in pieces by offset and length; each call seeks, reads at most
        // 64 KiB and writes what it got.
        response.set_content_provider(
            static_cast<std::size_t>(info.st_size), "text/plain; charset=utf-8",
            [file](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                char buffer[64 * 1024];
                file->seekg(static_cast<std::streamoff>(offset));
                file->read(buffer, static_cast<std::streamsize>(std::min(length, sizeof buffer)));
                const auto got = file->gcount();
                // A log that shrank meanwhile (the server restarted) ends here.
                if (got <= 0) return false;
                return sink.write(buffer, static_cast<std::size_t>(got));
            });
    });
    server.Get(std::string(kServerPath) + "/motd",
               [&context](const httplib::Request& request, httplib::Response& response) {
                   if (!authorize(context, request, response, Role::Viewer, false)) return;
                   const std::string name = request.matches[1];
                   if (!context.hub.hasServer(name)) {
                       sendError(response, 404, "no such server");
                       return;
                   }
                   std::string content;
                   // The return value is not needed: a missing file leaves content empty, so a
                   // server without a MOTD file answers with an empty text.
                   readFile(context.hub.motdFile(name), 64 * 1024, &content);
                   sendJson(response, 200, {{"text", content}});
               });

    // Server-wide actions, each a POST on the server's path. The POST /motd shares its path with
    // the GET above, told apart by the method.
    const struct {
        const char* path;
        ActionKind kind;
    } serverActions[] = {
        {"/chat", ActionKind::Chat},
        {"/time", ActionKind::Time},
        {"/weather", ActionKind::Weather},
        {"/motd", ActionKind::Motd},
        {"/password", ActionKind::Password},
        {"/reset-scores", ActionKind::ResetScores},
        {"/reset-money", ActionKind::ResetMoney},
        {"/start", ActionKind::Start},
        {"/stop", ActionKind::Stop},
        {"/restart", ActionKind::Restart},
        {"/skip-restart", ActionKind::SkipRestart},
    };
    for (const auto& entry : serverActions) {
        // kind is copied into the lambda because the table is local and gone once this function
        // returns.
        const ActionKind kind = entry.kind;
        server.Post(std::string(kServerPath) + entry.path,
                    [&context, kind](const httplib::Request& request, httplib::Response& response) {
                        act(context, request, response, kind, false);
                    });
    }
    const struct {
        const char* path;
        ActionKind kind;
    } playerActions[] = {
        {"/kick", ActionKind::Kick},       {"/ban", ActionKind::Ban},
        {"/warn", ActionKind::Warn},       {"/message", ActionKind::Message},
        {"/address", ActionKind::Address},
    };
    for (const auto& entry : playerActions) {
        const ActionKind kind = entry.kind;
        // The player number is the route's second capture, which act reads when forPlayer is true.
        server.Post(std::string(kServerPath) + R"(/players/(\d{1,3}))" + entry.path,
                    [&context, kind](const httplib::Request& request, httplib::Response& response) {
                        act(context, request, response, kind, true);
                    });
    }
}

}  // namespace zevpanel
