// Players online and their pings per server over time, for the charts. The live loop queues one
// sample per server and period (a minute unless the panel says otherwise) and flushes them in
// one transaction; an hourly job thins what ages: rows older than a day merge into 10-minute
// rows, older than 8 days into 1-hour rows, older than 400 days go. A server keeps at most about
// 1440 + 1000 + 9400 rows, and a week's chart keeps its shape.
//
// A row stands for `span` seconds observed from `at` on (both seconds since the epoch). Merging
// weights the average players by span, keeps the largest maximum and adds the ping counts, so a
// bucket the panel saw only in part still averages what it saw. Time the panel did not see has
// no row: the series shows it as a gap, never as zero players.
//
// Every method takes the database mutex for its duration. Requires an open Database.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zevpanel/Database.h"

namespace zevpanel {

// Ping buckets: under 50, 100, 150, 200 and 300 ms, then 300 ms and more.
constexpr int kPingBuckets = 6;
using PingCounts = std::array<std::int64_t, kPingBuckets>;
extern const std::array<const char*, kPingBuckets> kPingLabels;
// The bucket of a ping in milliseconds (0 or more).
int pingBucket(int milliseconds);

struct Sample {
    std::int64_t at = 0;
    std::int64_t span = 0;  // seconds observed, at least 1
    double playersAvg = 0;
    int playersMax = 0;
    PingCounts pings{};
};

enum class ChartRange { Hour, Day, Week };
// "hour", "day" or "week"; false for anything else.
bool parseChartRange(std::string_view text, ChartRange* range);
const char* chartRangeName(ChartRange range);
// Seconds between two points of the range: 60, 600 and 3600.
std::int64_t chartStep(ChartRange range);

struct SeriesPoint {
    std::int64_t at = 0;  // the start of the point's step
    bool known = false;   // false: no sample in the step (a gap)
    double players = 0;   // time-weighted average
    int playersMax = 0;
};

struct Series {
    std::int64_t step = 0;
    std::vector<SeriesPoint> points;  // oldest first, one per step, the whole range
    PingCounts pings{};               // over the whole range
};

class Samples {
public:
    // `periodSeconds`: how often the loop samples a server (1..3600).
    explicit Samples(Database& db, int periodSeconds = 60);

    int period() const { return m_period; }

    // For the loop: keeps the sample in memory until flush(), which writes every queued one in
    // one transaction. A failed write keeps them for the next flush, up to a bound.
    void queue(const std::string& server, const Sample& sample);
    bool flush();

    // Writes the rows in one transaction; false when it failed (nothing written).
    bool add(const std::vector<std::pair<std::string, Sample>>& rows);

    // One batch of the thinning: drops up to `batch` rows past 400 days, then merges up to
    // `batch` buckets of each tier. Gives how much it did; 0 when nothing was left to do, and
    // the caller runs it again (soon, between other work) while it gives more. Running it again
    // over thinned rows changes nothing, however long the panel was down.
    int thin(std::int64_t now, int batch);

    // The range up to `now`, one point per step, ending with the step of the last sample the
    // loop can have written.
    Series series(const std::string& server, ChartRange range, std::int64_t now);

private:
    int mergeTier(std::int64_t cutoff, std::int64_t resolution, int batch);

    Database& m_db;
    int m_period;
    std::mutex m_queueMutex;
    std::vector<std::pair<std::string, Sample>> m_queue;
};

}  // namespace zevpanel
