/*
 * Tests the SQLite-backed Database and its helpers. A fresh file is created private, in WAL mode,
 * and migrated to the last schema version. Reopening keeps rows, a newer version is refused, and
 * Transaction rolls back unless committed, nesting as a savepoint. Statements run under the
 * database mutex, and a last test drives the store classes from four threads on one Database.
 */
#include <sys/stat.h>

#include <thread>
#include <vector>

#include "StoreFixture.h"
#include "zevpanel/ActionLog.h"
#include "zevpanel/BanRecords.h"
#include "zevpanel/Schema.h"
#include "zevpanel/Sessions.h"

namespace zevpanel::test {
namespace {

// The version that the last migration leaves the file at.
int latestVersion() { return schemaMigrations().back().version; }

std::string queryText(Database& db, const char* sql) {
    // The statement runs under the database's mutex, held until the function returns.
    Database::Lock lock(db.mutex());
    Statement select(db, sql);
    // An empty text stands for no row as well as for an empty value.
    return select.step() == Statement::Step::Row ? select.columnText(0) : "";
}

TEST_F(StoreTest, FreshFileIsPrivateMigratedAndConfigured) {
    EXPECT_EQ(m_db.schemaVersion(), latestVersion());
    EXPECT_EQ(queryText(m_db, "PRAGMA journal_mode"), "wal");
    EXPECT_EQ(queryInt("PRAGMA synchronous"), 2);  // FULL
    EXPECT_EQ(queryInt("PRAGMA foreign_keys"), 1);
    for (const auto* table :
         {"users", "sessions", "login_failures", "actions", "bans", "server_state"}) {
        Database::Lock lock(m_db.mutex());
        Statement select(m_db,
                         "SELECT count(*) FROM sqlite_schema WHERE type = 'table' AND "
                         "name = ?");
        select.bindText(1, table);
        ASSERT_EQ(select.step(), Statement::Step::Row);
        EXPECT_EQ(select.columnInt(0), 1) << table;
    }
    insertUser("someone", Role::Viewer);  // makes SQLite write the -wal file
    // The database file and its -wal companion must both be readable and writable by the owner
    // only.
    for (const auto* suffix : {"", "-wal"}) {
        struct stat info {};
        ASSERT_EQ(stat((dbPath() + suffix).c_str(), &info), 0) << suffix;
        EXPECT_EQ(info.st_mode & 0777, 0600u) << suffix;
    }
}

TEST_F(StoreTest, ReopenKeepsRowsAndRunsNoMigrationTwice) {
    insertUser("kept", Role::Admin);
    m_db.close();
    std::string error;
    ASSERT_TRUE(m_db.open(dbPath(), &error)) << error;
    EXPECT_EQ(m_db.schemaVersion(), latestVersion());
    EXPECT_EQ(queryInt("SELECT count(*) FROM users WHERE name = 'kept'"), 1);
}

TEST_F(StoreTest, NewerSchemaIsRefused) {
    // 999 is above every migration version, so the next open must refuse the file and leave the
    // database closed.
    ASSERT_TRUE(m_db.exec("PRAGMA user_version=999"));
    m_db.close();
    std::string error;
    EXPECT_FALSE(m_db.open(dbPath(), &error));
    EXPECT_NE(error.find("newer zevpanel"), std::string::npos) << error;
    EXPECT_FALSE(m_db.isOpen());
}

TEST(StoreOpen, MissingFolderIsAnErrorSentence) {
    TempDir dir;
    Database db;
    std::string error;
    EXPECT_FALSE(db.open(dir.file("no/such/panel.db"), &error));
    EXPECT_NE(error.find("Cannot create"), std::string::npos) << error;
}

TEST_F(StoreTest, TransactionRollsBackUnlessCommittedAndNestsAsSavepoint) {
    {
        // Leaving scope without a commit rolls back the user insert.
        Transaction transaction(m_db);
        ASSERT_TRUE(transaction.ok());
        insertUser("dropped", Role::Viewer);
    }
    EXPECT_EQ(queryInt("SELECT count(*) FROM users"), 0);
    {
        Transaction outer(m_db);
        insertUser("outer", Role::Viewer);
        {
            // This inner transaction is a savepoint inside outer. Leaving it uncommitted drops
            // only inner, while inner2 is committed into outer and survives outer's commit.
            Transaction inner(m_db);
            ASSERT_TRUE(inner.ok());
            insertUser("inner", Role::Viewer);
        }
        {
            Transaction inner(m_db);
            insertUser("inner2", Role::Viewer);
            EXPECT_TRUE(inner.commit());
        }
        EXPECT_TRUE(outer.commit());
    }
    EXPECT_EQ(queryText(m_db,
                        "SELECT group_concat(name, ',') FROM (SELECT name FROM users "
                        "ORDER BY name)"),
              "inner2,outer");
}

TEST_F(StoreTest, StatementWithBadSqlFailsQuietly) {
    Database::Lock lock(m_db.mutex());
    // A failed prepare leaves ok false. Binding still returns, step reports Error and reading a
    // column gives an empty text.
    Statement statement(m_db, "SELECT nonsense FROM nowhere");
    EXPECT_FALSE(statement.ok());
    statement.bindInt(1, 5);
    EXPECT_EQ(statement.step(), Statement::Step::Error);
    EXPECT_EQ(statement.columnText(0), "");
}

// HTTP workers and the live loop share one Database: grouped and single calls from several
// threads must neither fail on a transaction already open nor lose a row.
TEST_F(StoreTest, ThreadsShareOneDatabase) {
    constexpr int kThreads = 4;
    constexpr int kRounds = 40;
    std::vector<std::thread> threads;
    std::vector<int> failures(kThreads, 0);
    for (int t = 0; t < kThreads; ++t) {
        // A user each: a user's sessions beyond the cap go, oldest first.
        const auto user = insertUser("user" + std::to_string(t), Role::Admin);
        // Each round groups the action and ban writes in one transaction, then creates and checks
        // a session outside it.
        threads.emplace_back([&, t, user] {
            ActionLog log(m_db);
            BanRecords bans(m_db);
            Sessions sessions(m_db);
            for (int i = 0; i < kRounds; ++i) {
                // The tag t.i differs across all threads and rounds, so no two bans share an
                // address and add never merges them into one record.
                const std::string tag = std::to_string(t) + "." + std::to_string(i);
                Transaction transaction(m_db);
                // With &&, a failed append skips the ban. Either failure or a failed commit counts
                // once.
                const bool wrote = log.append({0, i, "ann", "main", "ban", tag, "", ""}) != 0 &&
                                   bans.add("main", tag, "", "ann", i, 0, "panel") != 0;
                if (!wrote || !transaction.commit()) ++failures[t];
                const auto session = sessions.create(user, i, tag, "");
                if (!sessions.check(session.token, i)) ++failures[t];
            }
        });
    }
    for (auto& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
    // Four threads by 40 rounds make 160 actions and 160 bans.
    EXPECT_EQ(queryInt("SELECT count(*) FROM actions"), kThreads * kRounds);
    EXPECT_EQ(queryInt("SELECT count(*) FROM bans"), kThreads * kRounds);
}

}  // namespace
}  // namespace zevpanel::test
