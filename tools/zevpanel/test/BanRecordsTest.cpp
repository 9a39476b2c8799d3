#include <algorithm>

#include "StoreFixture.h"
#include "zevpanel/BanRecords.h"

namespace zevpanel::test {
namespace {

class BanRecordsTest : public StoreTest {
protected:
    // Every record as "server address active|removed source removedBy", sorted.
    std::vector<std::string> summary() {
        std::vector<std::string> lines;
        for (const auto& ban : m_bans.list("", true, 1000)) {
            lines.push_back(ban.server + " " + ban.address + " " +
                            (ban.active ? "active" : "removed") + " " + ban.source +
                            (ban.removedBy.empty() ? "" : " " + ban.removedBy));
        }
        std::sort(lines.begin(), lines.end());
        return lines;
    }

    BanRecords m_bans{m_db};
};

TEST_F(BanRecordsTest, ReconcileTableOfCases) {
    struct Existing {
        std::string server, address;
        std::int64_t created;
        std::string source;
    };
    struct Case {
        const char* name;
        std::vector<Existing> before;
        std::vector<std::string> list;
        std::int64_t keepSince;
        std::vector<std::string> after;
    };
    const Case cases[] = {
        {"a listed address without a record gets one",
         {},
         {"1.1.1.1"},
         500,
         {"main 1.1.1.1 active server"}},
        {"a listed address keeps its record",
         {{"main", "1.1.1.1", 100, "panel"}},
         {"1.1.1.1"},
         500,
         {"main 1.1.1.1 active panel"}},
        {"an address gone from the list was lifted outside the panel",
         {{"main", "1.1.1.1", 100, "panel"}},
         {},
         500,
         {"main 1.1.1.1 removed panel outside the panel"}},
        {"a record at or after keepSince may be newer than the list",
         {{"main", "1.1.1.1", 500, "panel"}, {"main", "2.2.2.2", 501, "panel"}},
         {},
         500,
         {"main 1.1.1.1 active panel", "main 2.2.2.2 active panel"}},
        {"mixed",
         {{"main", "1.0.0.0", 100, "panel"},
          {"main", "2.2.2.2", 600, "panel"},
          {"main", "3.3.3.3", 100, "server"}},
         {"3.3.3.3", "4.4.4.4"},
         500,
         {"main 1.0.0.0 removed panel outside the panel", "main 2.2.2.2 active panel",
          "main 3.3.3.3 active server", "main 4.4.4.4 active server"}},
        {"a twice-listed address gets one record",
         {},
         {"5.5.5.5", "5.5.5.5"},
         500,
         {"main 5.5.5.5 active server"}},
        {"another server's records are not touched",
         {{"other", "1.1.1.1", 100, "panel"}},
         {"1.1.1.1"},
         500,
         {"main 1.1.1.1 active server", "other 1.1.1.1 active panel"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(m_db.exec("DELETE FROM bans"));
        for (const auto& e : c.before) {
            ASSERT_NE(m_bans.add(e.server, e.address, "why", "ann", e.created, 0, e.source), 0);
        }
        m_bans.reconcile("main", c.list, 1000, c.keepSince);
        EXPECT_EQ(summary(), c.after);
    }
}

TEST_F(BanRecordsTest, ReconciledRecordsCarryTheirTimes) {
    const auto id = m_bans.add("main", "1.1.1.1", "spam", "ann", 100, 0, "panel");
    m_bans.reconcile("main", {"9.9.9.9"}, 1000, 500);
    const auto removed = m_bans.find(id);
    ASSERT_TRUE(removed);
    EXPECT_FALSE(removed->active);
    EXPECT_EQ(removed->removedAt, 1000);
    const auto found = m_bans.findActive("main", "9.9.9.9");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->created, 1000);
    EXPECT_EQ(found->expires, 0);
    EXPECT_EQ(found->reason, "");
    EXPECT_FALSE(m_bans.findActive("main", "1.1.1.1"));
}

TEST_F(BanRecordsTest, ANewBanOfABannedAddressReplacesItsRecord) {
    const auto first = m_bans.add("main", "1.2.3.4", "", "", 100, 0, "server");
    const auto second = m_bans.add("main", "1.2.3.4", "cheating", "ann", 200, 3800, "panel");
    EXPECT_EQ(second, first);
    const auto ban = m_bans.find(first);
    ASSERT_TRUE(ban);
    EXPECT_EQ(ban->reason, "cheating");
    EXPECT_EQ(ban->bannedBy, "ann");
    EXPECT_EQ(ban->created, 200);
    EXPECT_EQ(ban->expires, 3800);
    EXPECT_EQ(ban->source, "panel");

    m_bans.markRemoved(first, "bob", 300);
    m_bans.markRemoved(first, "carl", 400);  // a removed record stays as it was
    EXPECT_EQ(m_bans.find(first)->removedBy, "bob");
    const auto third = m_bans.add("main", "1.2.3.4", "again", "ann", 500, 0, "panel");
    EXPECT_NE(third, first);
    EXPECT_EQ(m_bans.list("main", false, 10).size(), 1u);
    EXPECT_EQ(m_bans.list("main", true, 10).size(), 2u);
    EXPECT_EQ(m_bans.list("main", true, 10).front().id, third);
    EXPECT_TRUE(m_bans.list("other", true, 10).empty());
}

TEST_F(BanRecordsTest, DueListsActiveTemporaryExpiredBans) {
    m_bans.add("main", "1.0.0.1", "", "", 0, 500, "panel");    // expired
    m_bans.add("other", "1.0.0.2", "", "", 0, 1000, "panel");  // expires right now
    m_bans.add("main", "1.0.0.3", "", "", 0, 1001, "panel");   // not yet
    m_bans.add("main", "1.0.0.4", "", "", 0, 0, "panel");      // permanent
    const auto lifted = m_bans.add("main", "1.0.0.5", "", "", 0, 10, "panel");
    m_bans.markRemoved(lifted, "ann", 20);
    const auto due = m_bans.due(1000);
    ASSERT_EQ(due.size(), 2u);
    EXPECT_EQ(due[0].address, "1.0.0.1");
    EXPECT_EQ(due[1].address, "1.0.0.2");
    EXPECT_EQ(due[1].server, "other");
}

}  // namespace
}  // namespace zevpanel::test
