#include "platform/os/Thread.h"

#include <sys/prctl.h>

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>

namespace platform {

namespace {
std::atomic<int> g_failStarts{0};
}

struct Thread::Impl {
    std::thread thread;
    // Set by the thread itself before its body runs: the body may ask IsCurrent before Start
    // has finished storing `thread`.
    std::atomic<std::thread::id> id{};
};

Thread::Thread() : impl_(std::make_unique<Impl>()) {}

Thread::~Thread() {
    Join();
}

bool Thread::Start(std::function<void()> body) {
    if (impl_->thread.joinable() || !body)
        return false;
    for (int n = g_failStarts.load(); n > 0;) {
        if (g_failStarts.compare_exchange_weak(n, n - 1))
            return false;
    }
    try {
        impl_->thread = std::thread([impl = impl_.get(), body = std::move(body)] {
            impl->id = std::this_thread::get_id();
            body();
        });
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void Thread::Join() {
    if (!impl_->thread.joinable())
        return;
    // A thread cannot wait for itself: it lets go and ends on its own.
    if (impl_->id.load() == std::this_thread::get_id())
        impl_->thread.detach();
    else
        impl_->thread.join();
    impl_->id = std::thread::id{};
}

bool Thread::IsStarted() const {
    return impl_->thread.joinable();
}

bool Thread::IsCurrent() const {
    return impl_->id.load() == std::this_thread::get_id();
}

void Thread::FailNextStartsForTest(int count) {
    g_failStarts.store(count);
}

void SetTimerSlack(std::chrono::microseconds slack) {
    // 0 would mean "the thread's default" to the system; the shortest it keeps is a nanosecond.
    const auto ns =
        std::max<long long>(std::chrono::duration_cast<std::chrono::nanoseconds>(slack).count(), 1);
    ::prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(ns), 0, 0, 0);
}

std::chrono::microseconds TimerSlack() {
    const int ns = ::prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
    return std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::nanoseconds(ns < 0 ? 0 : ns));
}

}  // namespace platform
