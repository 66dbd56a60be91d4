/*
 * Converts local wall-clock fields to UTC milliseconds by handing them to mktime under the shared
 * zone lock.
 */
#include "platform/time/LocalConvert.h"

#include <time.h>

#include "platform/time/OleDate.h"
#include "platform/time/ZoneLock.h"

namespace platform {

bool UnixMsFromLocal(const SystemTime& local, bool dst, std::int64_t& ms) {
    tm t{};
    t.tm_year = local.year - 1900;
    t.tm_mon = local.month - 1;
    t.tm_mday = local.day;
    t.tm_hour = local.hour;
    t.tm_min = local.minute;
    t.tm_sec = local.second;
    t.tm_isdst = dst ? 1 : 0;
    time_t secs;
    {
        std::lock_guard lock(ZoneMutex());
        secs = ::mktime(&t);
    }
    if (secs == static_cast<time_t>(-1))
        return false;
    // tm holds whole seconds only, so the milliseconds are added afterwards; on failure ms keeps
    // its old value.
    ms = static_cast<std::int64_t>(secs) * 1000 + local.millisecond;
    return true;
}

}  // namespace platform
