/*
 * Checks that zevpanel's wall and monotonic clock readings never run backwards between calls.
 */
#include "zevpanel/Clock.h"

#include <gtest/gtest.h>

TEST(PanelClock, WallAndMonotonicAdvance) {
    const auto wall = zevpanel::wallMillis();
    const auto mono = zevpanel::monotonicMillis();
    EXPECT_LE(wall / 1000, zevpanel::wallSeconds());
    EXPECT_LE(mono, zevpanel::monotonicMillis());
}
