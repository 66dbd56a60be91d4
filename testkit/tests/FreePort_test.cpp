// Ports picked by tests that run side by side: never the same one twice, never one the kernel
// may hand to another socket meanwhile.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <set>

#include "testkit/QuorvixProcess.h"

namespace {

using testkit::QuorvixProcess;

TEST(FreePort, ProcessesSideBySideNeverPickTheSamePortAndNoneIsEphemeral) {
    unsigned ephemeralLow = 32768;
    std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> ephemeralLow;
    int pipe[2];
    ASSERT_EQ(::pipe(pipe), 0);
    constexpr int kEach = 40;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(pipe[0]);
        for (int i = 0; i < kEach; ++i) {
            std::uint16_t port = QuorvixProcess::FreePort();
            if (::write(pipe[1], &port, sizeof port) != sizeof port)
                ::_exit(1);
        }
        // Alive, holding its ports, until the parent has picked its own and ends it.
        ::close(pipe[1]);
        ::pause();
        ::_exit(0);
    }
    ::close(pipe[1]);
    std::set<std::uint16_t> picked;
    for (int i = 0; i < kEach; ++i) {
        std::uint16_t port = 0;
        ASSERT_EQ(::read(pipe[0], &port, sizeof port), static_cast<ssize_t>(sizeof port));
        picked.insert(port);
    }
    for (int i = 0; i < kEach; ++i)
        picked.insert(QuorvixProcess::FreePort());
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ::close(pipe[0]);
    EXPECT_EQ(picked.size(), 2u * kEach) << "a port was picked twice";
    EXPECT_EQ(picked.count(0), 0u);
    EXPECT_LT(*picked.rbegin(), ephemeralLow);
}

}  // namespace
