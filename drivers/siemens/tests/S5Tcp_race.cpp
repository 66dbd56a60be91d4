// The S5 libraries' tables under several threads: one fetch/write connection and one S5 LAN
// connection, each shared by readers and writers (serialised by its slot's lock), while other
// threads take and free slots.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "drivers/siemens/IsoTransport.h"
#include "drivers/siemens/S5Lan.h"
#include "drivers/siemens/S5Tcp.h"
#include "platform/registry/Registry.h"
#include "platform/tests/TempRoot.h"
#include "sim/s5tcp/S5TcpSimProcess.h"

using namespace siemens;

// Two threads share the fetch/write handle and two the LAN handle, writing and reading back words,
// while a fifth takes and frees further slots of both tables. Errors and mismatches go into one
// atomic counter, which is judged once the threads are joined. The simulator's port must be in the
// registry before the first S5TcpConnect, which has no parameter for it; S5LanConnect is given its
// port directly.
TEST(S5TcpRace, SharedConnectionsManyThreadsWhileSlotsComeAndGo) {
    platform::test::TempRoot root;
    sim::S5TcpSimProcess plc;
    ASSERT_TRUE(plc.Start({"--address", "127.0.0.1", "--db", "5:64"})) << plc.Error();
    platform::Registry::SetDword(platform::Hive::LocalMachine, kS5SettingsKey, "Port",
                                 static_cast<uint32_t>(plc.Port()));
    int fw = S5TcpConnect("127.0.0.1", "", "", 5000, 5000, 5000);
    int lan = S5LanConnect("127.0.0.1", static_cast<uint16_t>(plc.LanPort()), 5000, 5000, 5000);
    ASSERT_GE(fw, 0);
    ASSERT_GE(lan, 0);

    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // t is captured by value because the loop changes it while the threads run.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 25; ++i) {
                // Each thread has its own words from 4 * t, thread 3 for example 12 and 13, so a
                // wrong value read back means that replies or data were mixed up.
                uint16_t words[2] = {static_cast<uint16_t>(t), static_cast<uint16_t>(i)};
                uint16_t back[2] = {};
                // Threads 0 and 1 through fetch/write, 2 and 3 through the adapter.
                bool viaLan = t >= 2;
                int w = viaLan ? S5LanWrite(lan, 'D', 5, 4 * t, 2, words)
                               : S5TcpWrite(fw, 'D', 5, 4 * t, 2, words);
                int r = viaLan ? S5LanRead(lan, 'D', 5, 4 * t, 2, back)
                               : S5TcpFetch(fw, 'D', 5, 4 * t, 2, back);
                if (w != 0 || r != 0 || back[0] != t || back[1] != i)
                    ++failures;
            }
        });
    }
    threads.emplace_back([&] {
        for (int i = 0; i < 100; ++i) {
            // Connecting without a request only takes a slot, so these pairs add nothing to the
            // two clients counted at the end.
            int a = S5TcpConnect("127.0.0.1", "", "", 0, 0, 0);
            int b = S5LanConnect("127.0.0.1", 2002, 0, 0, 0);
            if (a < 0 || b < 0 || S5TcpDisconnect(a) != kS5Ok || S5LanDisconnect(b) != kS5LanOk)
                ++failures;
        }
    });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(plc.Clients(), 2);
    EXPECT_EQ(S5TcpDisconnect(fw), kS5Ok);
    EXPECT_EQ(S5LanDisconnect(lan), kS5LanOk);
}
