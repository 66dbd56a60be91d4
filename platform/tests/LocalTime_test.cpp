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

// The C library's answer: the wall time read as standard time (mktime, which reads the zone
// file again on every call), converted back.
bool ByMktime(int year, int month, int day, int hour, int minute) {
    tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_isdst = 0;
    const time_t secs = ::mktime(&t);
    tm back{};
    return secs != static_cast<time_t>(-1) && ::localtime_r(&secs, &back) && back.tm_isdst > 0;
}

// The zone kept in memory answers as the C library does, every 15 minutes of two years, in zones
// north and south, with half-hour summer time, without summer time, and with summer time that
// the zone gave up.
TEST(LocalTime, DaylightSavingAnswersAsTheCLibraryDoes) {
    for (const char* name :
         {"Europe/Berlin", "America/New_York", "Australia/Sydney", "Australia/Lord_Howe",
          "Asia/Kolkata", "America/Sao_Paulo", "Europe/Dublin", "UTC"}) {
        ZoneScope zone(name);
        int differ = 0;
        for (int year : {2018, 2026})
            for (int month = 1; month <= 12; ++month)
                for (int day = 1; day <= 28; ++day)
                    for (int minute = 0; minute < 24 * 60; minute += 15) {
                        const bool expected = ByMktime(year, month, day, minute / 60, minute % 60);
                        if (IsDaylightSaving(year, month, day, minute / 60, minute % 60, 0) !=
                                expected &&
                            ++differ <= 3)
                            ADD_FAILURE() << name << " " << year << "-" << month << "-" << day
                                          << " " << minute / 60 << ":" << minute % 60
                                          << " the C library: " << expected;
                    }
        EXPECT_EQ(differ, 0) << name;
    }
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
