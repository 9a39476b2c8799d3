// The panel's facts about bans, kept beside each server's ban file: who banned, when, why and
// until when. The ban file stays the one the server reads; these records never ban anyone by
// themselves. At most one active record exists per server and address (the schema enforces it).
// Every method takes the database mutex for its duration. Requires an open Database.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "zevpanel/Database.h"

namespace zevpanel {

struct BanRecord {
    std::int64_t id = 0;
    std::string server;
    std::string address;  // as the server's list writes it, e.g. "1.2.3.4" or "1.2.0.0"
    std::string reason;
    std::string bannedBy;
    std::int64_t created = 0;
    std::int64_t expires = 0;  // 0: permanent
    // "panel": banned through the panel; "server": found in the server's list, banned outside
    // the panel (zevadmin, a flood or password ban, the file), so reason and who are unknown.
    std::string source;
    bool active = true;
    std::int64_t removedAt = 0;
    std::string removedBy;
};

class BanRecords {
public:
    static constexpr int kMaxList = 10000;
    static constexpr const char* kRemovedOutside = "outside the panel";

    explicit BanRecords(Database& db);

    // Records a ban; the record's id, 0 when it could not be written. A new ban of an address
    // that already has an active record on that server replaces that record's reason, who,
    // time, expiry (0: permanent) and source in place, so the list shows the ban that holds now.
    std::int64_t add(const std::string& server, const std::string& address,
                     const std::string& reason, const std::string& bannedBy, std::int64_t created,
                     std::int64_t expires, const std::string& source);
    // Brings the records in line with the server's ban list as it stands now: an entry with no
    // active record gets one (source "server", created `now`, permanent as far as the panel
    // knows); an active record whose address is not in the list was lifted outside the panel
    // and is marked removed, except a record created at or after `keepSince`, which the list
    // may predate (a ban the panel has just sent and the list was read before it took effect).
    // Addresses compare as exact text: pass them as the server writes them.
    void reconcile(const std::string& server, const std::vector<std::string>& serverList,
                   std::int64_t now, std::int64_t keepSince);
    // Active temporary bans whose expiry is at or before `now`, oldest expiry first: the ones
    // the panel must lift (also after being down when they expired).
    std::vector<BanRecord> due(std::int64_t now);
    // Marks an active record removed; a removed one stays as it was.
    void markRemoved(std::int64_t id, const std::string& by, std::int64_t now);
    std::optional<BanRecord> find(std::int64_t id);
    std::optional<BanRecord> findActive(const std::string& server, const std::string& address);
    // Newest first, of one server or of all when `server` is empty; limit clamped to 1..10000.
    std::vector<BanRecord> list(const std::string& server, bool includeRemoved, int limit);

private:
    Database& m_db;
};

}  // namespace zevpanel
