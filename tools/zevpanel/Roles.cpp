/*
 * Maps each role to its name and back, and compares roles by their enumerator order, Viewer below
 * Moderator below Admin.
 */
#include "zevpanel/Roles.h"

namespace zevpanel {

const char* roleName(Role role) {
    switch (role) {
        case Role::Viewer:
            return "viewer";
        case Role::Moderator:
            return "moderator";
        case Role::Admin:
            return "admin";
    }
    // Reached only for a value outside the three enumerators.
    return "viewer";
}

bool parseRole(std::string_view text, Role* role) {
    for (const Role candidate : {Role::Viewer, Role::Moderator, Role::Admin}) {
        if (text == roleName(candidate)) {
            *role = candidate;
            return true;
        }
    }
    return false;
}

// Example: Admin allows a Moderator action, Viewer does not.
bool roleAllows(Role have, Role need) { return static_cast<int>(have) >= static_cast<int>(need); }

}  // namespace zevpanel
