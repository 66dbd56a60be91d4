// The one rule of a value's age: what makes it age, its bound past the read rate, the tick's
// wrap.
#include "platform/serial/ValueAge.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

// Age is now - since, and a value is too old only when that passes rate + bound: with 100 + 1000,
// 1100 still passes and 1101 does not. Without a failure or a held step even 900000 is fine.
TEST(ValueAge, AValueAgesOnlyOnceTheLineFailedOrHoldsAStep) {
    struct Case {
        const char* what;
        std::uint32_t bound, now, since, rate;
        bool held, failed;
        bool tooOld;
    };
    // 256 ticks before the wrap: now = 1000 gives an age of 1256, past the bound of 1000, and now
    // = 100 gives 356.
    const std::uint32_t wrap = 0xFFFFFF00u;  // a read just before the tick wraps
    const Case cases[] = {
        {"a line whose exchanges all succeed, however old", 1000, 900000, 0, 100, false, false,
         false},
        {"failed since, older than rate plus bound", 1000, 1101, 0, 100, false, true, true},
        {"failed since, at rate plus bound exactly", 1000, 1100, 0, 100, false, true, false},
        {"held, older than rate plus bound", 1000, 1101, 0, 100, true, false, true},
        {"held, younger", 1000, 600, 0, 100, true, false, false},
        {"a bound of 0 never ages", 0, 900000, 0, 0, true, true, false},
        {"across the wrap, older", 1000, 1000, wrap, 0, true, false, true},
        {"across the wrap, younger", 1000, 100, wrap, 0, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ValueAge age(500, c.bound);
        EXPECT_EQ(age.TooOld(c.now, c.since, c.rate, c.held, c.failed), c.tooOld);
    }
}

TEST(ValueAge, HeldAndFailedSinceCountOnTheWrappingTick) {
    // Held needs more than 500 ticks: 1500 - 1000 is not enough, 1501 is, and 300 lies 556 after
    // 0xFFFFFF00. For FailedSince equal ticks count, and 5 lies 21 ticks after 0xFFFFFFF0.
    const ValueAge age(500, 2000);
    EXPECT_FALSE(age.Held(1500, 1000));
    EXPECT_TRUE(age.Held(1501, 1000));
    EXPECT_TRUE(age.Held(300, 0xFFFFFF00u));
    EXPECT_TRUE(ValueAge::FailedSince(100, 100));
    EXPECT_TRUE(ValueAge::FailedSince(5, 0xFFFFFFF0u));
    EXPECT_FALSE(ValueAge::FailedSince(99, 100));
}

}  // namespace
}  // namespace platform
