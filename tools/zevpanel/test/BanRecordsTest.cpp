/*
 * Tests ban records in the shared database. Add creates or refreshes a ban for one server or for
 * all servers (*), and markApplied and markRemoved record where a ban is in force and when it was
 * lifted. Reconcile compares one server's listed entries with those records: it makes records for
 * entries the panel lacks, lifts records whose entries vanished, and returns the ban and unban
 * commands still to send, skipping those in flight. The last test reads the server's ban file
 * through readBanFile, within its byte and entry bounds.
 */
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <set>

#include "StoreFixture.h"
#include "zevpanel/BanRecords.h"

namespace zevpanel::test {
namespace {

class BanRecordsTest : public StoreTest {
protected:
    // Every record as "server address active|removed source removedBy @applied,on", sorted.
    std::vector<std::string> summary() {
        std::vector<std::string> lines;
        // Takes every record of every server, removed ones included, then fetches in one call the
        // servers each one is applied on.
        const auto bans = m_bans.list("", true, 1000);
        std::vector<std::int64_t> ids;
        for (const auto& ban : bans) ids.push_back(ban.id);
        auto applied = m_bans.appliedOn(ids);
        for (const auto& ban : bans) {
            std::string on;
            // Joins the server names with commas, so a record applied nowhere ends in a bare @.
            for (const auto& server : applied[ban.id]) on += (on.empty() ? "" : ",") + server;
            lines.push_back(ban.server + " " + ban.address + " " +
                            (ban.active ? "active" : "removed") + " " + ban.source +
                            (ban.removedBy.empty() ? "" : " " + ban.removedBy) + " @" + on);
        }
        // Sorted so that the comparison does not rest on the order list returns.
        std::sort(lines.begin(), lines.end());
        return lines;
    }

