/*
 * Tests Adapter against FakeSdk with a clock and a ServerView that the test sets by hand. The
 * fixture builds the adapter, ticks it at `now`, and collects every line it says. The tests follow
 * it from WaitingForSdk through WaitingForPort, Starting and Preparing to Running. They cover the
 * call order before /ready, retries and one-time refusal messages, the health pace, the player
 * list under failing calls, the match-end policies and nextDue.
 */
#include <gtest/gtest.h>

#include "FakeSdk.h"
#include "zevfleet/Adapter.h"

namespace zevfleet {
namespace {

using test::Call;
using test::FakeSdk;

// An adapter on a fake SDK server with a clock in the test's hands.
class AdapterTest : public ::testing::Test {
protected:
    // Port 4000 is the fallback the port tests expect. emptyMs of 60000 is the 60 s the match-end
    // tests count.
    AdapterSettings settings() const {
        AdapterSettings s;
        s.sdkAddress = "http://localhost:9358";
        s.configuredPort = 4000;
        s.maxPlayers = 16;
        s.gameMap = 3;
        s.serverName = "Fleet #1";
        s.matchEnd = MatchEnd::Shutdown;
        s.emptyMs = 60000;
        return s;
    }

    // Every line the adapter says is appended to `lines` for said() to search.
    void make(AdapterSettings s) {
        m_adapter = std::make_unique<Adapter>(
            m_client, s, [this](const std::string& line) { lines.push_back(line); });
    }

    void tick() { m_adapter->tick(now, view); }
    // Ticks every `step` ms for `ms`, as a loop that wakes often would.
    void run(std::int64_t ms, std::int64_t step = 100) {
        // `now` advances before each tick. run(3000) with the default step makes 30 ticks, the
        // last at now + 3000.
        for (std::int64_t end = now + ms; now < end;) {
            now += step;
            tick();
        }
    }

    // Brings the adapter to Running with the server answering.
    void startRunning() {
        make(settings());
        tick();
        ASSERT_EQ(m_adapter->phase(), Adapter::Phase::Starting);
        m_adapter->serverStarted(now);
        view.answering = true;
        tick();
        ASSERT_EQ(m_adapter->phase(), Adapter::Phase::Running);
    }

    // playerCount follows the set's size here. A test can set it apart to model two players
    // sharing a nick.
    void join(const std::string& nick) {
        view.players.insert(nick);
        view.playerCount = static_cast<long long>(view.players.size());
    }
    void leave(const std::string& nick) {
        view.players.erase(nick);
        view.playerCount = static_cast<long long>(view.players.size());
    }

    bool said(const std::string& text) const {
        for (const std::string& line : lines) {
            if (line.find(text) != std::string::npos) return true;
        }
        return false;
    }

