// The database's schema as numbered migrations. Database::open runs each one whose number is
// above the file's PRAGMA user_version, in a transaction of its own, and sets user_version to it.
// A migration, once released, never changes: a new column or table is a new migration.
#pragma once

#include <span>

namespace zevpanel {

struct Migration {
    int version;      // 1, 2, 3, ... in order
    const char* sql;  // fixed statements, run as one script
};

std::span<const Migration> schemaMigrations();

}  // namespace zevpanel
