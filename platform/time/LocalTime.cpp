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

// The offset of the zone's standard time around `at` (seconds east of UTC): the offset at `at`
// when that is standard time, else of the nearest standard time within a year (a zone in
// summer time all year keeps its own). Called with the zone lock held.
long StandardOffset(time_t at) {
    tm t{};
    if (!::localtime_r(&at, &t))
        return 0;
    if (t.tm_isdst <= 0)
        return t.tm_gmtoff;
    constexpr time_t kMonth = 30 * 86400;
    for (time_t k = 1; k <= 12; ++k)
        for (const time_t probe : {at + k * kMonth, at - k * kMonth}) {
            tm other{};
            if (::localtime_r(&probe, &other) && other.tm_isdst == 0)
                return other.tm_gmtoff;
        }
    return t.tm_gmtoff;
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

// Without mktime, which reads the zone file again on every call (a stat of /etc/localtime at
// least): the zone is the one kept, followed as LocalNow follows it.
bool IsDaylightSaving(int year, int month, int day, int hour, int minute, int second) {
    tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    // The wall time's seconds as if it were UTC; less the standard offset, the moment it names.
    const time_t wall = ::timegm(&t);
    if (wall == static_cast<time_t>(-1))
        return false;
    std::lock_guard<std::mutex> lock(ZoneMutex());
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    FollowZone(now);
    tm guess{};
    if (!::localtime_r(&wall, &guess))
        return false;
    const time_t at = wall - StandardOffset(wall - guess.tm_gmtoff);
    tm back{};
    if (!::localtime_r(&at, &back))
        return false;
    return back.tm_isdst > 0;
}

}  // namespace platform
