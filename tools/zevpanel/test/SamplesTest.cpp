// The samples behind the charts, with the test's own clock: gaps stay gaps, thinning keeps the
// time-weighted average and the ping counts, and a year of samples at one a minute stays within
// its bounds with a week's chart intact.
#include <cmath>

#include "zevpanel/Samples.h"
#include "zevpanel/test/StoreFixture.h"

namespace zevpanel::test {
namespace {

constexpr std::int64_t kDay = 86400;
// A Monday, 00:00 UTC.
constexpr std::int64_t kStart = 1'799'971'200;

class SamplesTest : public StoreTest {
protected:
    // The year below would wait on the disk some 20000 times.
    void SetUp() override {
        StoreTest::SetUp();
        ASSERT_TRUE(m_db.exec("PRAGMA synchronous=OFF"));
    }

    static Sample minute(std::int64_t at, double players, int ping = -1) {
        Sample sample;
        sample.at = at;
        sample.span = 60;
        sample.playersAvg = players;
        sample.playersMax = static_cast<int>(std::ceil(players));
        if (ping >= 0) sample.pings[pingBucket(ping)] = static_cast<std::int64_t>(players);
        return sample;
    }

    void addMinutes(const std::string& server, std::int64_t from, int count,
                    double (*players)(std::int64_t at)) {
        std::vector<std::pair<std::string, Sample>> rows;
        for (int i = 0; i < count; ++i) {
            const std::int64_t at = from + i * 60;
            rows.emplace_back(server, minute(at, players(at), 120));
        }
        ASSERT_TRUE(m_samples.add(rows));
    }

    int thinAll(std::int64_t now) {
        int batches = 0;
        while (m_samples.thin(now, 200) > 0) ++batches;
        return batches;
    }

    std::int64_t rows(const std::string& where) {
        return queryInt(("SELECT COUNT(*) FROM samples WHERE " + where).c_str());
    }

    // Player-seconds and pings counted, which merging must keep.
    double playerSeconds() {
        Database::Lock lock(m_db.mutex());
        Statement sum(m_db, "SELECT SUM(players_avg * span) FROM samples");
        return sum.step() == Statement::Step::Row ? sum.columnDouble(0) : -1;
    }

    Samples m_samples{m_db};
};

TEST(PingBucket, BoundsBelongToTheBucketAbove) {
    const struct {
        int ping;
        int bucket;
    } cases[] = {{0, 0},   {49, 0},  {50, 1},  {99, 1},  {100, 2}, {149, 2},
                 {150, 3}, {199, 3}, {200, 4}, {299, 4}, {300, 5}, {1000, 5}};
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.ping);
        EXPECT_EQ(pingBucket(entry.ping), entry.bucket);
    }
}

TEST_F(SamplesTest, MissingMinutesAreGapsAndOtherServersDoNotCount) {
    // Minutes 0-9 and 30-59 of the hour seen with 4 players; 10-29 the server was not watched.
    addMinutes("arena", kStart, 10, [](std::int64_t) { return 4.0; });
    addMinutes("arena", kStart + 30 * 60, 30, [](std::int64_t) { return 4.0; });
    addMinutes("other", kStart + 10 * 60, 20, [](std::int64_t) { return 9.0; });
    // The sample of 00:59 is written when that minute ends.
    const Series hour = m_samples.series("arena", ChartRange::Hour, kStart + 3600 + 5);
    ASSERT_EQ(hour.points.size(), 60u);
    EXPECT_EQ(hour.step, 60);
    EXPECT_EQ(hour.points.front().at, kStart);
    EXPECT_EQ(hour.points.back().at, kStart + 59 * 60);
    for (std::size_t i = 0; i < 60; ++i) {
        SCOPED_TRACE(i);
        const bool seen = i < 10 || i >= 30;
        EXPECT_EQ(hour.points[i].known, seen);
        if (seen) {
            EXPECT_DOUBLE_EQ(hour.points[i].players, 4.0);
        }
    }
    EXPECT_EQ(hour.pings[pingBucket(120)], 40 * 4);

    // The day's 10-minute steps average what was seen, and the unseen ones stay gaps.
    const Series day = m_samples.series("arena", ChartRange::Day, kStart + 3600 + 5);
    ASSERT_EQ(day.points.size(), 144u);
    const auto& last = day.points.back();
    EXPECT_EQ(last.at, kStart + 3000);
    std::vector<bool> known;
    for (std::size_t i = 138; i < 144; ++i) known.push_back(day.points[i].known);
    EXPECT_EQ(known, (std::vector<bool>{true, false, false, true, true, true}));
    EXPECT_FALSE(day.points[137].known) << "before the first sample";
}

