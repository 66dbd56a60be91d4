/*
 * Implements the lock as one atomic word that waiters poll with compare-exchange, yielding between
 * attempts. Each thread marks the word with its own token, which lets Unlock and IsHeldByCaller
 * recognise the holder. Lock chooses the way of waiting: timed, unlimited in the server build, or
 * the wait of the program build that logs and finally breaks the lock. The owner text has a mutex
 * of its own and serves the log lines only; it plays no part in who holds the lock.
 */
#include "base/LockAble.h"

#include <thread>

#include "base/BuildKind.h"
#include "platform/log/ProgramLog.h"
#include "platform/time/Tick.h"

namespace xbase {

namespace {

constexpr uint32_t kWarnAfterMs = 3000;
constexpr uint32_t kBreakAfterMs = 10000;

// A non-zero token per thread; it marks the lock word with its holder.
uint32_t ThreadToken() {
    static std::atomic<uint32_t> next{1};
    thread_local uint32_t token = [] {
        uint32_t t = next.fetch_add(1, std::memory_order_relaxed);
        // Zero means a free lock, so the counter's wrap-around must not hand it out as a token.
        if (t == 0)
            t = next.fetch_add(1, std::memory_order_relaxed);
        return t;
    }();
    return token;
}

}  // namespace

CLockAble::CLockAble() {
    word_.exchange(0);
}

CLockAble::CLockAble(const CLockAble&) {
    word_.exchange(0);
}

CLockAble::~CLockAble() = default;

void CLockAble::Unlock() {
    uint32_t mine = ThreadToken();
    // Release order pairs with the acquire in TryLock: the next holder sees what was written under
    // the lock.
    word_.compare_exchange_strong(mine, 0, std::memory_order_release, std::memory_order_relaxed);
}

// The lock is not recursive: the word must be 0, so a thread that already holds it fails here too.
bool CLockAble::TryLock() {
    uint32_t expected = 0;
    return word_.compare_exchange_strong(expected, ThreadToken(), std::memory_order_acquire,
                                         std::memory_order_relaxed);
}

void CLockAble::ForceUnlock() {
    word_.exchange(0, std::memory_order_release);
}

bool CLockAble::IsHeldByCaller() const {
    // Relaxed order is enough, as no other thread stores this thread's token.
    return word_.load(std::memory_order_relaxed) == ThreadToken();
}

std::string CLockAble::Owner() const {
    std::lock_guard<std::mutex> guard(ownerMutex_);
    return owner_;
}

bool CLockAble::Lock(uint32_t timeout, const char* caller) {
    // A free lock costs one compare-exchange: the tick is read only when the lock is taken.
    if (TryLock())
        return true;
    if (timeout == 0)
        return false;
    if (timeout == kInfinite) {
        if (IsServerBuild()) {
            while (!TryLock())
                std::this_thread::yield();
            return true;
        } else {
            return WaitInfiniteProgram(caller);
        }
    }
    uint32_t start = platform::TickCount();
    for (;;) {
        // The time is tested before each new attempt, so once the limit is reached there is no
        // last try.
        if (platform::TickElapsed(start, platform::TickCount()) >= timeout)
            return false;
        std::this_thread::yield();
        if (TryLock())
            return true;
    }
}

bool CLockAble::WaitInfiniteProgram(const char* caller) {
    // Both limits count from the start of this wait, not from the moment the present holder took
    // the lock.
    uint32_t start = platform::TickCount();
    bool warned = false;
    for (;;) {
        uint32_t elapsed = platform::TickElapsed(start, platform::TickCount());
        if (!warned && elapsed >= kWarnAfterMs) {
            warned = true;
            std::string owner = Owner();
            if (caller && *caller)
                platform::LogInfo("CLockAble::Lock(%s) - Lock fails!!!! (Data is locked by '%s')",
                                  caller, owner.c_str());
            else
                platform::LogInfo("CLockAble::Lock - Lock fails!!!! (Data is locked by '%s')",
                                  owner.c_str());
        }
        std::this_thread::yield();
        if (elapsed >= kBreakAfterMs) {
            std::string owner = Owner();
            platform::LogInfo(
                "CLockAble::Lock(%s) - Lock failed. NOW return with (FALSE) and FORCE Unlock!!!! "
                "(Data is locked by '%s')",
                caller ? caller : "(null)", owner.c_str());
            ForceUnlock();
            // The caller does not get the lock it has just broken; it is free for whoever tries
            // next.
            return false;
        }
        if (TryLock())
            return true;
    }
}

bool CLockAble::LockFor(const char* owner, uint32_t timeout) {
    bool locked = Lock(timeout, owner);
    // Written only after the lock is taken. Unlock does not clear the text, and a hold taken
    // without an owner text leaves the earlier name standing.
    if (locked && owner) {
        std::lock_guard<std::mutex> guard(ownerMutex_);
        owner_ = owner;
    }
    return locked;
}

}  // namespace xbase
