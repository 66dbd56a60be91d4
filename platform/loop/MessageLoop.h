#pragma once
// A main-loop message queue: other threads post work, the thread that runs the loop does it in
// order. It stands in for a window-message loop (single-threaded servers receive their calls
// through it).

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace platform {

class MessageLoop {
public:
    using Task = std::function<void()>;

    MessageLoop() = default;
    ~MessageLoop();
    MessageLoop(const MessageLoop&) = delete;
    MessageLoop& operator=(const MessageLoop&) = delete;

    // Queues a task; any thread. Tasks posted after Quit still queue and run in a later Run or
    // RunPending; tasks never run are destroyed with the loop.
    void Post(Task task);
    // Ends Run after the task that is running; the code becomes Run's result.
    void Quit(int code = 0);
    // Runs tasks until Quit; the calling thread becomes the loop's thread.
    int Run();
    // Runs what is queued now, without waiting; the calling thread becomes the loop's thread.
    void RunPending();
    // Whether the calling thread is the one that runs (or last ran) the loop.
    bool IsLoopThread() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Task> tasks_;
    bool quit_ = false;
    int code_ = 0;
    std::thread::id thread_;
};

}  // namespace platform
