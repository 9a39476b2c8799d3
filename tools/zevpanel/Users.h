// The panel's users: names, roles and argon2id password hashes.
//
// Every method takes the database mutex for its duration, except that password hashing (tens of
// milliseconds and 64 MiB, libsodium's "interactive" cost) runs outside it, so a login does not
// stall the other threads' records. Requires an open Database.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "zevpanel/Database.h"
#include "zevpanel/Roles.h"

namespace zevpanel {

struct User {
    std::int64_t id = 0;
    std::string name;
    Role role = Role::Viewer;
    std::int64_t created = 0;
};

class Users {
public:
    static constexpr std::size_t kMaxNameLength = 32;
    static constexpr std::size_t kMinPasswordLength = 8;
    static constexpr std::size_t kMaxPasswordLength = 256;

    explicit Users(Database& db);

    // Name: 1 to 32 of [A-Za-z0-9_.-], unique without regard to case. Password: 8 to 256 bytes.
    // False with a sentence for a person in *error (may be null): bad name, name taken, short
    // or long password, or a database failure.
    bool add(const std::string& name, Role role, const std::string& password, std::int64_t now,
             std::string* error);
    // True and *user (may be null) filled when the name exists and the password matches. An
    // unknown name is checked against a fixed dummy hash, so the answer takes as long either way
    // and its time does not tell which names exist.
    bool verify(const std::string& name, const std::string& password, User* user);

    // Lookups ignore the case of the name; the User carries the name as it was created.
    std::optional<User> find(const std::string& name);
    std::optional<User> findId(std::int64_t id);
    // Every user, by name.
    std::vector<User> list();
    // 0 also when the database cannot be read; the panel then shows its setup page.
    int count();

    // Neither setRole nor remove may leave the panel without an admin: the last admin cannot be
    // demoted or removed (false, with a sentence). Removing a user ends its sessions (the rows
    // go with it). setPassword does not end sessions: the caller decides which to end.
    bool setRole(const std::string& name, Role role, std::string* error);
    bool setPassword(const std::string& name, const std::string& password, std::string* error);
    bool remove(const std::string& name, std::string* error);

    // The name rule alone, for the command line and the API to check before anything else.
    static bool validName(const std::string& name);

private:
    bool lastAdmin(const User& user);

    Database& m_db;
};

}  // namespace zevpanel
