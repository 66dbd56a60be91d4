// Two connections through one MPI adapter from two threads, as two workers on one port: each
// to its own partner, each with its own words, while the port's shared entry counts them in and
// out. The stand-in runs on a pseudo-terminal with snap7's server behind it.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "drivers/siemens/Mpi.h"
#include "platform/registry/Registry.h"
#include "sim/s7serial/S7SerialSimProcess.h"
#include "sim/s7server/S7TestServerProcess.h"
#include "testkit/TempRoot.h"

using namespace siemens;

TEST(MpiRace, TwoConnectionsShareOneAdapter) {
    if (!sim::S7TestServerProcess::Available())
        GTEST_SKIP() << "no snap7";
    testkit::TempRoot root;
    sim::S7TestServerProcess server;
    ASSERT_TRUE(server.Start({"--address", "127.0.0.36", "--port", "0", "--db", "1:256"}))
        << server.Error();
    sim::S7SerialSimProcess adapter;
    ASSERT_TRUE(adapter.Start("mpi", server.Address() + ":" + std::to_string(server.Port())))
        << adapter.Error();
    ASSERT_TRUE(platform::Registry::SetString(
        platform::Hive::LocalMachine, "SOFTWARE\\Quorvix\\Serial", "COM1", adapter.DevicePath()));
    std::atomic<int> failures{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < 2; ++w) {
        workers.emplace_back([&, w] {
            for (int round = 0; round < 3; ++round) {
                MpiConnection c;
                if (!MpiOpen(c, 0, static_cast<std::uint16_t>(2 + w), 0, 19200, 0)) {
                    ++failures;
                    continue;
                }
                for (int i = 0; i < 10; ++i) {
                    std::uint16_t value = static_cast<std::uint16_t>(w * 1000 + round * 10 + i);
                    auto start = static_cast<std::uint16_t>(10 * w);
                    // A loaded machine may let one exchange time out; as a worker would, the
                    // next try sets the adapter up again. A wrong word is never let pass.
                    bool done = false;
                    for (int attempt = 0; attempt < 2 && !done; ++attempt) {
                        std::uint16_t back = 0;
                        if (MpiWriteDB(c, 1, start, 1, &value) &&
                            MpiReadDB(c, 1, start, 1, &back)) {
                            done = true;
                            if (back != value)
                                ++failures;
                        }
                    }
                    if (!done)
                        ++failures;
                }
                MpiClose(c);
            }
        });
    }
    for (auto& t : workers)
        t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(MpiPortState(0).users, 0u);
}
