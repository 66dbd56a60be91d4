#pragma once
// How long a serial peer waits for the PC's next byte of an exchange. A device gives an
// exchange up when the PC lets it hang (it timed out, purged or reopened its port); a peer
// that waited on would take the PC's next request for the rest of the old one and stay deaf.
// Time is the suite's tick, so in-process tests drive it with their fake tick.

#include <cstdint>

#include "platform/time/Tick.h"

namespace sim {

class ByteDeadline {
public:
    // The PC's next byte is due within `ms` from now.
    void Arm(std::uint32_t ms) {
        since_ = platform::TickCount();
        limit_ = ms;
    }
    // A byte coming now comes too late: the exchange was given up.
    bool Passed() const { return platform::TickElapsed(since_, platform::TickCount()) > limit_; }

private:
    std::uint32_t since_ = 0;
    std::uint32_t limit_ = 0;
};

}  // namespace sim
