/*
 * Turns a RunResult into the Figures of one run and prints them in two ways. printLine writes a
 * single key=value line per run, and printTable sets a server run beside a floor run with their
 * ratio. figuresOf derives the per-copy and per-second CPU rates and converts nanosecond latencies
 * to microseconds. A value that cannot be derived becomes NaN, which both printers show as na.
 * Both printers write to stdout and flush, so each report is out as soon as it is printed.
 */
#include "Report.h"

#include <cmath>
#include <cstdio>
#include <limits>

namespace zevload {

namespace {

// CPU microseconds per delivered copy. NaN when the CPU reading failed (negative) or nothing was
// delivered, so there is never a division by zero.
double perCopy(std::int64_t micros, std::uint64_t copies) {
    if (micros < 0 || copies == 0) return std::numeric_limits<double>::quiet_NaN();
    return static_cast<double>(micros) / static_cast<double>(copies);
}

// CPU microseconds per second of the window, which is the share of a core: 1200000 us over 4 s
// gives 300000, 0.3 of a core.
double perSecond(std::int64_t micros, double seconds) {
    if (micros < 0 || seconds <= 0.0) return std::numeric_limits<double>::quiet_NaN();
    return static_cast<double>(micros) / seconds;
}

void printCpu(const char* key, double value) {
    if (std::isnan(value)) {
        std::printf(" %s=na", key);
    } else {
        std::printf(" %s=%.3f", key, value);
    }
}

// One table line: a figure's name, its server and floor values, and the decimals to print them
// with.
struct Row {
    const char* name;
    double server;
    double floor;
    int decimals;
};

// Each cell is 12 characters wide: blank when that run is absent, na when the value is NaN.
void printCell(double value, int decimals, bool present) {
    if (!present) {
        std::printf(" %12s", "");
    } else if (std::isnan(value)) {
        std::printf(" %12s", "na");
    } else {
        std::printf(" %12.*f", decimals, value);
    }
}

}  // namespace

Figures figuresOf(const char* mode, int players, double rate, double duration,
                  const RunResult& result) {
    Figures figures;
    figures.mode = mode;
    figures.players = players;
    figures.rate = rate;
    figures.duration = duration;
    figures.expected = result.expected;
    figures.delivered = result.delivered;
    // Computed in signed arithmetic, so more deliveries than expected show as a negative loss
    // instead of wrapping around.
    figures.lost =
        static_cast<std::int64_t>(result.expected) - static_cast<std::int64_t>(result.delivered);
    figures.p50Us = static_cast<double>(result.latency.percentileNanos(0.50)) / 1000.0;
    figures.p99Us = static_cast<double>(result.latency.percentileNanos(0.99)) / 1000.0;
    figures.maxUs = static_cast<double>(result.latency.maxNanos()) / 1000.0;
    figures.cpuUsPerCopy = perCopy(result.relayCpuMicros, result.delivered);
    figures.generatorCpuUsPerCopy = perCopy(result.generatorCpuMicros, result.delivered);
    figures.cpuUsPerSecond = perSecond(result.relayCpuMicros, result.windowSeconds);
    figures.generatorCpuUsPerSecond = perSecond(result.generatorCpuMicros, result.windowSeconds);
    figures.sent = result.sent;
    figures.lateSends = result.lateSends;
    figures.maxSendLagUs = static_cast<double>(result.maxSendLagNanos) / 1000.0;
    figures.removedPlayers = result.removedPlayers;
    figures.sendErrors = result.sendErrors;
    figures.pingsAnswered = result.pingsAnswered;
    // Datagrams that failed to open and records that were not ours are reported as one figure.
    figures.unparsed = result.unopened + result.foreign;
    return figures;
}

void printLine(const Figures& f) {
    std::printf(
        "mode=%s players=%d rate=%g duration=%g expected=%llu delivered=%llu lost=%lld "
        "p50_us=%.1f p99_us=%.1f max_us=%.1f",
        f.mode, f.players, f.rate, f.duration, static_cast<unsigned long long>(f.expected),
        static_cast<unsigned long long>(f.delivered), static_cast<long long>(f.lost), f.p50Us,
        f.p99Us, f.maxUs);
    printCpu("cpu_us_per_copy", f.cpuUsPerCopy);
    std::printf(" sent=%llu", static_cast<unsigned long long>(f.sent));
    printCpu("gen_cpu_us_per_copy", f.generatorCpuUsPerCopy);
    printCpu("cpu_us_per_s", f.cpuUsPerSecond);
    printCpu("gen_cpu_us_per_s", f.generatorCpuUsPerSecond);
    // Printed only when --start-at set a lag; the lag is negative otherwise.
    if (f.startLagMs >= 0) std::printf(" start_lag_ms=%.0f", f.startLagMs);
    std::printf(
        " late_sends=%llu max_send_lag_us=%.0f removed=%d send_errors=%llu pings_answered=%llu "
        "unparsed=%llu\n",
        static_cast<unsigned long long>(f.lateSends), f.maxSendLagUs, f.removedPlayers,
        static_cast<unsigned long long>(f.sendErrors),
        static_cast<unsigned long long>(f.pingsAnswered),
        static_cast<unsigned long long>(f.unparsed));
    std::fflush(stdout);
}

void printTable(const Figures* server, const Figures* floor) {
    // An absent run is read from a default Figures, so the rows can be built without null checks;
    // printCell leaves its cells blank.
    const Figures empty;
    const Figures& s = server != nullptr ? *server : empty;
    const Figures& f = floor != nullptr ? *floor : empty;
    // The header takes players, rate and duration from the server run when there is one, else from
    // the floor run.
    const Figures& any = server != nullptr ? s : f;
    std::printf("\n%d players x %g Hz, %g s runs\n", any.players, any.rate, any.duration);
    std::printf("%-20s %12s %12s %12s\n", "figure", "server", "floor", "ratio");
    const Row rows[] = {
        {"expected", static_cast<double>(s.expected), static_cast<double>(f.expected), 0},
        {"delivered", static_cast<double>(s.delivered), static_cast<double>(f.delivered), 0},
        {"lost", static_cast<double>(s.lost), static_cast<double>(f.lost), 0},
        {"p50_us", s.p50Us, f.p50Us, 1},
        {"p99_us", s.p99Us, f.p99Us, 1},
        {"max_us", s.maxUs, f.maxUs, 1},
        {"cpu_us_per_copy", s.cpuUsPerCopy, f.cpuUsPerCopy, 3},
        {"gen_cpu_us_per_copy", s.generatorCpuUsPerCopy, f.generatorCpuUsPerCopy, 3},
    };
    for (const Row& row : rows) {
        std::printf("%-20s", row.name);
        printCell(row.server, row.decimals, server != nullptr);
        printCell(row.floor, row.decimals, floor != nullptr);
        // A ratio needs both runs, a positive floor (a NaN floor fails this test too) and a server
        // value that is a number. For example, a server value of 2.4 over a floor of 0.8 prints
        // 3.00.
        if (server != nullptr && floor != nullptr && row.floor > 0 && !std::isnan(row.server)) {
            std::printf(" %12.2f", row.server / row.floor);
        } else {
            std::printf(" %12s", "-");
        }
        std::printf("\n");
    }
    std::fflush(stdout);
}

}  // namespace zevload
