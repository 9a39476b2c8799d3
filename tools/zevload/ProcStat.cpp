/*
 * Samples another process's counters from the /proc filesystem, and this process's own CPU time
 * from getrusage. Each reader builds a /proc path for the pid, copies the file into a stack buffer
 * with readSmallFile and picks numbers out of the text. Every reader returns -1 when the file or a
 * field is missing, so a process that has exited reads as unknown rather than as zero. The readers
 * share no state and can be called in any order.
 */
#include "ProcStat.h"

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace zevload {

namespace {

// Reads a small /proc file into `buffer`, NUL-terminated. Returns false when it cannot.
bool readSmallFile(const char* path, char* buffer, std::size_t capacity) {
    std::FILE* file = std::fopen(path, "r");
    if (file == nullptr) return false;
    // One byte is kept for the terminator, so a longer file is cut at capacity - 1 bytes; an empty
    // file counts as a failure.
    std::size_t count = std::fread(buffer, 1, capacity - 1, file);
    std::fclose(file);
    buffer[count] = '\0';
    return count > 0;
}

// The number that follows the first occurrence of `label`, or -1 when the label is absent; strtoll
// skips the whitespace after the colon and stops at a unit such as kB.
std::int64_t fieldAfter(const char* text, const char* label) {
    const char* found = std::strstr(text, label);
    if (found == nullptr) return -1;
    return std::strtoll(found + std::strlen(label), nullptr, 10);
}

}  // namespace

std::int64_t readProcessCpuMicros(pid_t pid) {
    char path[64];
    std::snprintf(path, sizeof(path), "/proc/%d/stat", static_cast<int>(pid));
    char text[1024];
    if (!readSmallFile(path, text, sizeof(text))) return -1;
    // The command name may hold spaces and parentheses; the fields start after the last ')'.
    char* cursor = std::strrchr(text, ')');
    if (cursor == nullptr) return -1;
    // Fields from 3 (the state letter) on are separated by single spaces; utime is field 14
    // and stime field 15.
    long long utime = -1;
    long long stime = -1;
    int field = 2;
    // The first space after ')' makes the count 3, so each space reached moves to the next field
    // and the number right after it is parsed; the loop ends once stime has been read.
    for (char* at = cursor + 1; *at != '\0' && field < 15; ++at) {
        if (*at != ' ') continue;
        ++field;
        if (field == 14) utime = std::strtoll(at + 1, nullptr, 10);
        if (field == 15) stime = std::strtoll(at + 1, nullptr, 10);
    }
    if (utime < 0 || stime < 0) return -1;
    long ticks = sysconf(_SC_CLK_TCK);
    if (ticks <= 0) return -1;
    // Ticks become microseconds by multiplying before dividing, which keeps precision: utime 250 +
    // stime 50 at 100 ticks per second give 300 * 1000000 / 100 = 3000000 us.
    return static_cast<std::int64_t>((utime + stime) * 1000000LL / ticks);
}

std::int64_t readScheduledCpuNanos(pid_t pid) {
    char path[64];
    std::snprintf(path, sizeof(path), "/proc/%d/schedstat", static_cast<int>(pid));
    char text[256];
    if (!readSmallFile(path, text, sizeof(text))) return -1;
    // Only the first of schedstat's numbers is taken.
    return std::strtoll(text, nullptr, 10);
}

std::int64_t readContextSwitches(pid_t pid) {
    char path[64];
    std::snprintf(path, sizeof(path), "/proc/%d/status", static_cast<int>(pid));
    char text[4096];
    if (!readSmallFile(path, text, sizeof(text))) return -1;
    // The labels start with a newline so that they match only at the start of a line; without it
    // the search for voluntary_ctxt_switches would also hit inside nonvoluntary_ctxt_switches.
    std::int64_t voluntary = fieldAfter(text, "\nvoluntary_ctxt_switches:");
    std::int64_t involuntary = fieldAfter(text, "\nnonvoluntary_ctxt_switches:");
    if (voluntary < 0 || involuntary < 0) return -1;
    return voluntary + involuntary;
}

std::int64_t readResidentKib(pid_t pid) {
    char path[64];
    std::snprintf(path, sizeof(path), "/proc/%d/status", static_cast<int>(pid));
    char text[4096];
    if (!readSmallFile(path, text, sizeof(text))) return -1;
    return fieldAfter(text, "\nVmRSS:");
}

int countDescriptors(pid_t pid) {
    char path[64];
    std::snprintf(path, sizeof(path), "/proc/%d/fd", static_cast<int>(pid));
    DIR* directory = opendir(path);
    if (directory == nullptr) return -1;
    int count = 0;
    while (const dirent* entry = readdir(directory)) {
        // Skips the . and .. entries; every other entry is one open descriptor.
        if (entry->d_name[0] != '.') ++count;
    }
    closedir(directory);
    return count;
}

std::int64_t ownCpuMicros() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // The microsecond parts are added after the seconds are scaled, so their sum may exceed one
    // second without loss.
    return static_cast<std::int64_t>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000000 +
           usage.ru_utime.tv_usec + usage.ru_stime.tv_usec;
}

}  // namespace zevload
