// Panel roles, ordered: each one may do everything the one before it may.
#pragma once

#include <string_view>

namespace zevpanel {

enum class Role { Viewer, Moderator, Admin };

// "viewer", "moderator", "admin": the names in the database, the API and the command line.
const char* roleName(Role role);
// Exact lower-case names only; false (and *role untouched) for anything else.
bool parseRole(std::string_view text, Role* role);
// True when a user of role `have` may do what needs `need`.
bool roleAllows(Role have, Role need);

}  // namespace zevpanel
