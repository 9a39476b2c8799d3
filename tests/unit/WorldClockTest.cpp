/*
 * Checks WorldClock through its public calls. tick moves the game time on by one minute and wraps
 * at midnight, and setTime takes only real clock times, leaving the old time when it refuses.
 * setWeather holds an admin's weather against drawWeather for kWeatherHoldSeconds ticks. Each case
 * builds a new clock, so no state carries from one case to the next.
 */
#include <gtest/gtest.h>

#include <string>

#include "game/WorldClock.h"

TEST(WorldClock, TickAddsOneGameMinute) {
    struct Case {
        int hour;
        int minutes;
        int nextHour;
        int nextMinutes;
    };
    // 23:59 wraps to 0:00, 10:59 carries into the next hour, and 22:59 becomes 23:00 without
    // wrapping.
    const Case cases[] = {
        {23, 59, 0, 0}, {10, 58, 10, 59}, {10, 59, 11, 0}, {22, 59, 23, 0}, {0, 0, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.hour) + ":" + std::to_string(c.minutes));
        WorldClock clock(c.hour, c.minutes, false);
        clock.tick();
        EXPECT_EQ(clock.hour(), c.nextHour);
        EXPECT_EQ(clock.minutes(), c.nextMinutes);
    }
}

TEST(WorldClock, ADayLastsTwentyFourMinutesOfTicks) {
    WorldClock clock(12, 30, false);
    // 24 * 60 = 1440 ticks, one for each minute of a day, so 12:30 must come back to 12:30
    // exactly.
    for (int i = 0; i < 24 * 60; ++i) clock.tick();
    EXPECT_EQ(clock.hour(), 12);
    EXPECT_EQ(clock.minutes(), 30);
}

TEST(WorldClock, AdminTimeMustBeAClockTime) {
    struct Case {
        int hour;
        int minute;
        bool taken;
    };
    const Case cases[] = {
        {23, 59, true}, {0, 0, true},   {24, 0, false},
        {0, 60, false}, {-1, 0, false}, {0, -1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.hour) + ":" + std::to_string(c.minute));
        WorldClock clock(12, 30, false);
        EXPECT_EQ(clock.setTime(c.hour, c.minute), c.taken);
        // A refused time must leave the clock at the 12:30 it was built with.
        EXPECT_EQ(clock.hour(), c.taken ? c.hour : 12);
        EXPECT_EQ(clock.minutes(), c.taken ? c.minute : 30);
    }
}

// Whether some of `draws` draws moves the weather away from what it is.
bool drawsChangeTheWeather(WorldClock& clock, int draws) {
    const int before = clock.weather();
    for (int draw = 0; draw < draws; ++draw) {
        clock.drawWeather();
        // Returns at the first draw that changes the weather, so a true result can come from a
        // single draw.
        if (clock.weather() != before) return true;
    }
    return false;
}

TEST(WorldClock, AdminWeatherHoldsAgainstTheDrawsForTwoMinutesOfTicks) {
    WorldClock clock(12, 30, true);
    // 4 and -1 are refused, and the weather stays at the 0 it started with.
    EXPECT_FALSE(clock.setWeather(4));
    EXPECT_FALSE(clock.setWeather(-1));
    EXPECT_EQ(clock.weather(), 0);
    // A refused setWeather must not start a hold, so draws can still move the weather.
    EXPECT_TRUE(drawsChangeTheWeather(clock, 50)) << "no hold from a refused weather";

    ASSERT_TRUE(clock.setWeather(2));
    EXPECT_EQ(clock.weather(), 2);
    // Three draws are tried before every tick, including the last tick of the hold, so the hold
    // must cover all kWeatherHoldSeconds ticks.
    for (int second = 1; second <= WorldClock::kWeatherHoldSeconds; ++second) {
        ASSERT_FALSE(drawsChangeTheWeather(clock, 3)) << second;
        clock.tick();
    }
    // The hold ends at zero and stays there, however long the clock runs.
    for (int second = 0; second < 10; ++second) clock.tick();
    // After ten more ticks the hold is over, so the draws must be able to change the weather
    // again.
    EXPECT_TRUE(drawsChangeTheWeather(clock, 50));
}
