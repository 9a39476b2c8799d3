/*
 * Checks the insert-only action log on the store fixture's database. Appended rows come back
 * newest first, in pages that start after the last id seen. The pages can be filtered to one
 * server, and the table refuses every UPDATE and DELETE.
 */
#include "StoreFixture.h"
#include "zevpanel/ActionLog.h"

namespace zevpanel::test {
namespace {

class ActionLogTest : public StoreTest {
protected:
    ActionLog m_log{m_db};
};

TEST_F(ActionLogTest, ListsNewestFirstByServerAndPages) {
    // Seven actions are appended at times 101 to 107, and append numbers them 1 to 7. Odd i goes
    // to main, so main holds ids 1, 3, 5 and 7.
    for (int i = 1; i <= 7; ++i) {
        const Action action{0,        100 + i,
                            "ann",    i % 2 ? "main" : "second",
                            "kick",   "player" + std::to_string(i),
                            "reason", "kicked"};
        EXPECT_EQ(m_log.append(action), i);
    }
    const auto all = m_log.list(0, 3, "");
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].id, 7);
    EXPECT_EQ(all[0].at, 107);
    EXPECT_EQ(all[0].target, "player7");
    EXPECT_EQ(all[0].result, "kicked");
    // Paging on from id 5, the last of the first page, leaves ids 4 down to 1.
    EXPECT_EQ(m_log.list(all.back().id, 500, "").size(), 4u);

    const auto main = m_log.list(0, 500, "main");
    ASSERT_EQ(main.size(), 4u);
    for (const auto& action : main) EXPECT_EQ(action.server, "main");
    // Of main's ids 1, 3, 5 and 7, those below 5 start with 3.
    EXPECT_EQ(m_log.list(5, 500, "main").front().id, 3);
    EXPECT_EQ(m_log.list(0, 0, "").size(), 1u);  // limit clamped up to 1
    EXPECT_TRUE(m_log.list(0, 10, "nowhere").empty());
}

TEST_F(ActionLogTest, RowsCannotBeChangedOrDeleted) {
    ASSERT_EQ(m_log.append({0, 1, "ann", "main", "ban", "1.2.3.4", "cheat", "banned"}), 1);
    for (const auto* sql : {"UPDATE actions SET result = 'nothing'", "DELETE FROM actions",
                            "DELETE FROM actions WHERE id = 1"}) {
        std::string error;
        EXPECT_FALSE(m_db.exec(sql, &error)) << sql;
        EXPECT_NE(error.find("insert-only"), std::string::npos) << error;
    }
    const auto rows = m_log.list(0, 10, "");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].result, "banned");
}

}  // namespace
}  // namespace zevpanel::test
