// The one rule of every shared room: a client takes its share at any time, more only while the
// reserve stays free; places add a wait, bounded per client, and a freed place goes to the
// waiting client that holds the fewest. And who a client is: the user, else the address, an
// IPv6 one by its /64.

#include "platform/opc/ClientRoom.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

using namespace platform::opc;
using namespace std::chrono_literals;

// The steps run on one room and build on each other, so their order matters. With a room of 8, a
// share of 2 and a reserve of 2, a's first two takes bring the total to 6 and leave exactly the
// reserve. One more for a would cut into it and is refused, while b may still take its share of 2
// from it, which fills the room.
TEST(ClientRoom, AClientTakesItsShareAtAnyTimeAndMoreWhileTheReserveStaysFree) {
    ClientRoom room({8, 2, 2});
    struct Step {
        const char* what;
        const char* client;
        std::size_t amount;
        bool taken;
    } steps[] = {
        {"within its share", "a", 2, true},
        {"past it, the reserve free", "a", 4, true},
        {"past it, into the reserve", "a", 1, false},
        {"another within its share, from the reserve", "b", 2, true},
        {"past the room", "c", 1, false},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        EXPECT_EQ(room.Take(s.client, s.amount), s.taken);
    }
    // The total is 2 + 4 + 2: a refused take adds nothing.
    EXPECT_EQ(room.Total(), 8u);
    EXPECT_EQ(room.MostPastShare(), "a");
    // This brings the total back to 6: c's 2 fit exactly, while 1 more for a would leave only 1 of
    // the reserve.
    room.Give("b", 2);
    EXPECT_TRUE(room.MayTake("c", 2)) << "the reserve is back for clients within their shares";
    EXPECT_FALSE(room.MayTake("a", 1));
}

TEST(ClientPlaces, AFreedPlaceGoesToTheWaitingClientThatHoldsTheFewest) {
    ClientPlaces places(SharedPlaces(4, 1));  // a share of 2, 1 kept, one call of a client waits
    for (int k = 0; k < 3; ++k)
        ASSERT_TRUE(places.Take("a")) << "a alone takes three";
    ASSERT_TRUE(places.Take("b")) << "b, within its share, the last";
    // The launch policy matters: a deferred call would not run before get(), and the loop below
    // would never end.
    auto aWaits = std::async(std::launch::async, [&] { return places.Take("a"); });
    // The next Take is refused only because a's one waiting call is already counted, so the test
    // must see it registered first.
    while (places.Waiting("a") == 0)
        std::this_thread::sleep_for(1ms);
    EXPECT_FALSE(places.Take("a")) << "a has its one call waiting";
    auto cWaits = std::async(std::launch::async, [&] { return places.Take("c"); });
    while (places.Waiting("c") == 0)
        std::this_thread::sleep_for(1ms);
    // Now a holds 2 and b 1. Though a began waiting first, c holds none and goes ahead.
    places.Give("a");
    EXPECT_TRUE(cWaits.get()) << "c holds none: the freed place is its";
    EXPECT_EQ(places.Held("c"), 1u);
    // One place is free after this, but a's third would use up the one kept; only c's return makes
    // two free, so a can reach 3 and leave one.
    places.Give("b");
    places.Give("c");
    EXPECT_TRUE(aWaits.get()) << "then a, once that leaves the last place free";
    EXPECT_EQ(places.Held("a"), 3u);
}

TEST(ClientPlaces, AWaitEndsAtItsLongestAndAWaitForAnotherCountsAmongTheWaiting) {
    PlaceBounds bounds = SharedPlaces(1, 1);
    bounds.longestWait = 50ms;
    ClientPlaces places(bounds);
    ASSERT_TRUE(places.Take("a"));
    EXPECT_FALSE(places.Take("b")) << "no place within the wait";
    // EnterWait takes up b's one waiting call without asking for a place, so both calls below are
    // refused until LeaveWait.
    ASSERT_TRUE(places.EnterWait("b"));
    EXPECT_FALSE(places.EnterWait("b"));
    EXPECT_FALSE(places.Take("b")) << "its one waiting call waits for something else";
    places.LeaveWait("b");
    places.Give("a");
    EXPECT_TRUE(places.Take("b"));
}

TEST(ClientRoom, AClientIsItsUserElseItsAddressAnIPv6OneByItsSlash64) {
    auto v4 = [](const char* text) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        ::inet_pton(AF_INET, text, &a.sin_addr);
        // AddressKey gets no length or type, only the pointer, so the family set above must match
        // the structure.
        return AddressKey(reinterpret_cast<sockaddr*>(&a));
    };
    auto v6 = [](const char* text) {
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        ::inet_pton(AF_INET6, text, &a.sin6_addr);
        return AddressKey(reinterpret_cast<sockaddr*>(&a));
    };
    struct Case {
        const char* what;
        std::string client;
        std::string same;  // a client that is the same one, or empty
        std::string other;
        const char* text;
    } cases[] = {
        {"an IPv4 address", ClientOfAddress(v4("192.0.2.7")),
         ClientOfAddress(v6("::ffff:192.0.2.7")), ClientOfAddress(v4("192.0.2.8")), "192.0.2.7"},
        {"an IPv6 address", ClientOfAddress(v6("2001:db8:1:2::a")),
         ClientOfAddress(v6("2001:db8:1:2:ffff::b")), ClientOfAddress(v6("2001:db8:1:3::a")),
         "2001:db8:1:2::/64"},
        {"a user", ClientOfUser("Op"), ClientOfUser("op"), ClientOfUser("op2"), "op"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.client, c.same);
        EXPECT_NE(c.client, c.other);
        EXPECT_EQ(ClientText(c.client), c.text);
    }
    EXPECT_NE(ClientOfUser("4abcd"), ClientOfAddress(v4("97.98.99.100")))
        << "no user reads as an address";
}
