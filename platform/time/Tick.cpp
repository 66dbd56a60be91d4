/*
 * Reads the monotonic clock, or an installed source, as a 32-bit tick and extends it to 64 bits by
 * counting wraps.
 */
#include "platform/time/Tick.h"

#include <time.h>

#include <atomic>
#include <mutex>

#include "platform/time/TickDriven.h"

namespace platform {

namespace {
std::atomic<TickSource*> g_source{nullptr};
}

uint32_t TickCount() {
    if (TickSource* s = g_source.load(std::memory_order_acquire))
        return s->Now();
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    uint64_t ms =
        static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
    return static_cast<uint32_t>(ms);
}

uint64_t TickCount64() {
    static std::mutex mutex;
    static uint32_t last = 0;
    static uint64_t high = uint64_t{1} << 32;
    std::lock_guard lock(mutex);
    // Read under the lock: a reading taken before it could arrive late, look smaller than last and
    // count a false wrap.
    const uint32_t now = TickCount();
    // Wraps are noticed only by calls, so at least one must come within each wrap.
    if (now < last)
        high += uint64_t{1} << 32;
    last = now;
    return high + now;
}

bool IsTickDriven() {
    return g_source.load(std::memory_order_acquire) != nullptr;
}

void SetTickSource(TickSource* source) {
    g_source.store(source, std::memory_order_release);
}

}  // namespace platform
