// Threads of two processes exchanging with one runtime at once each get their own answers.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "libs/dorna/tests/DornaRuntime.h"
#include "libs/dorna/tests/Exchanger.h"

extern char** environ;

namespace dorna::test {
namespace {

TEST_F(DornaRuntime, ThreadsOfTwoProcessesGetTheirOwnAnswers) {
    ASSERT_TRUE(StartSim());
    constexpr int kThreads = 4;
    constexpr int kRounds = 150;

    std::string exe = DORNA_CLIENT;
    std::vector<std::string> args = {exe, "1", std::to_string(kThreads), std::to_string(kRounds)};
    // The pointers lead into the strings of args, so args must stay unchanged until the spawn; the
    // null added last ends the list.
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t client = -1;
    // Spawned before the local threads start, so that both processes can be exchanging at once.
    ASSERT_EQ(::posix_spawn(&client, exe.c_str(), nullptr, nullptr, argv.data(), environ), 0);

    std::atomic<int> failed{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t)
        workers.emplace_back([&, t] {
            // As process 0, threads 0 to 3 use addresses 0, 8, 16 and 24, eight flags each without
            // overlap.
            if (!ExchangeOwnPatterns(0, t, kRounds))
                ++failed;
        });
    for (auto& w : workers)
        w.join();
    // Not fatal, so the client is still waited for below.
    EXPECT_EQ(failed, 0);

    int status = 0;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    // WNOHANG gives 0 while the client runs, which lets the loop check its deadline.
    while (::waitpid(client, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > end) {
            ::kill(client, SIGKILL);
            ::waitpid(client, &status, 0);
            FAIL() << "the client process did not end";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    // A full round makes three calls (wrVals, rdVals, rdVal): 2 * 4 * 150 * 3 = 3600.
    EXPECT_EQ(Exchanges(), 2u * kThreads * kRounds * 3);
}

}  // namespace
}  // namespace dorna::test
