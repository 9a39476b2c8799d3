/*
 * Gates and formats the panel's HTTP requests. A caller's credential comes from a Bearer header or
 * the session cookie. It is checked against the token store or the session store, and then the
 * caller's role is checked. A Bearer token takes precedence. It is checked under one process-wide
 * mutex together with the per-address failure limit, so parallel guesses never share one reading
 * of that limit. Cookie sessions that change something must also pass the origin check and a
 * constant-time CSRF comparison. The JSON helpers give every reply one shape with no-store
 * caching, and the body helpers accept only a bounded JSON object.
 */
#include "zevpanel/WebGuard.h"

#include <sodium.h>
#include <strings.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "zevpanel/ActionLog.h"
#include "zevpanel/ApiTokens.h"
#include "zevpanel/Clock.h"
#include "zevpanel/LoginLimits.h"

namespace zevpanel {

std::string jsonText(const nlohmann::json& json) {
    // Compact output (indent -1) that is not ASCII-escaped; the replace handler substitutes
    // invalid UTF-8 instead of throwing, so building a reply never fails on client-supplied text.
    return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void sendJson(httplib::Response& response, int status, const nlohmann::json& json) {
    response.status = status;
    // no-store keeps caller-specific answers out of browser and proxy caches.
    response.set_header("Cache-Control", "no-store");
    response.set_content(jsonText(json), "application/json");
}

void sendError(httplib::Response& response, int status, const std::string& message) {
    sendJson(response, status, nlohmann::json{{"error", message}});
}

void sendResult(httplib::Response& response, const ActionResult& result) {
    // Any status but 200 is an error: the message becomes the error text and the data is dropped.
    if (result.status != 200) {
        sendError(response, result.status, result.message);
        return;
    }
    nlohmann::json json = result.data;
    // ok and result are set after the data is copied, so they overwrite any keys of the same name
    // in the data.
    json["ok"] = true;
    json["result"] = result.message;
    sendJson(response, 200, json);
}

std::string sessionToken(const httplib::Request& request) {
    const std::string cookies = request.get_header_value("Cookie");
    const std::string name = std::string(kSessionCookie) + "=";
    std::size_t at = 0;
    // Walks the header pair by pair, skipping spaces and semicolons and taking text up to the next
    // ';'. For "a=1; zevpanel_session=abc" the second pair gives "abc". A longer name such as
    // "zevpanel_session2=x" does not match, since the compared name includes '='.
    while (at < cookies.size()) {
        while (at < cookies.size() && (cookies[at] == ' ' || cookies[at] == ';')) ++at;
        const auto end = cookies.find(';', at);
        // With no further ';' the length is npos, so substr takes the rest of the header.
        const std::string pair = cookies.substr(at, end == std::string::npos ? end : end - at);
        if (pair.compare(0, name.size(), name) == 0) return pair.substr(name.size());
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return "";
}

bool bearerToken(const httplib::Request& request, std::string* token) {
    if (!request.has_header("Authorization")) return false;
    const std::string header = request.get_header_value("Authorization");
    constexpr std::size_t kScheme = 6;  // "Bearer"
    // The scheme compares case-insensitively, so "bearer xyz" is accepted as well.
    if (header.size() < kScheme || strncasecmp(header.c_str(), "Bearer", kScheme) != 0) {
        return false;
    }
    // Refuses schemes that only begin with Bearer, such as "BearerX". "Bearer" alone returns true
    // with an empty token, so such a request still takes the token path and never falls back to
    // the cookie.
    if (header.size() > kScheme && header[kScheme] != ' ') return false;
    // Any number of spaces after the scheme is skipped; trailing spaces are trimmed next.
    const auto start = header.find_first_not_of(' ', kScheme);
    *token = start == std::string::npos ? "" : header.substr(start);
    while (!token->empty() && token->back() == ' ') token->pop_back();
    return true;
}

std::string clientAddress(const WebContext& context, const httplib::Request& request) {
    // The header is read only when the config trusts a proxy; otherwise any client could choose
    // its own address.
    if (context.config.trustProxy && request.has_header("X-Forwarded-For")) {
        // The proxy appends the address it saw last; anything before it the client may have
        // written itself.
        const std::string forwarded = request.get_header_value("X-Forwarded-For");
        const auto comma = forwarded.rfind(',');
        std::string last = comma == std::string::npos ? forwarded : forwarded.substr(comma + 1);
        const auto first = last.find_first_not_of(' ');
        if (first != std::string::npos) return last.substr(first, 64);
    }
    return request.remote_addr;
}

bool sameOrigin(const httplib::Request& request, httplib::Response& response) {
    // Browsers send Sec-Fetch-Site; a request without it is not refused here.
    if (request.get_header_value("Sec-Fetch-Site") == "cross-site") {
        sendError(response, 403, "a request from another site is refused");
        return false;
    }
    if (request.has_header("Origin")) {
        const std::string origin = request.get_header_value("Origin");
        const std::string host = request.get_header_value("Host");
        // Origin must be exactly a scheme plus the Host header, so a port in Host must appear in
        // Origin too. With no Host header, any Origin is refused.
        if (host.empty() || (origin != "http://" + host && origin != "https://" + host)) {
            sendError(response, 403, "a request from another site is refused");
            return false;
        }
    }
    return true;
}

namespace {

// The limit is read before a token is checked and written after it; parallel guesses must not
// all pass the same reading.
std::mutex s_tokenChecks;

// roleAllows decides whether the caller's role meets need; a refusal names the caller's role in
// the 403.
bool allowed(const SessionInfo& caller, httplib::Response& response, Role need) {
    if (roleAllows(caller.role, need)) return true;
    sendError(response, 403,
              std::string("your role (") + roleName(caller.role) + ") may not do this");
    return false;
}

// The token's text never goes into an answer or a log line: it would hand the token to whoever
// reads them.
std::optional<SessionInfo> authorizeToken(const WebContext& context,
                                          const httplib::Request& request,
                                          httplib::Response& response, const std::string& text,
                                          Role need) {
    // The address is taken once, so the lockout check and any failure count use the same key.
    const std::string address = clientAddress(context, request);
    std::optional<ApiToken> token;
    {
        // The lock spans the lockout check, the format check, verification and the failure count,
        // so no two checks interleave between reading and updating the limit.
        std::lock_guard checking(s_tokenChecks);
        const std::int64_t now = wallSeconds();
        if (const auto wait = context.limits.addressLockedFor(address, now); wait > 0) {
            // Rounds up to whole minutes: a wait of 60 seconds gives 1, and 61 gives 2.
            const std::int64_t minutes = (wait + 59) / 60;
            sendError(response, 429,
                      "too many failed logins or tokens: try again in " + std::to_string(minutes) +
                          (minutes == 1 ? " minute" : " minutes"));
            return std::nullopt;
        }
        if (!ApiTokens::wellFormed(text)) {
            // Malformed text counts as a failure too, so guesses of any shape use up the address's
            // allowance.
            context.limits.addressFailed(address, now);
            sendError(response, 401,
                      std::string("the API token is malformed: it is ") + ApiTokens::kPrefix +
                          " and 43 letters, digits, '-' or '_'");
            return std::nullopt;
        }
        token = context.tokens.verify(text, now);
        if (!token) {
            context.limits.addressFailed(address, now);
            sendError(response, 401, "the API token is unknown or revoked");
            return std::nullopt;
        }
    }
    // The caller is built from the token record. The "token:" prefix marks the user name wherever
    // it is shown or logged, such as the author of a note.
    SessionInfo caller;
    caller.tokenId = token->id;
    caller.user = "token:" + token->name;
    caller.role = token->role;
    caller.created = token->created;
    caller.lastSeen = token->lastUsed;
    caller.address = address;
    // The role is checked after the lock is released; a refused role answers 403 and counts as no
    // failure.
    if (!allowed(caller, response, need)) return std::nullopt;
    return caller;
}

}  // namespace

std::optional<SessionInfo> authorize(const WebContext& context, const httplib::Request& request,
                                     httplib::Response& response, Role need, bool changes) {
    // A Bearer header decides alone: the cookie is not consulted, even when the token fails.
    if (std::string bearer; bearerToken(request, &bearer)) {
        return authorizeToken(context, request, response, bearer, need);
    }
    const std::string token = sessionToken(request);
    std::optional<SessionInfo> session;
    // An empty cookie value is never passed to the session store.
    if (!token.empty()) session = context.sessions.check(token, wallSeconds());
    if (!session) {
        sendError(response, 401, "you are not logged in, or your session has ended");
        return std::nullopt;
    }
    // Only requests that change something need the origin and CSRF checks; reads skip them.
    if (changes) {
        if (!sameOrigin(request, response)) return std::nullopt;
        const std::string csrf = request.get_header_value("X-CSRF-Token");
        // Lengths are compared first because sodium_memcmp needs equal sizes; its constant-time
        // compare reveals nothing about how many leading bytes matched.
        if (csrf.size() != session->csrf.size() ||
            sodium_memcmp(csrf.data(), session->csrf.data(), csrf.size()) != 0) {
            sendError(response, 403, "the page is out of date: reload it and try again");
            return std::nullopt;
        }
    }
    if (!allowed(*session, response, need)) return std::nullopt;
    return session;
}

bool readBody(const httplib::Request& request, httplib::Response& response, nlohmann::json* body) {
    // The size is checked before anything else, so an oversized body is never parsed.
    if (request.body.size() > kMaxBody) {
        sendError(response, 413, "the request is too large");
        return false;
    }
    const std::string type = request.get_header_value("Content-Type");
    // A prefix match on 16 bytes lets parameters such as "; charset=utf-8" through; the compare is
    // case-sensitive.
    if (type.compare(0, 16, "application/json") != 0) {
        sendError(response, 415, "send JSON (Content-Type: application/json)");
        return false;
    }
    *body = nlohmann::json::parse(request.body, nullptr, false);
    // Arrays, strings, numbers and null are refused along with invalid text; only an object
    // passes.
    if (body->is_discarded() || !body->is_object()) {
        sendError(response, 400, "the request is not a JSON object");
        return false;
    }
    return true;
}

bool stringField(const nlohmann::json& body, const char* key, std::string* value) {
    const auto found = body.find(key);
    if (found == body.end() || !found->is_string()) return false;
    *value = found->get<std::string>();
    return true;
}

bool intField(const nlohmann::json& body, const char* key, std::int64_t* value) {
    const auto found = body.find(key);
    // is_number_integer accepts signed and unsigned integers; a float such as 3.0 is refused.
    if (found == body.end() || !found->is_number_integer()) return false;
    *value = found->get<std::int64_t>();
    return true;
}

bool parseNumber(const std::string& text, std::int64_t low, std::int64_t high,
                 std::int64_t* value) {
    // Empty text is refused. At most 18 characters keeps a plain run of digits below INT64_MAX;
    // strtoll also accepts leading spaces and a sign.
    if (text.empty() || text.size() > 18) return false;
    char* end = nullptr;
    errno = 0;
    const long long parsed = std::strtoll(text.c_str(), &end, 10);
    // *end must be the terminator, so "12x" fails; low and high are both inclusive.
    if (errno != 0 || *end != '\0' || parsed < low || parsed > high) return false;
    *value = parsed;
    return true;
}

void logAction(const WebContext& context, const std::string& user, const std::string& action,
               const std::string& target, const std::string& result, const std::string& detail) {
    Action entry;
    // The entry is timestamped here with wall-clock seconds, not by the caller.
    entry.at = wallSeconds();
    entry.user = user;
    entry.action = action;
    entry.target = target;
    entry.detail = detail;
    entry.result = result;
    context.actions.append(entry);
}

}  // namespace zevpanel
