/*
 * Checks that CXDateTime splits a day-number value into calendar fields and does its arithmetic in
 * real elapsed time across clock changes. SetTime takes the wall time and derives the
 * daylight-saving flag from the zone, and SetDaylightSaving can override it afterwards. Add,
 * Subtract and IsGreater then depend on wall time and flag together. Tests that need a known zone
 * use the Berlin fixture.
 */
#include "base/XDateTime.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <string>

#include "testkit/ZoneScope.h"

using namespace xbase;

namespace {

class Berlin : public ::testing::Test {
protected:
    static CXDateTime At(int y, int mo, int d, int h, int mi, int s = 0) {
        COleDateTime o(y, mo, d, h, mi, s);
        CXDateTime t;
        t.SetTime(o);
        return t;
    }
    // Sets the flag after SetTime, which would otherwise decide it. This is needed for the autumn
    // hour that occurs twice, where the wall time alone is ambiguous.
    static CXDateTime Flagged(int y, int mo, int d, int h, int mi, bool dst) {
        CXDateTime t = At(y, mo, d, h, mi);
        t.SetDaylightSaving(dst);
        return t;
    }

private:
    testkit::ZoneScope zone_{"Europe/Berlin"};
};

// Spans come from fractions of a day held as doubles, so rounding removes tiny errors before the
// comparison.
double Minutes(const COleDateTimeSpan& s) {
    return std::round(s.GetTotalSeconds() / 60.0);
}

}  // namespace

TEST(XDateTime, NewValueIsTheEpoch) {
    CXDateTime t;
    EXPECT_EQ(t.GetYear(), 1899);
    EXPECT_EQ(t.GetMonth(), 12);
    EXPECT_EQ(t.GetDay(), 30);
    EXPECT_EQ(t.GetHour(), 0);
    EXPECT_EQ(t.GetMillisecond(), 0);
    EXPECT_FALSE(t.IsDaylightSaving());
}

TEST(XDateTime, FieldsAreCutNotRounded) {
    CXDateTime t;
    // Rounding to whole seconds would carry this value into midnight of the 16th and change all
    // the fields at once.
    t.SetTime(45000.0 + (86399.7) / 86400.0);  // 23:59:59.700
    EXPECT_EQ(t.GetMillisecond(), 700);
    EXPECT_EQ(t.GetSecond(), 59);
    EXPECT_EQ(t.GetMinute(), 59);
    EXPECT_EQ(t.GetHour(), 23);
    EXPECT_EQ(t.GetDay(), 15);
    CXDateTime noon;
    noon.SetTime(45000.5 + 0.7 / 86400.0);  // 12:00:00.700
    EXPECT_EQ(noon.GetSecond(), 0);
    EXPECT_EQ(noon.GetMillisecond(), 700);
}

TEST(XDateTime, InvalidValuesAnswerMinusOne) {
    CXDateTime t;
    t.SetStatus(COleDateTime::invalid);
    EXPECT_EQ(t.GetYear(), -1);
    EXPECT_EQ(t.GetHour(), -1);
    EXPECT_EQ(t.GetMillisecond(), -1);
    t.AddSpan(COleDateTimeSpan(0, 1, 0, 0));
    // Adding to an invalid value must not make it look valid.
    EXPECT_NE(t.GetStatus(), COleDateTime::valid);
    EXPECT_FALSE(t.IsDaylightSaving());
}

TEST_F(Berlin, FlagFollowsTheZone) {
    CXDateTime noon;
    noon.SetTime(45000.5);  // 15 March 2023, winter time
    EXPECT_EQ(noon.GetHour(), 12);
    EXPECT_EQ(noon.GetMillisecond(), 0);
    EXPECT_FALSE(noon.IsDaylightSaving());
    EXPECT_TRUE(At(2023, 7, 1, 12, 0).IsDaylightSaving());
    CXDateTime early;
    // 0.05 of a day is 01:12 on 30 December 1899, long before 1970, and still has to give a plain
    // answer.
    early.SetTime(0.05);
    EXPECT_FALSE(early.IsDaylightSaving());
    // No 2038 limit: the C library converts these years.
    EXPECT_TRUE(At(2040, 7, 1, 12, 0).IsDaylightSaving());
}

TEST_F(Berlin, NightTheClockIsPutBack) {
    // 25 October 2026: 03:00 summer time becomes 02:00 winter time.
    CXDateTime summer = Flagged(2026, 10, 25, 2, 30, true);
    CXDateTime winter = Flagged(2026, 10, 25, 1, 30, false);
    // 02:30 summer time and 01:30 winter time are both 00:30 UTC, so the difference is zero
    // although the wall times are an hour apart.
    EXPECT_EQ(Minutes(summer.Subtract(winter)), 0);
    CXDateTime laterWinter = Flagged(2026, 10, 25, 2, 15, false);
    // 02:15 winter time is 01:15 UTC, 45 minutes after 00:30 UTC, even though its wall time is the
    // smaller one.
    EXPECT_EQ(Minutes(laterWinter.Subtract(summer)), 45);
    EXPECT_TRUE(laterWinter.IsGreater(summer));
    EXPECT_FALSE(summer.IsGreater(laterWinter));

    // One hour after the last summer-time hour is the same wall time in winter time.
    CXDateTime next = summer.Add(COleDateTimeSpan(0, 1, 0, 0));
    EXPECT_EQ(next.GetHour(), 2);
    EXPECT_EQ(next.GetMinute(), 30);
    EXPECT_FALSE(next.IsDaylightSaving());
}

TEST_F(Berlin, NightTheClockIsPutForward) {
    // 29 March 2026: 02:00 winter time becomes 03:00 summer time.
    CXDateTime before = At(2026, 3, 29, 1, 30);
    EXPECT_FALSE(before.IsDaylightSaving());
    CXDateTime after = before;
    after.AddSpan(COleDateTimeSpan(0, 1, 0, 0));
    // 01:30 plus one hour would be 02:30, a wall time that doesn't exist that night, so the result
    // shows 03:30 with the flag set.
    EXPECT_EQ(after.GetHour(), 3);
    EXPECT_EQ(after.GetMinute(), 30);
    EXPECT_TRUE(after.IsDaylightSaving());
    EXPECT_EQ(Minutes(after.Subtract(before)), 60);
    // Across the summer the difference is in real hours: noon in October is an hour later.
    CXDateTime autumn = At(2026, 10, 25, 12, 0);
    CXDateTime spring = At(2026, 3, 29, 12, 0);
    // 210 days lie between the two dates. Noon in March is already summer time and noon in October
    // winter time again, which adds the extra hour.
    EXPECT_EQ(Minutes(autumn.Subtract(spring)), (210 * 24 + 1) * 60);
}

TEST_F(Berlin, NowIsTheLocalTimeWithMilliseconds) {
    CXDateTime a = CXDateTime::GetNow();
    CXDateTime b = CXDateTime::GetNow();
    EXPECT_EQ(a.GetStatus(), COleDateTime::valid);
    EXPECT_GE(a.GetYear(), 2024);
    EXPECT_GE(a.GetMillisecond(), 0);
    EXPECT_FALSE(a.IsGreater(b));  // never runs backwards
    time_t now = std::time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    // A negative tm_isdst means unknown, so only a positive value counts as summer time.
    EXPECT_EQ(a.IsDaylightSaving(), local.tm_isdst > 0);
}
