#pragma once
// The 32-bit millisecond tick of the suite. It wraps after about 49.7 days like the Windows
// one, so every time-out computes elapsed time as an unsigned difference. Tests replace the
// source with a clock they drive (FakeTick in platform/tests).

#include <cstdint>

namespace platform {

// A source of tick values; Now() may be called from any thread.
class TickSource {
public:
    virtual ~TickSource() = default;
    virtual uint32_t Now() = 0;
};

// Milliseconds of the monotonic clock, truncated to 32 bits (or the installed source's value).
uint32_t TickCount();

// The tick carried on across its wraps (from 2^32 on, so never 0), never going back: for times
// kept longer than a wrap. Any thread.
uint64_t TickCount64();

// Milliseconds from start to now, correct across one wrap of the tick.
inline uint32_t TickElapsed(uint32_t start, uint32_t now) {
    return now - start;
}

// Installs a source for TickCount (null restores the system clock). The caller keeps the
// source alive while it is installed.
void SetTickSource(TickSource* source);

}  // namespace platform
