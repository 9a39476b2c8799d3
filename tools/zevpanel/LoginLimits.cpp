#include "zevpanel/LoginLimits.h"

#include <algorithm>
#include <vector>

namespace zevpanel {

namespace {

// Longer keys are an attacker's, not a person's; cutting them keeps rows small and still counts.
constexpr std::size_t kMaxKeyLength = 64;

std::string key(const std::string& text) { return text.substr(0, kMaxKeyLength); }

}  // namespace

LoginLimits::LoginLimits(Database& db) : m_db(db) {}

// The lock holds when the `failures` newest failures lie within one window; it lasts from the
// newest of them.
std::int64_t LoginLimits::lockedBy(const char* sql, const std::string& value, int failures,
                                   std::int64_t now) {
    Statement select(m_db, sql);
    select.bindText(1, key(value));
    select.bindInt(2, failures);
    std::vector<std::int64_t> times;
    while (select.step() == Statement::Step::Row) times.push_back(select.columnInt(0));
    if (static_cast<int>(times.size()) < failures) return 0;
    if (times.front() - times.back() >= kWindowSeconds) return 0;
    return std::max<std::int64_t>(0, times.front() + kLockSeconds - now);
}

std::int64_t LoginLimits::lockedFor(const std::string& address, const std::string& user,
                                    std::int64_t now) {
    Database::Lock lock(m_db.mutex());
    const auto byAddress =
        lockedBy("SELECT at FROM login_failures WHERE address = ? ORDER BY at DESC LIMIT ?",
                 address, kAddressFailures, now);
    const auto byUser =
        lockedBy("SELECT at FROM login_failures WHERE user = ? ORDER BY at DESC LIMIT ?", user,
                 kUserFailures, now);
    return std::max(byAddress, byUser);
}

std::int64_t LoginLimits::addressLockedFor(const std::string& address, std::int64_t now) {
    Database::Lock lock(m_db.mutex());
    return lockedBy("SELECT at FROM login_failures WHERE address = ? ORDER BY at DESC LIMIT ?",
                    address, kAddressFailures, now);
}

void LoginLimits::failed(const std::string& address, const std::string& user, std::int64_t now) {
    insertFailure(address, &user, now);
}

void LoginLimits::addressFailed(const std::string& address, std::int64_t now) {
    insertFailure(address, nullptr, now);
}

void LoginLimits::insertFailure(const std::string& address, const std::string* user,
                                std::int64_t now) {
    Transaction transaction(m_db);
    if (!transaction.ok()) return;
    Statement insert(m_db, "INSERT INTO login_failures(address, user, at) VALUES(?, ?, ?)");
    insert.bindText(1, key(address));
    if (user) {
        insert.bindText(2, key(*user));
    } else {
        insert.bindNull(2);
    }
    insert.bindInt(3, now);
    if (!insert.run()) return;
    // A lock still running started at most one lock ago, from failures at most one window
    // before that; older rows can no longer matter.
    Statement old(m_db, "DELETE FROM login_failures WHERE at < ?");
    old.bindInt(1, now - kLockSeconds - kWindowSeconds);
    old.run();
    Statement surplus(m_db,
                      "DELETE FROM login_failures WHERE id <= (SELECT max(id) FROM "
                      "login_failures) - ?");
    surplus.bindInt(1, kMaxRows);
    surplus.run();
    transaction.commit();
}

void LoginLimits::succeeded(const std::string& /*address*/, const std::string& user,
                            std::int64_t /*now*/) {
    // The rows stay for the address's count, which another name's success must not clear.
    Database::Lock lock(m_db.mutex());
    Statement clear(m_db, "UPDATE login_failures SET user = NULL WHERE user = ?");
    clear.bindText(1, key(user));
    clear.run();
}

}  // namespace zevpanel
