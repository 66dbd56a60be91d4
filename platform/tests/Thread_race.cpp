#include <gtest/gtest.h>

#include <atomic>

#include "platform/os/Thread.h"

using namespace platform;

// A body that asks IsCurrent first thing may run before Start has returned.
TEST(ThreadRace, BodyKnowsItsThreadFromItsFirstStep) {
    for (int round = 0; round < 200; ++round) {
        Thread t;
        std::atomic<bool> onItself{false};
        ASSERT_TRUE(t.Start([&] { onItself = t.IsCurrent(); }));
        t.Join();
        ASSERT_TRUE(onItself) << "round " << round;
    }
}
