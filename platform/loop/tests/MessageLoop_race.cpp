// Several threads send to the loop while its timers run on a tick another thread drives and a
// third sets and kills timers.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/loop/MessageLoop.h"
#include "platform/tests/FakeTick.h"
#include "platform/tests/WaitFor.h"

namespace platform {
namespace {

TEST(MessageLoopRace, SendsTimersAndKillsAtOnce) {
    test::FakeTick tick(0);
    MessageLoop loop;
    std::thread runner([&] { loop.Run(); });
    while (!loop.Send([] {}))
        std::this_thread::yield();
    int counter = 0;  // touched on the loop's thread only
    std::atomic<int> fired{0};
    loop.SetTimer(5, [&] { ++fired; });
    std::atomic<bool> stop{false};
    std::thread driver([&] {
        while (!stop) {
            tick.Advance(1);
            std::this_thread::yield();
        }
    });
    std::thread churn([&] {
        while (!stop) {
            auto id = loop.SetTimer(1, [&] { ++counter; });
            loop.RestartTimer(id, 2);
            loop.KillTimer(id);
        }
    });
    std::vector<std::thread> senders;
    std::atomic<int> sent{0};
    for (int t = 0; t < 4; ++t)
        senders.emplace_back([&] {
            for (int i = 0; i < 200; ++i)
                if (loop.Send([&] { ++counter; }))
                    ++sent;
        });
    for (auto& s : senders)
        s.join();
    EXPECT_TRUE(test::WaitFor([&] { return fired > 0; }));
    stop = true;
    driver.join();
    churn.join();
    EXPECT_EQ(sent, 800);
    loop.Quit();
    runner.join();
    EXPECT_GE(counter, 800);
}

}  // namespace
}  // namespace platform
