// The panel's facts about bans, kept beside each server's ban file: who banned, when, why and
// until when. A record's server is a server's name or "*": every server of the panel, also one
// attached later. The ban file stays the one the server reads; reconcile() says what the panel
// must send to bring a server's list in line with the records. At most one active record exists
// per server (or "*") and address (the schema enforces it); addresses compare as exact text, so
// a pattern and an address inside it are two records. Every method takes the database mutex for
// its duration. Requires an open Database.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "zevpanel/Database.h"

namespace zevpanel {

constexpr const char* kAllServers = "*";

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

// What the panel sends a server so that its list matches the records: a ban of `address`
// (an active record missing from the list) or an unban (every record of `banIds` was removed
// while the list still has it, and no active record covers the address there).
struct BanSend {
    bool ban = true;
    std::string address;
    std::vector<std::int64_t> banIds;
};

struct Reconciled {
    std::vector<BanSend> sends;
    // Records applied on this server that its list has lost: lifted outside the panel, now
    // marked removed (and so to be lifted on every other server of an all-servers record).
    std::vector<BanRecord> liftedOutside;
};

// A server's ban file, read beside a list reply that may have been cut: the server writes the
// file on every change before it handles the next datagram, so the file holds every entry the
// reply would. Entries are kept as text, in list order, each line's final "\r" dropped.
struct BanFile {
    static constexpr std::int64_t kMaxBytes = 1 << 20;
    static constexpr std::size_t kMaxEntries = 100000;
    enum class State {
        Read,
        Unreadable,  // missing, not a plain file, not readable, or past the bounds
        Changing,    // caught while the server rewrote it: worth trying at the next reply
    };
    State state = State::Unreadable;
    std::vector<std::string> entries;
};

BanFile readBanFile(const std::string& path);

// A ban of one server that the panel sent and no list has shown yet.
struct BanIntent {
    std::int64_t id = 0;
    std::string server;
    std::string address;
    std::string reason;
    std::string bannedBy;
    std::int64_t at = 0;       // when it was sent
    std::int64_t expires = 0;  // 0: permanent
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
    // Brings the records in line with `server`'s ban list as it stands now, and says what to
    // send the server. For the active records covering the server (its own and "*"):
    //  - in the list: applied there (from now on its absence means it was lifted);
    //  - not in the list, applied before: lifted outside the panel; the record is marked
    //    removed ("outside the panel on SERVER"). Only a list that showed the ban makes it
    //    applied, and replies come in order, so a list that predates a ban never lifts it;
    //  - not in the list, never applied: a ban to send, unless its id is in `inFlight` (sent
    //    already, and the list was asked for before the ban arrived).
    // A removed record applied on the server whose address is still listed, with no active
    // record covering it there: an unban to send (unless in flight); once the list no longer
    // has it, its applied row goes. A listed entry that nothing covers gets a record of source
    // "server" for this server (created `now`, permanent as far as the panel knows). A list
    // that may have been cut (`complete` false) proves no absence: it only marks and adds.
    Reconciled reconcile(const std::string& server, const std::vector<std::string>& serverList,
                         bool complete, std::int64_t now,
                         const std::set<std::int64_t>& inFlight = {});
    // Notes that the ban is in `server`'s list.
    void markApplied(std::int64_t id, const std::string& server, std::int64_t now);
    // The servers whose list had the ban at the last look, by record id.
    std::map<std::int64_t, std::vector<std::string>> appliedOn(
        const std::vector<std::int64_t>& ids);
    // The active records that ban exactly `address` on `server`: its own and the "*" one.
    std::vector<BanRecord> covering(const std::string& server, const std::string& address);
    // Active temporary bans whose expiry is at or before `now`, oldest expiry first: the ones
    // the panel must lift (also after being down when they expired).
    std::vector<BanRecord> due(std::int64_t now);
    // Marks an active record removed; a removed one stays as it was.
    void markRemoved(std::int64_t id, const std::string& by, std::int64_t now);
    std::optional<BanRecord> find(std::int64_t id);
    // Bans sent and not yet seen: written before the ban goes out, dropped once its answer
    // judged it; those left (an answer lost, a panel killed) wait for a list that shows them.
    std::int64_t addIntent(const BanIntent& intent);
    void dropIntent(std::int64_t id);
    std::vector<BanIntent> intents(const std::string& server);
    std::optional<BanRecord> findActive(const std::string& server, const std::string& address);
    // Newest first, of one server (with the "*" records, which cover it) or of all when
    // `server` is empty; limit clamped to 1..10000.
    std::vector<BanRecord> list(const std::string& server, bool includeRemoved, int limit);

private:
    void dropApplied(std::int64_t id, const std::string& server);

    Database& m_db;
};

}  // namespace zevpanel
