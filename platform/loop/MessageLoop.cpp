#include "platform/loop/MessageLoop.h"

#include <chrono>
#include <memory>

#include "platform/time/Tick.h"

namespace platform {

namespace {
// How often a loop with timers looks at the tick: the tick may be driven by a test.
constexpr auto kTimerPoll = std::chrono::milliseconds(2);
}  // namespace

MessageLoop::~MessageLoop() {
    std::deque<Task> left;
    std::map<TimerId, Timer> timers;
    {
        std::lock_guard lock(mutex_);
        left.swap(tasks_);
        timers.swap(timers_);
    }
    // Destroyed outside the lock: a task's captures may post or wait on their own.
}

void MessageLoop::Post(Task task) {
    {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
    }
    wake_.notify_all();
}

bool MessageLoop::Send(Task task) {
    if (IsLoopThread()) {
        task();
        return true;
    }
    struct State {
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
    };
    auto state = std::make_shared<State>();
    std::unique_lock lock(mutex_);
    if (!running_)
        return false;
    std::uint64_t ended = ended_;
    tasks_.push_back([state, task = std::move(task)] {
        task();
        std::lock_guard l(state->m);
        state->done = true;
        state->cv.notify_all();
    });
    lock.unlock();
    wake_.notify_all();
    // Waits for the task, or for the end of the run that would have run it.
    while (true) {
        {
            std::unique_lock l(state->m);
            if (state->cv.wait_for(l, std::chrono::milliseconds(20), [&] { return state->done; }))
                return true;
        }
        std::lock_guard relock(mutex_);
        if (ended_ != ended)
            return false;
    }
}

void MessageLoop::Quit(int code) {
    {
        std::lock_guard lock(mutex_);
        quit_ = true;
        code_ = code;
    }
    wake_.notify_all();
}

bool MessageLoop::RunDueTimer(std::unique_lock<std::mutex>& lock) {
    std::uint32_t now = TickCount();
    for (auto& [id, timer] : timers_) {
        if (TickElapsed(timer.start, now) < timer.interval)
            continue;
        timer.start = now;
        auto task = timer.task;  // kept alive while it runs, even if killed meanwhile
        lock.unlock();
        (*task)();
        lock.lock();
        return true;
    }
    return false;
}

int MessageLoop::Run() {
    std::unique_lock lock(mutex_);
    thread_ = std::this_thread::get_id();
    running_ = true;
    // A Quit that came before Run still ends it, as a quit message waiting in the queue would.
    while (true) {
        auto ready = [&] { return quit_ || !tasks_.empty(); };
        if (timers_.empty())
            // A timer set from another thread wakes the wait as well.
            wake_.wait(lock, [&] { return ready() || !timers_.empty(); });
        else
            wake_.wait_for(lock, kTimerPoll, ready);
        if (quit_)
            break;
        // Timers first: a task posted after the tick moved runs after the timers it made due.
        std::size_t count = timers_.size();
        for (std::size_t i = 0; i < count && !quit_ && RunDueTimer(lock); ++i) {
        }
        if (quit_)
            break;
        if (!tasks_.empty()) {
            Task task = std::move(tasks_.front());
            tasks_.pop_front();
            lock.unlock();
            task();
            task = nullptr;
            lock.lock();
        }
    }
    quit_ = false;
    running_ = false;
    ++ended_;
    return code_;
}

void MessageLoop::RunPending() {
    std::size_t queued;
    {
        std::lock_guard lock(mutex_);
        thread_ = std::this_thread::get_id();
        queued = tasks_.size();
    }
    // One at a time from the queue: a task that runs a modal loop, which calls RunPending
    // again, must let the tasks queued behind it run there.
    for (std::size_t i = 0; i < queued; ++i) {
        Task task;
        {
            std::lock_guard lock(mutex_);
            if (tasks_.empty())
                break;
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        task();
    }
    std::unique_lock lock(mutex_);
    // Each due timer once: one that is due again at once waits for the next call.
    std::size_t count = timers_.size();
    for (std::size_t i = 0; i < count && RunDueTimer(lock); ++i) {
    }
}

bool MessageLoop::IsLoopThread() const {
    std::lock_guard lock(mutex_);
    return thread_ == std::this_thread::get_id();
}

MessageLoop::TimerId MessageLoop::SetTimer(std::uint32_t intervalMs, Task task) {
    TimerId id;
    {
        std::lock_guard lock(mutex_);
        id = nextTimer_++;
        timers_[id] = Timer{TickCount(), intervalMs, std::make_shared<Task>(std::move(task))};
    }
    wake_.notify_all();
    return id;
}

bool MessageLoop::RestartTimer(TimerId id, std::uint32_t intervalMs) {
    {
        std::lock_guard lock(mutex_);
        auto it = timers_.find(id);
        if (it == timers_.end())
            return false;
        it->second.start = TickCount();
        it->second.interval = intervalMs;
    }
    wake_.notify_all();
    return true;
}

void MessageLoop::KillTimer(TimerId id) {
    std::lock_guard lock(mutex_);
    timers_.erase(id);
}

bool MessageLoop::TimerRunning(TimerId id) const {
    std::lock_guard lock(mutex_);
    return timers_.count(id) != 0;
}

}  // namespace platform
