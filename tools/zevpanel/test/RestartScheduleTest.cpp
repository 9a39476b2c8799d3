/*
 * Tests that RestartSchedule::parse turns whitespace-separated HH:MM times into sorted,
 * de-duplicated minutes of the day, and refuses anything else with an error naming the format. It
 * also tests that nextAfter finds the first restart strictly after a UTC instant, reading the
 * schedule in the local time given by an offset in seconds east of UTC.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zevpanel/RestartSchedule.h"

using zevpanel::RestartSchedule;

namespace {

constexpr std::int64_t kDay = 86400;
// A UTC midnight.
constexpr std::int64_t kMidnight = 19675 * kDay;

}  // namespace

TEST(PanelRestartSchedule, ParsesTimesOfDay) {
    struct Case {
        const char* text;
        std::vector<int> minutes;
    };
    // Minutes are hours times 60 plus minutes, so 16:00 is 960. The last two cases show that order
    // and repeats in the text do not matter.
    const Case cases[] = {
        {"04:00 16:00", {240, 960}},
        {"4:05", {245}},
        {" 23:59\t00:00 ", {0, 1439}},
        {"16:00 04:00 16:00", {240, 960}},
    };
    for (const Case& c : cases) {
        RestartSchedule schedule;
        std::string error;
        ASSERT_TRUE(RestartSchedule::parse(c.text, &schedule, &error)) << c.text << ": " << error;
        EXPECT_EQ(schedule.minutesOfDay(), c.minutes) << c.text;
    }
}

TEST(PanelRestartSchedule, RefusesWhatIsNotATimeOfDay) {
    const char* cases[] = {"24:00",  "04:60", "4",      "04:0",       "04-00",
                           "004:00", "a4:00", "04:00x", "04:00 noon", "-1:00"};
    for (const char* text : cases) {
        RestartSchedule schedule;
        std::string error;
        EXPECT_FALSE(RestartSchedule::parse(text, &schedule, &error)) << text;
        EXPECT_NE(error.find("HH:MM"), std::string::npos) << error;
        // A refused text leaves the schedule empty rather than keeping any times parsed before the
        // bad one.
        EXPECT_TRUE(schedule.empty());
    }
    RestartSchedule schedule;
    std::string error;
    EXPECT_FALSE(RestartSchedule::parse(" \t", &schedule, &error));
    EXPECT_NE(error.find("at least one"), std::string::npos) << error;
}

TEST(PanelRestartSchedule, NextRestartInLocalTime) {
    RestartSchedule schedule;
    std::string error;
    ASSERT_TRUE(RestartSchedule::parse("04:00 16:00", &schedule, &error));
    const std::int32_t east = 2 * 3600;
    const std::int32_t west = -5 * 3600;
    struct Case {
        std::int64_t localNow;  // seconds after the local midnight of day kMidnight
        std::int32_t offset;
        std::int64_t localNext;
    };
    const Case cases[] = {
        {3 * 3600 + 59 * 60 + 59, east, 4 * 3600}, {4 * 3600, east, 16 * 3600},  // strictly after
        {16 * 3600 + 1, east, kDay + 4 * 3600},    {0, west, 4 * 3600},
        {23 * 3600, west, kDay + 4 * 3600},        {-1, 0, 4 * 3600},  // from the evening before
    };
    for (const Case& c : cases) {
        // Local time is UTC plus the offset, so the UTC instant is the local one minus the offset.
        // For example, 03:59:59 at +2h is 01:59:59 UTC.
        std::int64_t now = kMidnight + c.localNow - c.offset;
        EXPECT_EQ(schedule.nextAfter(now, c.offset), kMidnight + c.localNext - c.offset)
            << c.localNow << " at offset " << c.offset;
    }
    EXPECT_EQ(RestartSchedule::timeOfDay(kMidnight + 4 * 3600 - east, east), "04:00");
    EXPECT_EQ(RestartSchedule::timeOfDay(kMidnight - 60, 0), "23:59");
    // An empty schedule has no next restart and answers 0.
    EXPECT_EQ(RestartSchedule().nextAfter(kMidnight, 0), 0);
}
