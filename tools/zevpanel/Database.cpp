#include "zevpanel/Database.h"

#include <fcntl.h>
#include <sodium.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "zevpanel/Schema.h"

namespace zevpanel {

namespace {

void setError(std::string* error, std::string text) {
    if (error) *error = std::move(text);
}

// SQLite would create the file with the process umask (often world-readable); creating it
// ourselves first fixes the mode, and SQLite gives the -wal and -shm files the same one.
bool createPrivateFile(const std::string& path, std::string* error) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ::close(fd);
        return true;
    }
    // An existing file is left as it is, with its present mode, and counts as success.
    if (errno == EEXIST) return true;
    setError(error, "Cannot create " + path + ": " + std::strerror(errno) + ".");
    return false;
}

}  // namespace

Database::~Database() { close(); }

void Database::close() {
    Lock lock(m_mutex);
    if (m_db) sqlite3_close_v2(m_db);
    m_db = nullptr;
}

bool Database::open(const std::string& path, std::string* error) {
    Lock lock(m_mutex);
    close();
    // sodium_init() returns 1 when libsodium is already started, so only a negative result is a
    // failure and repeated opens pass.
    if (sodium_init() < 0) {
        setError(error, "libsodium could not start.");
        return false;
    }
    if (!createPrivateFile(path, error)) return false;
    // There is no SQLITE_OPEN_CREATE, so the file made by createPrivateFile must already exist and
    // SQLite never creates it with another mode.
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX;
    if (sqlite3_open_v2(path.c_str(), &m_db, flags, nullptr) != SQLITE_OK) {
        // lastError() is read before close(), while the failed handle still holds its message.
        setError(error, "Cannot open " + path + ": " + lastError() + ".");
        close();
        return false;
    }
    if (!configure(error) || !migrate(error)) {
        close();
        return false;
    }
    return true;
}

bool Database::configure(std::string* error) {
    sqlite3_busy_timeout(m_db, 5000);
    sqlite3_extended_result_codes(m_db, 1);
    // journal_mode answers with the mode it ended in; a file that cannot use WAL (a network file
    // system without shared memory) would silently stay in another mode.
    Statement wal(*this, "PRAGMA journal_mode=WAL");
    if (wal.step() != Statement::Step::Row || wal.columnText(0) != "wal") {
        setError(error, "The database cannot use WAL mode: " + lastError() + ".");
        return false;
    }
    if (!exec("PRAGMA synchronous=FULL", error) || !exec("PRAGMA foreign_keys=ON", error)) {
        return false;
    }
    return true;
}

bool Database::migrate(std::string* error) {
    const auto migrations = schemaMigrations();
    // The latest version is taken from the last entry, so the list is expected in ascending order;
    // an empty list never enters the loop and accepts any file.
    const int latest = migrations.empty() ? 0 : migrations.back().version;
    for (const auto& migration : migrations) {
        Transaction transaction(*this);
        if (!transaction.ok()) {
            setError(error, "Cannot start a migration: " + lastError() + ".");
            return false;
        }
        // Read inside the transaction: another process (the `zevpanel user` command) may have
        // migrated the file a moment ago.
        const int version = schemaVersion();
        if (version < 0) {
            setError(error, "Cannot read the schema version: " + lastError() + ".");
            return false;
        }
        if (version > latest) {
            setError(error, "The database was written by a newer zevpanel (schema " +
                                std::to_string(version) + "; this one knows up to " +
                                std::to_string(latest) + ").");
            return false;
        }
        // A step already applied is skipped, and leaving the body destroys the transaction, which
        // rolls back the empty BEGIN. Example: a file at version 3 with steps 1 to 5 skips 1 to 3,
        // then applies 4 and 5, each committed alone.
        if (version >= migration.version) continue;
        // user_version takes no bound parameter; the number is the program's own constant.
        const std::string setVersion = "PRAGMA user_version=" + std::to_string(migration.version);
        // The step's SQL and the new user_version commit together, so on any failure both roll
        // back and the file stays at its last good version.
        if (!exec(migration.sql, error) || !exec(setVersion.c_str(), error) ||
            !transaction.commit()) {
            setError(error, "Migration " + std::to_string(migration.version) +
                                " failed: " + lastError() + ".");
            return false;
        }
    }
    return true;
}

bool Database::exec(const char* sql, std::string* error) {
    Lock lock(m_mutex);
    char* message = nullptr;
    // sqlite3_exec runs every statement in the text, so one migration may hold several; its
    // message is allocated by SQLite and released with sqlite3_free, which accepts null.
    if (sqlite3_exec(m_db, sql, nullptr, nullptr, &message) == SQLITE_OK) return true;
    setError(error, message ? message : "SQLite failed");
    sqlite3_free(message);
    return false;
}

