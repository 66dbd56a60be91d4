#include "platform/time/OleDateTime.h"

#include <cmath>

namespace platform {

namespace {

constexpr double kHalfSecond = 1.0 / 172800.0;
constexpr double kMaxDate = 2958465.99999999;  // 31 December 9999 23:59:59
constexpr double kMinDate = -657434.0;         // 1 January 100

// Days since 1 January 1970 of a civil date (proleptic Gregorian).
long DaysFromCivil(long y, unsigned m, unsigned d) {
    y -= m <= 2;
    const long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<long>(doe) - 719468;
}

void CivilFromDays(long z, int& y, int& m, int& d) {
    z += 719468;
    const long era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = static_cast<int>(yoe + era * 400 + (m <= 2));
}

constexpr long kOleEpochFromUnix = -25569;  // 30 December 1899 in days since 1 January 1970

// An OLE date on a continuous scale (days with a signed fraction) and back.
double ToContinuous(double date) {
    if (date >= 0)
        return date;
    double whole = std::ceil(date);
    return whole - (date - whole);  // -1.25 -> -0.75
}

double FromContinuous(double value) {
    if (value >= 0)
        return value;
    double whole = std::floor(value);
    return whole - (value - whole);  // -0.75 -> -1.25
}

bool IsLeap(int y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

}  // namespace

COleDateTimeSpan::COleDateTimeSpan(long days, int hours, int minutes, int seconds)
    : span_(days + hours / 24.0 + minutes / 1440.0 + seconds / 86400.0) {}

COleDateTimeSpan COleDateTimeSpan::operator-() const {
    COleDateTimeSpan s(-span_);
    s.status_ = status_;
    return s;
}

COleDateTime::Status COleDateTime::SetDateTime(int year, int month, int day, int hour, int minute,
                                               int second) {
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (year < 100 || year > 9999 || month < 1 || month > 12 || day < 1 || hour < 0 || hour > 23 ||
        minute < 0 || minute > 59 || second < 0 || second > 59 ||
        day > kDays[month - 1] + (month == 2 && IsLeap(year) ? 1 : 0)) {
        dt_ = 0;
        status_ = invalid;
        return status_;
    }
    long days = DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) -
                kOleEpochFromUnix;
    double time = (hour * 3600 + minute * 60 + second) / 86400.0;
    dt_ = days >= 0 ? days + time : days - time;
    status_ = valid;
    return status_;
}

bool COleDateTime::GetFields(Fields& f) const {
    if (status_ != valid || !(dt_ >= kMinDate && dt_ <= kMaxDate))
        return false;
    // Nearest second, on the continuous scale so that rounding crosses midnight correctly.
    double c = ToContinuous(dt_) + kHalfSecond;
    double whole = std::floor(c);
    long secs = static_cast<long>((c - whole) * 86400.0);
    if (secs >= 86400)
        secs = 86399;
    CivilFromDays(static_cast<long>(whole) + kOleEpochFromUnix, f.year, f.month, f.day);
    f.hour = static_cast<int>(secs / 3600);
    f.minute = static_cast<int>(secs / 60 % 60);
    f.second = static_cast<int>(secs % 60);
    return true;
}

#define OLE_FIELD(Name, member)              \
    int COleDateTime::Name() const {         \
        Fields f;                            \
        return GetFields(f) ? f.member : -1; \
    }
OLE_FIELD(GetYear, year)
OLE_FIELD(GetMonth, month)
OLE_FIELD(GetDay, day)
OLE_FIELD(GetHour, hour)
OLE_FIELD(GetMinute, minute)
OLE_FIELD(GetSecond, second)
#undef OLE_FIELD

COleDateTime COleDateTime::operator+(const COleDateTimeSpan& span) const {
    COleDateTime r;
    if (status_ != valid || span.GetStatus() != COleDateTimeSpan::valid) {
        r.status_ =
            (status_ == null || span.GetStatus() == COleDateTimeSpan::null) ? null : invalid;
        return r;
    }
    r.dt_ = FromContinuous(ToContinuous(dt_) + span.GetTotalDays());
    r.status_ = (r.dt_ >= kMinDate && r.dt_ <= kMaxDate) ? valid : invalid;
    return r;
}

COleDateTime COleDateTime::operator-(const COleDateTimeSpan& span) const {
    return *this + -span;
}

COleDateTimeSpan COleDateTime::operator-(const COleDateTime& other) const {
    COleDateTimeSpan s;
    if (status_ != valid || other.status_ != valid) {
        s.SetStatus((status_ == null || other.status_ == null) ? COleDateTimeSpan::null
                                                               : COleDateTimeSpan::invalid);
        return s;
    }
    return COleDateTimeSpan(ToContinuous(dt_) - ToContinuous(other.dt_));
}

}  // namespace platform
