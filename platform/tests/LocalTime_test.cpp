#include "platform/time/LocalTime.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "testkit/ZoneScope.h"

using namespace platform;
using testkit::ZoneScope;

TEST(LocalTime, DaylightSavingInBerlin) {
    ZoneScope zone("Europe/Berlin");
    EXPECT_FALSE(IsDaylightSaving(2026, 1, 15, 12, 0, 0));
    EXPECT_TRUE(IsDaylightSaving(2026, 7, 15, 12, 0, 0));
    // Spring change 29 March 2026, 02:00 CET -> 03:00 CEST.
    EXPECT_FALSE(IsDaylightSaving(2026, 3, 29, 1, 59, 59));
    EXPECT_TRUE(IsDaylightSaving(2026, 3, 29, 2, 30, 0));  // 02:30 standard is 03:30 summer
    // Autumn change 25 October 2026, 03:00 CEST -> 02:00 CET; read as standard time 02:30 is
    // winter.
    EXPECT_FALSE(IsDaylightSaving(2026, 10, 25, 2, 30, 0));
    EXPECT_TRUE(IsDaylightSaving(2026, 10, 25, 1, 30, 0));
}

TEST(LocalTime, NowHasPlausibleFields) {
    LocalTime now = LocalNow();
    EXPECT_GE(now.year, 2024);
    EXPECT_GE(now.month, 1);
    EXPECT_LE(now.month, 12);
    EXPECT_GE(now.millisecond, 0);
    EXPECT_LE(now.millisecond, 999);
}

TEST(LocalTime, NowFollowsAChangedZoneAtOnce) {
    // Fixed offsets from UTC, so the hours differ whatever the date; each zone is asked for
    // twice in a row, as the run cycle does, and a change in between is still seen.
    auto hourIn = [](const char* zone) {
        ZoneScope scope(zone);
        LocalNow();
        return LocalNow().hour;
    };
    for (int round = 0; round < 3; ++round) {
        const int utc = hourIn("UTC0");
        const int east = hourIn("XST-5");
        const int again = hourIn("UTC0");
        if (utc != again)
            continue;  // the hour turned meanwhile
        EXPECT_EQ(east, (utc + 5) % 24);
        return;
    }
    FAIL() << "the hour kept turning";
}
