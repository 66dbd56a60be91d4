/*
 * Checks the conversion between civil dates and day numbers, where 1 January 1970 is day 0, in
 * both directions. A table pins known days, and a long sweep compares with the C++ calendar.
 */
#include "platform/time/Calendar.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace platform;

// Year 0 exists and is a leap year: from 31 December of year -1 to 1 March of year 0 is 1 + 31 +
// 29 = 61 days, as -719529 and -719468 show.
TEST(Calendar, KnownDays) {
    struct Case {
        std::int64_t year;
        int month, day;
        std::int64_t days;
    } cases[] = {
        {1970, 1, 1, 0},      {1899, 12, 30, -25569},  // the OLE epoch
        {2000, 2, 29, 11016}, {2000, 3, 1, 11017},     {1900, 3, 1, -25508},
        {100, 1, 1, -683003}, {9999, 12, 31, 2932896}, {10000, 1, 1, 2932897},
        {0, 3, 1, -719468},   {0, 2, 29, -719469},     {-1, 12, 31, -719529},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DaysFromCivil(c.year, c.month, c.day), c.days) << c.year << "-" << c.month;
        const CivilDate d = CivilFromDays(c.days);
        EXPECT_EQ(d.year, c.year) << c.days;
        EXPECT_EQ(d.month, c.month) << c.days;
        EXPECT_EQ(d.day, c.day) << c.days;
    }
}

TEST(Calendar, AgreesWithTheStandardCalendarDayByDay) {
    using namespace std::chrono;
    // From 1 March of year -400 to beyond 9999, every day; crosses eras and leap centuries.
    const std::int64_t first = DaysFromCivil(-400, 3, 1);
    const std::int64_t last = DaysFromCivil(10400, 3, 1);
    // The range is 10800 years, or 27 cycles of 146097 days, so the checks are fatal: the first
    // wrong day ends the test instead of flooding the log.
    for (std::int64_t n = first; n <= last; ++n) {
        const year_month_day ref{sys_days{days{n}}};
        const CivilDate d = CivilFromDays(n);
        ASSERT_EQ(d.year, static_cast<int>(ref.year())) << n;
        ASSERT_EQ(d.month, static_cast<int>(static_cast<unsigned>(ref.month()))) << n;
        ASSERT_EQ(d.day, static_cast<int>(static_cast<unsigned>(ref.day()))) << n;
        ASSERT_EQ(DaysFromCivil(d.year, d.month, d.day), n);
    }
}

TEST(Calendar, DayPastTheMonthEndCountsOn) {
    // February 2023 has 28 days, so day 31 lies three days past its end, on 3 March.
    EXPECT_EQ(DaysFromCivil(2023, 2, 31), DaysFromCivil(2023, 3, 3));
    EXPECT_EQ(DaysFromCivil(2024, 2, 30), DaysFromCivil(2024, 3, 1));
}
