#include "platform/os/Thread.h"

#include <atomic>
#include <system_error>
#include <thread>

namespace platform {

namespace {
std::atomic<int> g_failStarts{0};
}

struct Thread::Impl {
    std::thread thread;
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
        impl_->thread = std::thread(std::move(body));
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void Thread::Join() {
    if (!impl_->thread.joinable())
        return;
    // A thread cannot wait for itself: it lets go and ends on its own.
    if (impl_->thread.get_id() == std::this_thread::get_id())
        impl_->thread.detach();
    else
        impl_->thread.join();
}

bool Thread::IsStarted() const {
    return impl_->thread.joinable();
}

bool Thread::IsCurrent() const {
    return impl_->thread.get_id() == std::this_thread::get_id();
}

void Thread::FailNextStartsForTest(int count) {
    g_failStarts.store(count);
}

}  // namespace platform
