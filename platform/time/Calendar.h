#pragma once
// Civil dates as day numbers, in the proleptic Gregorian calendar, for any year (also before
// year 1 and after 9999: text time stamps from peers may carry such years).

#include <cstdint>

namespace platform {

struct CivilDate {
    std::int64_t year = 1970;
    int month = 1;  // 1..12
    int day = 1;    // 1..31
};

// Days since 1 January 1970 (negative before). The month must be 1..12; a day past the end of
// its month counts on into the next one.
std::int64_t DaysFromCivil(std::int64_t year, int month, int day);

// The date of a day counted from 1 January 1970.
CivilDate CivilFromDays(std::int64_t days);

}  // namespace platform
