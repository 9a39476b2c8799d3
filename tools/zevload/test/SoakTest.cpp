/*
 * Tests the soak from plan to verdict. Plans are built for several player counts and durations,
 * and their timing is checked against SoakRules. Events are replayed into a SoakLedger to check
 * the final state it expects, and a few wire encodings and ban-file splitting are fixed byte for
 * byte. Then one fault at a time is injected into a run that passes, to check that it fails only
 * its own criterion. A last test checks how the soak defaults merge with the command line.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "Options.h"
#include "SoakScript.h"
#include "SoakVerdict.h"
#include "SoakWire.h"
#include "net/Protocol.h"

using namespace zevload;

namespace {

// The plan's order is kept, so the i-th quit and the i-th join can be paired by index.
std::vector<SoakEvent> eventsOf(const SoakPlan& plan, SoakAction action) {
    std::vector<SoakEvent> found;
    for (const SoakEvent& event : plan.events) {
        if (event.action == action) found.push_back(event);
    }
    return found;
}

struct PlanCase {
    int players;
    std::uint64_t durationMs;
};

// 32 players for 300 s, 2 players for 2 minutes, and 5 players for an hour.
const PlanCase kPlanCases[] = {{32, 300000}, {2, 120000}, {5, 3600000}};

// [from, to] around each rejoin, per player, from the plan's own quits and joins.
std::map<int, std::vector<std::pair<std::uint64_t, std::uint64_t>>> quietWindows(
    const SoakPlan& plan) {
    std::map<int, std::vector<std::pair<std::uint64_t, std::uint64_t>>> windows;
    for (const SoakEvent& quit : eventsOf(plan, SoakAction::Quit)) {
        // The window opens kQuietBeforeMs before the quit and closes kQuietAfterMs after the
        // rejoin, which comes kRejoinGapMs after the quit.
        std::uint64_t from = quit.atMs - SoakRules::kQuietBeforeMs;
        std::uint64_t to = quit.atMs + SoakRules::kRejoinGapMs + SoakRules::kQuietAfterMs;
        windows[quit.player].push_back({from, to});
    }
    return windows;
}

bool inWindow(const std::map<int, std::vector<std::pair<std::uint64_t, std::uint64_t>>>& windows,
              int player, std::uint64_t at) {
    // A player who never quits has no windows, so it is never inside one.
    auto found = windows.find(player);
    if (found == windows.end()) return false;
    for (const auto& [from, to] : found->second) {
        // Both ends are inclusive.
        if (at >= from && at <= to) return true;
    }
    return false;
}

}  // namespace

TEST(SoakPlan, RejoinsEveryTenSecondsAndNeverInsideTheJoinFloodBar) {
    for (const PlanCase& c : kPlanCases) {
        SCOPED_TRACE(testing::Message() << c.players << " players, " << c.durationMs << " ms");
        SoakPlan plan = buildSoakPlan({c.players, c.durationMs, 7});
        std::vector<SoakEvent> quits = eventsOf(plan, SoakAction::Quit);
        std::vector<SoakEvent> joins = eventsOf(plan, SoakAction::Join);
        ASSERT_EQ(quits.size(), joins.size());
        // This is the latest moment a quit can fall so that its rejoin and the quiet time after it
        // end before the end margin. Quits fall on multiples of kRejoinEveryMs, so their count is
        // this divided by the period.
        std::uint64_t last = c.durationMs - SoakRules::kEndMarginMs - SoakRules::kRejoinGapMs -
                             SoakRules::kQuietAfterMs;
        EXPECT_EQ(quits.size(), last / SoakRules::kRejoinEveryMs);
        // Every player joined at 0; each join from its address comes 8 s or more after the last.
        std::map<int, std::uint64_t> lastJoin;
        for (std::size_t i = 0; i < quits.size(); ++i) {
            // The first quit is one period in, never at 0 when every player joins.
            EXPECT_EQ(quits[i].atMs, (i + 1) * SoakRules::kRejoinEveryMs);
            EXPECT_EQ(joins[i].player, quits[i].player);
            EXPECT_EQ(joins[i].atMs, quits[i].atMs + SoakRules::kRejoinGapMs);
            // For a player's first rejoin, operator[] gives 0, which stands for the join at time
            // 0.
            EXPECT_GE(joins[i].atMs, lastJoin[joins[i].player] + SoakRules::kJoinFloodClearMs);
            lastJoin[joins[i].player] = joins[i].atMs;
        }
    }
}

TEST(SoakPlan, KeepsTheServersFloodRulesAndLeavesRejoiningPlayersAlone) {
    for (const PlanCase& c : kPlanCases) {
        SCOPED_TRACE(testing::Message() << c.players << " players, " << c.durationMs << " ms");
        SoakPlan plan = buildSoakPlan({c.players, c.durationMs, 3});
        auto windows = quietWindows(plan);
        std::map<std::pair<int, SoakAction>, std::uint64_t> previous;
        std::set<std::string> chatLines;
        for (const SoakEvent& event : plan.events) {
            // Every event, quits and joins included, leaves kEndMarginMs before the end of the
            // run.
            EXPECT_LE(event.atMs + SoakRules::kEndMarginMs, c.durationMs);
            // Events with a negative player (the admin's bans and unbans) and the quits and joins
            // themselves are exempt from the window and gap checks.
            if (event.player < 0 || event.action == SoakAction::Quit ||
                event.action == SoakAction::Join) {
                continue;
            }
            EXPECT_FALSE(inWindow(windows, event.player, event.atMs)) << event.atMs;
            // The other side of a death must not be rejoining either; a negative other is skipped.
            if (event.action == SoakAction::Death && event.other >= 0) {
                EXPECT_FALSE(inWindow(windows, event.other, event.atMs)) << event.atMs;
            }
            if (event.action == SoakAction::Chat) {
                // A repeated line would be dropped by the server, not relayed.
                EXPECT_TRUE(chatLines.insert(event.text).second) << event.text;
                EXPECT_NE(event.text[0], '/');
            }
            // Gaps are measured per player and per action, so a player's chat spacing and death
            // spacing are checked separately.
            auto key = std::make_pair(event.player, event.action);
            if (previous.count(key) != 0 && event.action == SoakAction::Chat) {
                EXPECT_GE(event.atMs - previous[key], SoakRules::kChatGapMinMs);
            }
            if (previous.count(key) != 0 && event.action == SoakAction::Death) {
                EXPECT_GE(event.atMs - previous[key], SoakRules::kDeathGapMinMs);
            }
            previous[key] = event.atMs;
        }
        EXPECT_FALSE(eventsOf(plan, SoakAction::Chat).empty());
        EXPECT_FALSE(eventsOf(plan, SoakAction::Death).empty());
        EXPECT_FALSE(eventsOf(plan, SoakAction::Money).empty());
        EXPECT_FALSE(eventsOf(plan, SoakAction::Skin).empty());
    }
}

TEST(SoakPlan, IsTheSameForTheSameSeedOnly) {
    auto texts = [](const SoakPlan& plan) {
        std::vector<std::string> lines;
        for (const SoakEvent& e : plan.events) {
            // Every field of each event is written out, so two plans are equal only if all their
            // events match.
            lines.push_back(std::to_string(e.atMs) + " " + std::to_string(int(e.action)) + " " +
                            std::to_string(e.player) + " " + std::to_string(e.other) + " " +
                            std::to_string(e.value) + " " + e.text);
        }
        return lines;
    };
    EXPECT_EQ(texts(buildSoakPlan({32, 120000, 5})), texts(buildSoakPlan({32, 120000, 5})));
    EXPECT_NE(texts(buildSoakPlan({32, 120000, 5})), texts(buildSoakPlan({32, 120000, 6})));
}

TEST(SoakPlan, AdminBansAndUnbansAddressesNoPlayerUses) {
    // However long the run, the admin's own bans stay few enough for one ban-list reply.
    SoakLedger ledger(32, {});
    std::size_t most = 0;
    // This runs six hours with 32 players, and the peak must reach exactly kMostAdminBans.
    for (const SoakEvent& event : buildSoakPlan({32, 6 * 3600000, 1}).events) {
        ledger.apply(event);
        most = std::max(most, ledger.bans().size());
    }
    EXPECT_EQ(most, SoakRules::kMostAdminBans);

    SoakPlan plan = buildSoakPlan({32, 120000, 1});
    std::vector<SoakEvent> bans = eventsOf(plan, SoakAction::Ban);
    std::vector<SoakEvent> unbans = eventsOf(plan, SoakAction::Unban);
    ASSERT_GE(bans.size(), 1u);
    ASSERT_GE(unbans.size(), 1u);
    std::set<std::string> banned;
    for (const SoakEvent& event : plan.events) {
        if (event.action == SoakAction::Ban) banned.insert(event.text);
        if (event.action == SoakAction::Unban) {
            // The set is never shrunk, so this checks that each unban names an address banned
            // earlier in the plan.
            EXPECT_EQ(banned.count(event.text), 1u);
        }
        if (event.action != SoakAction::Ban) continue;
        // Players and admins use 127.x.y.z; an octet 0 would be a wildcard.
        EXPECT_NE(event.text.rfind("127.", 0), 0u);
        // This rejects any later octet that starts with 0, a bare 0 included.
        EXPECT_EQ(event.text.find(".0"), std::string::npos) << event.text;
        // Bans fall on half-second marks.
        EXPECT_EQ(event.atMs % 1000, 500u);
    }
}

TEST(SoakLedger, FollowsScoresMoneySkinsRejoinsAndBans) {
    auto make = [](SoakAction action, int player, int other, std::int32_t value,
                   const std::string& text = "") {
        SoakEvent event;
        event.action = action;
        event.player = player;
        event.other = other;
        event.value = value;
        event.text = text;
        return event;
    };
    // Three players, with one ban already listed before any event.
    SoakLedger ledger(3, {"10.66.1.1"});
    const SoakEvent events[] = {
        make(SoakAction::Death, 0, 1, 5),            // 1 killed 0: 1 scores
        make(SoakAction::Death, 2, 1, 5),            // 1 scores again
        make(SoakAction::Death, 1, 1, 5),            // suicide: 1 loses one
        make(SoakAction::Death, 2, kNoKiller, 5),    // nobody scores
        make(SoakAction::Death, 0, 0, 5),            // suicide: 0 goes below zero
        make(SoakAction::Money, 2, kNoKiller, 70),   // money is set, not added
        make(SoakAction::Money, 2, kNoKiller, -30),  //
        make(SoakAction::Skin, 2, kNoKiller, 12),    //
        make(SoakAction::Money, 1, kNoKiller, 9),    //
        make(SoakAction::Skin, 1, kNoKiller, 4),     //
        make(SoakAction::Quit, 1, kNoKiller, 0),     // a new record when it comes back
        make(SoakAction::Join, 1, kNoKiller, 0),     //
        make(SoakAction::Ban, -1, kNoKiller, 0, "10.77.1.1"),
        make(SoakAction::Ban, -1, kNoKiller, 0, "10.77.1.2"),
        make(SoakAction::Ban, -1, kNoKiller, 0, "10.77.1.1"),
        make(SoakAction::Unban, -1, kNoKiller, 0, "10.77.1.1"),  // the first of two
        make(SoakAction::Unban, -1, kNoKiller, 0, "10.99.9.9"),  // not listed: no change
    };
    for (const SoakEvent& event : events) ledger.apply(event);
    const std::vector<ExpectedPlayer>& players = ledger.players();
    EXPECT_EQ(players[0].nick, "soak0");
    // Player 0 took one suicide and nothing else, so 0 - 1 = -1.
    EXPECT_EQ(players[0].score, -1);
    // Player 1 scored +1 +1 -1 = 1, but the quit and the rejoin started a new record, so score,
    // money and skin are all 0.
    EXPECT_EQ(players[1].score, 0);
    EXPECT_EQ(players[1].money, 0);
    EXPECT_EQ(players[1].skin, 0);
    EXPECT_EQ(players[2].score, 0);
    // Money is set, so 70 followed by -30 leaves -30.
    EXPECT_EQ(players[2].money, -30);
    EXPECT_EQ(players[2].skin, 12);
    EXPECT_EQ(ledger.bans(), (std::vector<std::string>{"10.66.1.1", "10.77.1.2", "10.77.1.1"}));

    // Scores are 16 bits on the server; the ledger wraps the same way.
    SoakLedger wrap(2, {});
    // 32768 kills by player 1 take the score past 32767, and it wraps to -32768 as a 16-bit value
    // would.
    for (int i = 0; i < 32768; ++i) wrap.apply(make(SoakAction::Death, 0, 1, 0));
    EXPECT_EQ(wrap.players()[1].score, -32768);
}

TEST(SoakWire, GameplayReportsAndBanFiles) {
    unsigned char packet[64];
    const unsigned char death[] = {11, 100, 7};
    // A death without a killer must encode to exactly these 3 bytes.
    ASSERT_EQ(buildDeath(packet, sizeof(packet), protocol::kNoKiller, 7), 3);
    EXPECT_EQ(std::memcmp(packet, death, sizeof(death)), 0);
    const unsigned char chat[] = {3, 0, 'h', 'i', 0};
    ASSERT_EQ(buildChat(packet, sizeof(packet), "hi"), 5);
    EXPECT_EQ(std::memcmp(packet, chat, sizeof(chat)), 0);
    // "hi" needs 5 bytes, so a capacity of 4 yields 0 instead of a truncated length.
    EXPECT_EQ(buildChat(packet, 4, "hi"), 0);
    EXPECT_EQ(splitBanFile("a\n\nb"), (std::vector<std::string>{"a", "", "b"}));
    // Empty content gives no entries at all, not one empty line.
    EXPECT_TRUE(splitBanFile("").empty());
}

namespace {

// Observations of a run in which the server did everything right, for three players.
struct GoodRun {
    // Three players and one ban listed from the start.
    SoakLedger ledger{3, {"10.66.1.1"}};
    SoakObservations seen;

    GoodRun() {
        SoakEvent kill;
        kill.action = SoakAction::Death;
        kill.player = 0;
        kill.other = 2;
        // Player 2 kills player 0, so player 2 is the only one with a score (1).
        ledger.apply(kill);
        SoakEvent money;
        money.action = SoakAction::Money;
        money.player = 1;
        money.value = 500;
        // Player 1's money is set to 500.
        ledger.apply(money);
        seen.listedReceived = true;
        seen.statusReceived = true;
        seen.status.players = 3;
        for (int i = 0; i < 3; ++i) {
            const ExpectedPlayer& want = ledger.players()[static_cast<std::size_t>(i)];
            zevclient::PlayerRecord listed;
            listed.id = i;
            listed.nick = want.nick;
            listed.score = want.score;
            listed.money = want.money;
            seen.listed.push_back(listed);
            // The score goes into the status entry as text; the "scores" fault below zeroes player
            // 2's, the only non-zero one.
            seen.status.list.push_back({want.nick, "", "", std::to_string(want.score), "20", ""});
            seen.skins[i] = want.skin;
        }
        seen.banReplyReceived = seen.banFileRead = true;
        // The admin's reply and the file on disk both match the ledger exactly.
        seen.banReply = seen.banFile = ledger.bans();
        // 120 samples, one per second. Resident memory is 4000 KiB for s < 60 and 4001 KiB from 60
        // on (integer division), and descriptors stay at 9, so the baseline at the 60 s warm-up is
        // 4001 KiB and growth is 0.
        for (int s = 0; s < 120; ++s) seen.samples.push_back({double(s), 4000 + s / 60, 9});
        seen.warmupSeconds = 60.0;
        seen.secondsElapsed = 120;
        // Every second had the ping, a share of 1.0.
        seen.secondsWithPing = 120;
        seen.exitedByItself = true;
        seen.exitStatus = 0;
    }
};

}  // namespace

TEST(SoakVerdict, EachFaultFailsItsOwnCriterion) {
    struct Case {
        const char* criterion;  // the one that must fail; null: every criterion passes
        std::function<void(SoakObservations&)> fault;
    };
    // Each case breaks one observation of the good run. For example, 113 of 120 seconds with the
    // ping is about 0.94, under kMinPingSecondsShare, and the descriptor case changes one sample
    // after the warm-up from 9 to 10.
    const Case cases[] = {
        {nullptr, [](SoakObservations&) {}},
        {"no player removed but by the script",
         [](SoakObservations& s) { s.unexpectedRemovals.push_back("soak1 left with reason 2"); }},
        {"no player removed but by the script",
         [](SoakObservations& s) {
             // A removal seen only in the server's log fails too.
             s.removalLogLines.push_back("QUIT: ... quit due to timeout.");
         }},
        {"the script ran as planned",
         [](SoakObservations& s) { s.scriptProblems.push_back("refused"); }},
        {"player list",
         [](SoakObservations& s) {
             // A listed player the ledger does not have fails the list.
             s.status.list.push_back({"ghost", "", "", "0", "0", ""});
         }},
        {"player list", [](SoakObservations& s) { s.statusReceived = false; }},
        {"scores", [](SoakObservations& s) { s.status.list[2].score = "0"; }},
        {"money", [](SoakObservations& s) { s.listed[1].money = 499; }},
        {"skins", [](SoakObservations& s) { s.skins.erase(0); }},
        {"ban list", [](SoakObservations& s) { s.banFile.push_back("10.77.1.1"); }},
        {"ban list", [](SoakObservations& s) { s.banReplyReceived = false; }},
        {"resident memory grows <= 1 MiB after warm-up",
         [](SoakObservations& s) { s.samples.back().residentKib += kMaxGrowthKib + 1; }},
        {"descriptor count constant", [](SoakObservations& s) { s.samples[70].descriptors = 10; }},
        {"once-a-second group ran in >= 95% of the seconds",
         [](SoakObservations& s) { s.secondsWithPing = 113; }},
        {"clean shutdown", [](SoakObservations& s) { s.exitStatus = 1; }},
        {"clean shutdown",
         [](SoakObservations& s) {
             s.exitStatus = -1;
             // An end by signal fails, even with exitedByItself still true.
             s.exitSignal = 6;
         }},
        {"clean shutdown", [](SoakObservations& s) { s.exitedByItself = false; }},
        {"clean shutdown",
         [](SoakObservations& s) { s.sanitizerReport = "ERROR: AddressSanitizer: ..."; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.criterion != nullptr ? c.criterion : "none");
        // A fresh run for each case, so faults do not add up.
        GoodRun run;
        c.fault(run.seen);
        std::vector<Criterion> criteria = judgeSoak(run.seen, run.ledger);
        for (const Criterion& criterion : criteria) {
            // Every criterion the case does not name must still pass, so a fault that trips two
            // criteria fails the test.
            bool shouldFail = c.criterion != nullptr && criterion.name == c.criterion;
            EXPECT_EQ(criterion.pass, !shouldFail) << criterion.name << ": " << criterion.detail;
        }
        EXPECT_EQ(soakPassed(criteria), c.criterion == nullptr);
    }
}

TEST(SoakVerdict, MemoryIsMeasuredFromTheWarmUpAndCanBeReportedOnly) {
    GoodRun run;
    // Start-up growth before the warm-up does not count; 1 MiB after it is still a pass.
    run.seen.samples[10].residentKib = 1000;
    // Baseline sample 60 is 4001 KiB, so the end becomes 5025 KiB and growth is exactly
    // kMaxGrowthKib, still a pass. The change at sample 10 falls before the warm-up and is
    // ignored.
    run.seen.samples.back().residentKib = run.seen.samples[60].residentKib + kMaxGrowthKib;
    MemoryFigures memory = memoryFigures(run.seen.samples, run.seen.warmupSeconds);
    EXPECT_TRUE(memory.known);
    EXPECT_EQ(memory.baselineKib, 4001);
    EXPECT_EQ(memory.growthKib, kMaxGrowthKib);
    EXPECT_TRUE(soakPassed(judgeSoak(run.seen, run.ledger)));

    run.seen.samples.back().residentKib += 1;
    // One more KiB is 1025 KiB of growth, over the limit.
    EXPECT_FALSE(soakPassed(judgeSoak(run.seen, run.ledger)));
    run.seen.judgeMemory = false;
    // With judgeMemory off, the same growth is only reported and the run passes.
    EXPECT_TRUE(soakPassed(judgeSoak(run.seen, run.ledger)));

    // The last sample is at 119 s, so a 500 s warm-up has no baseline.
    EXPECT_FALSE(memoryFigures(run.seen.samples, 500.0).known);
}

TEST(SoakOptions, SoakDefaultsYieldToTheCommandLine) {
    struct Case {
        std::vector<const char*> args;
        double duration;
        double rate;
        double warmup;
        bool valid;
    };
    // With --soak and no overrides, the defaults are 300 s, 20 and 60; an explicit --duration and
    // --rate win. 10 s, a port without a binary, and 33 players parse but fail validation. Without
    // --soak the ordinary defaults (20, 30, 2) stay.
    const Case cases[] = {
        {{"zevload", "--soak", "--server-binary", "x"}, 300.0, 20.0, 60.0, true},
        {{"zevload", "--soak", "--server-binary", "x", "--duration", "3600", "--rate=30"},
         3600.0,
         30.0,
         60.0,
         true},
        {{"zevload", "--soak", "--server-binary", "x", "--duration", "10"},
         10.0,
         20.0,
         60.0,
         false},
        {{"zevload", "--soak", "--server-port", "4000"}, 300.0, 20.0, 60.0, false},
        {{"zevload", "--soak", "--server-binary", "x", "--players", "33"},
         300.0,
         20.0,
         60.0,
         false},
        {{"zevload", "--server-binary", "x"}, 20.0, 30.0, 2.0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.size());
        Options options;
        std::string error;
        std::vector<char*> argv;
        // The cast only adapts the string literals to the char** parameter.
        for (const char* arg : c.args) argv.push_back(const_cast<char*>(arg));
        ASSERT_TRUE(parseOptions(static_cast<int>(argv.size()), argv.data(), &options, &error))
            << error;
        applySoakDefaults(&options);
        EXPECT_EQ(options.duration, c.duration);
        EXPECT_EQ(options.rate, c.rate);
        EXPECT_EQ(options.warmup, c.warmup);
        EXPECT_EQ(validateOptions(options, &error), c.valid) << error;
    }
}
