/*
 * Tests the millisecond tick, its replacement by a fake one for the length of a scope, and elapsed
 * times across the 32-bit wrap.
 */
#include "platform/time/Tick.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "testkit/FakeTick.h"

using namespace platform;

TEST(Tick, SystemTickAdvancesInMilliseconds) {
    uint32_t a = TickCount();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    uint32_t elapsed = TickElapsed(a, TickCount());
    EXPECT_GE(elapsed, 15u);
    EXPECT_LT(elapsed, 10000u);
}

TEST(Tick, FakeTickDrivesTheTickAndStepsPerRead) {
    {
        testkit::FakeTick fake(100);
        EXPECT_EQ(TickCount(), 100u);
        fake.Advance(50);
        EXPECT_EQ(TickCount(), 150u);
        fake.SetStep(5);
        // The step is added after a read, so the first still gives 150 and the second 155.
        EXPECT_EQ(TickCount(), 150u);
        EXPECT_EQ(TickCount(), 155u);
    }
    // Removed again: the system tick is back (it is not frozen at the fake value).
    uint32_t a = TickCount();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_NE(TickCount(), a);
}

TEST(Tick, ElapsedIsRightAcrossTheWrap) {
    // 0x100 ticks up to the wrap and 0x10 after it make 0x110.
    EXPECT_EQ(TickElapsed(0xFFFFFF00u, 0x00000010u), 0x110u);
    EXPECT_EQ(TickElapsed(0xFFFFFFFFu, 0u), 1u);
    EXPECT_EQ(TickElapsed(5u, 5u), 0u);
}
