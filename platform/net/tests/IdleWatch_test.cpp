// The idle watch of a request-reply connection: idle until used, in use right after; and its
// rule of a second try for a request a peer's close crossed.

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

TEST(IdleWatch, OnlyAPeersCloseOfAnIdleConnectionMadeBeforeTheRequestGetsASecondTry) {
    struct Case {
        const char* name;
        bool connected;    // a connection was open as the request started
        bool satIdle;      // it sat idle for the idle time
        bool madeAnew;     // the request connected (the old one was seen closed, or none)
        bool endedByPeer;  // the request failed on a close or reset, not on silence
        bool tryOnceMore;
    } cases[] = {
        {"a close crossed the request on an idle connection", true, true, false, true, true},
        {"silence on an idle connection", true, true, false, false, false},
        {"a close of a connection in use", true, false, false, true, false},
        {"a close of the connection made for the request", true, true, true, true, false},
        {"no connection as the request started", false, true, true, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        IdleWatch watch(c.satIdle ? 0ms : 1h);
        watch.Connected();
        const IdleWatch::Start start = watch.Begin(c.connected);
        if (c.madeAnew)
            watch.Connected();
        EXPECT_EQ(watch.TryOnceMore(start, c.endedByPeer, IdleWatch::Effect::kRead, true),
                  c.tryOnceMore);
    }
}

TEST(IdleWatch, TheSecondTryIsTheLast) {
    IdleWatch watch(0ms);
    watch.Connected();
    const IdleWatch::Start first = watch.Begin(true);
    ASSERT_TRUE(watch.TryOnceMore(first, true, IdleWatch::Effect::kRead, true));
    // The second try goes out on the fresh connection it made.
    watch.Connected();
    EXPECT_FALSE(watch.TryOnceMore(first, true, IdleWatch::Effect::kRead, true));
}

// A write that may have reached the peer is never sent again: the peer may have carried it out
// before it ended the connection. One that provably never left goes again as a read does.
TEST(IdleWatch, AWriteGoesAgainOnlyWhenNoneOfItLeft) {
    struct Case {
        const char* name;
        IdleWatch::Effect effect;
        bool anyByteSent;
        bool tryOnceMore;
    } cases[] = {
        {"a read that went out", IdleWatch::Effect::kRead, true, true},
        {"a write that went out", IdleWatch::Effect::kWrite, true, false},
        {"a write the socket refused whole", IdleWatch::Effect::kWrite, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        IdleWatch watch(0ms);
        watch.Connected();
        const IdleWatch::Start start = watch.Begin(true);
        EXPECT_TRUE(watch.CrossedIdleClose(start, true));
        EXPECT_EQ(watch.TryOnceMore(start, true, c.effect, c.anyByteSent), c.tryOnceMore);
    }
}
