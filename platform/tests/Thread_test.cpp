#include "platform/os/Thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

using namespace platform;

TEST(Thread, RunsItsBodyAndJoins) {
    std::atomic<bool> ran{false}, onItself{false};
    Thread t;
    EXPECT_FALSE(t.IsStarted());
    ASSERT_TRUE(t.Start([&] {
        ran = true;
        onItself = t.IsCurrent();
    }));
    EXPECT_FALSE(t.Start([] {}));  // one thread per object
    t.Join();
    EXPECT_TRUE(ran);
    EXPECT_TRUE(onItself);
    EXPECT_FALSE(t.IsCurrent());
    EXPECT_FALSE(t.IsStarted());
    EXPECT_TRUE(t.Start([] {}));  // joined: may start again
}

TEST(Thread, InjectedStartFailuresAnswerFalse) {
    Thread::FailNextStartsForTest(1);
    Thread a, b;
    EXPECT_FALSE(a.Start([] {}));
    EXPECT_TRUE(b.Start([] {}));
    EXPECT_FALSE(Thread().Start(nullptr));
}

// The slack is the calling thread's alone: set on another thread, it leaves this one's as it was.
TEST(Thread, TimerSlackIsTheCallingThreadsOwn) {
    using std::chrono::microseconds;
    const microseconds mine = TimerSlack();
    struct Case {
        microseconds set, read;
    };
    const Case cases[] = {{microseconds(3000), microseconds(3000)},
                          {microseconds(125), microseconds(125)},
                          {microseconds(0), microseconds(0)}};  // the least kept, not the default
    for (const Case& c : cases) {
        microseconds read{-1};
        Thread t;
        ASSERT_TRUE(t.Start([&] {
            SetTimerSlack(c.set);
            read = TimerSlack();
        }));
        t.Join();
        EXPECT_EQ(read, c.read) << c.set.count();
    }
    EXPECT_EQ(TimerSlack(), mine);
}
