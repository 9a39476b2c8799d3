/*
 * Checks the lockout rules of LoginLimits by replaying login events into it and asking how many
 * seconds an address and user stay locked at a given time. failures() builds runs of failed
 * attempts one second apart, operator+ joins runs into one scenario, and play() feeds each event
 * to succeeded or failed in list order. The table test empties login_failures before every case,
 * since the limits are kept there; the other tests cover token failures, a reopened database and
 * the cap on stored rows.
 */
#include <vector>

#include "StoreFixture.h"
#include "zevpanel/LoginLimits.h"

namespace zevpanel::test {
namespace {

// One attempt as play() replays it: whether it succeeded, where it came from, the name tried and
// its time in seconds.
struct Event {
    bool success;
    std::string address;
    std::string user;
    std::int64_t at;
};

// `count` failures from `address` for `user` (or user0, user1, ... when `user` is empty), one a
// second from `at`.
std::vector<Event> failures(int count, const std::string& address, const std::string& user,
                            std::int64_t at) {
    std::vector<Event> events;
    for (int i = 0; i < count; ++i) {
        // An empty user gives each failure its own name, so only the address count grows:
        // failures(3, "A", "", 100) yields user0 at 100, user1 at 101 and user2 at 102.
        events.push_back(
            {false, address, user.empty() ? "user" + std::to_string(i) : user, at + i});
    }
    return events;
}

// Takes the left list by value, so joining scenarios never changes the lists they are built from.
std::vector<Event> operator+(std::vector<Event> a, const std::vector<Event>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class LoginLimitsTest : public StoreTest {
protected:
    // Events go in list order, which matters because a success clears the name's count, as the
    // cases below expect.
    void play(const std::vector<Event>& events) {
        for (const auto& e : events) {
            if (e.success) {
                m_limits.succeeded(e.address, e.user, e.at);
            } else {
                m_limits.failed(e.address, e.user, e.at);
            }
        }
    }

    LoginLimits m_limits{m_db};
};

TEST_F(LoginLimitsTest, TableOfCases) {
    const std::int64_t lock = LoginLimits::kLockSeconds;
    struct Case {
        const char* name;
        std::vector<Event> events;
        std::string address, user;
        std::int64_t now, expected;
    };
    // Expected values are seconds still locked. In "the lock runs from the last failure" the tenth
    // failure is at 9, so at 100 there are lock - (100 - 9) = lock - 91 left; in "both locks" the
    // name's lock from its failure at 4 has lock - 305 left at 309, the address's from 309 has
    // lock, and the larger is answered.
    const Case cases[] = {
        {"nothing yet", {}, "1.1.1.1", "ann", 0, 0},
        {"9 from an address", failures(9, "A", "", 0), "A", "new", 8, 0},
        {"10 from an address lock it", failures(10, "A", "", 0), "A", "new", 9, lock},
        {"the lock runs from the last failure", failures(10, "A", "", 0), "A", "new", 100,
         lock - 91},
        {"the lock ends", failures(10, "A", "", 0), "A", "new", 9 + lock, 0},
        {"another address is free", failures(10, "A", "", 0), "B", "new", 9, 0},
        {"10 spread over more than the window", failures(1, "A", "", 0) + failures(9, "A", "", 900),
         "A", "new", 908, 0},
        {"4 for a name", failures(4, "A", "ann", 0), "Z", "ann", 3, 0},
        {"5 for a name from many addresses lock it everywhere",
         failures(1, "A", "ann", 0) + failures(1, "B", "ann", 1) + failures(1, "C", "ann", 2) +
             failures(1, "D", "ann", 3) + failures(1, "E", "ann", 4),
         "Z", "ANN", 4, lock},
        {"a locked name leaves other names free", failures(5, "A", "ann", 0), "Z", "bob", 4, 0},
        {"success clears the name's count",
         failures(5, "A", "ann", 0) + std::vector<Event>{{true, "Z", "ann", 10}}, "Z", "ann", 10,
         0},
        {"success does not clear the address's count",
         failures(10, "A", "ann", 0) + std::vector<Event>{{true, "A", "ann", 10}}, "A", "bob", 10,
         lock - 1},
        {"both locks: the longer wins", failures(5, "B", "ann", 0) + failures(10, "A", "", 300),
         "A", "ann", 309, lock},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Emptied first so each case starts with no failures on record.
        ASSERT_TRUE(m_db.exec("DELETE FROM login_failures"));
        play(c.events);
        EXPECT_EQ(m_limits.lockedFor(c.address, c.user, c.now), c.expected);
    }
}

// A token has no name: its failures lock the address, for logins too, and no name anywhere.
TEST_F(LoginLimitsTest, TokenFailuresCountAgainstTheAddressOnly) {
    // One short of the address limit with token failures, so the single login failure at 9 is the
    // one that locks: both kinds share the address count.
    for (int i = 0; i < LoginLimits::kAddressFailures - 1; ++i) m_limits.addressFailed("A", i);
    EXPECT_EQ(m_limits.addressLockedFor("A", 9), 0);
    m_limits.failed("A", "ann", 9);
    EXPECT_EQ(m_limits.addressLockedFor("A", 9), LoginLimits::kLockSeconds);
    EXPECT_EQ(m_limits.lockedFor("A", "bob", 9), LoginLimits::kLockSeconds);
    // Token failures carry no name, so ann, with one login failure, stays free from another
    // address.
    EXPECT_EQ(m_limits.lockedFor("B", "ann", 9), 0);
    EXPECT_EQ(m_limits.addressLockedFor("B", 9), 0);
}

TEST_F(LoginLimitsTest, LocksSurviveARestart) {
    play(failures(5, "A", "ann", 0));
    // Reopened, and a new LoginLimits asked, so the lock can only come from the rows on disk.
    m_db.close();
    ASSERT_TRUE(m_db.open(dbPath(), nullptr));
    EXPECT_EQ(LoginLimits(m_db).lockedFor("B", "ann", 4), LoginLimits::kLockSeconds);
}

TEST_F(LoginLimitsTest, TableStaysBounded) {
    play(failures(3, "old", "", 0));
    {
        Transaction batch(m_db);  // one commit for the lot, to keep the test quick
        // All within one second: the age limit alone would keep them.
        for (int i = 0; i < LoginLimits::kMaxRows + 50; ++i) {
            m_limits.failed("A" + std::to_string(i), "u", 10'000);
        }
        ASSERT_TRUE(batch.commit());
    }
    // kMaxRows + 53 rows were offered and kMaxRows remain, with the three at time 0 among those
    // dropped.
    EXPECT_EQ(queryInt("SELECT count(*) FROM login_failures"), LoginLimits::kMaxRows);
    EXPECT_EQ(queryInt("SELECT count(*) FROM login_failures WHERE address = 'old'"), 0);
    // Each failure's key is cut, so a huge name does not make a huge row.
    m_limits.failed(std::string(10'000, 'a'), std::string(10'000, 'u'), 20'000);
    EXPECT_LE(queryInt("SELECT max(length(address) + length(user)) FROM login_failures"), 128);
}

}  // namespace
}  // namespace zevpanel::test
