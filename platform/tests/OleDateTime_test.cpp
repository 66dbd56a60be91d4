/*
 * Checks the conversion between a day count held as a double and calendar fields in both
 * directions, then the arithmetic with spans. Day 0 is 30 December 1899, and dates before it need
 * care because their fraction still runs forward within the day.
 */
#include "platform/time/OleDateTime.h"

#include <gtest/gtest.h>

using namespace platform;

TEST(OleDateTime, FieldsOfKnownDates) {
    // In -1.25 the whole part goes back one day to the 29th, and the fraction then adds a quarter
    // day: 06:00.
    struct Case {
        double date;
        int y, mo, d, h, mi, s;
    } cases[] = {
        {0.0, 1899, 12, 30, 0, 0, 0},   {1.0, 1899, 12, 31, 0, 0, 0},
        {2.0, 1900, 1, 1, 0, 0, 0},     {45000.5, 2023, 3, 15, 12, 0, 0},
        {-1.25, 1899, 12, 29, 6, 0, 0}, {25569.0, 1970, 1, 1, 0, 0, 0},
        {60.0, 1900, 2, 28, 0, 0, 0},   {61.0, 1900, 3, 1, 0, 0, 0},
    };
    for (const auto& c : cases) {
        COleDateTime t(c.date);
        EXPECT_EQ(t.GetYear(), c.y) << c.date;
        EXPECT_EQ(t.GetMonth(), c.mo) << c.date;
        EXPECT_EQ(t.GetDay(), c.d) << c.date;
        EXPECT_EQ(t.GetHour(), c.h) << c.date;
        EXPECT_EQ(t.GetMinute(), c.mi) << c.date;
        EXPECT_EQ(t.GetSecond(), c.s) << c.date;
    }
}

TEST(OleDateTime, SetDateTimeRoundTripsAndRefusesBadFields) {
    COleDateTime t(2024, 2, 29, 23, 59, 59);
    ASSERT_EQ(t.GetStatus(), COleDateTime::valid);
    EXPECT_EQ(t.GetDay(), 29);
    EXPECT_EQ(t.GetSecond(), 59);
    EXPECT_EQ(COleDateTime(2023, 2, 29, 0, 0, 0).GetStatus(), COleDateTime::invalid);
    EXPECT_EQ(COleDateTime(2023, 13, 1, 0, 0, 0).GetStatus(), COleDateTime::invalid);
    EXPECT_EQ(COleDateTime(2023, 1, 1, 24, 0, 0).GetStatus(), COleDateTime::invalid);
    // A field of an invalid date reads as -1.
    EXPECT_EQ(COleDateTime(2023, 13, 1, 0, 0, 0).GetYear(), -1);
}

TEST(OleDateTime, FieldsRoundToTheNearestSecond) {
    COleDateTime t(45000.5 + 0.7 / 86400.0);  // 12:00:00.700
    EXPECT_EQ(t.GetSecond(), 1);
    COleDateTime late(45000.0 + (86399.7) / 86400.0);  // 23:59:59.700 rounds to next day
    // Day 45000 is 15 March, so 16 shows the rounded second carrying through to the date.
    EXPECT_EQ(late.GetDay(), 16);
    EXPECT_EQ(late.GetHour(), 0);
}

TEST(OleDateTime, ArithmeticAcrossTheEpochAndStatus) {
    COleDateTime t(0.25);  // 30 Dec 1899 06:00
    COleDateTime back = t - COleDateTimeSpan(0, 12, 0, 0);
    // A quarter less a half is -0.25 on a continuous scale, which is stored as day -1 with
    // fraction .75.
    EXPECT_DOUBLE_EQ(back.GetDate(), -1.75);  // 29 Dec 18:00
    EXPECT_EQ(back.GetHour(), 18);
    // Subtracting the stored numbers would give 0.25 + 1.75 = 2 days.
    EXPECT_NEAR((t - back).GetTotalDays(), 0.5, 1e-12);
    COleDateTime bad;
    bad.SetStatus(COleDateTime::invalid);
    EXPECT_EQ((bad + COleDateTimeSpan(1.0)).GetStatus(), COleDateTime::invalid);
    EXPECT_EQ((bad - t).GetStatus(), COleDateTimeSpan::invalid);
}
