/*
 * Manages the panel's user table: adding users, checking logins and changing or removing accounts,
 * with every query run on the shared Database under its mutex. Passwords are first checked for
 * length and then turned into libsodium hash strings by hashPassword; verify checks them with
 * verifyHash. Every row is read into a User by readUser, so each SELECT must list id, name, role
 * and created first and in that order. setRole and remove run their lookup, the last-admin count
 * and the change inside one Transaction.
 */
#include "zevpanel/Users.h"

#include <sodium.h>
#include <sqlite3.h>

namespace zevpanel {

namespace {

// The error pointer may be null, and then the message is dropped; this lets every public method
// take null for error.
void setError(std::string* error, std::string text) {
    if (error) *error = std::move(text);
}

// Lengths are in bytes, not characters, and both limits are inclusive: 7 bytes fails, 8 passes,
// 256 passes, 257 fails.
bool checkPassword(const std::string& password, std::string* error) {
    if (password.size() < Users::kMinPasswordLength) {
        setError(error, "A password needs at least 8 characters.");
        return false;
    }
    if (password.size() > Users::kMaxPasswordLength) {
        setError(error, "A password may have at most 256 characters.");
        return false;
    }
    return true;
}

// crypto_pwhash_str writes a NUL-terminated string that holds the salt and cost along with the
// hash, so verifyHash needs only that string; a nonzero return is reported by the callers as out
// of memory.
bool hashPassword(const std::string& password, std::string* hash) {
    char out[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(out, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0) {
        return false;
    }
    *hash = out;
    return true;
}

// Made once per process with the same cost as the real hashes, so a check against it takes as
// long as a check against a user's own hash.
const std::string& dummyHash() {
    static const std::string hash = [] {
        std::string text;
        hashPassword("zevpanel dummy password", &text);
        return text;
    }();
    return hash;
}

// The parameters stored in the hash string decide the cost of each check, so a check against
// dummyHash costs the same as one against a real user's hash.
bool verifyHash(const std::string& hash, const std::string& password) {
    return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

// The trailing space lets a WHERE or ORDER BY clause be appended directly.
constexpr const char* kUserColumns = "SELECT id, name, role, created FROM users ";

User readUser(Statement& statement) {
    User user;
    user.id = statement.columnInt(0);
    user.name = statement.columnText(1);
    // A role the schema's check would refuse cannot be there; were it, least rights is safest.
    if (!parseRole(statement.columnText(2), &user.role)) user.role = Role::Viewer;
    user.created = statement.columnInt(3);
    return user;
}

std::string noSuchUser(const std::string& name) { return "There is no user " + name + "."; }

}  // namespace

Users::Users(Database& db) : m_db(db) {}

bool Users::validName(const std::string& name) {
    if (name.empty() || name.size() > kMaxNameLength) return false;
    // Only ASCII letters, digits and '_', '.', '-' pass; any byte of a multi-byte character
    // matches none of the ranges, so such a name is refused.
    for (const char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '_' || c == '.' || c == '-';
        if (!ok) return false;
    }
    return true;
}

bool Users::add(const std::string& name, Role role, const std::string& password, std::int64_t now,
                std::string* error) {
    if (!validName(name)) {
        setError(error, "A user name is 1 to 32 letters, digits, '_', '.' or '-'.");
        return false;
    }
    if (!checkPassword(password, error)) return false;
    // This early check gives a clear message before the costly hash; the unique constraint on
    // insert is still the final word.
    if (find(name)) {
        setError(error, "The user name " + name + " is taken.");
        return false;
    }
    std::string hash;
    if (!hashPassword(password, &hash)) {
        setError(error, "The password could not be hashed (out of memory).");
        return false;
    }
    // The lock is taken only after hashing, so the slow hash does not hold up other threads.
    Database::Lock lock(m_db.mutex());
    Statement insert(m_db,
                     "INSERT INTO users(name, role, password_hash, created) VALUES(?, ?, ?, ?)");
    insert.bindText(1, name);
    insert.bindText(2, roleName(role));
    insert.bindText(3, hash);
    insert.bindInt(4, now);
    if (insert.run()) return true;
    // Another thread or the command line may have taken the name while we hashed.
    if (insert.errorCode() == SQLITE_CONSTRAINT_UNIQUE) {
        setError(error, "The user name " + name + " is taken.");
    } else {
        setError(error, "The user could not be saved: " + m_db.lastError() + ".");
    }
    return false;
}

bool Users::verify(const std::string& name, const std::string& password, User* user) {
    std::optional<User> found;
    std::string hash;
    {
        Database::Lock lock(m_db.mutex());
        Statement select(m_db,
                         "SELECT id, name, role, created, password_hash FROM users WHERE name = ?");
        select.bindText(1, name);
        if (select.step() == Statement::Step::Row) {
            found = readUser(select);
            hash = select.columnText(4);
        }
    }
    // An over-long password is sent to the dummy hash like an unknown name, so the response takes
    // about as long as a real check.
    if (!found || password.size() > kMaxPasswordLength) {
        verifyHash(dummyHash(), password);
        return false;
    }
    if (!verifyHash(hash, password)) return false;
    if (user) *user = *found;
    return true;
}

std::optional<User> Users::find(const std::string& name) {
    Database::Lock lock(m_db.mutex());
    Statement select(m_db, (std::string(kUserColumns) + "WHERE name = ?").c_str());
    select.bindText(1, name);
    if (select.step() != Statement::Step::Row) return std::nullopt;
    return readUser(select);
}

std::optional<User> Users::findId(std::int64_t id) {
    Database::Lock lock(m_db.mutex());
    Statement select(m_db, (std::string(kUserColumns) + "WHERE id = ?").c_str());
    select.bindInt(1, id);
    if (select.step() != Statement::Step::Row) return std::nullopt;
    return readUser(select);
}

std::vector<User> Users::list() {
    Database::Lock lock(m_db.mutex());
    Statement select(m_db, (std::string(kUserColumns) + "ORDER BY name").c_str());
    std::vector<User> users;
    while (select.step() == Statement::Step::Row) users.push_back(readUser(select));
    return users;
}

int Users::count() {
    Database::Lock lock(m_db.mutex());
    Statement select(m_db, "SELECT count(*) FROM users");
    // With no result row the count is 0, the same as an empty table.
    if (select.step() != Statement::Step::Row) return 0;
    return static_cast<int>(select.columnInt(0));
}

bool Users::lastAdmin(const User& user) {
    if (user.role != Role::Admin) return false;
    Statement select(m_db, "SELECT count(*) FROM users WHERE role = 'admin'");
    // Any failure to read the count counts as "last admin", so the demotion or removal is refused;
    // with two admins the count is 2 and the change is allowed.
    return select.step() != Statement::Step::Row || select.columnInt(0) <= 1;
}

bool Users::setRole(const std::string& name, Role role, std::string* error) {
    Transaction transaction(m_db);
    if (!transaction.ok()) {
        setError(error, "The database is busy: " + m_db.lastError() + ".");
        return false;
    }
    const auto user = find(name);
    if (!user) {
        setError(error, noSuchUser(name));
        return false;
    }
    // Only a change away from admin is checked; making an admin admin again always passes this
    // test.
    if (role != Role::Admin && lastAdmin(*user)) {
        setError(error, user->name + " is the last admin: make another user admin first.");
        return false;
    }
    Statement update(m_db, "UPDATE users SET role = ? WHERE id = ?");
    update.bindText(1, roleName(role));
    update.bindInt(2, user->id);
    // The change counts only if both the update and the commit succeed; otherwise the message
    // carries the database's last error.
    if (update.run() && transaction.commit()) return true;
    setError(error, "The role could not be saved: " + m_db.lastError() + ".");
    return false;
}

bool Users::setPassword(const std::string& name, const std::string& password, std::string* error) {
    if (!checkPassword(password, error)) return false;
    std::string hash;
    if (!hashPassword(password, &hash)) {
        setError(error, "The password could not be hashed (out of memory).");
        return false;
    }
    Database::Lock lock(m_db.mutex());
    Statement update(m_db, "UPDATE users SET password_hash = ? WHERE name = ?");
    update.bindText(1, hash);
    update.bindText(2, name);
    if (!update.run()) {
        setError(error, "The password could not be saved: " + m_db.lastError() + ".");
        return false;
    }
    // A successful UPDATE that matched no row means the name does not exist.
    if (update.changes() == 0) {
        setError(error, noSuchUser(name));
        return false;
    }
    return true;
}

bool Users::remove(const std::string& name, std::string* error) {
    Transaction transaction(m_db);
    if (!transaction.ok()) {
        setError(error, "The database is busy: " + m_db.lastError() + ".");
        return false;
    }
    const auto user = find(name);
    if (!user) {
        setError(error, noSuchUser(name));
        return false;
    }
    // A non-admin user is never the last admin, so only admins are stopped here.
    if (lastAdmin(*user)) {
        setError(error, user->name + " is the last admin: make another user admin first.");
        return false;
    }
    Statement remove(m_db, "DELETE FROM users WHERE id = ?");
    remove.bindInt(1, user->id);
    if (remove.run() && transaction.commit()) return true;
    setError(error, "The user could not be removed: " + m_db.lastError() + ".");
    return false;
}

}  // namespace zevpanel
