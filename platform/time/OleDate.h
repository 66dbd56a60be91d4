#pragma once
// OLE automation dates: days since 30 December 1899 as a double; the fraction is the time of
// day. Before the epoch the day part counts back while the time still runs forward
// (-1.25 is 29 December 1899, 06:00).

#include <cstdint>

namespace platform {

using DATE = double;

// The dates an OLE date may hold: 1 January 100 to the end of 31 December 9999.
constexpr DATE kMinOleDate = -657434.0;
constexpr DATE kMaxOleDate = 2958465.99999999;

struct SystemTime {
    int year = 1899, month = 12, day = 30;
    int hour = 0, minute = 0, second = 0, millisecond = 0;
    friend bool operator==(const SystemTime&, const SystemTime&) = default;
};

// False for fields out of range (years 100 to 9999, as on Windows).
bool SystemTimeToOleDate(const SystemTime& st, DATE& date);
// False for dates outside years 100 to 9999 or not a number. Rounds to the millisecond.
bool OleDateToSystemTime(DATE date, SystemTime& st);

// True for dates in years 100 to 9999 (false for NaN and infinities).
bool IsValidOleDate(DATE date);

// Milliseconds since 1 January 1970 UTC <-> OLE date (UTC).
DATE OleDateFromUnixMs(std::int64_t ms);
// False for a date that is not valid (see IsValidOleDate).
bool UnixMsFromOleDate(DATE date, std::int64_t& ms);
// For callers that cannot report a failure: NaN gives 0 (the Unix epoch); dates beyond what
// milliseconds can hold are clamped.
std::int64_t UnixMsFromOleDate(DATE date);

// Now, in UTC.
DATE OleDateNowUtc();

}  // namespace platform
