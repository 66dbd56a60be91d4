#include "platform/time/LocalTime.h"

#include <time.h>

#include <cstdlib>
#include <string>

#include "platform/time/ZoneLock.h"

namespace platform {

std::mutex& ZoneMutex() {
    static std::mutex mutex;
    return mutex;
}

namespace {

// tzset reads the zone file again on every call (a stat of /etc/localtime at least), and the
// run cycle asks for the local time about a thousand times a second. A changed TZ is followed
// at once, a changed zone file within a second. Called with the zone lock held.
void FollowZone(const timespec& now) {
    static std::string lastTz;
    static bool hadTz = false;
    static time_t lastSecond = 0;
    static bool done = false;
    const char* tz = std::getenv("TZ");
    const bool tzChanged = (tz != nullptr) != hadTz || (tz && lastTz != tz);
    if (done && !tzChanged && now.tv_sec == lastSecond)
        return;
    ::tzset();
    done = true;
    hadTz = tz != nullptr;
    lastTz = tz ? tz : "";
    lastSecond = now.tv_sec;
}

}  // namespace

LocalTime LocalNow() {
    std::lock_guard<std::mutex> lock(ZoneMutex());
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    FollowZone(ts);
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
