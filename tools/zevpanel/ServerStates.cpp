/*
 * Reads and writes the two per-server columns of the server_state table, one row per server name.
 * The setters upsert, so the first write for a server creates its row and a later one changes only
 * the column it names, leaving the other as it was. The getters read a missing row as false or 0.
 * Each call holds the database mutex while its statement is prepared and run.
 */
#include "zevpanel/ServerStates.h"

namespace zevpanel {

ServerStates::ServerStates(Database& db) : m_db(db) {}

bool ServerStates::stoppedByOperator(const std::string& server) {
    Database::Lock lock(m_db.mutex());
    Statement select(m_db, "SELECT stopped_by_operator FROM server_state WHERE server = ?");
    select.bindText(1, server);
    // No row, or a stored 0, reads as false; any nonzero value reads as true.
    return select.step() == Statement::Step::Row && select.columnInt(0) != 0;
}

void ServerStates::setStoppedByOperator(const std::string& server, bool stopped) {
    Database::Lock lock(m_db.mutex());
    Statement upsert(m_db,
                     "INSERT INTO server_state(server, stopped_by_operator) VALUES(?1, ?2) "
                     "ON CONFLICT(server) DO UPDATE SET stopped_by_operator = ?2");
    upsert.bindText(1, server);
    upsert.bindInt(2, stopped ? 1 : 0);
    upsert.run();
}

std::int64_t ServerStates::skipRestartAt(const std::string& server) {
    Database::Lock lock(m_db.mutex());
    Statement select(m_db, "SELECT skip_restart_at FROM server_state WHERE server = ?");
    select.bindText(1, server);
    return select.step() == Statement::Step::Row ? select.columnInt(0) : 0;
}

void ServerStates::setSkipRestartAt(const std::string& server, std::int64_t at) {
    Database::Lock lock(m_db.mutex());
    Statement upsert(m_db,
                     "INSERT INTO server_state(server, skip_restart_at) VALUES(?1, ?2) "
                     "ON CONFLICT(server) DO UPDATE SET skip_restart_at = ?2");
    upsert.bindText(1, server);
    upsert.bindInt(2, at);
    upsert.run();
}

}  // namespace zevpanel
