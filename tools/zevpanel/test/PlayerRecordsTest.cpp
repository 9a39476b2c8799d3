// The player records with the test's own clock: sessions and their totals, a panel that
// reconnects after a while, aliases, search, ban patterns, notes, the incident timeline and
// pruning; and the Recorder that batches the loop's writes.
#include <sqlite3.h>

#include <chrono>
#include <thread>

#include "zevpanel/ActionLog.h"
#include "zevpanel/IncidentExport.h"
#include "zevpanel/PlayerRecords.h"
#include "zevpanel/Recorder.h"
#include "zevpanel/test/StoreFixture.h"

namespace zevpanel::test {
namespace {

// A fixed base time in seconds; activity and console times are in milliseconds, so the tests scale
// it by 1000.
constexpr std::int64_t kT = 1'800'000'000;
constexpr std::int64_t kDay = 24 * 60 * 60;

// Runs PlayerRecords on the fixture's database; the helpers find a player by exact nick, fetch its
// page, list search results and measure how much SQLite work a call does.
class PlayerRecordsTest : public StoreTest {
protected:
    // Search may return other nicks that contain the text, so the exact nick is picked out; a miss
    // fails the test and returns an empty summary so the test can go on.
    PlayerSummary playerNamed(const std::string& nick) {
        bool more = false;
        for (const auto& player : m_records.search(nick, 200, &more)) {
            if (player.nick == nick) return player;
        }
        ADD_FAILURE() << "no player " << nick;
        return {};
    }

    // 0 as the second argument of page asks for the newest sessions; passing a session id gives
    // the ones older than it, as NotesAndTheSessionsPageBackwards shows.
    PlayerPage pageOf(const std::string& nick) {
        const auto page = m_records.page(playerNamed(nick).id, 0);
        EXPECT_TRUE(page.has_value());
        return page ? *page : PlayerPage{};
    }

    // more is optional here; a local takes the flag when the caller passes none.
    std::vector<std::string> nicks(const std::string& query, int limit = 50, bool* more = nullptr) {
        bool ignored = false;
        std::vector<std::string> found;
        for (const auto& player : m_records.search(query, limit, more ? more : &ignored)) {
            found.push_back(player.nick);
        }
        return found;
    }

    // SQLite's virtual machine steps, in hundreds, that `call` takes: a measure of the rows read.
    template <typename Call>
    int stepsOf(Call call) {
        int steps = 0;
        // The handler runs once per 100 instructions on m_db's connection and returns 0 so the
        // statement goes on; it is removed after call so later queries are not counted.
        sqlite3_progress_handler(
            m_db.handle(), 100,
            [](void* count) {
                ++*static_cast<int*>(count);
                return 0;
            },
            &steps);
        call();
        sqlite3_progress_handler(m_db.handle(), 0, nullptr, nullptr);
        return steps;
    }

