#include "platform/time/OleDate.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "platform/time/Calendar.h"

namespace platform {

namespace {

constexpr std::int64_t kMsPerDay = 86400000;
// Days from 30 December 1899 to 1 January 1970.
constexpr std::int64_t kEpochDays = 25569;

int DaysInMonth(int y, int m) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return m == 2 && leap ? 29 : kDays[m - 1];
}

// Linear milliseconds since the OLE epoch <-> the OLE date's odd encoding before the epoch.
DATE DateFromLinearMs(std::int64_t ms) {
    std::int64_t days = ms >= 0 ? ms / kMsPerDay : -((-ms + kMsPerDay - 1) / kMsPerDay);
    std::int64_t msOfDay = ms - days * kMsPerDay;
    double frac = static_cast<double>(msOfDay) / kMsPerDay;
    return days >= 0 ? static_cast<double>(days) + frac : static_cast<double>(days) - frac;
}

std::int64_t LinearMsFromDate(DATE date) {
    double days = std::trunc(date);
    double frac = std::fabs(date - days);
    std::int64_t d = static_cast<std::int64_t>(days);
    // The time of day runs forward also before the epoch: -1.25 is one day back, plus 06:00.
    std::int64_t msOfDay = std::llround(frac * kMsPerDay);
    return d * kMsPerDay + msOfDay;
}

}  // namespace

bool SystemTimeToOleDate(const SystemTime& st, DATE& date) {
    if (st.year < 100 || st.year > 9999 || st.month < 1 || st.month > 12 || st.day < 1 ||
        st.day > DaysInMonth(st.year, st.month) || st.hour < 0 || st.hour > 23 || st.minute < 0 ||
        st.minute > 59 || st.second < 0 || st.second > 59 || st.millisecond < 0 ||
        st.millisecond > 999)
        return false;
    std::int64_t days = DaysFromCivil(st.year, st.month, st.day) + kEpochDays;
    std::int64_t ms = ((st.hour * 60 + st.minute) * 60 + st.second) * 1000LL + st.millisecond;
    date = DateFromLinearMs(days * kMsPerDay + ms);
    return true;
}

bool OleDateToSystemTime(DATE date, SystemTime& st) {
    if (!IsValidOleDate(date))
        return false;
    std::int64_t linear = LinearMsFromDate(date);
    std::int64_t days = linear >= 0 ? linear / kMsPerDay : -((-linear + kMsPerDay - 1) / kMsPerDay);
    std::int64_t ms = linear - days * kMsPerDay;
    const CivilDate civil = CivilFromDays(days - kEpochDays);
    // Within the valid range the year has at most four digits.
    st.year = static_cast<int>(civil.year);
    st.month = civil.month;
    st.day = civil.day;
    st.hour = static_cast<int>(ms / 3600000);
    st.minute = static_cast<int>(ms / 60000 % 60);
    st.second = static_cast<int>(ms / 1000 % 60);
    st.millisecond = static_cast<int>(ms % 1000);
    return st.year >= 100 && st.year <= 9999;
}

DATE OleDateFromUnixMs(std::int64_t ms) {
    return DateFromLinearMs(ms + kEpochDays * kMsPerDay);
}

bool IsValidOleDate(DATE date) {
    return date >= kMinOleDate && date <= kMaxOleDate;  // also false for NaN
}

bool UnixMsFromOleDate(DATE date, std::int64_t& ms) {
    if (!IsValidOleDate(date))
        return false;
    ms = LinearMsFromDate(date) - kEpochDays * kMsPerDay;
    return true;
}

std::int64_t UnixMsFromOleDate(DATE date) {
    // Dates come from peers: converting NaN or a day count beyond what milliseconds can hold
    // to an integer is undefined, so such dates pin to a defined value instead.
    constexpr double kMaxDays = 1e11;  // about 2.7e8 years; 8.64e18 ms still fits in int64
    if (std::isnan(date))
        return 0;
    date = std::clamp(date, -kMaxDays, kMaxDays);
    return LinearMsFromDate(date) - kEpochDays * kMsPerDay;
}

DATE OleDateNowUtc() {
    auto now = std::chrono::system_clock::now();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    return OleDateFromUnixMs(ms);
}

}  // namespace platform
