#include "platform/loop/MessageLoop.h"

namespace platform {

MessageLoop::~MessageLoop() {
    std::deque<Task> left;
    {
        std::lock_guard lock(mutex_);
        left.swap(tasks_);
    }
    // Destroyed outside the lock: a task's captures may post or wait on their own.
}

void MessageLoop::Post(Task task) {
    {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
    }
    wake_.notify_one();
}

void MessageLoop::Quit(int code) {
    {
        std::lock_guard lock(mutex_);
        quit_ = true;
        code_ = code;
    }
    wake_.notify_one();
}

int MessageLoop::Run() {
    std::unique_lock lock(mutex_);
    thread_ = std::this_thread::get_id();
    // A Quit that came before Run still ends it, as a quit message waiting in the queue would.
    while (true) {
        wake_.wait(lock, [&] { return quit_ || !tasks_.empty(); });
        if (quit_)
            break;
        Task task = std::move(tasks_.front());
        tasks_.pop_front();
        lock.unlock();
        task();
        task = nullptr;
        lock.lock();
    }
    quit_ = false;
    return code_;
}

void MessageLoop::RunPending() {
    std::deque<Task> now;
    {
        std::lock_guard lock(mutex_);
        thread_ = std::this_thread::get_id();
        now.swap(tasks_);
    }
    for (auto& task : now) {
        task();
        task = nullptr;
    }
}

bool MessageLoop::IsLoopThread() const {
    std::lock_guard lock(mutex_);
    return thread_ == std::this_thread::get_id();
}

}  // namespace platform
