// What every route does before it acts: who calls (the session cookie), whether their role may
// do it, and for a request that changes something, that it comes from the panel's own page
// (the CSRF token and the Origin). Also the JSON replies and bodies, so every error looks alike.
#pragma once

#include <httplib.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "zevpanel/Action.h"
#include "zevpanel/Roles.h"
#include "zevpanel/Sessions.h"
#include "zevpanel/Web.h"

namespace zevpanel {

constexpr const char* kSessionCookie = "zevpanel_session";
constexpr std::size_t kMaxBody = 64 * 1024;
// The longest ban a moderator may give, and may lift; the longest anyone may give but forever.
constexpr int kModeratorBanMinutes = 24 * 60;
constexpr int kMaxBanMinutes = 10 * 365 * 24 * 60;

// The JSON text of `json`; bytes that are not UTF-8 (a nick is whatever a client sent) become
// U+FFFD instead of failing.
std::string jsonText(const nlohmann::json& json);
void sendJson(httplib::Response& response, int status, const nlohmann::json& json);
void sendError(httplib::Response& response, int status, const std::string& message);
// An action's result: {ok, result, and its data} or the error with its status.
void sendResult(httplib::Response& response, const ActionResult& result);

// The session token of the request's cookie, empty when there is none.
std::string sessionToken(const httplib::Request& request);
// The text after "Bearer " of the Authorization header; false when there is no such header or
// it names another scheme.
bool bearerToken(const httplib::Request& request, std::string* token);
std::string clientAddress(const WebContext& context, const httplib::Request& request);

// Whether a request that changes something came from this panel's own page: no foreign Origin,
// no cross-site fetch. Answers 403 otherwise.
bool sameOrigin(const httplib::Request& request, httplib::Response& response);

// The caller's session when it is valid and its role is at least `need`; for `changes`, the
// CSRF token and the origin are checked too. Otherwise answers 401 or 403 and gives nullopt.
// A request with a Bearer token is judged by the token alone, on every call, and needs no CSRF
// token or origin (a browser never adds that header by itself); an unknown or malformed token
// counts against the address's login limit (429 while it holds).
std::optional<SessionInfo> authorize(const WebContext& context, const httplib::Request& request,
                                     httplib::Response& response, Role need, bool changes);

// The request's body as a JSON object; answers 400 (or 415) and gives false otherwise.
bool readBody(const httplib::Request& request, httplib::Response& response, nlohmann::json* body);

// Typed fields of a body, false when missing or of another type.
bool stringField(const nlohmann::json& body, const char* key, std::string* value);
bool intField(const nlohmann::json& body, const char* key, std::int64_t* value);

// Writes an entry of the action log for a change made by a route (not one a server judged).
void logAction(const WebContext& context, const std::string& user, const std::string& action,
               const std::string& target, const std::string& result,
               const std::string& detail = "");

// A path parameter as a number within bounds.
bool parseNumber(const std::string& text, std::int64_t low, std::int64_t high, std::int64_t* value);

}  // namespace zevpanel
