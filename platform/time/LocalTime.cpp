#include "platform/time/LocalTime.h"

#include <time.h>

#include "platform/time/ZoneLock.h"

namespace platform {

std::mutex& ZoneMutex() {
    static std::mutex mutex;
    return mutex;
}

LocalTime LocalNow() {
    std::lock_guard<std::mutex> lock(ZoneMutex());
    ::tzset();  // follow a TZ that changed since the last call
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    tm t{};
    time_t secs = ts.tv_sec;
    ::localtime_r(&secs, &t);
    LocalTime lt;
    lt.year = t.tm_year + 1900;
    lt.month = t.tm_mon + 1;
    lt.day = t.tm_mday;
    lt.hour = t.tm_hour;
    lt.minute = t.tm_min;
    lt.second = t.tm_sec;
    lt.millisecond = static_cast<int>(ts.tv_nsec / 1000000);
    lt.daylightSaving = t.tm_isdst > 0;
    return lt;
}

bool IsDaylightSaving(int year, int month, int day, int hour, int minute, int second) {
    tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    t.tm_isdst = 0;
    std::lock_guard<std::mutex> lock(ZoneMutex());
    time_t secs = ::mktime(&t);
    if (secs == static_cast<time_t>(-1))
        return false;
    tm back{};
    if (!::localtime_r(&secs, &back))
        return false;
    return back.tm_isdst > 0;
}

}  // namespace platform
