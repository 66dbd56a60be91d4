// Threads of two processes exchanging with one runtime at once each get their own answers.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "libs/dorna/tests/DornaRuntime.h"
#include "libs/dorna/tests/Exchanger.h"
#include "platform/process/ChildProcess.h"

namespace dorna::test {
namespace {

TEST_F(DornaRuntime, ThreadsOfTwoProcessesGetTheirOwnAnswers) {
    ASSERT_TRUE(StartSim());
    constexpr int kThreads = 4;
    constexpr int kRounds = 150;

    platform::ChildProcess client;
    platform::ChildOptions options;
    options.program = DORNA_CLIENT;
    options.arguments = {"1", std::to_string(kThreads), std::to_string(kRounds)};
    ASSERT_TRUE(client.Start(options));

    std::atomic<int> failed{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t)
        workers.emplace_back([&, t] {
            if (!ExchangeOwnPatterns(0, t, kRounds))
                ++failed;
        });
    for (auto& w : workers)
        w.join();
    EXPECT_EQ(failed, 0);

    ASSERT_TRUE(client.Wait(std::chrono::seconds(120))) << "the client process did not end";
    EXPECT_EQ(client.Status(), 0);
    EXPECT_EQ(Exchanges(), 2u * kThreads * kRounds * 3);
}

}  // namespace
}  // namespace dorna::test
