/*
 * Switches the build kind to Server and checks that an infinite wait on a held CLockAble goes on
 * until the holder unlocks, then succeeds, with no log file written.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>

#include "base/BuildKind.h"
#include "base/LockAble.h"
#include "base/tests/Actor.h"
#include "platform/log/ProgramLog.h"
#include "testkit/FakeTick.h"
#include "testkit/TempRoot.h"

using namespace xbase;
using testkit::FakeTick;
using testkit::TempRoot;
using xbase::test::Actor;

namespace {
// The destructor puts the kind back to Program even when an ASSERT leaves the test early, so later
// tests in the same process are not affected.
struct ServerScope {
    ServerScope() { SetBuildKind(BuildKind::Server); }
    ~ServerScope() { SetBuildKind(BuildKind::Program); }
};
}  // namespace

TEST(LockAble, ServerBuildWaitsWithoutLimitAndLogsNothing) {
    ServerScope server;
    TempRoot root;
    FakeTick tick(0, 100);  // 100 ms per read: any limit would pass at once
    CLockAble lock;
    Actor holder;
    ASSERT_TRUE(holder.Do([&] { return lock.LockFor("CData::StoreXML", 0); }));
    auto waiter = std::async(std::launch::async, [&] { return lock.Lock(CLockAble::kInfinite); });
    EXPECT_EQ(waiter.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    // The Actor that took the lock also gives it back; only then may the waiter's future become
    // ready.
    holder.Do([&] { lock.Unlock(); });
    ASSERT_EQ(waiter.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_TRUE(waiter.get());
    EXPECT_FALSE(std::filesystem::exists(platform::LogFilePath()));
}
