/*
 * Checks that ServerStates reads an unset server as not stopped with a zero skip time, that
 * written values outlive closing and reopening the database, and that setting one field keeps the
 * other.
 */
#include "StoreFixture.h"
#include "zevpanel/ServerStates.h"

namespace zevpanel::test {
namespace {

TEST_F(StoreTest, ServerStatesDefaultAndSurviveARestart) {
    {
        ServerStates states(m_db);
        EXPECT_FALSE(states.stoppedByOperator("main"));
        EXPECT_EQ(states.skipRestartAt("main"), 0);
        states.setStoppedByOperator("main", true);
        states.setSkipRestartAt("main", 1234);
        states.setSkipRestartAt("second", 99);
    }
    // Reopening the file makes the second ServerStates find the values only through the database.
    m_db.close();
    ASSERT_TRUE(m_db.open(dbPath(), nullptr));
    ServerStates states(m_db);
    EXPECT_TRUE(states.stoppedByOperator("main"));
    EXPECT_EQ(states.skipRestartAt("main"), 1234);
    EXPECT_FALSE(states.stoppedByOperator("second"));  // setting one field keeps the other's
    EXPECT_EQ(states.skipRestartAt("second"), 99);
    states.setStoppedByOperator("main", false);
    EXPECT_FALSE(states.stoppedByOperator("main"));
    EXPECT_EQ(states.skipRestartAt("main"), 1234);
}

}  // namespace
}  // namespace zevpanel::test
