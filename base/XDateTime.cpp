/*
 * Keeps local time stamps with milliseconds as a fraction of a day and does arithmetic on them
 * across clock changes. Field getters first cut the value to the whole second through Truncated.
 * Sums, differences and comparisons go through Standard, which relies on the daylight-saving flag.
 * The flag must therefore match the date: SetTime derives it again, whereas the inherited SetDate
 * leaves it alone.
 */
#include "base/XDateTime.h"

#include <cmath>

#include "platform/time/LocalTime.h"

namespace xbase {

namespace {

constexpr double kMsPerDay = 86400000.0;
// Both constants are fractions of a day: 0.5 / 86400000 for the half millisecond and 0.5 / 86400
// for the half second.
constexpr double kHalfMillisecond = 5.787037037037037e-9;
constexpr double kHalfSecond = 5.787037037037037e-6;

const COleDateTimeSpan& OneHour() {
    static const COleDateTimeSpan hour(0, 1, 0, 0);
    return hour;
}

}  // namespace

CXDateTime CXDateTime::GetNow() {
    platform::LocalTime now = platform::LocalNow();  // seconds and ms from one reading
    CXDateTime t;
    t.SetDateTime(now.year, now.month, now.day, now.hour, now.minute, now.second);
    t.SetDate(t.GetDate() + now.millisecond / kMsPerDay);
    t.dst_ = now.daylightSaving ? 1 : 0;
    return t;
}

void CXDateTime::SetTime(double date) {
    SetDate(date);
    SetStatus(valid);
    dst_ = DeriveFlag(*this) ? 1 : 0;
}

int CXDateTime::GetMillisecond() const {
    if (GetStatus() != valid)
        return -1;
    // A day fraction is seldom exact in binary. Without the added half millisecond, a stored 250
    // ms could be cut to 249.
    double x = GetDate() + kHalfMillisecond;
    return static_cast<int>(static_cast<int64_t>((x - std::floor(x)) * kMsPerDay) % 1000);
}

COleDateTime CXDateTime::Truncated() const {
    COleDateTime t(GetDate());
    t.SetStatus(GetStatus());
    // Suits getters that round to the nearest second: 10:00:00.700 becomes 10:00:00.200 and gives
    // second 0, not 1. Whole seconds are left alone, because half a second less would put them on
    // the rounding border.
    if (GetMillisecond() != 0)
        t.SetDate(GetDate() - kHalfSecond);
    return t;
}

int CXDateTime::GetYear() const {
    return GetStatus() != valid ? -1 : Truncated().GetYear();
}
int CXDateTime::GetMonth() const {
    return GetStatus() != valid ? -1 : Truncated().GetMonth();
}
int CXDateTime::GetDay() const {
    return GetStatus() != valid ? -1 : Truncated().GetDay();
}
int CXDateTime::GetHour() const {
    return GetStatus() != valid ? -1 : Truncated().GetHour();
}
int CXDateTime::GetMinute() const {
    return GetStatus() != valid ? -1 : Truncated().GetMinute();
}
int CXDateTime::GetSecond() const {
    return GetStatus() != valid ? -1 : Truncated().GetSecond();
}

bool CXDateTime::DeriveFlag(const COleDateTime& date) {
    // The negated comparison also turns away NaN.
    if (date.GetStatus() != valid || !(date.GetDate() > 0.1))
        return false;
    CXDateTime t;
    t.SetDate(date.GetDate());
    int year = t.GetYear();
    if (year < 0)
        return false;
    return platform::IsDaylightSaving(year, t.GetMonth(), t.GetDay(), t.GetHour(), t.GetMinute(),
                                      t.GetSecond());
}

COleDateTime CXDateTime::Standard() const {
    COleDateTime t(GetDate());
    t.SetStatus(GetStatus());
    if (dst_)
        t = t - OneHour();
    return t;
}

void CXDateTime::AddSpan(const COleDateTimeSpan& span) {
    COleDateTime t = Standard() + span;
    // The flag is derived from the sum in standard time, and only then is the hour put back. Noon
    // in summer counts as 11:00; a day later in summer it shows 12:00 again, but after the change
    // to winter 11:00.
    dst_ = DeriveFlag(t) ? 1 : 0;
    if (dst_)
        t = t + OneHour();
    SetDate(t.GetDate());
    SetStatus(t.GetStatus());
}

CXDateTime CXDateTime::Add(const COleDateTimeSpan& span) const {
    CXDateTime copy(*this);
    copy.AddSpan(span);
    return copy;
}

COleDateTimeSpan CXDateTime::Subtract(const CXDateTime& other) const {
    return Standard() - other.Standard();
}

bool CXDateTime::IsGreater(const CXDateTime& other) const {
    // Equal times give false, and so does a difference that is not valid.
    COleDateTimeSpan d = Standard() - other.Standard();
    return d.GetStatus() == COleDateTimeSpan::valid && d.GetTotalDays() > 0;
}

}  // namespace xbase
