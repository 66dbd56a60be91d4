#pragma once
// A thread of the system's own (a worker thread, a connect thread): started from a function,
// joined by its owner. Starting can fail (no resources); the caller gets false, never an
// exception.

#include <chrono>
#include <functional>
#include <memory>

namespace platform {

class Thread {
public:
    Thread();
    ~Thread();  // joins a thread that still runs
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // False when a thread already runs here or none could be created.
    bool Start(std::function<void()> body);
    // Waits for the thread's end; nothing when none was started.
    void Join();
    bool IsStarted() const;
    // True on the thread itself.
    bool IsCurrent() const;

    // Tests: the next `count` starts in this process fail as if the system refused a thread.
    static void FailNextStartsForTest(int count);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Lets the calling thread's timed waits end up to `slack` late, so the system may serve them
// with other timers instead of waking for each alone (the system's default is 50 us). The
// calling thread's own setting: other threads keep theirs.
void SetTimerSlack(std::chrono::microseconds slack);
// The calling thread's setting.
std::chrono::microseconds TimerSlack();

}  // namespace platform