TEST_F(SamplesTest, MergingWeightsPlayersByTheTimeSeen) {
    // In one 10-minute bucket: one minute with 10 players, then nine with none.
    std::vector<std::pair<std::string, Sample>> added;
    Sample busy = minute(kStart, 10, 40);
    busy.playersMax = 12;
    added.emplace_back("arena", busy);
    Sample quiet = minute(kStart + 60, 0);
    quiet.span = 540;
    quiet.pings[pingBucket(400)] = 3;
    added.emplace_back("arena", quiet);
    // A bucket seen only in part: 2 minutes of 6 players.
    added.emplace_back("arena", minute(kStart + 600, 6, 40));
    added.emplace_back("arena", minute(kStart + 660, 6, 40));
    ASSERT_TRUE(m_samples.add(added));
    const double before = playerSeconds();

    thinAll(kStart + 2 * kDay);
    ASSERT_EQ(rows("1"), 2);
    {
        Database::Lock lock(m_db.mutex());
        Statement row(m_db,
                      "SELECT at, span, players_avg, players_max, p50, pmore FROM samples "
                      "ORDER BY at");
        ASSERT_EQ(row.step(), Statement::Step::Row);
        EXPECT_EQ(row.columnInt(0), kStart);
        EXPECT_EQ(row.columnInt(1), 600);
        EXPECT_DOUBLE_EQ(row.columnDouble(2), 1.0) << "10 players for a tenth of the time";
        EXPECT_EQ(row.columnInt(3), 12);
        EXPECT_EQ(row.columnInt(4), 10);
        EXPECT_EQ(row.columnInt(5), 3);
        ASSERT_EQ(row.step(), Statement::Step::Row);
        EXPECT_EQ(row.columnInt(1), 120);
        EXPECT_DOUBLE_EQ(row.columnDouble(2), 6.0) << "a part seen averages what was seen";
    }
    EXPECT_DOUBLE_EQ(playerSeconds(), before);

    // Into the hour, again by time: (1.0 * 600 + 6.0 * 120) / 720.
    thinAll(kStart + 9 * kDay);
    ASSERT_EQ(rows("1"), 1);
    const Series week = m_samples.series("arena", ChartRange::Week, kStart + 7 * kDay - 60);
    EXPECT_TRUE(week.points.front().known);
    EXPECT_EQ(week.points.front().at, kStart);
    EXPECT_DOUBLE_EQ(week.points.front().players, 1.83);
    EXPECT_EQ(week.points.front().playersMax, 12);
    EXPECT_DOUBLE_EQ(playerSeconds(), before);
}

TEST_F(SamplesTest, AYearAtOneSampleAMinuteStaysBoundedAndKeepsTheWeeksShape) {
    // As many players as the hour of the day, every minute of 420 days, thinned every day (the
    // panel does it hourly; a day's backlog is the same work in more batches).
    const auto hourOfDay = [](std::int64_t at) { return static_cast<double>(at % kDay / 3600); };
    const int days = 420;
    std::int64_t now = kStart;
    for (int day = 0; day < days; ++day) {
        addMinutes("arena", now, 1440, hourOfDay);
        now += kDay;
        thinAll(now);
    }
    const std::int64_t total = rows("1");
    EXPECT_LE(total, 1440 + 1008 + 392 * 24 + 10);
    EXPECT_EQ(rows("at < " + std::to_string(now - 400 * kDay)), 0);
    EXPECT_EQ(rows("at < " + std::to_string(now - 8 * kDay - 3600) + " AND at % 3600 <> 0"), 0);
    EXPECT_EQ(rows("at < " + std::to_string(now - kDay - 600) + " AND at % 600 <> 0"), 0);
    EXPECT_GE(rows("at >= " + std::to_string(now - kDay)), 1440 - 60);

    const Series week = m_samples.series("arena", ChartRange::Week, now);
    ASSERT_EQ(week.points.size(), 168u);
    for (const auto& point : week.points) {
        SCOPED_TRACE(point.at);
        ASSERT_TRUE(point.known);
        EXPECT_DOUBLE_EQ(point.players, hourOfDay(point.at));
        EXPECT_EQ(point.playersMax, static_cast<int>(hourOfDay(point.at)));
    }
    EXPECT_EQ(week.pings[pingBucket(120)], [&] {
        std::int64_t sum = 0;
        for (const auto& point : week.points) sum += static_cast<std::int64_t>(point.players) * 60;
        return sum;
    }());

    // Nothing is left to do, and doing it again changes nothing.
    EXPECT_EQ(m_samples.thin(now, 200), 0);
    EXPECT_EQ(rows("1"), total);
}

TEST_F(SamplesTest, APanelDownForWeeksThinsItsBacklogInBatches) {
    addMinutes("arena", kStart, 3 * 1440, [](std::int64_t) { return 2.5; });
    addMinutes("side", kStart, 3 * 1440, [](std::int64_t) { return 1.0; });
    const double before = playerSeconds();
    const std::int64_t now = kStart + 30 * kDay;
    int batches = 0;
    while (m_samples.thin(now, 50) > 0) ++batches;
    EXPECT_GT(batches, 2) << "the backlog went in small batches";
    EXPECT_EQ(rows("1"), 2 * 3 * 24);
    EXPECT_EQ(rows("at % 3600 <> 0 OR span <> 3600"), 0);
    EXPECT_NEAR(playerSeconds(), before, 1e-6);
}

}  // namespace
}  // namespace zevpanel::test