    FakeSdk sdk;
    std::int64_t now = 1000000;
    ServerView view;
    std::vector<std::string> lines;
    std::unique_ptr<Adapter> m_adapter;

private:
    // Declared after `sdk`, so the fake exists when the client is built on it.
    SdkClient m_client{sdk};
};

TEST_F(AdapterTest, WaitsForTheSdkServerAndThePassthroughPort) {
    make(settings());
    sdk.down = true;
    tick();
    // With the tick at the start, that is ticks over 3 s. Four reads means one at each whole
    // second, counting the first.
    run(3000);
    EXPECT_EQ(m_adapter->phase(), Adapter::Phase::WaitingForSdk);
    EXPECT_EQ(sdk.calls.size(), 4u) << "one read a second";
    EXPECT_EQ(
        lines,
        (std::vector<std::string>{"waiting for the Agones SDK server at http://localhost:9358"}));

    sdk.down = false;
    sdk.statusPort = 0;
    run(2000);
    EXPECT_EQ(m_adapter->phase(), Adapter::Phase::WaitingForPort);
    sdk.statusPort = 7321;
    run(1000);
    EXPECT_EQ(m_adapter->phase(), Adapter::Phase::Starting);
    EXPECT_EQ(m_adapter->gamePort(), 7321);
    EXPECT_TRUE(m_adapter->portFromAgones());
    // The waiting line plus one more: repeated waiting adds no lines.
    EXPECT_EQ(lines.size(), 2u);
}

TEST_F(AdapterTest, NoGamePortFallsBackToServerPortWithAWarning) {
    // With no game port, the adapter keeps configuredPort 4000 and warns.
    sdk.hasGamePort = false;
    make(settings());
    tick();
    EXPECT_EQ(m_adapter->phase(), Adapter::Phase::Starting);
    EXPECT_EQ(m_adapter->gamePort(), 4000);
    EXPECT_FALSE(m_adapter->portFromAgones());
    EXPECT_TRUE(said("warning"));
}

TEST_F(AdapterTest, GamePortFromTheConfigurationWhenAsked) {
    AdapterSettings s = settings();
    s.portFromConfig = true;
    // portFromConfig keeps 4000 even though Agones offers 7321, and no warning is said.
    sdk.statusPort = 7321;
    make(s);
    tick();
    EXPECT_EQ(m_adapter->phase(), Adapter::Phase::Starting);
    EXPECT_EQ(m_adapter->gamePort(), 4000);
    EXPECT_FALSE(said("warning"));
}

TEST_F(AdapterTest, ReadyOnlyOnceTheServerAnswersAndAfterTheOtherCalls) {
    // "ghost" and "old" are stale values from before the start. The two removeValue calls in the
    // expected order clear them.
    sdk.list = {"ghost", "old"};
    make(settings());
    tick();
    m_adapter->serverStarted(now);
    // Five seconds of a server that does not answer bring no /health and no /ready.
    run(5000);
    EXPECT_TRUE(sdk.callsTo("POST", "/ready").empty());
    EXPECT_TRUE(sdk.callsTo("POST", "/health").empty());
    std::size_t before = sdk.calls.size();

    view.answering = true;
    tick();
    ASSERT_EQ(m_adapter->phase(), Adapter::Phase::Running);
    std::vector<std::string> order;
    for (std::size_t i = before; i < sdk.calls.size(); ++i) {
        order.push_back(sdk.calls[i].method + " " + sdk.calls[i].path);
    }
    EXPECT_EQ(order, (std::vector<std::string>{
                         "POST /health", "PUT /metadata/label", "PUT /metadata/label",
                         "PATCH /v1beta1/counters/players", "GET /v1beta1/lists/players",
                         "PATCH /v1beta1/lists/players", "POST /v1beta1/lists/players:removeValue",
                         "POST /v1beta1/lists/players:removeValue", "POST /ready"}));
    EXPECT_EQ(sdk.labels["map"], "gta3-portland");
    // The name is expected as "Fleet-1", not the configured "Fleet #1".
    EXPECT_EQ(sdk.labels["name"], "Fleet-1");
    EXPECT_EQ(sdk.count, 0);
    EXPECT_EQ(sdk.counterCapacity, 16);
    EXPECT_EQ(sdk.listCapacity, 16);
    EXPECT_TRUE(sdk.list.empty());
    EXPECT_TRUE(sdk.violations.empty());
    EXPECT_TRUE(said("ready on port 7654"));
}

TEST_F(AdapterTest, EachPreparingCallIsRetriedUntilItSucceeds) {
    make(settings());
    tick();
    m_adapter->serverStarted(now);
    view.answering = true;
    // The health ping passes; the first label answers 503, then goes unanswered.
    sdk.script = {200, 503};
    tick();
    EXPECT_EQ(m_adapter->phase(), Adapter::Phase::Preparing);
    // The label retry goes unanswered, and nothing else is called in that turn. One second later,
    // everything left goes through to /ready.
    sdk.script = {0};
    now += 1000;
    tick();
    EXPECT_EQ(m_adapter->phase(), Adapter::Phase::Preparing);
    EXPECT_EQ(sdk.callsTo("PUT", "/metadata/label").size(), 2u)
        << "nothing else in a turn whose call went unanswered";
    now += 1000;
    tick();
    EXPECT_EQ(m_adapter->phase(), Adapter::Phase::Running);
    EXPECT_EQ(sdk.callsTo("POST", "/ready").size(), 1u);
}

TEST_F(AdapterTest, RefusalsAreSaidOnceEach) {
    make(settings());
    // Two 503s to GET /gameserver give one line. Three 400s to the counter patch give one line,
    // which advises declaring the counter and the list.
    sdk.script = {503, 503};
    tick();
    run(2000);
    ASSERT_EQ(m_adapter->phase(), Adapter::Phase::Starting);
    EXPECT_EQ(lines,
              (std::vector<std::string>{
                  "the SDK server answered 503 to GET /gameserver; trying again each second"}));
    m_adapter->serverStarted(now);
    view.answering = true;
    sdk.scriptPath = "/v1beta1/counters/players";
    sdk.script = {400, 400, 400};
    tick();
    run(3000);
    EXPECT_EQ(m_adapter->phase(), Adapter::Phase::Running);
    int refusals = 0;
    for (const std::string& line : lines) {
        if (line.find("answered 400 to PATCH /v1beta1/counters/players") != std::string::npos) {
            ++refusals;
            EXPECT_NE(line.find("declare the counter and the list"), std::string::npos) << line;
        }
    }
    EXPECT_EQ(refusals, 1);
}

TEST_F(AdapterTest, HealthEveryTwoSecondsWhileAnsweringAndNeverOtherwise) {
    startRunning();
    auto healthCount = [this]() { return sdk.callsTo("POST", "/health").size(); };
    std::size_t start = healthCount();
    // Ten seconds at one ping each 2 s make five. While the server does not answer, no pings are
    // sent.
    run(10000);
    EXPECT_EQ(healthCount() - start, 5u);

    view.answering = false;
    run(10000);
    EXPECT_EQ(healthCount() - start, 5u);
    EXPECT_TRUE(said("health pings stopped"));

    view.answering = true;
    tick();
    EXPECT_EQ(healthCount() - start, 6u) << "a ping at once when the server answers again";
    EXPECT_TRUE(said("health pings resumed"));

    // A failed ping does not hurry the next one.
    sdk.script = {500};
    // After the failed ping, the next one still waits its full 2 s: one more in 2000 ms, for 7 in
    // all.
    run(2000);
    EXPECT_EQ(healthCount() - start, 7u);
}

TEST_F(AdapterTest, HealthPaceHoldsWithAHungSdkServer) {
    startRunning();
    // With every call unanswered, each turn gives up after one call. Health still goes out at five
    // in 10 s.
    sdk.down = true;
    std::size_t before = sdk.calls.size();
    run(10000);
    std::size_t health = 0;
    for (std::size_t i = before; i < sdk.calls.size(); ++i) {
        health += sdk.calls[i].path == "/health";
    }
    EXPECT_EQ(health, 5u);
}

TEST_F(AdapterTest, PlayersFollowJoinsAndQuits) {
    startRunning();
    join("Tommy");
    tick();
    EXPECT_EQ(sdk.list, (std::set<std::string>{"Tommy"}));
    EXPECT_EQ(sdk.count, 1);
    join("Claude");
    join("Lance");
    tick();
    leave("Tommy");
    tick();
    EXPECT_EQ(sdk.list, (std::set<std::string>{"Claude", "Lance"}));
    EXPECT_EQ(sdk.count, 2);
    // Two players sharing a nick: one value, two in the count.
    view.playerCount = 3;
    tick();
    EXPECT_EQ(sdk.count, 3);
    EXPECT_EQ(sdk.list.size(), 2u);
    EXPECT_TRUE(sdk.violations.empty());
}

TEST_F(AdapterTest, FailedListCallsNeverLeadToAddingAPresentValueOrRemovingAnAbsentOne) {
    startRunning();
    // Per the case names, a script entry of -1 is a call that took effect and then timed out. Each
    // case must settle the list to A, then B, then empty, without a violation.
    const struct {
        const char* name;
        std::vector<int> script;
    } cases[] = {
        {"error answers", {500, 503, 500}},
        {"no answers", {0, 0, 0}},
        {"took effect, then timed out", {-1, -1, -1}},
        {"mixed", {-1, 500, 0, -1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        join("A");
        sdk.script = c.script;
        tick();
        // Ticks each 500 ms for 5 s leave room for the retries to settle.
        run(5000, 500);
        EXPECT_EQ(sdk.list, (std::set<std::string>{"A"}));
        EXPECT_EQ(sdk.count, 1);
        leave("A");
        join("B");
        sdk.script = c.script;
        tick();
        run(5000, 500);
        EXPECT_EQ(sdk.list, (std::set<std::string>{"B"}));
        leave("B");
        sdk.script = c.script;
        tick();
        run(5000, 500);
        EXPECT_TRUE(sdk.list.empty());
        EXPECT_EQ(sdk.count, 0);
    }
    // gtest builds the streamed message only when the expectation fails, which is when violations
    // has an entry to show.
    EXPECT_TRUE(sdk.violations.empty()) << sdk.violations.front();
}

TEST_F(AdapterTest, ChangesMadeBehindItsBackAreNoticedAfterARefusal) {
    startRunning();
    join("A");
    tick();
    // The fake's list is changed directly: A removed and B added while the adapter still believes
    // A is there.
    sdk.list.erase("A");  // another hand removed it
    sdk.list.insert("B");
    leave("A");
    join("B");
    tick();
    run(3000);
    EXPECT_EQ(sdk.list, (std::set<std::string>{"B"}));
    // Exactly one violation: the removal of the absent A is refused, and a fresh read then puts
    // the list right.
    EXPECT_EQ(sdk.violations.size(), 1u) << "one refused removal, then a fresh read";
}

class MatchEndTest : public AdapterTest {
protected:
    // One second of ticks gives the adapter time to read the new state.
    void allocate() {
        sdk.state = "Allocated";
        run(1000);
        ASSERT_EQ(m_adapter->state(), "Allocated");
    }
};

TEST_F(MatchEndTest, ShutdownWhenNobodyCameAfterTheAllocation) {
    startRunning();
    // Two empty minutes bring no shutdown, because the count starts at the allocation.
    run(120000, 1000);  // empty but not allocated: nothing happens
    EXPECT_TRUE(sdk.callsTo("POST", "/shutdown").empty());
    allocate();
    std::int64_t allocatedAt = now;
    // 59 s after the allocation nothing happens, and at 60 s (emptyMs) exactly one /shutdown goes
    // out.
    run(59000, 1000);
    EXPECT_TRUE(sdk.callsTo("POST", "/shutdown").empty());
    run(1000, 1000);
    EXPECT_EQ(sdk.callsTo("POST", "/shutdown").size(), 1u);
    EXPECT_GE(now - allocatedAt, 60000);
    EXPECT_TRUE(m_adapter->shutdownWanted());
    EXPECT_TRUE(said("match end"));
}

TEST_F(MatchEndTest, CountedFromTheLastQuit) {
    startRunning();
    allocate();
    join("Tommy");
    // 90 s with a player on never triggers the count. After the quit, 59 s pass without a
    // shutdown.
    run(90000, 1000);
    EXPECT_TRUE(sdk.callsTo("POST", "/shutdown").empty());
    leave("Tommy");
    tick();
    std::int64_t quitAt = now;
    run(59000, 1000);
    EXPECT_TRUE(sdk.callsTo("POST", "/shutdown").empty());
    // A new join cancels the pending count, and the next quit starts a full 60 s again.
    join("Claude");  // back for a while: the count starts again at the next quit
    run(30000, 1000);
    leave("Claude");
    tick();
    quitAt = now;
    run(59000, 1000);
    EXPECT_TRUE(sdk.callsTo("POST", "/shutdown").empty());
    run(1000, 1000);
    EXPECT_EQ(sdk.callsTo("POST", "/shutdown").size(), 1u);
    EXPECT_EQ(now - quitAt, 60000);
}

TEST_F(MatchEndTest, AnAllocationOfTheAllocatedServerStartsTheCountAgain) {
    startRunning();
    // A new lastAllocated on a server already Allocated counts as a fresh allocation.
    sdk.lastAllocated = "2026-12-13T18:00:00.1Z";
    allocate();
    run(50000, 1000);
    sdk.lastAllocated = "2026-12-13T18:00:50.2Z";  // a backfill: a player is on the way
    run(1000, 100);
    ASSERT_TRUE(said("allocated again"));
    // The count restarts about 50 s in. The first allocation's 60 s has long passed by 109 s, yet
    // no shutdown comes until the new 60 s runs out.
    run(58000, 1000);
    EXPECT_TRUE(sdk.callsTo("POST", "/shutdown").empty());
    run(3000, 1000);
    EXPECT_EQ(sdk.callsTo("POST", "/shutdown").size(), 1u);
}

TEST_F(MatchEndTest, ShutdownIsRetriedUntilTaken) {
    startRunning();
    allocate();
    run(59000, 1000);
    sdk.scriptPath = "/shutdown";
    // 500, then no answer, then taken: three calls in three seconds, and shutdownWanted stays true
    // throughout.
    sdk.script = {500, 0};
    run(3000, 1000);
    EXPECT_EQ(sdk.callsTo("POST", "/shutdown").size(), 3u);
    EXPECT_TRUE(m_adapter->shutdownWanted());
}

TEST_F(MatchEndTest, ReadyPolicyReturnsToThePoolOncePerAllocation) {
    AdapterSettings s = settings();
    s.matchEnd = MatchEnd::Ready;
    make(s);
    tick();
    m_adapter->serverStarted(now);
    view.answering = true;
    tick();
    ASSERT_EQ(sdk.callsTo("POST", "/ready").size(), 1u);
    allocate();
    // Under the Ready policy, 60 s empty after the allocation sends one more /ready and no
    // shutdown. The following two minutes send nothing, because the count waits for the next
    // allocation.
    run(60000, 1000);
    EXPECT_EQ(sdk.callsTo("POST", "/ready").size(), 2u);
    EXPECT_FALSE(m_adapter->shutdownWanted());
    EXPECT_TRUE(said("back to Ready"));
    run(120000, 1000);
    EXPECT_EQ(sdk.callsTo("POST", "/ready").size(), 2u);

    allocate();
    run(60000, 1000);
    EXPECT_EQ(sdk.callsTo("POST", "/ready").size(), 3u);
}

TEST_F(AdapterTest, NextDueNeverLiesInThePastAfterATick) {
    startRunning();
    join("A");
    sdk.script = {0};
    // Every call goes unanswered, and ticks fall at uneven 137 ms steps. nextDue must still lie
    // strictly after now each time.
    for (int i = 0; i < 50; ++i) {
        now += 137;
        tick();
        EXPECT_GT(m_adapter->nextDue(), now);
    }
    // After stop(), nothing is due: nextDue returns the int64 maximum.
    m_adapter->stop();
    EXPECT_EQ(m_adapter->nextDue(), std::numeric_limits<std::int64_t>::max());
}

}  // namespace
}  // namespace zevfleet