    BanRecords m_bans{m_db};
};

// What reconcile() asked to send, as "ban ADDRESS" / "unban ADDRESS", in its order.
std::vector<std::string> sendsOf(const Reconciled& reconciled) {
    // One line per send, keeping reconcile's order, since the cases check that order too.
    std::vector<std::string> lines;
    for (const auto& send : reconciled.sends) {
        lines.push_back((send.ban ? "ban " : "unban ") + send.address);
    }
    return lines;
}

TEST_F(BanRecordsTest, ReconcileTableOfCases) {
    // A record made before reconcile runs. Created is its time, appliedOn the servers it is marked
    // applied on, and removed has ann lift it one second after creation.
    struct Existing {
        std::string server, address;
        std::int64_t created;
        std::vector<std::string> appliedOn;
        bool removed = false;
    };
    struct Case {
        const char* name;
        std::vector<Existing> before;
        std::vector<std::string> list;
        std::vector<std::string> after;  // see summary(), then " @" and where it is applied
        std::vector<std::string> sends;
        bool complete = true;
        bool firstInFlight = false;  // the first record's ban or unban was sent already
    };
    const Case cases[] = {
        {"a listed address without a record gets one",
         {},
         {"1.1.1.1"},
         {"main 1.1.1.1 active server @main"},
         {}},
        {"a twice-listed address gets one record",
         {},
         {"5.5.5.5", "5.5.5.5"},
         {"main 5.5.5.5 active server @main"},
         {}},
        // Active records of this server and of all servers, applied or not, listed or not.
        {"applied and listed stays",
         {{"main", "1.1.1.1", 100, {"main"}}, {"*", "2.2.2.2", 100, {"main"}}},
         {"1.1.1.1", "2.2.2.2"},
         {"* 2.2.2.2 active panel @main", "main 1.1.1.1 active panel @main"},
         {}},
        {"applied and gone from the list was lifted outside the panel",
         {{"main", "1.1.1.1", 100, {"main"}}, {"*", "2.2.2.2", 100, {"main", "other"}}},
         {},
         {"* 2.2.2.2 removed panel outside the panel on main @other",
          "main 1.1.1.1 removed panel outside the panel on main @"},
         {}},
        {"not applied and listed becomes applied",
         {{"main", "1.1.1.1", 100, {}}, {"*", "2.2.2.2", 100, {"other"}}},
         {"2.2.2.2", "1.1.1.1"},
         {"* 2.2.2.2 active panel @main,other", "main 1.1.1.1 active panel @main"},
         {}},
        {"never applied and not listed is sent",
         {{"main", "1.1.1.1", 100, {}}, {"*", "2.2.2.2", 100, {"other"}}},
         {},
         {"* 2.2.2.2 active panel @other", "main 1.1.1.1 active panel @"},
         {"ban 1.1.1.1", "ban 2.2.2.2"}},
        {"a ban in flight is not sent twice",
         {{"*", "2.2.2.2", 100, {}}},
         {},
         {"* 2.2.2.2 active panel @"},
         {},
         true,
         true},
        // Removed records.
        {"removed, applied and still listed is unbanned, not taken for a server ban",
         {{"*", "3.3.3.3", 100, {"main", "other"}, true}},
         {"3.3.3.3"},
         {"* 3.3.3.3 removed panel ann @main,other"},
         {"unban 3.3.3.3"}},
        {"an unban in flight is not sent twice",
         {{"*", "3.3.3.3", 100, {"main"}, true}},
         {"3.3.3.3"},
         {"* 3.3.3.3 removed panel ann @main"},
         {},
         true,
         true},
        {"removed and gone from the list loses its applied row",
         {{"*", "3.3.3.3", 100, {"main", "other"}, true}},
         {},
         {"* 3.3.3.3 removed panel ann @other"},
         {}},
        {"removed, never applied here, listed: someone else's ban",
         {{"*", "3.3.3.3", 100, {"other"}, true}},
         {"3.3.3.3"},
         {"* 3.3.3.3 removed panel ann @other", "main 3.3.3.3 active server @main"},
         {}},
        {"removed but another active record covers the address here",
         {{"main", "3.3.3.3", 100, {"main"}, true}, {"*", "3.3.3.3", 200, {"main"}}},
         {"3.3.3.3"},
         {"* 3.3.3.3 active panel @main", "main 3.3.3.3 removed panel ann @main"},
         {}},
        // Both records of one address missing: one entry to send.
        {"a server record and an all-servers record of one address",
         {{"main", "4.4.4.4", 100, {}}, {"*", "4.4.4.4", 100, {}}},
         {},
         {"* 4.4.4.4 active panel @", "main 4.4.4.4 active panel @"},
         {"ban 4.4.4.4"}},
        {"a pattern and an address inside it are two entries",
         {{"*", "10.0.0.0", 100, {"main"}}},
         {"10.0.0.0", "10.0.0.5"},
         {"* 10.0.0.0 active panel @main", "main 10.0.0.5 active server @main"},
         {}},
        {"another server's records are not touched",
         {{"other", "1.1.1.1", 100, {"other"}}},
         {"1.1.1.1"},
         {"main 1.1.1.1 active server @main", "other 1.1.1.1 active panel @other"},
         {}},
        {"a list that may be cut proves no absence",
         {{"main", "1.1.1.1", 100, {"main"}},
          {"*", "2.2.2.2", 100, {}},
          {"*", "3.3.3.3", 100, {"main"}, true},
          {"*", "9.9.9.9", 100, {}}},
         {"9.9.9.9", "8.8.8.8"},
         {"* 2.2.2.2 active panel @", "* 3.3.3.3 removed panel ann @main",
          "* 9.9.9.9 active panel @main", "main 1.1.1.1 active panel @main",
          "main 8.8.8.8 active server @main"},
         {},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from empty tables, with the applied rows cleared before the records.
        ASSERT_TRUE(m_db.exec("DELETE FROM ban_applied; DELETE FROM bans"));
        std::set<std::int64_t> inFlight;
        for (const auto& e : c.before) {
            // Every record gets the same reason, banner and source, which is why the summaries
            // read panel. An id of 0 means add failed.
            const auto id = m_bans.add(e.server, e.address, "why", "ann", e.created, 0, "panel");
            ASSERT_NE(id, 0);
            for (const auto& name : e.appliedOn) m_bans.markApplied(id, name, e.created);
            // The removal by ann is why removed records read removed panel ann.
            if (e.removed) m_bans.markRemoved(id, "ann", e.created + 1);
            // Only the first record's id enters the in-flight set, and only in cases that ask for
            // it.
            if (c.firstInFlight && inFlight.empty()) inFlight.insert(id);
        }
        const auto reconciled = m_bans.reconcile("main", c.list, c.complete, 1000, inFlight);
        EXPECT_EQ(summary(), c.after);
        EXPECT_EQ(sendsOf(reconciled), c.sends);
    }
}

// Three servers and the fake clock: what each one's next list reply leads to.
TEST_F(BanRecordsTest, AllServersBansFollowEveryServer) {
    const auto all = m_bans.add("*", "7.7.7.7", "cheat", "ann", 100, 2000, "panel");
    const auto exact = m_bans.add("*", "10.1.2.3", "", "ann", 100, 0, "panel");
    const auto pattern = m_bans.add("*", "10.1.0.0", "", "ann", 100, 0, "panel");
    // A and B take them; C is down.
    for (const char* server : {"a", "b"}) {
        // With nothing listed, each server is sent all three bans in the order they were added.
        // The next reply lists them and marks them applied there.
        EXPECT_EQ(sendsOf(m_bans.reconcile(server, {}, true, 110)),
                  (std::vector<std::string>{"ban 7.7.7.7", "ban 10.1.2.3", "ban 10.1.0.0"}));
        m_bans.reconcile(server, {"7.7.7.7", "10.1.2.3", "10.1.0.0"}, true, 111);
    }
    EXPECT_EQ(m_bans.appliedOn({all})[all], (std::vector<std::string>{"a", "b"}));

    // An operator lifts the exact address on B with zevadmin: gone everywhere it was put, and
    // the pattern beside it stays.
    const auto lifted = m_bans.reconcile("b", {"7.7.7.7", "10.1.0.0"}, true, 120);
    ASSERT_EQ(lifted.liftedOutside.size(), 1u);
    EXPECT_EQ(lifted.liftedOutside[0].id, exact);
    EXPECT_EQ(m_bans.find(exact)->removedBy, "outside the panel on b");
    EXPECT_TRUE(m_bans.find(pattern)->active);
    EXPECT_EQ(sendsOf(m_bans.reconcile("a", {"7.7.7.7", "10.1.2.3", "10.1.0.0"}, true, 121)),
              (std::vector<std::string>{"unban 10.1.2.3"}));

    // C comes back after the ban expired: the panel lifts it on A and B, and C, which never
    // had it, gets only what still holds.
    for (const auto& due : m_bans.due(2000)) m_bans.markRemoved(due.id, "expired", 2000);
    // An expiry of exactly 2000 is due at 2000, and the removal leaves the record inactive.
    EXPECT_FALSE(m_bans.find(all)->active);
    EXPECT_EQ(sendsOf(m_bans.reconcile("a", {"7.7.7.7", "10.1.0.0"}, true, 2001)),
              (std::vector<std::string>{"unban 7.7.7.7"}));
    EXPECT_EQ(sendsOf(m_bans.reconcile("b", {"7.7.7.7", "10.1.0.0"}, true, 2001)),
              (std::vector<std::string>{"unban 7.7.7.7"}));
    EXPECT_EQ(sendsOf(m_bans.reconcile("c", {}, true, 2002)),
              (std::vector<std::string>{"ban 10.1.0.0"}));
    for (const char* server : {"a", "b"}) m_bans.reconcile(server, {"10.1.0.0"}, true, 2010);
    m_bans.reconcile("c", {"10.1.0.0"}, true, 2010);
    EXPECT_TRUE(m_bans.appliedOn({all})[all].empty());
    EXPECT_EQ(m_bans.appliedOn({pattern})[pattern], (std::vector<std::string>{"a", "b", "c"}));
    // Listed addresses already covered by an all-servers record made no server records, so only
    // the pattern remains active.
    EXPECT_EQ(m_bans.list("", false, 100).size(), 1u) << "no server records were made";

    // A server attached later gets every ban for all servers.
    EXPECT_EQ(sendsOf(m_bans.reconcile("d", {}, true, 3000)),
              (std::vector<std::string>{"ban 10.1.0.0"}));
}

TEST_F(BanRecordsTest, ReconciledRecordsCarryTheirTimes) {
    const auto id = m_bans.add("main", "1.1.1.1", "spam", "ann", 100, 0, "panel");
    m_bans.markApplied(id, "main", 100);
    m_bans.reconcile("main", {"9.9.9.9"}, true, 1000);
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
    // An active record for the same server and address is reused, taking the new reason, banner,
    // times and source.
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
    // A removed record is not reused. Adding again makes a new record, and list shows it ahead of
    // the removed one.
    const auto third = m_bans.add("main", "1.2.3.4", "again", "ann", 500, 0, "panel");
    EXPECT_NE(third, first);
    EXPECT_EQ(m_bans.list("main", false, 10).size(), 1u);
    EXPECT_EQ(m_bans.list("main", true, 10).size(), 2u);
    EXPECT_EQ(m_bans.list("main", true, 10).front().id, third);
    EXPECT_TRUE(m_bans.list("other", true, 10).empty());
    // An all-servers record also shows in other servers' lists, and covering returns both records
    // that apply to main.
    const auto all = m_bans.add("*", "1.2.3.4", "everywhere", "ann", 600, 0, "panel");
    EXPECT_NE(all, third) << "a ban on all servers is a record of its own";
    EXPECT_EQ(m_bans.list("other", false, 10).size(), 1u) << "it covers every server";
    EXPECT_EQ(m_bans.covering("main", "1.2.3.4").size(), 2u);
}

TEST_F(BanRecordsTest, DueListsActiveTemporaryExpiredBans) {
    // Due takes active records whose expiry is set and not after now. 500 and 1000 qualify, 1001
    // is later, 0 never expires, and the lifted one is no longer active.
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

// The server's ban file read as the server reads it, within bounds, and never while it is
// caught half written.
TEST(BanFileTest, ReadsTheEntriesOrSaysWhyNot) {
    TempDir dir;
    using State = BanFile::State;
    // One byte short of kMaxBytes, so with its newline the file is exactly at the bound; adding 11
    // puts it two bytes over.
    const std::string oneMiB(BanFile::kMaxBytes - 1, '1');
    std::string manyLines;
    // kMaxEntries plus one lines, one past the entry bound.
    for (std::size_t i = 0; i <= BanFile::kMaxEntries; ++i) manyLines += "1\n";
    const struct {
        const char* name;
        std::string text;
        bool old;  // written long ago
        State state;
        std::vector<std::string> entries;
    } cases[] = {
        {"lines",
         "1.2.3.4\n10.0.0.0\n1.2.3.4\n",
         false,
         State::Read,
         {"1.2.3.4", "10.0.0.0", "1.2.3.4"}},
        {"empty", "", false, State::Read, {}},
        {"crlf", "1.2.3.4\r\n5.6.7.8\r\n", false, State::Read, {"1.2.3.4", "5.6.7.8"}},
        {"empty line inside",
         "1.2.3.4\n\n5.6.7.8\n",
         false,
         State::Read,
         {"1.2.3.4", "", "5.6.7.8"}},
        {"old without final newline",
         "1.2.3.4\n5.6.7.8",
         true,
         State::Read,
         {"1.2.3.4", "5.6.7.8"}},
        {"being written", "1.2.3.4\n5.6.", false, State::Changing, {}},
        {"at the byte bound", oneMiB + "\n", false, State::Read, {oneMiB}},
        {"past the byte bound", oneMiB + "11\n", false, State::Unreadable, {}},
        {"past the entry bound", manyLines, false, State::Unreadable, {}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        const std::string path = dir.file("banned.txt");
        std::ofstream(path, std::ios::binary | std::ios::trunc) << test.text;
        if (test.old) {
            // Backdates both access and modification times, so a last line without a newline
            // counts as complete rather than still being written.
            const timespec times[2] = {{1'000'000'000, 0}, {1'000'000'000, 0}};
            ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
        }
        const BanFile file = readBanFile(path);
        EXPECT_EQ(file.state, test.state);
        EXPECT_EQ(file.entries, test.entries);
    }
    // A missing file, a folder and an empty path all come back Unreadable.
    EXPECT_EQ(readBanFile(dir.file("missing.txt")).state, State::Unreadable);
    EXPECT_EQ(readBanFile(dir.file("")).state, State::Unreadable) << "a folder";
    EXPECT_EQ(readBanFile("").state, State::Unreadable);
}

}  // namespace
}  // namespace zevpanel::test
