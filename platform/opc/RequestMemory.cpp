#include "platform/opc/RequestMemory.h"

#include <malloc.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>

namespace platform::opc {

namespace {

constexpr int kMallocArenas = 4;
// Past this, free memory at the top of a heap goes back at once; below it only by the trim after
// a large request.
constexpr std::size_t kTrimAfterBytes = 1 << 20;
// Memory goes back once no large request has been under way for this long: a trim locks the
// allocator's arenas a while, so a client whose large requests follow each other closely pays
// it once, after the last.
constexpr auto kQuietBeforeTrim = std::chrono::milliseconds(500);

// Counts the large requests under way and trims when the last has ended a while ago.
class Trimmer {
public:
    ~Trimmer() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable())
            thread_.join();
    }
    void Begin() {
        std::lock_guard lock(mutex_);
        ++large_;
    }
    void End() {
        {
            std::lock_guard lock(mutex_);
            if (--large_ > 0)
                return;
            due_ = true;
            lastEnd_ = std::chrono::steady_clock::now();
            if (!thread_.joinable())
                thread_ = std::thread([this] { Run(); });
        }
        wake_.notify_all();
    }

private:
    void Run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return stop_ || due_; });
            // Quiet for a while: no large request under way, none ended lately.
            while (!stop_ &&
                   (large_ > 0 || std::chrono::steady_clock::now() < lastEnd_ + kQuietBeforeTrim)) {
                if (large_ > 0)
                    wake_.wait(lock, [this] { return stop_ || large_ == 0; });
                else
                    wake_.wait_until(lock, lastEnd_ + kQuietBeforeTrim);
            }
            if (stop_)
                return;
            due_ = false;
            lock.unlock();
            ::malloc_trim(0);
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    long large_ = 0;
    bool due_ = false;
    std::chrono::steady_clock::time_point lastEnd_;
    bool stop_ = false;
    std::thread thread_;
};

Trimmer& TheTrimmer() {
    static Trimmer trimmer;
    return trimmer;
}

}  // namespace

void ShareMallocArenas() {
    static std::once_flag once;
    std::call_once(once, [] {
        ::mallopt(M_ARENA_MAX, kMallocArenas);
        // The top of a heap is handed back by the trim after a large exchange, not by malloc
        // after every free: else a reply of some 100 KB gives its pages back and faults them in
        // again on every request (and the kernel flushes every core's view of them), which
        // took more than half of a Read of 1,000 items.
        ::mallopt(M_TRIM_THRESHOLD, static_cast<int>(kTrimAfterBytes));
    });
}

void LargeMemory::Begin() {
    if (held_)
        return;
    held_ = true;
    TheTrimmer().Begin();
}

void LargeMemory::End() {
    if (!held_)
        return;
    held_ = false;
    TheTrimmer().End();
}

}  // namespace platform::opc
