/*
 * Parses a RestartAt line into sorted, distinct minutes after midnight and finds the next restart
 * from an epoch time and a UTC offset by pure arithmetic on local seconds. Only currentLocalTime()
 * reads the system clock and time zone. nextAfter shifts the instant into local seconds, walks the
 * days from that local midnight, and shifts the chosen candidate back to UTC.
 */
#include "zevpanel/RestartSchedule.h"

#include <time.h>

#include <algorithm>
#include <cstdio>

namespace zevpanel {

namespace {

constexpr std::int64_t kDaySeconds = 24 * 60 * 60;

// C++ division truncates toward zero; this rounds down instead, so floorDiv(-1, 86400) is -1 and a
// local time just before the epoch falls in the day before.
std::int64_t floorDiv(std::int64_t value, std::int64_t divisor) {
    std::int64_t quotient = value / divisor;
    return (value % divisor != 0 && value < 0) ? quotient - 1 : quotient;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// "H:MM" or "HH:MM" → minutes after midnight; -1 when it is not a time of day.
int parseTimeOfDay(std::string_view word) {
    std::size_t colon = word.find(':');
    // The colon must be at index 1 or 2 with exactly two characters after it: "4:00" and "04:00"
    // pass, "004:00", "4:0" and ":00" fail.
    if (colon == std::string_view::npos || colon < 1 || colon > 2 || word.size() != colon + 3) {
        return -1;
    }
    for (std::size_t i = 0; i < word.size(); ++i) {
        if (i != colon && !isDigit(word[i])) return -1;
    }
    int hour = 0;
    for (std::size_t i = 0; i < colon; ++i) hour = hour * 10 + (word[i] - '0');
    int minute = (word[colon + 1] - '0') * 10 + (word[colon + 2] - '0');
    // "24:00" and "07:60" are refused here.
    if (hour > 23 || minute > 59) return -1;
    return hour * 60 + minute;
}

}  // namespace

LocalTime currentLocalTime() {
    time_t now = time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    // tm_gmtoff is seconds east of UTC, the sign that LocalTime uses.
    return LocalTime{static_cast<std::int64_t>(now), static_cast<std::int32_t>(local.tm_gmtoff)};
}

bool RestartSchedule::parse(std::string_view text, RestartSchedule* schedule, std::string* error) {
    std::vector<int> minutes;
    std::size_t at = 0;
    while (at < text.size()) {
        if (text[at] == ' ' || text[at] == '\t') {
            ++at;
            continue;
        }
        std::size_t end = text.find_first_of(" \t", at);
        if (end == std::string_view::npos) end = text.size();
        std::string_view word = text.substr(at, end - at);
        // The first bad word ends the parse, and *schedule is left as it was.
        int minute = parseTimeOfDay(word);
        if (minute < 0) {
            *error = "RestartAt: \"" + std::string(word) +
                     "\" is not a time of day; write it as HH:MM, from 00:00 to 23:59";
            return false;
        }
        minutes.push_back(minute);
        at = end;
    }
    if (minutes.empty()) {
        *error = "RestartAt needs at least one time of day (HH:MM)";
        return false;
    }
    // Sorting and dropping duplicates turns "16:00 04:00 04:00" into {240, 960}; nextAfter relies
    // on the ascending order to return the earliest time of a day.
    std::sort(minutes.begin(), minutes.end());
    minutes.erase(std::unique(minutes.begin(), minutes.end()), minutes.end());
    schedule->m_minutes = std::move(minutes);
    return true;
}

std::int64_t RestartSchedule::nextAfter(std::int64_t afterEpochSeconds,
                                        std::int32_t utcOffsetSeconds) const {
    if (m_minutes.empty()) return 0;
    std::int64_t local = afterEpochSeconds + utcOffsetSeconds;
    std::int64_t midnight = floorDiv(local, kDaySeconds) * kDaySeconds;
    // With at least one time, the loop ends by the next day, because the first time of that day
    // always lies after `local`. Example: offset 3600, times {04:00, 16:00}, 03:30 UTC gives local
    // 04:30; 04:00 is not later, so 16:00 local is chosen, returned as 15:00 UTC.
    for (std::int64_t day = midnight;; day += kDaySeconds) {
        for (int minute : m_minutes) {
            std::int64_t candidate = day + std::int64_t{minute} * 60;
            // Strictly later: a moment exactly at a restart time yields the following one.
            if (candidate > local) return candidate - utcOffsetSeconds;
        }
    }
}

std::string RestartSchedule::timeOfDay(std::int64_t epochSeconds, std::int32_t utcOffsetSeconds) {
    std::int64_t local = epochSeconds + utcOffsetSeconds;
    // The second of the local day, 0 to 86399; a local time of -60 gives 86340, printed as
    // "23:59".
    std::int64_t second = local - floorDiv(local, kDaySeconds) * kDaySeconds;
    char text[8];
    std::snprintf(text, sizeof(text), "%02d:%02d", static_cast<int>(second / 3600),
                  static_cast<int>(second / 60 % 60));
    return text;
}

}  // namespace zevpanel