    PlayerRecords m_records{m_db};
};

TEST_F(PlayerRecordsTest, ASessionClosesWithItsReasonAndTheTotalsFollow) {
    m_records.joined("main", 3, "Tommy", "1.2.3.4", kT);
    m_records.joined("main", 4, "Bob", "5.6.7.8", kT + 10);
    m_records.died("main", 3, 4, kT + 20);   // Bob kills Tommy
    m_records.died("main", 4, 4, kT + 30);   // Bob kills himself: a death, no kill
    m_records.died("main", 3, -1, kT + 40);  // Tommy falls
    m_records.died("other", 3, 4, kT + 50);  // another server's ids: nobody here
    // The first leave closes Tommy's session at kT + 600, giving the 600 play seconds checked
    // below.
    m_records.left("main", 3, "quit", kT + 600);
    m_records.left("main", 3, "quit", kT + 900);  // no open session any more: nothing changes

    const auto tommy = pageOf("Tommy");
    EXPECT_EQ(tommy.player.playSeconds, 600);
    EXPECT_EQ(tommy.player.sessions, 1);
    // Two deaths, by Bob and by the fall; the other server's event did not count.
    EXPECT_EQ(tommy.player.deaths, 2);
    EXPECT_EQ(tommy.player.kills, 0);
    EXPECT_EQ(tommy.player.lastSeen, kT + 600);
    ASSERT_EQ(tommy.sessions.size(), 1u);
    EXPECT_EQ(tommy.sessions[0].left, kT + 600);
    EXPECT_EQ(tommy.sessions[0].reason, "quit");
    EXPECT_EQ(tommy.sessions[0].deaths, 2);

    const auto bob = pageOf("Bob");
    EXPECT_EQ(bob.player.kills, 1);
    EXPECT_EQ(bob.player.deaths, 1);
    ASSERT_EQ(bob.sessions.size(), 1u);
    EXPECT_EQ(bob.sessions[0].left, 0) << "still open";
    EXPECT_EQ(bob.sessions[0].kills, 1);
    EXPECT_EQ(bob.player.playSeconds, 0) << "an open session counts when it closes";

    // A nick is one player whatever its case; the row keeps the case it was first seen with.
    m_records.joined("main", 3, "TOMMY", "1.2.3.4", kT + 1000);
    m_records.warned("tommy", kT + 1001);
    // TOMMY and tommy both landed on Tommy's row: still two players, now with a second session and
    // the warning.
    EXPECT_EQ(queryInt("SELECT count(*) FROM players"), 2);
    const auto again = pageOf("Tommy");
    EXPECT_EQ(again.player.sessions, 2);
    EXPECT_EQ(again.player.warnings, 1);
}

TEST_F(PlayerRecordsTest, AGameIdThatJoinsAgainClosesTheSessionWhoseLeaveWasMissed) {
    m_records.joined("main", 1, "Ann", "", kT);
    // Game id 1 joins again with no leave between, so Ann's session is closed at Bea's join time.
    m_records.joined("main", 1, "Bea", "", kT + 100);
    const auto ann = pageOf("Ann");
    ASSERT_EQ(ann.sessions.size(), 1u);
    EXPECT_EQ(ann.sessions[0].left, kT + 100);
    EXPECT_EQ(ann.sessions[0].reason, "the panel missed its leave");
}

TEST_F(PlayerRecordsTest, AReconnectContinuesClosesAndOpensSessions) {
    m_records.joined("main", 0, "Stays", "1.1.1.1", kT);
    m_records.joined("main", 1, "Gone", "", kT);
    m_records.joined("main", 2, "Renamed", "", kT);
    m_records.joined("other", 0, "Elsewhere", "", kT);
    // The last thing recorded for main, at kT + 500; sessions that cannot be continued are closed
    // at this time.
    m_records.activity("main", (kT + 500) * 1000, "chat", "Stays: hi", 0);

    // The panel was down for hours: its last record of the server is at kT + 500.
    const std::int64_t now = kT + 5 * 3600;
    // Each entry is a game id, nick and address seen on reconnect. Id 0 as stays continues Stays'
    // session; Gone is absent and id 2 now has another nick, so both close; NewNick and Fresh open
    // at now. The third argument, 0 here, gives no time from the loop.
    m_records.reconnected(
        "main", {{0, "stays", "1.1.1.1"}, {2, "NewNick", "2.2.2.2"}, {7, "Fresh", ""}}, 0, now);

    const auto stays = pageOf("Stays");
    ASSERT_EQ(stays.sessions.size(), 1u);
    EXPECT_EQ(stays.sessions[0].left, 0) << "same game id and nick (in any case): continued";
    for (const char* nick : {"Gone", "Renamed"}) {
        SCOPED_TRACE(nick);
        const auto page = pageOf(nick);
        ASSERT_EQ(page.sessions.size(), 1u);
        EXPECT_EQ(page.sessions[0].left, kT + 500) << "closed when last seen, not now";
        EXPECT_EQ(page.sessions[0].reason, PlayerRecords::kNotSeenAfterReconnect);
        // 500 seconds: from the join at kT to the last record at kT + 500.
        EXPECT_EQ(page.player.playSeconds, 500);
    }
    for (const char* nick : {"NewNick", "Fresh"}) {
        SCOPED_TRACE(nick);
        const auto page = pageOf(nick);
        ASSERT_EQ(page.sessions.size(), 1u);
        EXPECT_EQ(page.sessions[0].joined, now);
        EXPECT_EQ(page.sessions[0].left, 0);
    }
    EXPECT_EQ(pageOf("NewNick").sessions[0].address, "2.2.2.2");
    EXPECT_EQ(pageOf("Elsewhere").sessions[0].left, 0) << "another server's sessions stay";

    // A time the loop knows wins; a session never ends before it began.
    m_records.joined("main", 9, "Late", "", now);
    // A known time of now - 3600 closes Stays there, but Late joined at now, so its session ends
    // at now rather than before its start.
    m_records.reconnected("main", {}, now - 3600, now + 60);
    EXPECT_EQ(pageOf("Late").sessions[0].left, now);
    EXPECT_EQ(pageOf("Stays").sessions[0].left, now - 3600);
}

TEST_F(PlayerRecordsTest, AddressesJoinTheNicksSeenAtThem) {
    m_records.joined("main", 0, "Ann", "1.1.1.1", kT);
    m_records.left("main", 0, "quit", kT + 10);
    m_records.joined("main", 0, "Ann", "", kT + 20);
    // A join with no address, then addressLearned: the address goes to the open session and to the
    // player.
    m_records.addressLearned("main", 0, "2.2.2.2", kT + 21);
    m_records.joined("main", 1, "Alt", "1.1.1.1", kT + 30);

    const auto ann = pageOf("Ann");
    ASSERT_EQ(ann.addresses.size(), 2u);
    EXPECT_EQ(ann.addresses[0].address, "2.2.2.2") << "seen last first";
    EXPECT_TRUE(ann.addresses[0].others.empty());
    EXPECT_EQ(ann.addresses[1].address, "1.1.1.1");
    EXPECT_EQ(ann.addresses[1].firstSeen, kT);
    ASSERT_EQ(ann.addresses[1].others.size(), 1u);
    EXPECT_EQ(ann.addresses[1].others[0].second, "Alt");
    EXPECT_EQ(ann.sessions[0].address, "2.2.2.2") << "the open session learned it";
    EXPECT_EQ(playerNamed("Ann").lastAddress, "2.2.2.2");
}

TEST_F(PlayerRecordsTest, SearchFindsNicksAndAddresses) {
    m_records.joined("main", 0, "xTommy", "10.0.0.5", kT + 50);
    m_records.joined("main", 1, "Tommy", "1.2.3.4", kT);
    m_records.joined("main", 2, "Bob_1", "10.0.1.7", kT + 10);
    m_records.joined("main", 3, "Bobby", "10.1.0.7", kT + 20);
    m_records.joined("main", 4, "100%", "10.0.0.50", kT + 30);
    m_records.joined("main", 5, "Faraway", "10.9.9.5", kT + 5);
    struct Case {
        const char* query;
        std::vector<std::string> found;
    };
    const Case cases[] = {
        {"tom", {"Tommy", "xTommy"}},  // those it begins first, though xTommy was seen later
        {"OMM", {"xTommy", "Tommy"}},
        {"_", {"Bob_1"}},  // a LIKE wildcard is a plain character here
        {"%", {"100%"}},
        {"10.0.", {"xTommy", "100%", "Bob_1"}},  // an address's beginning; seen last first
        {"1.2.3.4", {"Tommy"}},                  // four octets: the address itself
        {"10.0.0.5", {"xTommy"}},                // that address, not 10.*.*.5
        {"10.0.0.0", {"xTommy", "100%", "Bobby", "Bob_1", "Faraway"}},  // a pattern: 10.*.*.*
        {"10.0.1.0", {"Bob_1"}},                                        // 10.*.1.*
        {"nobody", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(nicks(c.query), c.found);
    }
    bool more = false;
    // An empty query lists everyone, newest first; more is set when rows lie beyond the limit, and
    // is false for bob, which has exactly two matches.
    EXPECT_EQ(nicks("", 2, &more), (std::vector<std::string>{"xTommy", "100%"}));
    EXPECT_TRUE(more);
    EXPECT_EQ(nicks("bob", 2, &more).size(), 2u);
    EXPECT_FALSE(more);
}

TEST(AddressCovers, ZeroOctetsMatchAnyValueAsTheServersListDoes) {
    struct Case {
        const char* pattern;
        const char* address;
        bool covers;
    };
    // A zero octet in the pattern matches any value there; a pattern that is not four dotted
    // numbers from 0 to 255 matches only its own text, so three octets, five parts and 256 all
    // fail against a real address.
    const Case cases[] = {
        {"1.2.3.4", "1.2.3.4", true},
        {"1.2.3.4", "1.2.3.40", false},
        {"10.0.0.0", "10.200.3.4", true},
        {"10.0.0.0", "11.0.0.1", false},
        {"192.168.1.0", "192.168.1.7", true},
        {"192.168.1.0", "192.168.2.7", false},
        {"10.0.3.0", "10.9.3.1", true},
        {"10.0.3.0", "10.9.4.1", false},
        {"0.0.0.0", "8.8.8.8", true},
        {"0.0.0.5", "9.9.9.5", true},
        {"abc", "abc", true},  // an entry the server cannot read matches its own text only
        {"abc", "1.2.3.4", false},
        {"1.2.3", "1.2.3.4", false},
        {"256.0.0.0", "0.0.0.0", false},
        {"1.2.3.4.5", "1.2.3.4", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " " + c.address);
        EXPECT_EQ(addressCovers(c.pattern, c.address), c.covers);
    }
}

TEST_F(PlayerRecordsTest, MatchingCountsEachPlayerOnceAtItsNewestAddress) {
    m_records.joined("main", 0, "Ann", "10.1.1.1", kT);
    m_records.joined("main", 0, "Ann", "10.2.2.2", kT + 100);
    m_records.joined("main", 1, "Bob", "10.3.3.3", kT + 50);
    m_records.joined("main", 2, "Cid", "11.1.1.1", kT + 200);
    int count = 0;
    auto known = m_records.matching("10.0.0.0", 50, &count);
    EXPECT_EQ(count, 2);
    ASSERT_EQ(known.size(), 2u);
    EXPECT_EQ(known[0].nick, "Ann");
    EXPECT_EQ(known[0].address, "10.2.2.2");
    EXPECT_EQ(known[1].nick, "Bob");
    known = m_records.matching("10.0.0.0", 1, &count);
    EXPECT_EQ(known.size(), 1u);
    EXPECT_EQ(count, 2) << "the count is of all, the list of the newest";
    EXPECT_EQ(m_records.matching("0.0.0.1", 50, &count).size(), 2u);
    EXPECT_EQ(count, 2);
}

// An address or a pattern whose first octet is not 0 reads only its range of the address index:
// a viewer's search or ban preview must not walk every address ever seen while it holds the
// database that the loop's writes and every login check wait for.
TEST_F(PlayerRecordsTest, AnAddressSearchReadsOnlyItsRangeOfTheIndex) {
    {
        Transaction many(m_db);
        // 3000 players at addresses under 20., none of which the patterns below cover, so a read
        // kept to the pattern's range never touches them.
        for (int i = 0; i < 3000; ++i) {
            m_records.joined("main", i % 100, "p" + std::to_string(i),
                             "20." + std::to_string(i / 250) + "." + std::to_string(i % 250) + ".1",
                             kT + i);
        }
        ASSERT_TRUE(many.commit());
    }
    m_records.joined("main", 100, "Ann", "10.1.2.3", kT + 5000);
    int count = 0;
    for (const char* pattern : {"10.1.2.3", "10.1.0.0", "10.0.0.3"}) {
        SCOPED_TRACE(pattern);
        std::vector<KnownMatch> known;
        // Under 30 progress calls means under 3000 virtual machine instructions, for an exact
        // address, 10.1.*.* and 10.*.*.3 alike.
        EXPECT_LT(stepsOf([&] { known = m_records.matching(pattern, 50, &count); }), 30);
        ASSERT_EQ(known.size(), 1u);
        EXPECT_EQ(known[0].nick, "Ann");
    }
    EXPECT_LT(stepsOf([&] { EXPECT_EQ(nicks("10.1.2.3"), std::vector<std::string>{"Ann"}); }), 30);
}

TEST_F(PlayerRecordsTest, NotesAndTheSessionsPageBackwards) {
    // A note for a player id that does not exist gives no note.
    EXPECT_FALSE(m_records.addNote(99, "mod", "who?", kT).has_value());
    for (int i = 0; i < 60; ++i) {
        // 60 closed sessions, one every 100 seconds, to spread over two pages of 50.
        m_records.joined("main", 0, "Ann", "", kT + i * 100);
        m_records.left("main", 0, "quit", kT + i * 100 + 50);
    }
    const auto id = playerNamed("Ann").id;
    ASSERT_TRUE(m_records.addNote(id, "mod", "first", kT).has_value());
    const auto note = m_records.addNote(id, "token:bot", "second", kT + 1);
    ASSERT_TRUE(note.has_value());
    EXPECT_EQ(note->author, "token:bot");

    const auto page = m_records.page(id, 0);
    ASSERT_TRUE(page.has_value());
    ASSERT_EQ(page->notes.size(), 2u);
    // Notes come newest first.
    EXPECT_EQ(page->notes[0].text, "second");
    ASSERT_EQ(page->sessions.size(), 50u);
    EXPECT_EQ(page->sessions.front().joined, kT + 59 * 100);
    // Paging from the last session of the first page gives the remaining ten, joined from kT + 900
    // down to kT.
    const auto older = m_records.page(id, page->sessions.back().id);
    ASSERT_EQ(older->sessions.size(), 10u);
    EXPECT_EQ(older->sessions.front().joined, kT + 9 * 100);
    EXPECT_EQ(older->sessions.back().joined, kT);
    // Ann is the only player, so id + 1 has no page.
    EXPECT_FALSE(m_records.page(id + 1, 0).has_value());
}

TEST_F(PlayerRecordsTest, ActivityIsLinkedToTheOpenSessionsPlayer) {
    m_records.joined("main", 0, "Ann", "", kT);
    m_records.activity("main", kT * 1000, "join", "Ann joined", 0);
    m_records.activity("main", kT * 1000 + 1, "chat", "Ann: hello", 0);
    // The last argument is the game id whose open session links the line to a player; -1 links
    // none.
    m_records.activity("main", kT * 1000 + 2, "chat", "[admin 5]: hi", -1);
    // Another server's line with game id 0 does not reach Ann, and neither does the line after her
    // leave.
    m_records.activity("other", kT * 1000 + 3, "chat", "someone: yo", 0);
    m_records.activity("main", kT * 1000 + 4, "quit", "Ann left: quit", 0);
    m_records.left("main", 0, "quit", kT + 1);
    m_records.activity("main", kT * 1000 + 5, "chat", "after", 0);
    const auto page = pageOf("Ann");
    std::vector<std::string> lines;
    for (const auto& line : page.activity) lines.push_back(line.text);
    // Only the three lines while Ann's session was open, newest first.
    EXPECT_EQ(lines, (std::vector<std::string>{"Ann left: quit", "Ann: hello", "Ann joined"}));
}

TEST_F(PlayerRecordsTest, TheTimelineMergesThreeSourcesWithinItsWindow) {
    ActionLog actions(m_db);
    const std::int64_t ms = kT * 1000;
    // One millisecond before the window's start, so left out.
    m_records.activity("main", ms - 1, "chat", "before the window", -1);
    m_records.activity("main", ms + 2500, "join", "Ann joined", -1);
    m_records.consoleLine("main", ms + 1000, "server says");
    m_records.consoleLine("other", ms + 1500, "another server");
    // Actions are timed in seconds and enter the timeline at second times 1000: kT + 2 becomes ms
    // + 2000.
    actions.append({0, kT + 2, "boss", "main", "kick", "#0 Ann", "camping", "kicked Ann"});
    actions.append({0, kT + 9, "boss", "main", "warn", "#0 Ann", "late", "warned Ann"});
    // Server * covers every server, so this one belongs to main's timeline; other's kick does not.
    actions.append({0, kT + 3, "boss", "*", "ban-address", "10.0.0.0", "range", "banned"});
    actions.append({0, kT + 4, "boss", "other", "kick", "#1 Bob", "elsewhere", "kicked Bob"});
    m_records.activity("main", ms + 9999, "chat", "last millisecond of the window", -1);

    bool truncated = true;
    auto events = m_records.timeline("main", ms, ms + 9999, 100, &truncated);
    EXPECT_FALSE(truncated);
    std::vector<std::string> seen;
    for (const auto& event : events) seen.push_back(event.source + " " + event.text);
    // Merged by time across sources; both window ends are inclusive, and an action's text is its
    // reason with the outcome in result.
    EXPECT_EQ(seen, (std::vector<std::string>{"console server says", "action camping",
                                              "activity Ann joined", "action range", "action late",
                                              "activity last millisecond of the window"}));
    EXPECT_EQ(events[1].at, ms + 2000);
    EXPECT_EQ(events[1].kind, "kick");
    EXPECT_EQ(events[1].user, "boss");
    EXPECT_EQ(events[1].result, "kicked Ann");

    // A limit of 2 keeps the first two merged rows and sets truncated.
    events = m_records.timeline("main", ms, ms + 9999, 2, &truncated);
    EXPECT_TRUE(truncated);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].text, "camping") << "the first rows of the merged timeline";
}

// An export holds the rows it answers and no more: the sources are not each read to the limit
// and then cut, which at the largest window meant three times the rows in memory.
TEST_F(PlayerRecordsTest, TheTimelineReadsNoMoreRowsThanItAnswers) {
    const std::int64_t ms = kT * 1000;
    {
        Transaction many(m_db);
        // Activity fills ms to ms + 999 and console lines start at ms + 100 000, so the first 500
        // rows of either window are all activity.
        for (int i = 0; i < 1000; ++i) {
            m_records.activity("main", ms + i, "chat", "early", -1);
            m_records.consoleLine("main", ms + 100000 + i, "late");
        }
        ASSERT_TRUE(many.commit());
    }
    bool truncated = false;
    std::vector<TimelineEvent> events;
    const int early =
        stepsOf([&] { events = m_records.timeline("main", ms, ms + 50000, 500, &truncated); });
    EXPECT_TRUE(truncated);
    const int both =
        stepsOf([&] { events = m_records.timeline("main", ms, ms + 200000, 500, &truncated); });
    EXPECT_TRUE(truncated);
    ASSERT_EQ(events.size(), 500u);
    EXPECT_EQ(events.back().text, "early");
    // The wider window also holds the 1000 console lines; staying under 1.25 times the narrow
    // window's cost shows they were not read.
    EXPECT_LT(both, early * 5 / 4) << "the console's lines after the first 500 rows were read";
}

TEST_F(PlayerRecordsTest, PruningRemovesOldRowsInBatchesAndKeepsPlayers) {
    const std::int64_t now = kT + 1000 * kDay;
    for (int i = 0; i < 7; ++i) {
        m_records.activity("main", (kT + i) * 1000, "chat", "old", -1);
        m_records.consoleLine("main", (kT + i) * 1000, "old");
    }
    m_records.activity("main", (now - kDay) * 1000, "chat", "recent", -1);
    m_records.consoleLine("main", (now - kDay) * 1000, "recent");
    m_records.joined("main", 0, "Old", "", kT);
    m_records.left("main", 0, "quit", kT + 10);
    m_records.joined("main", 1, "Open", "", kT);
    m_records.addNote(playerNamed("Old").id, "mod", "keep me", kT);

    const Retention keep{365, 30, 730};
    // The third argument caps each call per table: 3 activity rows, 3 console lines and the one
    // closed session make 7.
    EXPECT_EQ(m_records.prune(now, keep, 3), 7) << "three of each table's rows, one session";
    int total = 7;
    while (const int deleted = m_records.prune(now, keep, 3)) total += deleted;
    // 15 = 7 old activity rows + 7 old console lines + the closed session, taken over calls of 7,
    // 6 and 2.
    EXPECT_EQ(total, 15);
    EXPECT_EQ(queryInt("SELECT count(*) FROM activity"), 1);
    EXPECT_EQ(queryInt("SELECT count(*) FROM console_lines"), 1);
    // Open joined at kT too, but an open session is kept whatever its age.
    EXPECT_EQ(queryInt("SELECT count(*) FROM play_sessions"), 1) << "the open one stays";
    const auto old = pageOf("Old");
    EXPECT_EQ(old.player.playSeconds, 10) << "the totals stay";
    EXPECT_EQ(old.notes.size(), 1u);
}

TEST_F(PlayerRecordsTest, PruningIsNotHeldBackByRowsDatedInTheFuture) {
    // The clock was once a year ahead, then set right: those rows came first.
    const std::int64_t now = kT + 1000 * kDay;
    for (int i = 0; i < 5; ++i)
        m_records.activity("main", (now + 365 * kDay) * 1000, "chat", "ahead", -1);
    for (int i = 0; i < 4; ++i) m_records.activity("main", kT * 1000, "chat", "old", -1);
    m_records.activity("other", kT * 1000, "chat", "old", -1);
    const Retention keep{365, 30, 730};
    int total = 0;
    while (const int deleted = m_records.prune(now, keep, 3)) total += deleted;
    // The 4 old rows of main and the 1 of other all go despite the five future rows written before
    // them; those five remain.
    EXPECT_EQ(total, 5);
    EXPECT_EQ(queryInt("SELECT count(*) FROM activity WHERE text = 'old'"), 0);
    EXPECT_EQ(queryInt("SELECT count(*) FROM activity"), 5);
}

TEST(IncidentExport, CsvQuotesAndDisarmsFormulas) {
    struct Case {
        const char* text;
        const char* cell;
    };
    // Cells with a comma, quote, newline or carriage return are quoted with inner quotes doubled;
    // a cell beginning with =, +, -, @, tab or carriage return gets a leading apostrophe, and gets
    // both when it needs both. An = inside a cell is left alone.
    const Case cases[] = {
        {"plain", "plain"},
        {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"two\nlines", "\"two\nlines\""},
        {"=HYPERLINK(\"x\")", "\"'=HYPERLINK(\"\"x\"\")\""},
        {"+1", "'+1"},
        {"-1", "'-1"},
        {"@SUM(A1)", "'@SUM(A1)"},
        {"\tx", "'\tx"},
        {"\rx", "\"'\rx\""},
        {"a=b", "a=b"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(csvCell(c.text), c.cell);
    }
    const std::string csv = timelineCsv(
        {{1'800'000'000'123, "action", "kick", "=cmd", "boss", "#0 Ann", "kicked Ann"}});
    // A header then one row per event, each ended by CRLF; the at column in milliseconds is
    // followed by the same moment as a UTC ISO time with milliseconds.
    EXPECT_EQ(
        csv,
        "at,time,source,kind,user,target,text,result\r\n"
        "1800000000123,2027-01-15T08:00:00.123Z,action,kick,boss,#0 Ann,'=cmd,kicked Ann\r\n");
}

TEST_F(PlayerRecordsTest, TheRecorderWritesNothingUntilItFlushesThenAllInOrder) {
    // Calls on the Recorder are queued; nothing reaches the database until flush, which returns
    // the number of rows it wrote.
    Recorder recorder(m_records, {});
    recorder.joined("main", 0, "Ann", "1.1.1.1", kT);
    recorder.activity("main", kT * 1000, "chat", "Ann: hi", 0);
    recorder.activity("main", kT * 1000 + 1, "quit", "Ann left: quit", 0);
    recorder.left("main", 0, "quit", kT + 5);
    // ANN in another case still finds Ann once flushed.
    recorder.warned("ANN", kT + 6);
    EXPECT_EQ(queryInt("SELECT count(*) FROM players"), 0) << "the loop never waits on the disk";
    EXPECT_EQ(recorder.queued(), 5u);
    EXPECT_EQ(recorder.flush(), 5u);
    EXPECT_EQ(recorder.flush(), 0u) << "nothing queued, nothing written";
    const auto ann = pageOf("Ann");
    EXPECT_EQ(ann.activity.size(), 2u) << "both lines came while the session was open";
    EXPECT_EQ(ann.sessions[0].reason, "quit");
    EXPECT_EQ(ann.player.warnings, 1);

    recorder.consoleLine("main", kT * 1000, "queued at stop");
    recorder.stop();
    EXPECT_EQ(queryInt("SELECT count(*) FROM console_lines"), 1) << "stop writes the rest";
}

TEST_F(PlayerRecordsTest, AFailedWriteKeepsTheOldestRowsForTheNext) {
    // The third argument bounds the queue at four rows, as the drop below shows.
    Recorder recorder(m_records, {}, 4);
    recorder.joined("main", 0, "Ann", "1.1.1.1", kT);
    recorder.joined("main", 1, "Bob", "2.2.2.2", kT);
    recorder.consoleLine("main", kT * 1000, "first");

    // Another connection holds the write lock; while the flush waits for it, the loop queues
    // more, past the bound.
    sqlite3* other = nullptr;
    // A second connection's BEGIN IMMEDIATE holds the write lock, so the Recorder's flush meets a
    // busy database.
    ASSERT_EQ(sqlite3_open(dbPath().c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    // SQLite calls this handler while the flush waits; on its first call it queues a leave and a
    // line, five rows against the bound of four, and returning 0 gives up at once so the flush
    // fails.
    sqlite3_busy_handler(
        m_db.handle(),
        [](void* context, int tries) {
            auto* loop = static_cast<Recorder*>(context);
            if (tries == 0) {
                loop->left("main", 0, "quit", kT + 5);
                loop->consoleLine("main", kT * 1000 + 1, "second");
            }
            return 0;
        },
        &recorder);
    EXPECT_EQ(recorder.flush(), 0u);
    EXPECT_EQ(recorder.queued(), 4u);
    // Of the five, the newest, the line second, is dropped; the four oldest, Ann's join among
    // them, wait for the next flush.
    EXPECT_EQ(recorder.dropped(), 1u);

    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    // Setting a busy timeout replaces the handler above, so the next flush waits instead of
    // queueing more.
    sqlite3_busy_timeout(m_db.handle(), 5000);
    EXPECT_EQ(recorder.flush(), 4u);
    // Her leave found the session the kept join opened.
    EXPECT_EQ(pageOf("Ann").sessions.at(0).reason, "quit") << "the join was kept for its leave";
    EXPECT_EQ(pageOf("Bob").sessions.size(), 1u);
    EXPECT_EQ(queryInt("SELECT count(*) FROM console_lines WHERE text = 'first'"), 1);
    EXPECT_EQ(queryInt("SELECT count(*) FROM console_lines WHERE text = 'second'"), 0)
        << "the newest row went";
}

TEST_F(PlayerRecordsTest, TheRecordersThreadWritesWithinAboutASecond) {
    Recorder recorder(m_records, {});
    // start runs the Recorder's own thread, which writes queued rows with no flush called here;
    // the loop polls every 50 ms for up to 5 s.
    recorder.start();
    recorder.consoleLine("main", kT * 1000, "a line");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (queryInt("SELECT count(*) FROM console_lines") == 0 &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(queryInt("SELECT count(*) FROM console_lines"), 1);
    EXPECT_EQ(recorder.queued(), 0u);
    recorder.stop();
}

}  // namespace
}  // namespace zevpanel::test
