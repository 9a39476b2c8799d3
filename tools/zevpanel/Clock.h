// The panel's two clocks. Classes take the time as a parameter, so a test passes its own; only
// the program's loops read these.
#pragma once

#include <cstdint>

namespace zevpanel {

// Seconds since the epoch, for records and schedules.
std::int64_t wallSeconds();
// Milliseconds since the epoch, for the activity feed's times.
std::int64_t wallMillis();
// Milliseconds of the monotonic clock, for timers of the live loop.
std::int64_t monotonicMillis();

}  // namespace zevpanel
