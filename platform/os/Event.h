#pragma once
// Events as the system's threads meet through them: manual-reset (stays set until Reset) or
// auto-reset (one successful wait clears it), waits with a time-out in milliseconds, and a
// wait on several events at once.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace platform {

class Event {
public:
    static constexpr uint32_t kInfinite = 0xFFFFFFFFu;
    static constexpr int kTimeout = -1;

    explicit Event(bool manualReset, bool initiallySet = false);
    ~Event();
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    void Set();
    void Reset();
    // Whether the event is set, without waiting and without clearing an auto-reset event.
    bool IsSet() const;
    // True when the event was (or became) set within timeout ms; 0 tests once, kInfinite waits
    // without limit. A successful wait clears an auto-reset event.
    bool Wait(uint32_t timeout = kInfinite);

    // Waits until one of the events is set: the index of the first set one (an auto-reset
    // event is cleared), kTimeout when none was set within timeout ms.
    static int WaitAny(const std::vector<Event*>& events, uint32_t timeout = kInfinite);

private:
    struct Waiter;
    bool TakeLocked();  // with mutex_ held

    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::shared_ptr<Waiter>> waiters_;  // WaitAny callers
    const bool manual_;
    bool set_;
};

}  // namespace platform
