// API tokens for scripts and bots: a name, a role, and a random secret the caller sends as
// `Authorization: Bearer TOKEN`. The database holds only a BLAKE2b hash of the token, so a copy
// of panel.db does not let anyone call the API; the text is shown once, when it is made.
//
// A revoked token stays in the table (its name stays taken), so a name in the action log always
// means one token. Every method takes the database mutex for its duration. Requires an open
// Database.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "zevpanel/Database.h"
#include "zevpanel/Roles.h"

namespace zevpanel {

struct ApiToken {
    std::int64_t id = 0;
    std::string name;
    Role role = Role::Viewer;
    std::int64_t created = 0;
    std::string createdBy;
    std::int64_t lastUsed = 0;  // 0: never
    std::int64_t revoked = 0;   // 0: in force
};

class ApiTokens {
public:
    static constexpr const char* kPrefix = "zevp_";
    // last_used is written at most this often, so a busy bot does not write on every call.
    static constexpr std::int64_t kRefreshSeconds = 60;

    explicit ApiTokens(Database& db);

    // A new token's text (the prefix and 32 random bytes in URL-safe base64), or empty with a
    // sentence in *error (may be null): bad name (the user name rule), name taken, or a database
    // failure. The text cannot be read back later.
    std::string create(const std::string& name, Role role, const std::string& createdBy,
                       std::int64_t now, std::string* error);
    // The token in force for this text, or nullopt (unknown, revoked, or not of our form).
    std::optional<ApiToken> verify(const std::string& text, std::int64_t now);
    // Whether `text` has the form of a token (prefix, length, alphabet); says nothing of whether
    // it exists.
    static bool wellFormed(const std::string& text);
    // False with a sentence when there is no such token or it was revoked already.
    bool revoke(const std::string& name, std::int64_t now, std::string* error);
    // Every token, revoked ones too, by name.
    std::vector<ApiToken> list();

private:
    Database& m_db;
};

}  // namespace zevpanel
