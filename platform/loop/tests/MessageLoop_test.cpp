// Timers on the driven tick and the blocking Send of the message loop.
#include "platform/loop/MessageLoop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "testkit/FakeTick.h"
#include "testkit/WaitFor.h"

namespace platform {
namespace {

TEST(MessageLoopTimer, RunsOnTheTickOnItsThread) {
    testkit::FakeTick tick(1000);
    MessageLoop loop;
    std::thread runner([&] { loop.Run(); });
    while (!loop.Send([] {}))
        std::this_thread::yield();  // until Run has begun
    std::atomic<int> fired{0};
    std::atomic<bool> onLoop{false};
    MessageLoop::TimerId id = loop.SetTimer(100, [&] {
        ++fired;
        onLoop = loop.IsLoopThread();
    });
    struct Step {
        std::uint32_t advance;
        int fired;
    } steps[] = {{99, 0}, {1, 1}, {50, 1}, {50, 2}, {1000, 3}};  // no catching up on a long step
    for (auto& s : steps) {
        tick.Advance(s.advance);
        ASSERT_TRUE(loop.Send([] {}));  // the timers the tick made due ran before it
        EXPECT_EQ(fired, s.fired) << s.advance;
    }
    EXPECT_TRUE(onLoop);
    EXPECT_TRUE(loop.RestartTimer(id, 10));
    tick.Advance(10);
    loop.Send([] {});
    EXPECT_EQ(fired, 4);
    loop.KillTimer(id);
    EXPECT_FALSE(loop.TimerRunning(id));
    EXPECT_FALSE(loop.RestartTimer(id, 10));
    tick.Advance(1000);
    loop.Send([] {});
    EXPECT_EQ(fired, 4);
    loop.Quit();
    runner.join();
}

// A loop without timers sleeps until a task comes; a timer set from another thread wakes it.
TEST(MessageLoopTimer, SetFromAnotherThreadOnAnIdleLoop) {
    MessageLoop loop;
    std::thread runner([&] { loop.Run(); });
    while (!loop.Send([] {}))
        std::this_thread::yield();
    std::atomic<bool> fired{false};
    loop.SetTimer(1, [&] { fired = true; });
    EXPECT_TRUE(testkit::WaitFor([&] { return fired.load(); }));
    loop.Quit();
    runner.join();
}

TEST(MessageLoopSend, ReturnsOnceTheTaskRan) {
    MessageLoop loop;
    EXPECT_FALSE(loop.Send([] {}));  // nothing runs the loop
    std::thread runner([&] { loop.Run(); });
    std::thread::id ranOn;
    while (!loop.Send([&] { ranOn = std::this_thread::get_id(); })) {
        std::this_thread::yield();  // until Run has begun
    }
    EXPECT_EQ(ranOn, runner.get_id());
    int nested = 0;
    loop.Send([&] { loop.Send([&] { ++nested; }); });  // on the loop's thread: at once
    EXPECT_EQ(nested, 1);
    // A Send whose loop ends before its task runs comes back with false.
    std::atomic<bool> release{false};
    loop.Post([&] {
        while (!release)
            std::this_thread::yield();
        loop.Quit();
    });
    std::atomic<int> result{-1};
    std::thread sender([&] { result = loop.Send([] {}) ? 1 : 0; });
    release = true;
    runner.join();
    sender.join();
    // The quit came before the sent task: it stays unrun.
    EXPECT_EQ(result, 0);
}

}  // namespace
}  // namespace platform

// A task that runs a modal loop of its own (which pumps with RunPending) lets the tasks queued
// behind it run there, in order, and each task runs once.
TEST(MessageLoopPending, ANestedPumpRunsTheTasksQueuedBehind) {
    platform::MessageLoop loop;
    std::vector<int> ran;
    loop.Post([&] {
        ran.push_back(1);
        loop.RunPending();  // the modal loop
        ran.push_back(-1);
    });
    loop.Post([&] { ran.push_back(2); });
    loop.Post([&] { ran.push_back(3); });
    loop.RunPending();
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 3, -1}));
    // Tasks a task posts wait for the next pump.
    loop.Post([&] { loop.Post([&] { ran.push_back(5); }); });
    loop.RunPending();
    EXPECT_EQ(ran.size(), 4u);
    loop.RunPending();
    EXPECT_EQ(ran.back(), 5);
}
