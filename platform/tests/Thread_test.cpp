#include "platform/os/Thread.h"

#include <gtest/gtest.h>

#include <atomic>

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
