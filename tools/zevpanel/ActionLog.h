// The append-only log of who did what, when, to whom, and what the server answered. The schema's
// triggers abort every UPDATE and DELETE on the table, so no code path (and no page) can change
// or clear it. Every method takes the database mutex for its duration. Requires an open
// Database.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "zevpanel/Database.h"

namespace zevpanel {

struct Action {
    std::int64_t id = 0;  // set by the log
    std::int64_t at = 0;  // seconds since the epoch
    std::string user;     // the panel user
    std::string server;   // the server's name in the configuration; empty for panel matters
    std::string action;   // e.g. "kick", "ban", "user add"
    std::string target;   // e.g. the player's nick and id, an address, a user name
    std::string detail;   // e.g. the reason, the duration
    std::string result;   // the server's answer, or why it failed
};

class ActionLog {
public:
    static constexpr int kMaxList = 500;

    explicit ActionLog(Database& db);

    // The new row's id; 0 when it could not be written (the caller reports that).
    std::int64_t append(const Action& action);
    // Newest first: the rows with an id below `beforeId` (0: from the newest), at most `limit`
    // (clamped to 1..500), of one server or of all when `server` is empty. A page pages back by
    // passing the last id it got.
    std::vector<Action> list(std::int64_t beforeId, int limit, const std::string& server);

private:
    Database& m_db;
};

}  // namespace zevpanel