int Database::schemaVersion() {
    Lock lock(m_mutex);
    Statement statement(*this, "PRAGMA user_version");
    if (statement.step() != Statement::Step::Row) return -1;
    return static_cast<int>(statement.columnInt(0));
}

std::int64_t Database::lastInsertId() { return m_db ? sqlite3_last_insert_rowid(m_db) : 0; }

std::string Database::lastError() { return m_db ? sqlite3_errmsg(m_db) : "not open"; }

Statement::Statement(Database& db, const char* sql) : m_db(db.handle()) {
    // A failed prepare leaves m_stmt null, so later binds are skipped and step() returns Error;
    // SQLITE_MISUSE marks a closed connection, and finalizing null does nothing.
    if (!m_db || sqlite3_prepare_v2(m_db, sql, -1, &m_stmt, nullptr) != SQLITE_OK) {
        m_error = m_db ? sqlite3_extended_errcode(m_db) : SQLITE_MISUSE;
        sqlite3_finalize(m_stmt);
        m_stmt = nullptr;
    }
}

Statement::~Statement() { sqlite3_finalize(m_stmt); }

void Statement::bindInt(int index, std::int64_t value) {
    if (m_stmt) sqlite3_bind_int64(m_stmt, index, value);
}

void Statement::bindDouble(int index, double value) {
    if (m_stmt) sqlite3_bind_double(m_stmt, index, value);
}

void Statement::bindText(int index, std::string_view value) {
    if (m_stmt) {
        // SQLITE_TRANSIENT makes SQLite copy the bytes, so the view may end after this call; the
        // explicit length keeps embedded NUL bytes and needs no terminator.
        sqlite3_bind_text64(m_stmt, index, value.data(), value.size(), SQLITE_TRANSIENT,
                            SQLITE_UTF8);
    }
}

void Statement::bindNull(int index) {
    if (m_stmt) sqlite3_bind_null(m_stmt, index);
}

void Statement::bindIntOrNull(int index, std::int64_t value) {
    if (value == 0) {
        bindNull(index);
    } else {
        bindInt(index, value);
    }
}

Statement::Step Statement::step() {
    if (!m_stmt) return Step::Error;
    const int result = sqlite3_step(m_stmt);
    if (result == SQLITE_ROW) return Step::Row;
    if (result == SQLITE_DONE) return Step::Done;
    m_error = sqlite3_extended_errcode(m_db);
    return Step::Error;
}

void Statement::reset() {
    if (!m_stmt) return;
    sqlite3_reset(m_stmt);
    // The bindings are also cleared to NULL, so each parameter must be bound again before the next
    // step().
    sqlite3_clear_bindings(m_stmt);
}

std::int64_t Statement::columnInt(int column) {
    return m_stmt ? sqlite3_column_int64(m_stmt, column) : 0;
}

double Statement::columnDouble(int column) {
    return m_stmt ? sqlite3_column_double(m_stmt, column) : 0.0;
}

std::string Statement::columnText(int column) {
    if (!m_stmt) return {};
    const auto* text = sqlite3_column_text(m_stmt, column);
    if (!text) return {};
    return std::string(reinterpret_cast<const char*>(text),
                       static_cast<std::size_t>(sqlite3_column_bytes(m_stmt, column)));
}

bool Statement::columnIsNull(int column) {
    return !m_stmt || sqlite3_column_type(m_stmt, column) == SQLITE_NULL;
}

int Statement::changes() { return m_db ? sqlite3_changes(m_db) : 0; }

Transaction::Transaction(Database& db) : m_db(db), m_lock(db.mutex()) {
    if (!db.handle()) return;
    // With autocommit off, a transaction is already open on this connection, so a SAVEPOINT nests
    // inside it. Reusing the name "nested" works because ROLLBACK TO and RELEASE act on the newest
    // savepoint of that name.
    m_nested = sqlite3_get_autocommit(db.handle()) == 0;
    if (db.exec(m_nested ? "SAVEPOINT nested" : "BEGIN IMMEDIATE")) m_state = State::Open;
}

Transaction::~Transaction() {
    if (m_state != State::Open) return;
    if (m_nested) {
        // ROLLBACK TO undoes the work but leaves the savepoint open, so RELEASE follows to remove
        // it.
        m_db.exec("ROLLBACK TO nested");
        m_db.exec("RELEASE nested");
    } else {
        m_db.exec("ROLLBACK");
    }
}

bool Transaction::commit() {
    if (m_state != State::Open) return false;
    // A failed COMMIT leaves the state Open, so the destructor still rolls back. RELEASE of a
    // nested one only folds its work into the outer transaction, which decides what is kept.
    if (!m_db.exec(m_nested ? "RELEASE nested" : "COMMIT")) return false;
    m_state = State::Done;
    return true;
}

}  // namespace zevpanel
