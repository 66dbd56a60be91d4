#pragma once
// CXDateTime: the time stamp of the system, an OLE date of local time with milliseconds and a
// flag telling whether the local time was daylight-saving time. Differences, comparisons and
// additions move both sides to standard time first, so they come out right across a change
// between summer and winter time.

#include <cstdint>

#include "platform/time/OleDateTime.h"

namespace xbase {

using platform::COleDateTime;
using platform::COleDateTimeSpan;

class CXDateTime : public COleDateTime {
public:
    CXDateTime() = default;

    // The local time now.
    static CXDateTime GetNow();

    // Takes the OLE date as valid and derives the daylight-saving flag.
    void SetTime(double date);
    void SetTime(const COleDateTime& date) { SetTime(date.GetDate()); }

    // -1 when the value is not valid. Fields are cut to the second, not rounded.
    int GetMillisecond() const;
    int GetYear() const;
    int GetMonth() const;
    int GetDay() const;
    int GetHour() const;
    int GetMinute() const;
    int GetSecond() const;

    bool IsDaylightSaving() const { return dst_ != 0; }
    void SetDaylightSaving(bool dst) { dst_ = dst ? 1 : 0; }

    void AddSpan(const COleDateTimeSpan& span);
    CXDateTime Add(const COleDateTimeSpan& span) const;
    // The span from other to this value, both in standard time.
    COleDateTimeSpan Subtract(const CXDateTime& other) const;
    bool IsGreater(const CXDateTime& other) const;

private:
    // The OLE date with milliseconds cut, ready for its field getters.
    COleDateTime Truncated() const;
    // Standard time: one hour back when the flag is set.
    COleDateTime Standard() const;
    static bool DeriveFlag(const COleDateTime& date);

    int32_t dst_ = 0;
};

static_assert(sizeof(CXDateTime) == 16, "time stamps are 16 bytes: date, status, flag");

}  // namespace xbase
