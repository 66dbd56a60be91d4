// The S7 library's table under several threads: one connection shared by readers and writers
// (serialised by its slot's lock) while other threads take and free slots.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "drivers/siemens/S7Tcp.h"
#include "drivers/siemens/tests/FakeS7Peer.h"
#include "testkit/TempRoot.h"

using namespace siemens;
using namespace siemens::test;

// Four threads write and read back their own words through one shared handle while a fifth
// repeatedly takes and frees another slot. Mismatches and error codes from all five go into one
// atomic counter, which is checked only after every thread has joined.
TEST(S7TcpRace, OneConnectionManyThreadsWhileSlotsComeAndGo) {
    testkit::TempRoot root;
    FakeMemory memory;
    FakeS7Peer peer(FakeS7Peer::Plc([&](const Job& j) { return memory.Answer(j); }));
    int h = S7Connect("127.0.0.1", 0, 2, 0, 0, kS7ModeOp, 5000, 5000, 5000);
    ASSERT_GE(h, 0);

    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // t is copied because the loop changes it while the thread runs.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                uint16_t words[4] = {static_cast<uint16_t>(t), static_cast<uint16_t>(i), 0, 0};
                // The start counts words, so thread 3 owns words 12 to 15 and no other thread
                // disturbs its read-back.
                if (S7Write(h, 'M', 0, 4 * t, 4, words) != kS7Ok)
                    ++failures;
                uint16_t back[4] = {};
                if (S7Read(h, 'M', 0, 4 * t, 4, back) != kS7Ok || back[0] != t || back[1] != i)
                    ++failures;
            }
        });
    }
    threads.emplace_back([&] {
        for (int i = 0; i < 200; ++i) {
            int other = S7Connect("127.0.0.1", 0, 2, 0, 0, kS7ModeOp, 0, 0, 0);
            if (other < 0 || S7Disconnect(other) != kS7Ok)
                ++failures;
        }
    });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(failures.load(), 0);
    // The socket opens with a handle's first request, so the 200 extra connects, which request
    // nothing, add none.
    EXPECT_EQ(peer.Connections(), 1);
    EXPECT_EQ(S7Disconnect(h), kS7Ok);
}
