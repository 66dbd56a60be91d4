#pragma once
// Test helper: a thread that runs the steps it is given, one after the other, and answers
// their results; lock holders whose lock and unlock must happen on one thread of their own.

#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace xbase::test {

class Actor {
public:
    Actor() : thread_([this] { Run(); }) {}
    ~Actor() {
        Do([this] { stop_ = true; });
        thread_.join();
    }
    template <class F>
    auto Do(F f) -> decltype(f()) {
        std::packaged_task<decltype(f())()> task(f);
        auto result = task.get_future();
        {
            std::lock_guard<std::mutex> g(m_);
            jobs_.push_back([&task] { task(); });
        }
        cv_.notify_one();
        return result.get();
    }

private:
    void Run() {
        while (!stop_) {
            std::function<void()> job;
            {
                std::unique_lock<std::mutex> g(m_);
                cv_.wait(g, [this] { return !jobs_.empty(); });
                job = std::move(jobs_.front());
                jobs_.erase(jobs_.begin());
            }
            job();
        }
    }
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<std::function<void()>> jobs_;
    bool stop_ = false;
    std::thread thread_;
};

}  // namespace xbase::test
