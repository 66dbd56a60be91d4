#pragma once
// A main-loop message queue: other threads post work, the thread that runs the loop does it in
// order. It stands in for a window-message loop (single-threaded servers receive their calls
// through it). Timers run on the suite's tick (platform/time), so a test that drives the tick
// drives them.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace platform {

class MessageLoop {
public:
    using Task = std::function<void()>;
    using TimerId = std::uint32_t;

    MessageLoop() = default;
    ~MessageLoop();
    MessageLoop(const MessageLoop&) = delete;
    MessageLoop& operator=(const MessageLoop&) = delete;

    // Queues a task; any thread. Tasks posted after Quit still queue and run in a later Run or
    // RunPending; tasks never run are destroyed with the loop.
    void Post(Task task);
    // Runs the task on the loop's thread and returns once it ran: at once when called on that
    // thread. False (the task not run) when the loop ends or has ended before running it.
    bool Send(Task task);
    // Ends Run after the task that is running; the code becomes Run's result.
    void Quit(int code = 0);
    // Runs tasks until Quit; the calling thread becomes the loop's thread.
    int Run();
    // Runs what is queued now and the timers that are due, without waiting; the calling
    // thread becomes the loop's thread.
    void RunPending();
    // Whether the calling thread is the one that runs (or last ran) the loop.
    bool IsLoopThread() const;

    // A repeating timer: the task runs on the loop's thread each time intervalMs of the tick
    // have passed since the start or its last run, as a window timer does. Any thread.
    TimerId SetTimer(std::uint32_t intervalMs, Task task);
    // Restarts the timer's interval from now (with a new interval when given); false for an
    // unknown id.
    bool RestartTimer(TimerId id, std::uint32_t intervalMs);
    // Stops the timer; it does not run after this returns, except a run already begun.
    void KillTimer(TimerId id);
    bool TimerRunning(TimerId id) const;

private:
    struct Timer {
        std::uint32_t start = 0;
        std::uint32_t interval = 0;
        std::shared_ptr<Task> task;
    };
    // Runs one due timer, if any; called with the lock held, returns with it held.
    bool RunDueTimer(std::unique_lock<std::mutex>& lock);

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Task> tasks_;
    std::map<TimerId, Timer> timers_;
    TimerId nextTimer_ = 1;
    bool quit_ = false;
    bool running_ = false;
    std::uint64_t ended_ = 0;  // counts the ends of Run, so a waiting Send learns of one
    int code_ = 0;
    std::thread::id thread_;
};

}  // namespace platform
