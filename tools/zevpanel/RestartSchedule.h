// Daily restart times of a managed server ("RestartAt 04:00 16:00"), in local time. The
// arithmetic is pure: the caller passes the wall clock and its offset from UTC.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zevpanel {

// A moment of the wall clock as the panel's loop reads it: seconds since the epoch and the local
// offset from UTC at that moment (east positive).
struct LocalTime {
    std::int64_t epochSeconds = 0;
    std::int32_t utcOffsetSeconds = 0;
};

// The wall clock now, with the offset of the local time zone.
LocalTime currentLocalTime();

class RestartSchedule {
public:
    // Reads times of day "HH:MM" separated by blanks; duplicates count once. False with `error`
    // set (a sentence naming the bad word) when a word is not a time of day or there is none.
    static bool parse(std::string_view text, RestartSchedule* schedule, std::string* error);

    bool empty() const { return m_minutes.empty(); }
    // The times as minutes after local midnight, in order.
    const std::vector<int>& minutesOfDay() const { return m_minutes; }

    // The first restart strictly after `afterEpochSeconds`, in seconds since the epoch, reading
    // the times of day with `utcOffsetSeconds`; 0 when the schedule is empty.
    std::int64_t nextAfter(std::int64_t afterEpochSeconds, std::int32_t utcOffsetSeconds) const;

    // "04:00": the local time of day of `epochSeconds`.
    static std::string timeOfDay(std::int64_t epochSeconds, std::int32_t utcOffsetSeconds);

private:
    std::vector<int> m_minutes;
};

}  // namespace zevpanel
