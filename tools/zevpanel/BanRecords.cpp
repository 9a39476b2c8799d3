#include "zevpanel/BanRecords.h"

#include <algorithm>
#include <set>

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
    Transaction transaction(m_db);
    if (!transaction.ok()) return 0;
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

void BanRecords::reconcile(const std::string& server, const std::vector<std::string>& serverList,
                           std::int64_t now, std::int64_t keepSince) {
    Transaction transaction(m_db);
    if (!transaction.ok()) return;
    const std::set<std::string> listed(serverList.begin(), serverList.end());
    Statement select(m_db,
                     (std::string(kBanSelect) + "WHERE server = ? AND removed_at IS NULL").c_str());
    select.bindText(1, server);
    std::set<std::string> recorded;
    for (const auto& ban : readBans(select)) {
        recorded.insert(ban.address);
        if (listed.count(ban.address) == 0 && ban.created < keepSince) {
            markRemoved(ban.id, kRemovedOutside, now);
        }
    }
    for (const auto& address : listed) {
        if (recorded.count(address) == 0) add(server, address, "", "", now, 0, "server");
    }
    transaction.commit();
}

std::vector<BanRecord> BanRecords::due(std::int64_t now) {
    Database::Lock lock(m_db.mutex());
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

std::optional<BanRecord> BanRecords::findActive(const std::string& server,
                                                const std::string& address) {
    Database::Lock lock(m_db.mutex());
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
    Statement select(m_db, (std::string(kBanSelect) +
                            "WHERE (?1 = '' OR server = ?1) AND (?2 OR removed_at IS NULL) "
                            "ORDER BY id DESC LIMIT ?3")
                               .c_str());
    select.bindText(1, server);
    select.bindInt(2, includeRemoved ? 1 : 0);
    select.bindInt(3, std::clamp(limit, 1, kMaxList));
    return readBans(select);
}

}  // namespace zevpanel
