// The panel's SQLite file: one connection, its settings, its migrations, and the two small
// wrappers every record class uses (Statement, Transaction).
//
// Threads: the panel shares one Database between the HTTP workers and the live loop. Database
// holds a recursive mutex; every public method of the record classes and every Transaction hold
// it for their whole duration, so two threads never interleave statements of one transaction on
// the one connection. It is recursive so that a caller may group several record calls in one
// Transaction (for example a ban and its action-log line) and the calls inside take it again.
// Code that uses Statement directly takes `Database::Lock lock(db.mutex())` first. The connection
// is opened with SQLITE_OPEN_FULLMUTEX as well, as a second guard at the C level.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace zevpanel {

class Database {
public:
    using Lock = std::lock_guard<std::recursive_mutex>;

    Database() = default;
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // Opens (creating it with mode 0600 when missing, so password hashes and session hashes are
    // never readable by other users) and prepares the file: WAL (readers never block the writer;
    // a SIGKILL leaves the file whole), synchronous=FULL (a committed row survives a power cut),
    // foreign keys on, a busy timeout of 5 s (the `zevpanel user` command may write while the
    // panel runs), then the migrations of Schema.cpp. Also starts libsodium, which the record
    // classes need. False with a sentence in *error (may be null) when anything fails, including
    // a file whose schema is newer than this program knows.
    bool open(const std::string& path, std::string* error);
    bool isOpen() const { return m_db != nullptr; }
    void close();

    std::recursive_mutex& mutex() { return m_mutex; }
    sqlite3* handle() { return m_db; }

    // Runs fixed SQL text with no data in it (pragmas, migrations, BEGIN/COMMIT); data always
    // goes through Statement's binds.
    bool exec(const char* sql, std::string* error = nullptr);
    // The schema version (PRAGMA user_version); -1 when it cannot be read.
    int schemaVersion();
    // The rowid of the connection's last INSERT; read it under the mutex, right after the insert.
    std::int64_t lastInsertId();
    // The last error message of the connection, for a log line.
    std::string lastError();

private:
    bool configure(std::string* error);
    bool migrate(std::string* error);

    sqlite3* m_db = nullptr;
    std::recursive_mutex m_mutex;
};

// One prepared statement. Binds are by 1-based index, as in SQLite. A statement that failed to
// prepare keeps failing: step() returns Error, so a caller checks once where it matters.
class Statement {
public:
    enum class Step { Row, Done, Error };

    Statement(Database& db, const char* sql);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool ok() const { return m_stmt != nullptr; }

    void bindInt(int index, std::int64_t value);
    void bindDouble(int index, double value);
    void bindText(int index, std::string_view value);
    void bindNull(int index);
    // Binds `value`, or NULL when it is 0 (expiry times and such, where 0 means "none").
    void bindIntOrNull(int index, std::int64_t value);

    Step step();
    // Runs a statement that returns no rows; true when it ran to the end.
    bool run() { return step() == Step::Done; }
    // For running the statement again with new binds.
    void reset();

    // Column getters for the current row, 0-based as in SQLite. NULL reads as 0 or "".
    std::int64_t columnInt(int column);
    double columnDouble(int column);
    std::string columnText(int column);
    bool columnIsNull(int column);

    // Rows changed by the last run of this statement's connection.
    int changes();
    // SQLite's extended result code of the last failed step (e.g. SQLITE_CONSTRAINT_UNIQUE).
    int errorCode() const { return m_error; }

private:
    sqlite3* m_db = nullptr;
    sqlite3_stmt* m_stmt = nullptr;
    int m_error = 0;
};

// BEGIN IMMEDIATE (takes the write lock at once, so two writers never deadlock on an upgrade
// from read to write) and rollback on destruction unless commit() succeeded. Inside another
// Transaction it becomes a SAVEPOINT, so a record method that keeps its own steps atomic can
// also run as a part of a caller's larger transaction. Holds the database mutex for its life.
class Transaction {
public:
    explicit Transaction(Database& db);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    // False when BEGIN failed (the database stayed busy past the timeout, or the disk failed).
    bool ok() const { return m_state == State::Open; }
    bool commit();

private:
    enum class State { Failed, Open, Done };

    Database& m_db;
    Database::Lock m_lock;
    bool m_nested = false;
    State m_state = State::Failed;
};

}  // namespace zevpanel
