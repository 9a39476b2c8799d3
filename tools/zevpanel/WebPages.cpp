// The pages and their static files. Every page is the same file for everybody; its script
// fetches the data, so no page holds a user's data in its HTML.
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "zevpanel/Clock.h"
#include "zevpanel/Users.h"
#include "zevpanel/WebGuard.h"

namespace zevpanel {

namespace {

// The type comes from the text after the last dot; no dot, or an unknown extension, gives
// octet-stream. A dot only in a folder name, as in "a.b/file", yields ".b/file" and the fallback.
const char* contentType(const std::string& path) {
    const auto dot = path.rfind('.');
    const std::string extension = dot == std::string::npos ? "" : path.substr(dot);
    if (extension == ".html") return "text/html; charset=utf-8";
    if (extension == ".css") return "text/css; charset=utf-8";
    if (extension == ".js") return "text/javascript; charset=utf-8";
    if (extension == ".svg") return "image/svg+xml";
    if (extension == ".png") return "image/png";
    if (extension == ".ico") return "image/x-icon";
    if (extension == ".map") return "application/json";
    return "application/octet-stream";
}

// A relative path of letters, digits, '.', '-', '_' and '/', with no part that starts with a
// dot: nothing outside the folder it is looked up in.
bool safePath(const std::string& path) {
    // The 200-character cap bounds a path taken from a URL match.
    if (path.empty() || path.size() > 200) return false;
    bool partStart = true;
    for (char c : path) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_' || c == '/';
        if (!ok) return false;
        // No part may begin with '.' or '/'. This refuses a leading slash, empty parts from "//",
        // hidden names and "..". For example, "css/app.css" passes, and "css/../x" fails at the
        // '.' after the slash.
        if (partStart && (c == '.' || c == '/')) return false;
        partStart = c == '/';
    }
    return true;
}

bool sendFile(httplib::Response& response, const std::string& path, bool cache) {
    struct stat info {};
    // stat comes first, so a directory or other non-regular file gives false instead of an empty
    // reply.
    if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream content;
    content << in.rdbuf();
    // Library files may be cached for an hour; the panel's own files are revalidated on every
    // request.
    response.set_header("Cache-Control", cache ? "max-age=3600" : "no-cache");
    response.set_content(content.str(), contentType(path));
    return true;
}

void page(httplib::Server& server, const WebContext& context, const std::string& pattern,
          const std::string& file, bool needsSession) {
    // context is captured by reference and must outlive the server; file and needsSession are
    // copied into the handler.
    server.Get(pattern, [&context, file, needsSession](const httplib::Request& request,
                                                       httplib::Response& response) {
        // While no user exists, every page route answers with the setup page instead of its own
        // file.
        if (context.users.count() == 0) {
            sendFile(response, context.webRoot + "/setup.html", false);
            return;
        }
        if (needsSession) {
            const std::string token = sessionToken(request);
            // Only checks that the session exists; roles are judged by the API routes that the
            // page's script calls.
            if (token.empty() || !context.sessions.check(token, wallSeconds())) {
                response.set_redirect("/login", 303);
                return;
            }
        }
        // A missing page file gives a 404 with no body.
        if (!sendFile(response, context.webRoot + "/" + file, false)) {
            response.status = 404;
        }
    });
}

}  // namespace

void addPageRoutes(httplib::Server& server, const WebContext& context) {
    page(server, context, "/", "index.html", true);
    // A server name in the path is 1 to 32 letters, digits, '.', '_' or '-'.
    page(server, context, R"(/server/[A-Za-z0-9._-]{1,32})", "server.html", true);
    page(server, context, R"(/server/[A-Za-z0-9._-]{1,32}/charts)", "charts.html", true);
    page(server, context, R"(/server/[A-Za-z0-9._-]{1,32}/radar)", "radar.html", true);
    page(server, context, R"(/server/[A-Za-z0-9._-]{1,32}/incident)", "incident.html", true);
    page(server, context, "/players", "players.html", true);
    page(server, context, R"(/player/\d{1,18})", "player.html", true);
    page(server, context, "/bans", "bans.html", true);
    page(server, context, "/actions", "actions.html", true);
    page(server, context, "/account", "account.html", true);
    page(server, context, "/users", "users.html", true);
    page(server, context, "/tokens", "tokens.html", true);
    page(server, context, "/login", "login.html", false);
    // Browsers ask for it by themselves; the panel has none.
    server.Get("/favicon.ico",
               [](const httplib::Request&, httplib::Response& response) { response.status = 204; });
    // Holds pointers to the config's folder strings, so each handler reads the folder through
    // context, which must outlive the server.
    const std::pair<const char*, const std::string*> libraries[] = {
        {R"(/static/bootstrap/(.+))", &context.config.bootstrapDir},
        {R"(/static/chartjs/(.+))", &context.config.chartJsDir},
        {R"(/static/leaflet/(.+))", &context.config.leafletDir},
    };
    for (const auto& [pattern, dir] : libraries) {
        server.Get(pattern, [dir](const httplib::Request& request, httplib::Response& response) {
            const std::string path = request.matches[1];
            // The captured part is checked by safePath before it is joined to the library folder.
            if (!safePath(path) || !sendFile(response, *dir + "/" + path, true)) {
                response.status = 404;
            }
        });
    }
    // Registered after the library routes, which httplib tries first, so "/static/bootstrap/..."
    // still reaches the library folder; everything else is served from webRoot/static.
    server.Get(R"(/static/(.+))", [&context](const httplib::Request& request,
                                             httplib::Response& response) {
        const std::string path = request.matches[1];
        if (!safePath(path) || !sendFile(response, context.webRoot + "/static/" + path, false)) {
            response.status = 404;
        }
    });
}

}  // namespace zevpanel
