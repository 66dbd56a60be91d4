/*
 * Six threads write twenty values each to one hive at the same time, every thread under its own
 * key, and read between writes. Counting the names after the joins makes an update lost to a
 * concurrent writer show as a short count.
 */
#include <gtest/gtest.h>

#include <thread>

#include "platform/registry/Registry.h"
#include "testkit/TempRoot.h"

using namespace platform;

TEST(RegistryRace, ThreadsWritingAtOnceKeepEveryValue) {
    testkit::TempRoot root;
    constexpr int kThreads = 6, kValues = 20;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < kValues; ++i) {
                Registry::SetDword(Hive::CurrentUser, "T" + std::to_string(t),
                                   "v" + std::to_string(i), static_cast<std::uint32_t>(i));
                // The result is dropped because T0 may not have written v0 yet.
                Registry::GetDword(Hive::CurrentUser, "T0", "v0");
            }
        });
    for (auto& th : threads)
        th.join();
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(Registry::ValueNames(Hive::CurrentUser, "T" + std::to_string(t)).size(),
                  static_cast<std::size_t>(kValues));
}
