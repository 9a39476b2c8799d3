/*
 * Writes rows of the actions table and reads them back newest first, each call holding the
 * database mutex for the whole statement. append binds every Action field except the id, which the
 * database assigns. list pages backwards by id, with an optional filter by server.
 */
#include "zevpanel/ActionLog.h"

#include <algorithm>
#include <limits>

namespace zevpanel {

ActionLog::ActionLog(Database& db) : m_db(db) {}

std::int64_t ActionLog::append(const Action& action) {
    Database::Lock lock(m_db.mutex());
    Statement insert(m_db,
                     "INSERT INTO actions(at, user, server, action, target, detail, result) "
                     "VALUES(?, ?, ?, ?, ?, ?, ?)");
    insert.bindInt(1, action.at);
    insert.bindText(2, action.user);
    insert.bindText(3, action.server);
    insert.bindText(4, action.action);
    insert.bindText(5, action.target);
    insert.bindText(6, action.detail);
    insert.bindText(7, action.result);
    // A failed insert returns 0, which append's callers take as "not written".
    if (!insert.run()) return 0;
    // Read while the lock is still held, so no other insert made under the same mutex can get in
    // between.
    return m_db.lastInsertId();
}

std::vector<Action> ActionLog::list(std::int64_t beforeId, int limit, const std::string& server) {
    Database::Lock lock(m_db.mutex());
    Statement select(m_db,
                     "SELECT id, at, user, server, action, target, detail, result FROM actions "
                     "WHERE id < ?1 AND (?2 = '' OR server = ?2) ORDER BY id DESC LIMIT ?3");
    // An id of 0 or below becomes the largest int64, so every row qualifies and the list starts at
    // the newest.
    select.bindInt(1, beforeId > 0 ? beforeId : std::numeric_limits<std::int64_t>::max());
    select.bindText(2, server);
    // Out-of-range limits are pulled in: 0 becomes 1 and 1000 becomes 500.
    select.bindInt(3, std::clamp(limit, 1, kMaxList));
    std::vector<Action> actions;
    while (select.step() == Statement::Step::Row) {
        Action action;
        action.id = select.columnInt(0);
        action.at = select.columnInt(1);
        action.user = select.columnText(2);
        action.server = select.columnText(3);
        action.action = select.columnText(4);
        action.target = select.columnText(5);
        action.detail = select.columnText(6);
        action.result = select.columnText(7);
        actions.push_back(std::move(action));
    }
    return actions;
}

}  // namespace zevpanel
