#pragma once
// Local wall-clock time from the C library's time zone rules.

namespace platform {

struct LocalTime {
    int year = 0;   // e.g. 2026
    int month = 0;  // 1..12
    int day = 0;    // 1..31
    int hour = 0;
    int minute = 0;
    int second = 0;
    int millisecond = 0;
    bool daylightSaving = false;
};

// The local time now; seconds and milliseconds come from one clock reading.
LocalTime LocalNow();

// Whether a local wall time, read as standard time, falls into daylight-saving time: the time
// is converted to calendar time and back. False when the C library cannot convert it.
bool IsDaylightSaving(int year, int month, int day, int hour, int minute, int second);

}  // namespace platform
