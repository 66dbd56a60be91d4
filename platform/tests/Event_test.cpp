/*
 * Checks events within one process: manual and automatic reset, time limits, and waiting on
 * several at once. A successful wait consumes an automatic event, while a manual one stays set
 * until Reset.
 */
#include "platform/os/Event.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace platform;

TEST(Event, ManualResetStaysSetAutoResetIsTakenOnce) {
    Event manual(true), automatic(false);
    EXPECT_FALSE(manual.Wait(0));
    manual.Set();
    automatic.Set();
    EXPECT_TRUE(manual.Wait(0));
    EXPECT_TRUE(manual.Wait(0));
    EXPECT_TRUE(manual.IsSet());
    EXPECT_TRUE(automatic.IsSet());  // a test does not take it
    EXPECT_TRUE(automatic.Wait(0));
    EXPECT_FALSE(automatic.Wait(0));
    manual.Reset();
    EXPECT_FALSE(manual.IsSet());
    EXPECT_TRUE(Event(true, true).IsSet());
}

TEST(Event, WaitTimesOutAndWakesOnSetFromAnotherThread) {
    Event e(true);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(e.Wait(30));
    // The bound is 25 ms for a wait of 30, which leaves room for timer rounding.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(25));

    std::thread setter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        e.Set();
    });
    EXPECT_TRUE(e.Wait(10000));
    setter.join();
}

TEST(Event, WaitAnyGivesTheFirstSetEventAndTakesOnlyIt) {
    Event a(false), b(false), c(true);
    std::vector<Event*> all{&a, &b, &c};
    EXPECT_EQ(Event::WaitAny(all, 0), Event::kTimeout);
    EXPECT_EQ(Event::WaitAny(all, 20), Event::kTimeout);
    b.Set();
    c.Set();
    // Both b and c are set, and the lower index wins; c is left for the next call to find.
    EXPECT_EQ(Event::WaitAny(all, 0), 1);
    EXPECT_FALSE(b.IsSet());
    EXPECT_EQ(Event::WaitAny(all, 0), 2);
    EXPECT_TRUE(c.IsSet());  // manual reset: still set

    // Still set, c would end the next wait at once with index 2, before the other thread sets a.
    c.Reset();
    std::thread setter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        a.Set();
    });
    EXPECT_EQ(Event::WaitAny(all, Event::kInfinite), 0);
    setter.join();
}
