// Limits on failed logins, kept in the database so that restarting the panel does not reset
// them. Two independent limits:
//   - 10 failures from one address within 15 minutes lock that address for 15 minutes from the
//     last of them (whatever the user name);
//   - 5 failures for one user name (any case) within 15 minutes lock that name for 15 minutes
//     from the last of them, from every address.
// The caller asks lockedFor() before checking a password, and calls failed() or succeeded()
// only for attempts it did check: an attempt refused by the lock is not a failure, so a locked
// address cannot keep extending its own lock. Every method takes the database mutex for its
// duration. Requires an open Database.
#pragma once

#include <cstdint>
#include <string>

#include "zevpanel/Database.h"

namespace zevpanel {

class LoginLimits {
public:
    static constexpr int kAddressFailures = 10;
    static constexpr int kUserFailures = 5;
    static constexpr std::int64_t kWindowSeconds = 15 * 60;
    static constexpr std::int64_t kLockSeconds = 15 * 60;
    // The table never holds more rows than this; the oldest go first.
    static constexpr int kMaxRows = 10000;

    explicit LoginLimits(Database& db);

    // Seconds until an attempt from this address for this name is allowed; 0: allowed now.
    std::int64_t lockedFor(const std::string& address, const std::string& user, std::int64_t now);
    // Counts a wrong password (or an unknown name) against both the address and the name.
    void failed(const std::string& address, const std::string& user, std::int64_t now);
    // For API tokens, which have no name to lock: the address's limit alone. A failure counts
    // only against the address, so guessing tokens cannot lock out a user from elsewhere.
    std::int64_t addressLockedFor(const std::string& address, std::int64_t now);
    void addressFailed(const std::string& address, std::int64_t now);
    // Clears the name's count. The address's count stays: one good account must not let an
    // address go on guessing other names.
    void succeeded(const std::string& address, const std::string& user, std::int64_t now);

private:
    void insertFailure(const std::string& address, const std::string* user, std::int64_t now);
    std::int64_t lockedBy(const char* sql, const std::string& key, int failures, std::int64_t now);

    Database& m_db;
};

}  // namespace zevpanel
