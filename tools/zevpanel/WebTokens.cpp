// The API tokens an admin manages from the page. Only a person may make or revoke one: a token
// that could make tokens would outlive its own revocation in the ones it made.
#include <strings.h>

#include "zevpanel/ActionLog.h"
#include "zevpanel/ApiTokens.h"
#include "zevpanel/Clock.h"
#include "zevpanel/Users.h"
#include "zevpanel/WebGuard.h"

namespace zevpanel {

namespace {

// Serves the token list, creation and revocation under /api/v1/tokens, each gated by adminSession,
// which admits only a signed-in admin and no request made with a token. Creation checks the name
// and role and refuses any name already in the table, revoked ones included. It returns the
// token's text in its one response, while the list never carries that text. Both changes are
// written to the action log only after the table accepts them.
constexpr const char* kTokenPath = R"(/api/v1/tokens/([A-Za-z0-9._-]{1,32}))";

// An admin's session; a request with a token, or of a lesser role, gets a 403.
std::optional<SessionInfo> adminSession(const WebContext& context, const httplib::Request& request,
                                        httplib::Response& response, bool changes) {
    // Authorized at the lowest role so that the token and role checks below give their own
    // messages; the token refusal comes first, so even an admin's token is turned away.
    auto session = authorize(context, request, response, Role::Viewer, changes);
    if (!session) return std::nullopt;
    if (session->tokenId != 0) {
        sendError(response, 403,
                  "an API token cannot list, make or revoke tokens: an admin does that on the "
                  "panel's page or with the command line");
        return std::nullopt;
    }
    if (!roleAllows(session->role, Role::Admin)) {
        sendError(response, 403,
                  std::string("your role (") + roleName(session->role) + ") may not do this");
        return std::nullopt;
    }
    return session;
}

// The token of that name, revoked or not; names compare without case, as the table does.
std::optional<ApiToken> findToken(ApiTokens& tokens, const std::string& name) {
    // A linear scan over every token; the copy returned keeps the stored spelling of the name.
    for (auto& token : tokens.list()) {
        if (strcasecmp(token.name.c_str(), name.c_str()) == 0) return token;
    }
    return std::nullopt;
}

// Zero, or anything not above it, becomes null: 0 stands for a token never used or not revoked.
nlohmann::json timeOrNull(std::int64_t seconds) {
    return seconds > 0 ? nlohmann::json(seconds) : nlohmann::json(nullptr);
}

// The listing's form of a token: times as seconds or null, and no token text.
nlohmann::json tokenJson(const ApiToken& token) {
    return {{"name", token.name},
            {"role", roleName(token.role)},
            {"created", token.created},
            {"createdBy", token.createdBy},
            {"lastUsed", timeOrNull(token.lastUsed)},
            {"revoked", timeOrNull(token.revoked)}};
}

void createToken(const WebContext& context, const httplib::Request& request,
                 httplib::Response& response) {
    const auto session = adminSession(context, request, response, true);
    if (!session) return;
    nlohmann::json body;
    if (!readBody(request, response, &body)) return;
    std::string name;
    std::string roleText;
    Role role = Role::Viewer;
    if (!stringField(body, "name", &name) || !stringField(body, "role", &roleText) ||
        !parseRole(roleText, &role)) {
        sendError(response, 400, "give a name and a role (viewer, moderator, admin)");
        return;
    }
    if (!Users::validName(name)) {
        sendError(response, 400, "a token name is 1 to 32 letters, digits, '_', '.' or '-'");
        return;
    }
    // The lookup ignores case, so with "Deploy" in the table, "deploy" is a 409 even after Deploy
    // was revoked.
    if (findToken(context.tokens, name)) {
        sendError(response, 409, "the token name " + name + " is taken (revoked names stay taken)");
        return;
    }
    std::string error;
    const std::string text =
        context.tokens.create(name, role, session->user, wallSeconds(), &error);
    // create returns an empty text on failure, with error set.
    if (text.empty()) {
        // A request made at the same moment with the same name takes it between the look and
        // the insert.
        sendError(response, findToken(context.tokens, name) ? 409 : 500, error);
        return;
    }
    // Logged only after create succeeded, under the admin's user name.
    logAction(context, session->user, "token-add", name, std::string("added as ") + roleName(role));
    sendJson(response, 200,
             {{"ok", true},
              {"result", "token " + name + " added as " + roleName(role)},
              {"name", name},
              {"role", roleName(role)},
              {"token", text}});
}

void revokeToken(const WebContext& context, const httplib::Request& request,
                 httplib::Response& response) {
    const auto session = adminSession(context, request, response, true);
    if (!session) return;
    const std::string name = request.matches[1];
    // The name from the path is matched without case; revoke and the messages then use the stored
    // name.
    const auto token = findToken(context.tokens, name);
    if (!token) {
        sendError(response, 404, "no token " + name);
        return;
    }
    // Revoking twice is a 409 rather than a second revocation time.
    if (token->revoked != 0) {
        sendError(response, 409, "the token " + token->name + " is revoked already");
        return;
    }
    std::string error;
    if (!context.tokens.revoke(token->name, wallSeconds(), &error)) {
        sendError(response, 409, error);
        return;
    }
    logAction(context, session->user, "token-revoke", token->name, "revoked");
    sendJson(response, 200, {{"ok", true}, {"result", "token " + token->name + " revoked"}});
}

}  // namespace

void addTokenRoutes(httplib::Server& server, const WebContext& context) {
    server.Get("/api/v1/tokens",
               [&context](const httplib::Request& request, httplib::Response& response) {
                   // changes is false for this read-only listing and true for the two POST routes.
                   if (!adminSession(context, request, response, false)) return;
                   nlohmann::json list = nlohmann::json::array();
                   for (const auto& token : context.tokens.list()) list.push_back(tokenJson(token));
                   sendJson(response, 200, {{"tokens", list}});
               });
    server.Post("/api/v1/tokens",
                [&context](const httplib::Request& request, httplib::Response& response) {
                    createToken(context, request, response);
                });
    server.Post(std::string(kTokenPath) + "/revoke",
                [&context](const httplib::Request& request, httplib::Response& response) {
                    revokeToken(context, request, response);
                });
}

}  // namespace zevpanel
