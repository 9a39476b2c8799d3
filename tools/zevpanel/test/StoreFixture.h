// A temporary folder per test and a database opened in it, for the record classes' tests.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "zevpanel/Database.h"
#include "zevpanel/Roles.h"

namespace zevpanel::test {

class TempDir {
public:
    TempDir() {
        std::string pattern = ::testing::TempDir() + "zevpanel.XXXXXX";
        if (mkdtemp(pattern.data())) m_path = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        if (!m_path.empty()) std::filesystem::remove_all(m_path, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    std::string file(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

class StoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(m_db.open(dbPath(), &error)) << error;
    }
    std::string dbPath() const { return m_dir.file("panel.db"); }

    // A user row with a placeholder hash, for tests that need users but no password (argon2 is
    // slow on purpose).
    std::int64_t insertUser(const std::string& name, Role role) {
        Database::Lock lock(m_db.mutex());
        Statement insert(m_db,
                         "INSERT INTO users(name, role, password_hash, created) VALUES(?, ?, "
                         "'none', 0)");
        insert.bindText(1, name);
        insert.bindText(2, roleName(role));
        EXPECT_TRUE(insert.run()) << m_db.lastError();
        return m_db.lastInsertId();
    }

    // The one number a query returns, or -1.
    std::int64_t queryInt(const char* sql) {
        Database::Lock lock(m_db.mutex());
        Statement select(m_db, sql);
        return select.step() == Statement::Step::Row ? select.columnInt(0) : -1;
    }

    TempDir m_dir;
    Database m_db;
};

}  // namespace zevpanel::test
