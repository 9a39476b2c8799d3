/*
 * Gives wall-clock seconds and milliseconds since the Unix epoch from system_clock, which moves
 * when the system time is set, and steady_clock milliseconds that mean something only as
 * differences.
 */
#include "zevpanel/Clock.h"

#include <chrono>

namespace zevpanel {

std::int64_t wallSeconds() {
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

std::int64_t wallMillis() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::int64_t monotonicMillis() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace zevpanel
