#pragma once
// The C library guards its time zone state with a lock of its own that thread checkers cannot
// see. Our calls into that state (tzset, localtime_r, mktime) hold this one lock as well, so
// their order is visible; it costs nothing.

#include <mutex>

namespace platform {

std::mutex& ZoneMutex();

}  // namespace platform
