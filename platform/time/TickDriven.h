#pragma once
// Whether a test's source drives the tick (SetTickSource in Tick.h): the ticks then need not
// follow the real time, so no wait may be timed by them.

namespace platform {

bool IsTickDriven();

}  // namespace platform
