/*
 * Stresses events between threads to show that no signal is lost or counted twice. Both tests
 * answer each signal before the next one is sent, because an auto-reset event holds one signal at
 * most.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/os/Event.h"

using namespace platform;

TEST(EventRace, PingPongLosesNoWakeUp) {
    Event ping(false), pong(false);
    constexpr int kRounds = 2000;
    std::thread other([&] {
        for (int i = 0; i < kRounds; ++i) {
            // The ten-second limit turns a lost wake-up into a failure instead of a hang.
            ASSERT_TRUE(ping.Wait(10000));
            pong.Set();
        }
    });
    for (int i = 0; i < kRounds; ++i) {
        ping.Set();
        ASSERT_TRUE(pong.Wait(10000));
    }
    other.join();
}

TEST(EventRace, WaitAnyAgainstSettersOnSeveralThreads) {
    constexpr int kSetters = 3, kRounds = 500;
    std::vector<std::unique_ptr<Event>> events, acks;
    for (int i = 0; i < kSetters; ++i) {
        events.push_back(std::make_unique<Event>(false));
        acks.push_back(std::make_unique<Event>(false));
    }
    std::vector<Event*> waitOn;
    for (auto& e : events)
        waitOn.push_back(e.get());
    std::vector<std::thread> setters;
    for (int s = 0; s < kSetters; ++s) {
        setters.emplace_back([&, s] {
            for (int i = 0; i < kRounds; ++i) {
                events[s]->Set();
                // Without this wait a second Set could fall on an event that is still set, and two
                // signals would count as one.
                ASSERT_TRUE(acks[s]->Wait(10000));
            }
        });
    }
    std::vector<int> seen(kSetters, 0);
    // Three setters with 500 rounds make 1500 waits; a wait that took more than the event it
    // reports would leave a count short.
    for (int n = 0; n < kSetters * kRounds; ++n) {
        int i = Event::WaitAny(waitOn, 10000);
        ASSERT_GE(i, 0);
        ++seen[i];
        acks[i]->Set();
    }
    for (auto& t : setters)
        t.join();
    for (int s = 0; s < kSetters; ++s)
        EXPECT_EQ(seen[s], kRounds);
}
