/*
 * Stores each server's samples in the SQLite table samples: queue() buffers them under its own
 * mutex, and flush() hands the buffer to add() for one transaction, putting it back on failure.
 * thin() deletes rows past 400 days and merges older rows into 10-minute and then hourly buckets,
 * each step in its own transaction with a bounded batch. A merged bucket is one row at the
 * bucket's start, which is how the work queries tell merged buckets from unmerged ones. series()
 * groups rows into fixed-length chart arrays.
 */
#include "zevpanel/Samples.h"

#include <algorithm>
#include <cmath>

namespace zevpanel {

namespace {

constexpr std::int64_t kDay = 24 * 3600;
constexpr std::int64_t kFineAge = kDay;
constexpr std::int64_t kCoarseAge = 8 * kDay;
constexpr std::int64_t kKeepAge = 400 * kDay;
constexpr std::int64_t kFine = 600;
constexpr std::int64_t kCoarse = 3600;
// A panel whose disk fails keeps about a day of a few servers' samples, then drops the oldest.
constexpr std::size_t kMaxQueued = 10000;

// A bucket needs merging when it holds a row off its start; the partial indexes of the schema
// hold exactly those rows, and the text of each condition must be theirs for SQLite to use them.
constexpr const char* kFineWork =
    "SELECT DISTINCT server, at / 600 * 600 FROM samples WHERE at < ?1 AND at % 600 <> 0 "
    "LIMIT ?2";
constexpr const char* kCoarseWork =
    "SELECT DISTINCT server, at / 3600 * 3600 FROM samples WHERE at < ?1 AND at % 3600 <> 0 "
    "LIMIT ?2";

// Division truncates toward zero, so negative values step down once more: floorTo(-1, 600) is
// -600. The step must be positive.
std::int64_t floorTo(std::int64_t value, std::int64_t step) {
    const std::int64_t down = value / step * step;
    return down > value ? down - step : down;
}

bool insertRow(Statement& insert, const std::string& server, const Sample& sample) {
    insert.reset();
    insert.bindText(1, server);
    insert.bindInt(2, sample.at);
    // A span of at least 1 keeps every row's weight in the averages and SUM(span) above zero.
    insert.bindInt(3, std::max<std::int64_t>(1, sample.span));
    insert.bindDouble(4, sample.playersAvg);
    insert.bindInt(5, sample.playersMax);
    // Parameters 6 to 11 take the six counts in label order, matching columns p50 to pmore.
    for (int i = 0; i < kPingBuckets; ++i) insert.bindInt(6 + i, sample.pings[i]);
    return insert.run();
}

constexpr const char* kInsert =
    "INSERT INTO samples(server, at, span, players_avg, players_max, p50, p100, p150, p200, "
    "p300, pmore) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";

}  // namespace

const std::array<const char*, kPingBuckets> kPingLabels = {
    "<50 ms", "<100 ms", "<150 ms", "<200 ms", "<300 ms", "300+ ms",
};

// Example: 49 goes to 0, 50 to 1, 299 to 4, 300 and above to 5; a negative ping goes to 0.
int pingBucket(int milliseconds) {
    constexpr int kBounds[] = {50, 100, 150, 200, 300};
    for (int i = 0; i < kPingBuckets - 1; ++i) {
        if (milliseconds < kBounds[i]) return i;
    }
    return kPingBuckets - 1;
}

bool parseChartRange(std::string_view text, ChartRange* range) {
    if (text == "hour") {
        *range = ChartRange::Hour;
    } else if (text == "day") {
        *range = ChartRange::Day;
    } else if (text == "week") {
        *range = ChartRange::Week;
    } else {
        return false;
    }
    return true;
}

const char* chartRangeName(ChartRange range) {
    switch (range) {
        case ChartRange::Hour:
            return "hour";
        case ChartRange::Day:
            return "day";
        case ChartRange::Week:
            return "week";
    }
    return "hour";
}

std::int64_t chartStep(ChartRange range) {
    switch (range) {
        case ChartRange::Hour:
            return 60;
        case ChartRange::Day:
            return kFine;
        case ChartRange::Week:
            return kCoarse;
    }
    return 60;
}

Samples::Samples(Database& db, int periodSeconds)
    : m_db(db), m_period(std::clamp(periodSeconds, 1, 3600)) {}

void Samples::queue(const std::string& server, const Sample& sample) {
    std::lock_guard lock(m_queueMutex);
    // When the queue is full the oldest sample goes, not the newest.
    if (m_queue.size() >= kMaxQueued) m_queue.erase(m_queue.begin());
    m_queue.emplace_back(server, sample);
}

bool Samples::flush() {
    std::vector<std::pair<std::string, Sample>> rows;
    {
        std::lock_guard lock(m_queueMutex);
        rows.swap(m_queue);
    }
    if (rows.empty()) return true;
    if (add(rows)) return true;
    std::lock_guard lock(m_queueMutex);
    // The failed rows go ahead of those queued during the attempt; past the bound the oldest are
    // cut, so 9995 failed plus 10 new becomes 10000 by dropping the first 5.
    rows.insert(rows.end(), m_queue.begin(), m_queue.end());
    if (rows.size() > kMaxQueued) rows.erase(rows.begin(), rows.end() - kMaxQueued);
    m_queue.swap(rows);
    return false;
}

bool Samples::add(const std::vector<std::pair<std::string, Sample>>& rows) {
    Transaction transaction(m_db);
    if (!transaction.ok()) return false;
    Statement insert(m_db, kInsert);
    for (const auto& [server, sample] : rows) {
        if (!insertRow(insert, server, sample)) return false;
    }
    return transaction.commit();
}

int Samples::thin(std::int64_t now, int batch) {
    int work = 0;
    {
        Transaction transaction(m_db);
        if (!transaction.ok()) return 0;
        Statement drop(m_db,
                       "DELETE FROM samples WHERE id IN "
                       "(SELECT id FROM samples WHERE at < ?1 ORDER BY at LIMIT ?2)");
        drop.bindInt(1, now - kKeepAge);
        drop.bindInt(2, batch);
        if (!drop.run()) return 0;
        // The dropped count is part of the returned work, so the caller keeps calling while old
        // rows remain.
        work += drop.changes();
        if (!transaction.commit()) return 0;
    }
    // Whole buckets only: each cutoff falls on a bucket's start.
    work += mergeTier(floorTo(now - kCoarseAge, kCoarse), kCoarse, batch);
    work += mergeTier(floorTo(now - kFineAge, kFine), kFine, batch);
    return work;
}

int Samples::mergeTier(std::int64_t cutoff, std::int64_t resolution, int batch) {
    Transaction transaction(m_db);
    if (!transaction.ok()) return 0;
    std::vector<std::pair<std::string, std::int64_t>> buckets;
    {
        // The work query is scoped so that it has finished before any rows are deleted below.
        Statement work(m_db, resolution == kCoarse ? kCoarseWork : kFineWork);
        work.bindInt(1, cutoff);
        work.bindInt(2, batch);
        while (work.step() == Statement::Step::Row) {
            buckets.emplace_back(work.columnText(0), work.columnInt(1));
        }
    }
    Statement sum(m_db,
                  "SELECT SUM(players_avg * span), SUM(span), MAX(players_max), SUM(p50), "
                  "SUM(p100), SUM(p150), SUM(p200), SUM(p300), SUM(pmore) FROM samples "
                  "WHERE server = ?1 AND at >= ?2 AND at < ?3");
    Statement remove(m_db, "DELETE FROM samples WHERE server = ?1 AND at >= ?2 AND at < ?3");
    Statement insert(m_db, kInsert);
    // The sum takes the whole bucket, including a row already at its start, so rows that arrive
    // later for a merged bucket are folded into it on a later run. After the delete and insert
    // only the row at the start remains, and the work query no longer finds the bucket.
    for (const auto& [server, start] : buckets) {
        sum.reset();
        sum.bindText(1, server);
        sum.bindInt(2, start);
        sum.bindInt(3, start + resolution);
        // A failed step returns without committing anything.
        if (sum.step() != Statement::Step::Row) return 0;
        Sample merged;
        merged.at = start;
        merged.span = std::max<std::int64_t>(1, sum.columnInt(1));
        // Weighted by span: rows of 60 s at 10 players and 540 s at 20 give (600 + 10800) / 600 =
        // 19.
        merged.playersAvg = sum.columnDouble(0) / static_cast<double>(merged.span);
        merged.playersMax = static_cast<int>(sum.columnInt(2));
        for (int i = 0; i < kPingBuckets; ++i) merged.pings[i] = sum.columnInt(3 + i);
        remove.reset();
        remove.bindText(1, server);
        remove.bindInt(2, start);
        remove.bindInt(3, start + resolution);
        if (!remove.run() || !insertRow(insert, server, merged)) return 0;
    }
    // The count of merged buckets, or 0 when the commit fails.
    return transaction.commit() ? static_cast<int>(buckets.size()) : 0;
}

Series Samples::series(const std::string& server, ChartRange range, std::int64_t now) {
    Series series;
    series.step = chartStep(range);
    const std::int64_t count = range == ChartRange::Hour  ? 60
                               : range == ChartRange::Day ? 144
                                                          : 168;
    // The sample of a period is written when the period ends: the newest step is the one that
    // holds the last period already over.
    const std::int64_t last = floorTo(now - m_period, series.step);
    const std::int64_t from = last - (count - 1) * series.step;
    const std::int64_t to = last + series.step;
    series.points.resize(static_cast<std::size_t>(count));
    for (std::int64_t i = 0; i < count; ++i) series.points[i].at = from + i * series.step;

    Database::Lock lock(m_db.mutex());
    Statement points(m_db,
                     "SELECT (at - ?2) / ?4, SUM(players_avg * span), SUM(span), "
                     "MAX(players_max) FROM samples WHERE server = ?1 AND at >= ?2 AND at < ?3 "
                     "GROUP BY 1");
    points.bindText(1, server);
    points.bindInt(2, from);
    points.bindInt(3, to);
    points.bindInt(4, series.step);
    while (points.step() == Statement::Step::Row) {
        const std::int64_t index = points.columnInt(0);
        const std::int64_t span = points.columnInt(2);
        // A step with no rows, or only rows of zero span, stays unknown and is shown as a gap.
        if (index < 0 || index >= count || span <= 0) continue;
        auto& point = series.points[static_cast<std::size_t>(index)];
        point.known = true;
        // Rounded to two decimals.
        point.players = std::round(points.columnDouble(1) / static_cast<double>(span) * 100) / 100;
        point.playersMax = static_cast<int>(points.columnInt(3));
    }
    // One query sums the ping counts over the whole range, not per point.
    Statement pings(m_db,
                    "SELECT SUM(p50), SUM(p100), SUM(p150), SUM(p200), SUM(p300), SUM(pmore) "
                    "FROM samples WHERE server = ?1 AND at >= ?2 AND at < ?3");
    pings.bindText(1, server);
    pings.bindInt(2, from);
    pings.bindInt(3, to);
    if (pings.step() == Statement::Step::Row) {
        for (int i = 0; i < kPingBuckets; ++i) series.pings[i] = pings.columnInt(i);
    }
    return series;
}

}  // namespace zevpanel
