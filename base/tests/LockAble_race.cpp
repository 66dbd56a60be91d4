#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "base/LockAble.h"

using namespace xbase;

// Holders that take the lock in turn see each other's writes: the counter under the lock
// loses no increment.
TEST(LockAbleRace, HoldersExcludeEachOther) {
    CLockAble lock;
    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                if (i % 2) {
                    ASSERT_TRUE(lock.LockFor("CRace::Run", CLockAble::kInfinite));
                } else {
                    while (!lock.Lock(50, "CRace::Run")) {
                    }
                }
                ++counter;
                lock.Unlock();
            }
        });
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(counter, 8000);
    EXPECT_EQ(lock.Owner(), "CRace::Run");
}
