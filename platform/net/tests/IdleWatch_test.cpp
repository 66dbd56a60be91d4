// The idle watch of a request-reply connection: idle until used, in use right after.

#include "platform/net/IdleWatch.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace std::chrono_literals;
using platform::IdleWatch;

TEST(IdleWatch, IdleBeforeTheFirstUseAndAfterTheIdleTimeOnly) {
    IdleWatch watch(1h);
    EXPECT_TRUE(watch.SatIdle()) << "a connection never used";
    watch.Used();
    EXPECT_FALSE(watch.SatIdle()) << "a reply just taken";
    IdleWatch none(0ms);
    none.Used();
    EXPECT_TRUE(none.SatIdle());
}
