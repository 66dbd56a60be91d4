/*
 * Does date arithmetic and field extraction on a continuous scale, because before the epoch raw
 * OLE dates do not grow evenly with time. ToContinuous unfolds a date, spans are added there, and
 * FromContinuous folds the sum back. The operators pass a null or invalid status on, and the field
 * getters answer -1 for it.
 */
#include "platform/time/OleDateTime.h"

#include <cmath>

#include "platform/time/Calendar.h"
#include "platform/time/OleDate.h"

namespace platform {

namespace {

// A day has 86400 seconds, so half a second is 1/172800 of it.
constexpr double kHalfSecond = 1.0 / 172800.0;

constexpr long kOleEpochFromUnix = -25569;  // 30 December 1899 in days since 1 January 1970

// An OLE date on a continuous scale (days with a signed fraction) and back.
double ToContinuous(double date) {
    if (date >= 0)
        return date;
    // ceil cuts towards zero here: -1.25 splits into -1 and -0.25, and subtracting the remainder
    // makes the time run forward.
    double whole = std::ceil(date);
    return whole - (date - whole);  // -1.25 -> -0.75
}

double FromContinuous(double value) {
    if (value >= 0)
        return value;
    double whole = std::floor(value);
    return whole - (value - whole);  // -0.75 -> -1.25
}

}  // namespace

COleDateTimeSpan::COleDateTimeSpan(long days, int hours, int minutes, int seconds)
    : span_(days + hours / 24.0 + minutes / 1440.0 + seconds / 86400.0) {}

COleDateTimeSpan COleDateTimeSpan::operator-() const {
    COleDateTimeSpan s(-span_);
    // The constructor from a double leaves the status valid, so a null or invalid span must hand
    // its status on.
    s.status_ = status_;
    return s;
}

COleDateTime::Status COleDateTime::SetDateTime(int year, int month, int day, int hour, int minute,
                                               int second) {
    SystemTime st;
    st.year = year, st.month = month, st.day = day;
    st.hour = hour, st.minute = minute, st.second = second;
    if (!SystemTimeToOleDate(st, dt_)) {
        // A failed conversion leaves dt_ as it was; zero it so that no earlier date stays behind
        // the invalid status.
        dt_ = 0;
        status_ = invalid;
        return status_;
    }
    status_ = valid;
    return status_;
}

bool COleDateTime::GetFields(Fields& f) const {
    // SetDate stores any double without touching the status, so the range is tested again; written
    // as a negation, the test also rejects NaN, which the casts below could not convert.
    if (status_ != valid || !(dt_ >= kMinOleDate && dt_ <= kMaxOleDate))
        return false;
    // Nearest second, on the continuous scale so that rounding crosses midnight correctly.
    double c = ToContinuous(dt_) + kHalfSecond;
    double whole = std::floor(c);
    long secs = static_cast<long>((c - whole) * 86400.0);
    // A fraction just below one can round up to 86400 seconds, which would come out as hour 24.
    if (secs >= 86400)
        secs = 86399;
    const CivilDate date = CivilFromDays(static_cast<long>(whole) + kOleEpochFromUnix);
    f.year = static_cast<int>(date.year);
    f.month = date.month;
    f.day = date.day;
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
    // For -1.25 plus half a day: -0.75 + 0.5 is -0.25, which folds back to -1.75, the same day at
    // 18:00.
    r.dt_ = FromContinuous(ToContinuous(dt_) + span.GetTotalDays());
    r.status_ = (r.dt_ >= kMinOleDate && r.dt_ <= kMaxOleDate) ? valid : invalid;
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
