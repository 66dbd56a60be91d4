#pragma once
// CLockAble: the timed lock of the shared objects (document, catalogue, item lists, workers).
// A spin lock on one word with a time-out in milliseconds; it names its holder in the program
// log when a wait takes too long, and in the program build breaks a lock held for 10 s.
//
// The word records which hold it is (the holding thread), so an Unlock by a holder whose hold
// was broken meanwhile frees nothing: another holder may have taken the lock since.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

namespace xbase {

class CLockAble {
public:
    static constexpr uint32_t kInfinite = 0xFFFFFFFFu;

    CLockAble();
    // A copy is a new, free lock: the hold belongs to the object, not to its value.
    CLockAble(const CLockAble&);
    CLockAble& operator=(const CLockAble&) { return *this; }
    virtual ~CLockAble();

    // Frees the lock when the calling thread holds it; otherwise nothing happens.
    virtual void Unlock();
    // One attempt.
    virtual bool TryLock();
    // Waits up to timeout ms (0: one attempt). kInfinite: the program build names caller and
    // owner in the log after 3 s and breaks the lock after 10 s (answering false); the
    // communication-server build waits without limit. True when the caller holds the lock.
    virtual bool Lock(uint32_t timeout, const char* caller = nullptr);
    // Lock, then record the owner text (when given) that waiters name in their log lines.
    virtual bool LockFor(const char* owner, uint32_t timeout);
    // Frees the lock whoever holds it.
    virtual void ForceUnlock();

    // The text of the last holder that took the lock through LockFor.
    std::string Owner() const;
    // Whether the calling thread holds the lock.
    bool IsHeldByCaller() const;

private:
    bool WaitInfiniteProgram(const char* caller);

    std::atomic<uint32_t> word_;  // 0 free, else the holding thread's token
    mutable std::mutex ownerMutex_;
    std::string owner_;
};

}  // namespace xbase
