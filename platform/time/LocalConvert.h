#pragma once
// Local wall-clock time to calendar time, for time stamps kept as local OLE dates that must
// travel as UTC (OPC time stamps).

#include <cstdint>

namespace platform {

struct SystemTime;

// Milliseconds since 1 January 1970 UTC of a local wall time; `dst` tells whether that wall
// time was daylight-saving time (it decides the hour that a change of the clocks repeats).
// False when the C library cannot convert it.
bool UnixMsFromLocal(const SystemTime& local, bool dst, std::int64_t& ms);

}  // namespace platform
