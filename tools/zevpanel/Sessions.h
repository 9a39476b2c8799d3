// Login sessions. The browser holds a random token in a cookie; the database holds only a hash
// of it, so a copy of panel.db does not let anyone sign in. Each session also carries a CSRF
// token, which the page sends back in a header with every state-changing request.
//
// Expiry: a session ends 12 hours after its last use and 7 days after its creation, whichever
// comes first. Every method takes the database mutex for its duration. Requires an open
// Database.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "zevpanel/Database.h"
#include "zevpanel/Roles.h"

namespace zevpanel {

struct SessionInfo {
    std::int64_t id = 0;
    std::int64_t userId = 0;
    std::string user;  // the user's name
    Role role = Role::Viewer;
    std::string csrf;
    std::int64_t created = 0;
    std::int64_t lastSeen = 0;
    std::int64_t expires = 0;  // the absolute end; the idle end is lastSeen + kIdleSeconds
    std::string address;
    std::string agent;
    // Set when the caller is an API token rather than a session: the token's id. `user` is then
    // "token:NAME", and id, userId and csrf are empty.
    std::int64_t tokenId = 0;
};

struct NewSession {
    std::string token;  // for the cookie; empty when the session could not be saved
    SessionInfo info;
};

class Sessions {
public:
    static constexpr std::int64_t kIdleSeconds = 12 * 3600;
    static constexpr std::int64_t kAbsoluteSeconds = 7 * 24 * 3600;
    // last_seen is written at most this often, so a page's stream of requests does not write
    // the database on every one.
    static constexpr std::int64_t kRefreshSeconds = 60;
    // A user's oldest sessions beyond this many are ended, to keep the table bounded.
    static constexpr int kMaxPerUser = 100;

    explicit Sessions(Database& db);

    // A new session for a user who just proved their password. The token and the CSRF token are
    // 32 random bytes each, in URL-safe base64 without padding. The address and the agent (the
    // User-Agent header) are kept for the user's list of sessions, cut to a bounded length at a
    // UTF-8 character boundary. Also removes expired sessions of every user.
    NewSession create(std::int64_t userId, std::int64_t now, const std::string& address,
                      const std::string& agent);
    // The session of a cookie's token, with the user's name and role as they are now (a role
    // change applies to open sessions at once). nullopt for an unknown or expired token; an
    // expired one is deleted.
    std::optional<SessionInfo> check(const std::string& token, std::int64_t now);
    // The user's sessions that have not expired, most recently used first.
    std::vector<SessionInfo> list(std::int64_t userId, std::int64_t now);
    // Ends one of the user's own sessions; false when the user has no session of that id.
    bool end(std::int64_t userId, std::int64_t sessionId);
    void endAll(std::int64_t userId);
    // Logout: ends the session of this cookie's token, if there is one.
    void endToken(const std::string& token);

private:
    void prune(std::int64_t userId, std::int64_t now);

    Database& m_db;
};

}  // namespace zevpanel
