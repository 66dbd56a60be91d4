/*
 * Implements events with a flag under a mutex, and two ways to sleep on it. Wait sleeps on the
 * event's own condition variable, while WaitAny registers one shared Waiter with every event in
 * its list and sleeps on that. Set wakes both kinds of sleeper, but a wake-up is only a hint:
 * whoever gets the mutex first and finds the flag set through TakeLocked wins, and the others go
 * back to sleep.
 */
#include "platform/os/Event.h"

#include <algorithm>
#include <chrono>

namespace platform {

// A WaitAny caller: every event it waits on pokes it when set.
struct Event::Waiter {
    std::mutex mutex;
    std::condition_variable cv;
    // Guarded by the Waiter's own mutex; it says "test the events again", not which event was set.
    bool poked = false;
};

Event::Event(bool manualReset, bool initiallySet) : manual_(manualReset), set_(initiallySet) {}

Event::~Event() = default;

void Event::Set() {
    std::vector<std::shared_ptr<Waiter>> waiters;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        set_ = true;
        // The copy lets the pokes run without mutex_ held, so no thread holds an event's mutex and
        // a Waiter's at once. The shared pointers keep each Waiter alive even if its WaitAny
        // returns meanwhile.
        waiters = waiters_;
    }
    cv_.notify_all();
    for (auto& w : waiters) {
        {
            std::lock_guard<std::mutex> lock(w->mutex);
            w->poked = true;
        }
        w->cv.notify_all();
    }
}

// A waiter that was woken but has not yet tested the flag will miss a Set that is followed at once
// by Reset.
void Event::Reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    set_ = false;
}

bool Event::IsSet() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return set_;
}

bool Event::TakeLocked() {
    if (!set_)
        return false;
    if (!manual_)
        set_ = false;
    return true;
}

bool Event::Wait(uint32_t timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (timeout == kInfinite) {
        cv_.wait(lock, [this] { return set_; });
    } else if (!cv_.wait_for(lock, std::chrono::milliseconds(timeout), [this] { return set_; })) {
        return false;
    }
    // The lock has been held since the predicate saw set_ true, so this succeeds and clears an
    // auto-reset event in the same step.
    return TakeLocked();
}

int Event::WaitAny(const std::vector<Event*>& events, uint32_t timeout) {
    auto waiter = std::make_shared<Waiter>();
    for (Event* e : events) {
        std::lock_guard<std::mutex> lock(e->mutex_);
        e->waiters_.push_back(waiter);
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout);
    int result = kTimeout;
    for (;;) {
        {
            // Cleared before the test, not after it: a Set arriving during the test would
            // otherwise have its poke wiped out, and the wait could sleep through it.
            std::lock_guard<std::mutex> guard(waiter->mutex);
            waiter->poked = false;
        }
        // Test after registering, so a Set between the test and the wait still pokes us.
        for (size_t i = 0; i < events.size() && result == kTimeout; ++i) {
            std::lock_guard<std::mutex> lock(events[i]->mutex_);
            if (events[i]->TakeLocked())
                result = static_cast<int>(i);
        }
        if (result != kTimeout || timeout == 0)
            break;
        std::unique_lock<std::mutex> lock(waiter->mutex);
        if (timeout == kInfinite) {
            waiter->cv.wait(lock, [&] { return waiter->poked; });
        } else if (!waiter->cv.wait_until(lock, deadline, [&] { return waiter->poked; })) {
            lock.unlock();
            // One last look: an event set right at the deadline still counts.
            for (size_t i = 0; i < events.size() && result == kTimeout; ++i) {
                std::lock_guard<std::mutex> elock(events[i]->mutex_);
                if (events[i]->TakeLocked())
                    result = static_cast<int>(i);
            }
            break;
        }
    }
    for (Event* e : events) {
        std::lock_guard<std::mutex> lock(e->mutex_);
        auto& w = e->waiters_;
        // Removes every copy of this waiter, so an event listed twice is cleaned up in the first
        // pass.
        w.erase(std::remove(w.begin(), w.end(), waiter), w.end());
    }
    return result;
}

}  // namespace platform
