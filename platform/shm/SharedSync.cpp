/*
 * Builds events and semaphores on one 16-byte block in shared memory, whose `word` carries the
 * whole changing state. Create fills the block and publishes it through `magic`; Open accepts it
 * only when `magic` and the kind match. A wait tries to take from the word with an atomic
 * operation and sleeps on a futex while it is 0; Set and Release change the word first and wake
 * the sleepers afterwards. The creator's object also removes the name when it goes.
 */
#include "platform/shm/SharedSync.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <ctime>
#include <new>

namespace platform {

namespace shm_detail {

// The block as it lies in shared memory; `magic` is written last, so an opener never sees a
// half-made block.
struct SyncBlock {
    std::atomic<std::uint32_t> magic;
    std::uint32_t kind;
    std::uint32_t param;              // event: manual reset; semaphore: maximum
    std::atomic<std::uint32_t> word;  // event: set; semaphore: count
};
// Programs built apart share this layout, and Open compares the file's size with it.
static_assert(sizeof(SyncBlock) == 16);
// An atomic that needed a lock would keep it in each process's own memory, where other processes
// do not see it.
static_assert(std::atomic<std::uint32_t>::is_always_lock_free);

}  // namespace shm_detail

using namespace shm_detail;

namespace {

constexpr std::uint32_t kMagic = 0x51534D31;  // "QSM1"

// The futex call wants the address of a plain 32-bit integer.
std::uint32_t* FutexWord(std::atomic<std::uint32_t>& word) {
    return reinterpret_cast<std::uint32_t*>(&word);
}

}  // namespace

SharedSync::SharedSync(Mapping mapping, std::string ownedName)
    : mapping_(mapping), ownedName_(std::move(ownedName)) {}

SharedSync::~SharedSync() {
    Unmap(mapping_);
    if (!ownedName_.empty())
        Remove(ownedName_);
}

SyncBlock& SharedSync::Block() const {
    return *static_cast<SyncBlock*>(mapping_.data);
}

// `take` must fail only while the word is 0, because the futex sleeps on exactly that value; for
// any other it returns at once and the loop would spin. A wake-up is just a reason to try again:
// another waiter may have been faster, or a signal may have ended the sleep.
template <class Take>
bool SharedSync::WaitFor(Take take, std::uint32_t timeout) {
    using Clock = std::chrono::steady_clock;
    // One fixed end for all rounds, so that repeated wake-ups do not stretch the time-out.
    const auto end = Clock::now() + std::chrono::milliseconds(timeout);
    for (;;) {
        if (take())
            return true;
        timespec limit{};
        timespec* limitPtr = nullptr;
        if (timeout != kInfinite) {
            // FUTEX_WAIT takes a relative time, so what is left is computed anew in each round.
            // With a timeout of 0 nothing is left after the first try, and the wait returns false
            // without sleeping.
            auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(end - Clock::now());
            if (left.count() <= 0)
                return false;
            limit.tv_sec = static_cast<time_t>(left.count() / 1000000000);
            limit.tv_nsec = static_cast<long>(left.count() % 1000000000);
            limitPtr = &limit;
        }
        // Sleeps only while the word is still 0; a change before the call returns at once.
        ::syscall(SYS_futex, FutexWord(Block().word), FUTEX_WAIT, 0u, limitPtr, nullptr, 0);
    }
}

// Wakes every sleeper, in other processes too, which is why the futex is not marked private. Those
// that find nothing to take sleep again.
void SharedSync::WakeAll() {
    ::syscall(SYS_futex, FutexWord(Block().word), FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}

std::optional<Mapping> SharedSync::CreateBlock(const std::string& system, SharedKind kind,
                                               std::uint32_t param, std::uint32_t word,
                                               const SharedAccess& access, std::uint32_t& error) {
    auto mapping = shm_detail::Create(system, sizeof(SyncBlock), access, error);
    if (!mapping)
        return std::nullopt;
    // The new block starts with `magic` 0, so whoever opens it before the last store is turned
    // away. The release store makes the fields written before it visible to an opener that sees
    // the magic.
    auto* block = new (mapping->data) SyncBlock{};
    block->kind = static_cast<std::uint32_t>(kind);
    block->param = param;
    block->word.store(word, std::memory_order_relaxed);
    block->magic.store(kMagic, std::memory_order_release);
    return mapping;
}

std::optional<Mapping> SharedSync::OpenBlock(const std::string& system, SharedKind kind,
                                             std::uint32_t& error) {
    auto mapping = shm_detail::Open(system, sizeof(SyncBlock), error);
    if (!mapping)
        return std::nullopt;
    auto* block = static_cast<SyncBlock*>(mapping->data);
    // Acquire pairs with the release store in CreateBlock: kind and param are read only after the
    // magic was seen.
    if (block->magic.load(std::memory_order_acquire) != kMagic ||
        block->kind != static_cast<std::uint32_t>(kind)) {
        // Mapping has no destructor, so it must be unmapped by hand on this path.
        Unmap(*mapping);
        error = kErrorInvalidHandle;
        return std::nullopt;
    }
    return mapping;
}

std::unique_ptr<SharedEvent> SharedEvent::Create(const SharedName& name, bool manualReset,
                                                 bool initiallySet, const SharedAccess& access,
                                                 std::uint32_t* error) {
    std::uint32_t code = 0;
    std::string system = name.SystemName(SharedKind::Event);
    auto mapping = CreateBlock(system, SharedKind::Event, manualReset ? 1 : 0, initiallySet ? 1 : 0,
                               access, code);
    if (!mapping) {
        SetError(error, code);
        return nullptr;
    }
    return std::unique_ptr<SharedEvent>(new SharedEvent(*mapping, system));
}

std::unique_ptr<SharedEvent> SharedEvent::Open(const SharedName& name, std::uint32_t* error) {
    std::uint32_t code = 0;
    auto mapping = OpenBlock(name.SystemName(SharedKind::Event), SharedKind::Event, code);
    if (!mapping) {
        SetError(error, code);
        return nullptr;
    }
    return std::unique_ptr<SharedEvent>(new SharedEvent(*mapping, {}));
}

// The store comes before the wake: a waiter about to sleep either sees the 1 or is woken. Two
// calls without a wait in between leave the word at 1, so an auto-reset event lets just one waiter
// through.
void SharedEvent::Set() {
    Block().word.store(1, std::memory_order_release);
    WakeAll();
}

void SharedEvent::Reset() {
    Block().word.store(0, std::memory_order_release);
}

bool SharedEvent::Wait(std::uint32_t timeout) {
    SyncBlock& block = Block();
    const bool manual = block.param != 0;
    return WaitFor(
        [&] {
            if (manual)
                return block.word.load(std::memory_order_acquire) != 0;
            // The exchange from 1 to 0 succeeds for one waiter only, even when Set woke several at
            // once.
            std::uint32_t set = 1;
            return block.word.compare_exchange_strong(set, 0, std::memory_order_acq_rel);
        },
        timeout);
}

std::unique_ptr<SharedSemaphore> SharedSemaphore::Create(const SharedName& name,
                                                         std::uint32_t initial,
                                                         std::uint32_t maximum,
                                                         const SharedAccess& access,
                                                         std::uint32_t* error) {
    // Tested before the block is made, so bad counts leave no name behind.
    if (maximum == 0 || initial > maximum) {
        SetError(error, 87);  // ERROR_INVALID_PARAMETER
        return nullptr;
    }
    std::uint32_t code = 0;
    std::string system = name.SystemName(SharedKind::Semaphore);
    auto mapping = CreateBlock(system, SharedKind::Semaphore, maximum, initial, access, code);
    if (!mapping) {
        SetError(error, code);
        return nullptr;
    }
    return std::unique_ptr<SharedSemaphore>(new SharedSemaphore(*mapping, system));
}

std::unique_ptr<SharedSemaphore> SharedSemaphore::Open(const SharedName& name,
                                                       std::uint32_t* error) {
    std::uint32_t code = 0;
    auto mapping = OpenBlock(name.SystemName(SharedKind::Semaphore), SharedKind::Semaphore, code);
    if (!mapping) {
        SetError(error, code);
        return nullptr;
    }
    return std::unique_ptr<SharedSemaphore>(new SharedSemaphore(*mapping, {}));
}

bool SharedSemaphore::Wait(std::uint32_t timeout) {
    SyncBlock& block = Block();
    return WaitFor(
        [&] {
            std::uint32_t count = block.word.load(std::memory_order_relaxed);
            // A failed exchange loads the current count into `count`, so the loop tries again
            // until it has taken a unit or sees 0.
            while (count > 0) {
                if (block.word.compare_exchange_weak(count, count - 1, std::memory_order_acq_rel))
                    return true;
            }
            return false;
        },
        timeout);
}

// Adds all units or none. With a maximum of 2 and a count of 0, Release(2) passes since 0 is not
// above 2 - 2; a further Release(1) fails since 2 is above 2 - 1.
bool SharedSemaphore::Release(std::uint32_t count) {
    SyncBlock& block = Block();
    std::uint32_t now = block.word.load(std::memory_order_relaxed);
    do {
        // The maximum lies in memory others may have changed: compare without overflow.
        if (count > block.param || now > block.param - count)
            return false;
    } while (!block.word.compare_exchange_weak(now, now + count, std::memory_order_acq_rel));
    WakeAll();
    return true;
}

}  // namespace platform
