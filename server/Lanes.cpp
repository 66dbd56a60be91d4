#include "server/Lanes.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

namespace quorvix {

namespace {

// Enough threads to overlap the round trips of a few dozen devices, without a thread per
// device on a large workbook.
constexpr std::size_t kMaxLaneThreads = 16;

}  // namespace

void RunLanes(std::size_t count, const std::function<void(std::size_t lane)>& lane) {
    const std::size_t threads = std::min(count, kMaxLaneThreads);
    std::atomic<std::size_t> next{0};
    std::mutex failureMutex;
    std::exception_ptr failure;  // the first lane's exception, passed on once all have ended
    auto work = [&] {
        for (std::size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1)) {
            try {
                lane(i);
            } catch (...) {
                std::lock_guard lock(failureMutex);
                if (!failure)
                    failure = std::current_exception();
            }
        }
    };
    std::vector<std::thread> helpers;
    for (std::size_t t = 1; t < threads; ++t) {
        try {
            helpers.emplace_back(work);
        } catch (const std::system_error&) {
            break;  // fewer helpers: the lanes left run here
        }
    }
    work();
    for (std::thread& helper : helpers)
        helper.join();
    if (failure)
        std::rethrow_exception(failure);
}

}  // namespace quorvix
