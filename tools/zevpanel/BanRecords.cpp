/*
 * Keeps the panel's ban records, the ban_applied rows saying which server lists have shown each
 * record, and pending ban intents, and reads a server's ban file from disk. add() writes or
 * refreshes one active record per server and address; reconcile() compares one server's list with
 * its active and removed records, marking rows applied, marking removed those lifted outside the
 * panel, adopting unexplained entries and returning the bans and unbans to send. add() and
 * reconcile() each open a Transaction, and reconcile() calls add(), markApplied(), dropApplied()
 * and markRemoved() while its own is open. readBanFile() works apart from the database and refuses
 * a file caught mid-rewrite.
 */
#include "zevpanel/BanRecords.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

namespace zevpanel {

namespace {

constexpr const char* kBanSelect =
    "SELECT id, server, address, reason, banned_by, created, expires, source, removed_at, "
    "removed_by FROM bans ";

BanRecord readBan(Statement& statement) {
    BanRecord ban;
    ban.id = statement.columnInt(0);
    ban.server = statement.columnText(1);
    ban.address = statement.columnText(2);
    ban.reason = statement.columnText(3);
    ban.bannedBy = statement.columnText(4);
    ban.created = statement.columnInt(5);
    ban.expires = statement.columnInt(6);
    ban.source = statement.columnText(7);
    // A record is active exactly while removed_at is NULL.
    ban.active = statement.columnIsNull(8);
    ban.removedAt = statement.columnInt(8);
    ban.removedBy = statement.columnText(9);
    return ban;
}

std::vector<BanRecord> readBans(Statement& statement) {
    std::vector<BanRecord> bans;
    while (statement.step() == Statement::Step::Row) bans.push_back(readBan(statement));
    return bans;
}

}  // namespace

BanRecords::BanRecords(Database& db) : m_db(db) {}

std::int64_t BanRecords::add(const std::string& server, const std::string& address,
                             const std::string& reason, const std::string& bannedBy,
                             std::int64_t created, std::int64_t expires,
                             const std::string& source) {
    // Lookup and write happen in one transaction; any failed step returns 0 before commit, and a
    // failed commit also gives 0.
    Transaction transaction(m_db);
    if (!transaction.ok()) return 0;
    // Matches this exact server only, so a "*" record is never refreshed by one server's ban, nor
    // the reverse.
    const auto active = findActive(server, address);
    std::int64_t id = 0;
    if (active) {
        Statement update(m_db,
                         "UPDATE bans SET reason = ?, banned_by = ?, created = ?, expires = ?, "
                         "source = ? WHERE id = ?");
        update.bindText(1, reason);
        update.bindText(2, bannedBy);
        update.bindInt(3, created);
        update.bindIntOrNull(4, expires);
        update.bindText(5, source);
        update.bindInt(6, active->id);
        if (!update.run()) return 0;
        // Updating in place keeps the id, so the record's ban_applied rows still point at it.
        id = active->id;
    } else {
        Statement insert(m_db,
                         "INSERT INTO bans(server, address, reason, banned_by, created, expires, "
                         "source) VALUES(?, ?, ?, ?, ?, ?, ?)");
        insert.bindText(1, server);
        insert.bindText(2, address);
        insert.bindText(3, reason);
        insert.bindText(4, bannedBy);
        insert.bindInt(5, created);
        insert.bindIntOrNull(6, expires);
        insert.bindText(7, source);
        if (!insert.run()) return 0;
        id = m_db.lastInsertId();
    }
    return transaction.commit() ? id : 0;
}

Reconciled BanRecords::reconcile(const std::string& server,
                                 const std::vector<std::string>& serverList, bool complete,
                                 std::int64_t now, const std::set<std::int64_t>& inFlight) {
    Reconciled result;
    Transaction transaction(m_db);
    if (!transaction.ok()) return result;
    // As a set, a duplicate entry in the list counts once.
    const std::set<std::string> listed(serverList.begin(), serverList.end());
    // Ids of records this server's list has shown before.
    std::set<std::int64_t> applied;
    {
        Statement select(m_db, "SELECT ban_id FROM ban_applied WHERE server = ?");
        select.bindText(1, server);
        while (select.step() == Statement::Step::Row) applied.insert(select.columnInt(0));
    }
    // The server's own active records and the all-servers ones, oldest first.
    Statement active(m_db, (std::string(kBanSelect) +
                            "WHERE server IN (?, '*') AND removed_at IS NULL ORDER BY id")
                               .c_str());
    active.bindText(1, server);
    std::set<std::string> covered;  // listed addresses that an active record explains
    std::map<std::string, std::size_t> banSends;
    for (const auto& ban : readBans(active)) {
        if (listed.count(ban.address) != 0) {
            covered.insert(ban.address);
            if (applied.count(ban.id) == 0) markApplied(ban.id, server, now);
        } else if (!complete) {
            continue;
        } else if (applied.count(ban.id) != 0) {
            markRemoved(ban.id, kRemovedOutside + std::string(" on ") + server, now);
            dropApplied(ban.id, server);
            result.liftedOutside.push_back(ban);
        } else if (inFlight.count(ban.id) == 0) {
            // A server record and a "*" one of one address make one entry, not two.
            const auto [at, fresh] = banSends.emplace(ban.address, result.sends.size());
            if (fresh) result.sends.push_back({true, ban.address, {}});
            result.sends[at->second].banIds.push_back(ban.id);
        }
    }
    // Removed records once applied here: unban candidates while the list still has them.
    Statement removed(m_db, (std::string(kBanSelect) +
                             "WHERE id IN (SELECT ban_id FROM ban_applied WHERE server = ?) "
                             "AND removed_at IS NOT NULL ORDER BY id")
                                .c_str());
    removed.bindText(1, server);
    std::map<std::string, std::size_t> unbanSends;
    std::set<std::string> lifting;
    for (const auto& ban : readBans(removed)) {
        if (listed.count(ban.address) == 0) {
            // Gone from a complete list, so the unban took hold and the applied row can go.
            if (complete) dropApplied(ban.id, server);
            continue;
        }
        // An active record for the address wants it listed, so no unban.
        if (covered.count(ban.address) != 0) continue;
        // Noted before the in-flight check, so an address whose unban is already on its way is not
        // adopted below as a new ban.
        lifting.insert(ban.address);
        if (inFlight.count(ban.id) != 0) continue;
        const auto [at, fresh] = unbanSends.emplace(ban.address, result.sends.size());
        if (fresh) result.sends.push_back({false, ban.address, {}});
        result.sends[at->second].banIds.push_back(ban.id);
    }
    // A listed address nothing explains becomes a permanent record of source "server" for this
    // server, marked applied so a later absence reads as a lift outside the panel.
    for (const auto& address : listed) {
        if (covered.count(address) != 0 || lifting.count(address) != 0) continue;
        const auto id = add(server, address, "", "", now, 0, "server");
        if (id != 0) markApplied(id, server, now);
    }
    transaction.commit();
    return result;
}

void BanRecords::markApplied(std::int64_t id, const std::string& server, std::int64_t now) {
    Database::Lock lock(m_db.mutex());
    // OR IGNORE turns a repeat marking that conflicts with an existing row into a no-op rather
    // than an error.
    Statement insert(m_db, "INSERT OR IGNORE INTO ban_applied(ban_id, server, at) VALUES(?, ?, ?)");
    insert.bindInt(1, id);
    insert.bindText(2, server);
    insert.bindInt(3, now);
    insert.run();
}

void BanRecords::dropApplied(std::int64_t id, const std::string& server) {
    Database::Lock lock(m_db.mutex());
    Statement remove(m_db, "DELETE FROM ban_applied WHERE ban_id = ? AND server = ?");
    remove.bindInt(1, id);
    remove.bindText(2, server);
    remove.run();
}

std::map<std::int64_t, std::vector<std::string>> BanRecords::appliedOn(
    const std::vector<std::int64_t>& ids) {
    Database::Lock lock(m_db.mutex());
    std::map<std::int64_t, std::vector<std::string>> servers;
    // Prepared once and reset per id; every id asked for gets an entry, empty when no list has
    // shown it.
    Statement select(m_db, "SELECT server FROM ban_applied WHERE ban_id = ? ORDER BY server");
    for (const auto id : ids) {
        select.reset();
        select.bindInt(1, id);
        auto& names = servers[id];
        while (select.step() == Statement::Step::Row) names.push_back(select.columnText(0));
    }
    return servers;
}

std::vector<BanRecord> BanRecords::covering(const std::string& server, const std::string& address) {
    Database::Lock lock(m_db.mutex());
    Statement select(m_db, (std::string(kBanSelect) +
                            "WHERE server IN (?, '*') AND address = ? AND removed_at IS NULL "
                            "ORDER BY id")
                               .c_str());
    select.bindText(1, server);
    select.bindText(2, address);
    return readBans(select);
}

std::vector<BanRecord> BanRecords::due(std::int64_t now) {
    Database::Lock lock(m_db.mutex());
    // Ties in expiry fall back to id, so the order is stable.
    Statement select(m_db, (std::string(kBanSelect) +
                            "WHERE removed_at IS NULL AND expires IS NOT NULL AND expires <= ? "
                            "ORDER BY expires, id")
                               .c_str());
    select.bindInt(1, now);
    return readBans(select);
}

void BanRecords::markRemoved(std::int64_t id, const std::string& by, std::int64_t now) {
    Database::Lock lock(m_db.mutex());
    Statement update(m_db,
                     "UPDATE bans SET removed_at = ?, removed_by = ? "
                     "WHERE id = ? AND removed_at IS NULL");
    update.bindInt(1, now);
    update.bindText(2, by);
    update.bindInt(3, id);
    update.run();
}

std::optional<BanRecord> BanRecords::find(std::int64_t id) {
    Database::Lock lock(m_db.mutex());
    Statement select(m_db, (std::string(kBanSelect) + "WHERE id = ?").c_str());
    select.bindInt(1, id);
    if (select.step() != Statement::Step::Row) return std::nullopt;
    return readBan(select);
}

std::int64_t BanRecords::addIntent(const BanIntent& intent) {
    Database::Lock lock(m_db.mutex());
    Statement insert(m_db,
                     "INSERT INTO ban_intents(server, address, reason, banned_by, at, expires) "
                     "VALUES(?, ?, ?, ?, ?, ?)");
    insert.bindText(1, intent.server);
    insert.bindText(2, intent.address);
    insert.bindText(3, intent.reason);
    insert.bindText(4, intent.bannedBy);
    insert.bindInt(5, intent.at);
    // A non-positive expiry is stored as NULL; intents() reads it back as 0 through ifnull, so
    // "permanent" survives the round trip.
    if (intent.expires > 0) {
        insert.bindInt(6, intent.expires);
    } else {
        insert.bindNull(6);
    }
    return insert.run() ? m_db.lastInsertId() : 0;
}

void BanRecords::dropIntent(std::int64_t id) {
    Database::Lock lock(m_db.mutex());
    Statement remove(m_db, "DELETE FROM ban_intents WHERE id = ?");
    remove.bindInt(1, id);
    remove.run();
}

std::vector<BanIntent> BanRecords::intents(const std::string& server) {
    Database::Lock lock(m_db.mutex());
    Statement select(m_db,
                     "SELECT id, server, address, reason, banned_by, at, ifnull(expires, 0) "
                     "FROM ban_intents WHERE server = ? ORDER BY id");
    select.bindText(1, server);
    std::vector<BanIntent> found;
    while (select.step() == Statement::Step::Row) {
        found.push_back({select.columnInt(0), select.columnText(1), select.columnText(2),
                         select.columnText(3), select.columnText(4), select.columnInt(5),
                         select.columnInt(6)});
    }
    return found;
}

std::optional<BanRecord> BanRecords::findActive(const std::string& server,
                                                const std::string& address) {
    Database::Lock lock(m_db.mutex());
    // Only this server's own record, not the "*" one; covering() returns both.
    Statement select(
        m_db, (std::string(kBanSelect) + "WHERE server = ? AND address = ? AND removed_at IS NULL")
                  .c_str());
    select.bindText(1, server);
    select.bindText(2, address);
    if (select.step() != Statement::Step::Row) return std::nullopt;
    return readBan(select);
}

std::vector<BanRecord> BanRecords::list(const std::string& server, bool includeRemoved, int limit) {
    Database::Lock lock(m_db.mutex());
    Statement select(
        m_db, (std::string(kBanSelect) +
               "WHERE (?1 = '' OR server = ?1 OR server = '*') AND (?2 OR removed_at IS NULL) "
               "ORDER BY id DESC LIMIT ?3")
                  .c_str());
    select.bindText(1, server);
    select.bindInt(2, includeRemoved ? 1 : 0);
    // Example: a limit of 0 becomes 1, 50000 becomes 10000.
    select.bindInt(3, std::clamp(limit, 1, kMaxList));
    return readBans(select);
}

BanFile readBanFile(const std::string& path) {
    BanFile file;
    if (path.empty()) return file;
    // O_NONBLOCK keeps the open of a FIFO or similar from blocking; the S_ISREG check below then
    // refuses it.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return file;
    struct stat before {};
    struct stat after {};
    std::string text;
    bool ok =
        fstat(fd, &before) == 0 && S_ISREG(before.st_mode) && before.st_size <= BanFile::kMaxBytes;
    char buffer[65536];
    while (ok) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        // A read interrupted by a signal is retried.
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            // End of file is success; a read error leaves the file Unreadable.
            ok = got == 0;
            break;
        }
        text.append(buffer, static_cast<std::size_t>(got));
        ok = static_cast<std::int64_t>(text.size()) <= BanFile::kMaxBytes;
    }
    ok = ok && fstat(fd, &after) == 0;
    close(fd);
    if (!ok) return file;
    // The server truncates the file and then writes it, so a read may fall in between: a size
    // or time that moved, or a recent file whose last line is unfinished, is no list.
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    // Modified within the last two seconds by the wall clock.
    const bool recent = now.tv_sec - after.st_mtim.tv_sec < 2;
    // Example: at now 1000, a file stamped 999 whose text ends in an unterminated "5.6" is
    // Changing; stamped 990, the same "5.6" is kept as an entry.
    if (after.st_size != before.st_size || after.st_mtim.tv_sec != before.st_mtim.tv_sec ||
        after.st_mtim.tv_nsec != before.st_mtim.tv_nsec ||
        static_cast<std::int64_t>(text.size()) != after.st_size ||
        (recent && !text.empty() && text.back() != '\n')) {
        file.state = BanFile::State::Changing;
        return file;
    }
    std::size_t start = 0;
    while (start < text.size()) {
        // Reaching 100000 entries with text still left clears them and leaves the state
        // Unreadable; exactly 100000 lines still read.
        if (file.entries.size() == BanFile::kMaxEntries) {
            file.entries.clear();
            return file;
        }
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::size_t length = end - start;
        // A final newline ends the loop without an empty entry, but a blank line in between gives
        // an empty one.
        if (length > 0 && text[start + length - 1] == '\r') --length;
        file.entries.emplace_back(text, start, length);
        start = end + 1;
    }
    file.state = BanFile::State::Read;
    return file;
}

}  // namespace zevpanel
