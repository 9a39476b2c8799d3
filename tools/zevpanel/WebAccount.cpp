// Logging in and out, a user's own sessions and password, and the users an admin manages.
#include <mutex>

#include "zevpanel/ActionLog.h"
#include "zevpanel/Clock.h"
#include "zevpanel/LoginLimits.h"
#include "zevpanel/Users.h"
#include "zevpanel/WebGuard.h"

namespace zevpanel {

namespace {

// One password check at a time: the limits are read before a check and written after it, so
// parallel attempts would all pass the same reading and guess far beyond the limit; and each
// check takes the hash's memory, which parallel attempts would multiply.
std::mutex s_passwordChecks;

// Rounds the wait up to whole minutes, so a lock is never reported as shorter than it is: 61
// seconds gives (61 + 59) / 60 = 2 minutes, 60 gives 1 and 1 gives 1. Exactly one minute takes the
// singular.
std::string lockSentence(std::int64_t seconds) {
    const std::int64_t minutes = (seconds + 59) / 60;
    return "too many failed logins: try again in " + std::to_string(minutes) +
           (minutes == 1 ? " minute" : " minutes");
}

// Builds the session cookie's Set-Cookie value. HttpOnly keeps the token away from page scripts,
// and SameSite=Strict keeps it off requests started by other sites. Logout passes an empty value
// with expire set, and Max-Age=0 makes the browser drop the cookie.
std::string cookie(const WebContext& context, const httplib::Request& request,
                   const std::string& value, bool expire) {
    std::string text =
        std::string(kSessionCookie) + "=" + value + "; HttpOnly; SameSite=Strict; Path=/";
    // Behind a proxy that speaks TLS to the browser, the panel itself speaks plain HTTP.
    const bool proxiedTls =
        context.config.trustProxy && request.get_header_value("X-Forwarded-Proto") == "https";
    // Secure is added only when the browser's own connection is TLS: a browser on plain HTTP would
    // not keep or return a Secure cookie, and login would silently fail.
    if (context.tls || proxiedTls) text += "; Secure";
    if (expire) text += "; Max-Age=0";
    return text;
}

// Login runs in this order: origin check, body, the lock check, password check, recording the
// result, and only then the session and its cookie. The reply carries the CSRF value that the page
// must send back with later writes.
void login(const WebContext& context, const httplib::Request& request,
           httplib::Response& response) {
    // On false, the guard has already set the response, so the handler returns without writing
    // one.
    if (!sameOrigin(request, response)) return;
    nlohmann::json body;
    if (!readBody(request, response, &body)) return;
    std::string name;
    std::string password;
    // A malformed body is refused before the mutex and the limits are touched, so it never counts
    // as a failed guess.
    if (!stringField(body, "user", &name) || !stringField(body, "password", &password)) {
        sendError(response, 400, "give a user name and a password");
        return;
    }
    const std::string address = clientAddress(context, request);
    // The lock is held from the limits' reading through the recording of the result. Early returns
    // release it through the unique_lock's destructor.
    std::unique_lock checking(s_passwordChecks);
    // Every limits call in this attempt uses the same moment, so the lock check and the record
    // agree on the time.
    const std::int64_t now = wallSeconds();
    // The lock is checked before verify, so a locked address and name pair costs no hash work.
    if (const auto wait = context.limits.lockedFor(address, name, now); wait > 0) {
        sendError(response, 429, lockSentence(wait));
        return;
    }
    User user;
    if (!context.users.verify(name, password, &user)) {
        context.limits.failed(address, name, now);
        // The name is whatever the client sent, possibly no user at all, so the log keeps only its
        // first 64 characters.
        logAction(context, name.substr(0, 64), "login", address, "wrong user name or password");
        // The lock is read again after recording the failure, so the attempt that reaches the
        // limit already answers 429 with the wait instead of 401.
        if (const auto wait = context.limits.lockedFor(address, name, now); wait > 0) {
            sendError(response, 429, lockSentence(wait));
        } else {
            sendError(response, 401, "wrong user name or password");
        }
        return;
    }
    context.limits.succeeded(address, name, now);
    // The success is recorded before the lock is released, so the next attempt reads the updated
    // limits. Session creation then runs outside the lock.
    checking.unlock();
    // The user agent is clipped to 200 characters before it is stored with the session.
    const auto created = context.sessions.create(
        user.id, now, address, request.get_header_value("User-Agent").substr(0, 200));
    logAction(context, user.name, "login", address, "logged in");
    // The token travels only in the cookie, while the CSRF value goes in the body for the page's
    // script to read.
    response.set_header("Set-Cookie", cookie(context, request, created.token, false));
    sendJson(response, 200,
             {{"user", user.name}, {"role", roleName(user.role)}, {"csrf", created.info.csrf}});
}

// Only the name, the role and the creation time leave the server: no password data goes into the
// list.
nlohmann::json userJson(const User& user) {
    return {{"name", user.name}, {"role", roleName(user.role)}, {"created", user.created}};
}

// An admin's session for changing users. An API token may not: an admin token that could make
// an admin user could log in as it and make tokens that outlive its own revocation.
std::optional<SessionInfo> userAdmin(const WebContext& context, const httplib::Request& request,
                                     httplib::Response& response) {
    auto session = authorize(context, request, response, Role::Admin, true);
    // A nonzero tokenId means the request came with an API token rather than a login session. A
    // null session passes through unchanged, because authorize has already answered.
    if (session && session->tokenId != 0) {
        sendError(response, 403,
                  "an API token cannot add, change or remove users: an admin does that on the "
                  "panel's page or with the command line");
        return std::nullopt;
    }
    return session;
}

}  // namespace

// Every handler captures context by reference, so the context must outlive the server.
void addAccountRoutes(httplib::Server& server, const WebContext& context) {
    server.Post("/api/v1/login",
                [&context](const httplib::Request& request, httplib::Response& response) {
                    login(context, request, response);
                });
    server.Post("/api/v1/logout",
                [&context](const httplib::Request& request, httplib::Response& response) {
                    // Logout needs only a valid session of any role. It ends the token from the
                    // cookie and sends back an already expired, empty cookie.
                    if (!authorize(context, request, response, Role::Viewer, true)) return;
                    context.sessions.endToken(sessionToken(request));
                    response.set_header("Set-Cookie", cookie(context, request, "", true));
                    sendJson(response, 200, {{"ok", true}});
                });
    server.Get("/api/v1/me", [&context](const httplib::Request& request,
                                        httplib::Response& response) {
        const auto session = authorize(context, request, response, Role::Viewer, false);
        if (!session) return;
        // A reloaded page gets its CSRF value back here. defaultBanScope mirrors how a ban without
        // a server is placed.
        sendJson(response, 200,
                 {{"user", session->user},
                  {"role", roleName(session->role)},
                  {"csrf", session->csrf},
                  {"defaultBanScope", context.config.banAllServersByDefault ? "all" : "server"}});
    });
    server.Get("/api/v1/sessions",
               [&context](const httplib::Request& request, httplib::Response& response) {
                   const auto session = authorize(context, request, response, Role::Viewer, false);
                   if (!session) return;
                   nlohmann::json list = nlohmann::json::array();
                   // Only the caller's own sessions are listed. The current flag compares ids so
                   // that the page can mark the session it is using.
                   for (const auto& other : context.sessions.list(session->userId, wallSeconds())) {
                       list.push_back({{"id", other.id},
                                       {"created", other.created},
                                       {"lastSeen", other.lastSeen},
                                       {"address", other.address},
                                       {"agent", other.agent},
                                       {"current", other.id == session->id}});
                   }
                   sendJson(response, 200, {{"sessions", list}});
               });
    // At most 18 digits always fits in an int64: 999,999,999,999,999,999 is below INT64_MAX.
    server.Post(R"(/api/v1/sessions/(\d{1,18})/end)",
                [&context](const httplib::Request& request, httplib::Response& response) {
                    const auto session = authorize(context, request, response, Role::Viewer, true);
                    if (!session) return;
                    std::int64_t id = 0;
                    // end is scoped by the caller's user id, so another user's session id gives
                    // the same 404 as an id that does not exist.
                    if (!parseNumber(request.matches[1], 1, INT64_MAX, &id) ||
                        !context.sessions.end(session->userId, id)) {
                        sendError(response, 404, "no such session of yours");
                        return;
                    }
                    sendJson(response, 200, {{"ok", true}, {"result", "session ended"}});
                });
    server.Post("/api/v1/account/password", [&context](const httplib::Request& request,
                                                       httplib::Response& response) {
        const auto session = authorize(context, request, response, Role::Viewer, true);
        if (!session) return;
        // An API token has no password of its own, so it is turned away before the body is read.
        if (session->tokenId != 0) {
            sendError(response, 403, "an API token has no password to change");
            return;
        }
        nlohmann::json body;
        if (!readBody(request, response, &body)) return;
        std::string current;
        std::string password;
        if (!stringField(body, "current", &current) || !stringField(body, "password", &password)) {
            sendError(response, 400, "give the current and the new password");
            return;
        }
        // A session left open is no licence to guess its user's password: these checks count
        // against the same limits as logins.
        const std::string address = clientAddress(context, request);
        // Both the mutex and the limits key on the session's user name, so guesses made here and
        // guesses made at login share one count.
        std::unique_lock checking(s_passwordChecks);
        const std::int64_t now = wallSeconds();
        if (const auto wait = context.limits.lockedFor(address, session->user, now); wait > 0) {
            sendError(response, 429, lockSentence(wait));
            return;
        }
        User user;
        if (!context.users.verify(session->user, current, &user)) {
            context.limits.failed(address, session->user, now);
            // The answer is 403 rather than 401, because the session itself is valid and only the
            // current password is wrong.
            sendError(response, 403, "the current password is wrong");
            return;
        }
        context.limits.succeeded(address, session->user, now);
        // Released before setPassword, whose own rules on the new password report their reason as
        // a 400.
        checking.unlock();
        std::string error;
        if (!context.users.setPassword(session->user, password, &error)) {
            sendError(response, 400, error);
            return;
        }
        // Every other session of the user ends: a changed password locks out whoever had it.
        for (const auto& other : context.sessions.list(session->userId, wallSeconds())) {
            if (other.id != session->id) context.sessions.end(session->userId, other.id);
        }
        logAction(context, session->user, "password", session->user, "password changed");
        sendJson(response, 200, {{"ok", true}, {"result", "password changed"}});
    });
    server.Get("/api/v1/users",
               [&context](const httplib::Request& request, httplib::Response& response) {
                   // Listing users needs an admin but does not go through userAdmin, so an admin
                   // API token may read the list.
                   if (!authorize(context, request, response, Role::Admin, false)) return;
                   nlohmann::json list = nlohmann::json::array();
                   for (const auto& user : context.users.list()) list.push_back(userJson(user));
                   sendJson(response, 200, {{"users", list}});
               });
    server.Post(
        "/api/v1/users", [&context](const httplib::Request& request, httplib::Response& response) {
            const auto session = userAdmin(context, request, response);
            if (!session) return;
            nlohmann::json body;
            if (!readBody(request, response, &body)) return;
            std::string name;
            std::string roleText;
            std::string password;
            Role role = Role::Viewer;
            // A missing field, a field that is not a string, or a role name that parseRole refuses
            // all give the same 400.
            if (!stringField(body, "name", &name) || !stringField(body, "role", &roleText) ||
                !stringField(body, "password", &password) || !parseRole(roleText, &role)) {
                sendError(response, 400,
                          "give a name, a role (viewer, moderator, admin) and a password");
                return;
            }
            std::string error;
            // add applies its own rules (for example a name already taken) and its reason is
            // passed straight to the client.
            if (!context.users.add(name, role, password, wallSeconds(), &error)) {
                sendError(response, 400, error);
                return;
            }
            logAction(context, session->user, "user-add", name,
                      std::string("added as ") + roleName(role));
            sendJson(response, 200, {{"ok", true}, {"result", "user " + name + " added"}});
        });
    // The pattern limits names in the path to 1 to 32 letters, digits, dots, underscores or
    // dashes.
    server.Post(R"(/api/v1/users/([A-Za-z0-9._-]{1,32})/role)",
                [&context](const httplib::Request& request, httplib::Response& response) {
                    const auto session = userAdmin(context, request, response);
                    if (!session) return;
                    nlohmann::json body;
                    if (!readBody(request, response, &body)) return;
                    std::string roleText;
                    Role role = Role::Viewer;
                    if (!stringField(body, "role", &roleText) || !parseRole(roleText, &role)) {
                        sendError(response, 400, "the role is viewer, moderator or admin");
                        return;
                    }
                    const std::string name = request.matches[1];
                    // Looking the user up first separates a missing user (404) from a change that
                    // setRole refuses (409).
                    if (!context.users.find(name)) {
                        sendError(response, 404, "no user " + name);
                        return;
                    }
                    std::string error;
                    if (!context.users.setRole(name, role, &error)) {
                        sendError(response, 409, error);
                        return;
                    }
                    logAction(context, session->user, "user-role", name, roleName(role));
                    sendJson(response, 200, {{"ok", true}, {"result", "role changed"}});
                });
    server.Post(
        R"(/api/v1/users/([A-Za-z0-9._-]{1,32})/remove)",
        [&context](const httplib::Request& request, httplib::Response& response) {
            const auto session = userAdmin(context, request, response);
            if (!session) return;
            const std::string name = request.matches[1];
            // The record is read before removal, because its id is still needed afterwards to end
            // the user's sessions.
            const auto user = context.users.find(name);
            if (!user) {
                sendError(response, 404, "no user " + name);
                return;
            }
            std::string error;
            if (!context.users.remove(name, &error)) {
                sendError(response, 409, error);
                return;
            }
            // Sessions end only once the removal has succeeded: a refused removal leaves the user
            // logged in.
            context.sessions.endAll(user->id);
            logAction(context, session->user, "user-remove", name, "removed");
            sendJson(response, 200, {{"ok", true}, {"result", "user " + name + " removed"}});
        });
}

}  // namespace zevpanel
