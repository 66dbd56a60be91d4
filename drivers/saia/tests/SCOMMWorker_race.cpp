// A slow connect of the SAIA worker against the stand-in library: the worker lock stays free
// for data calls while the library connects, and a release waits for the connect to end.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "SaiaFixture.h"
#include "testkit/DeviceText.h"
#include "testkit/WaitFor.h"

namespace saia::test {
namespace {

TEST(SCommWorkerRace, ASlowConnectHoldsNoLockAndDelaysTheRelease) {
    SaiaRoot root;
    CSCOMMWorker worker;
    worker.AddLinkCount(1);
    StandIn::Get().holdConnect(1);
    std::atomic<bool> opened{false};
    std::thread connect(
        [&] { opened = testkit::OpenText(worker, saia::ReadSaiaText, "1,2,3", false); });
    ASSERT_TRUE(testkit::WaitFor([&] { return worker.IsConnecting(); }));

    // Data calls take the lock meanwhile.
    ASSERT_TRUE(worker.Lock(0, "test"));
    worker.Unlock();

    // The release waits for the connect.
    std::atomic<int> left{-5};
    std::thread release([&] { left = worker.Release(); });
    EXPECT_EQ(left.load(), -5);
    EXPECT_TRUE(worker.IsConnecting());
    StandIn::Get().holdConnect(0);
    release.join();
    connect.join();
    EXPECT_EQ(left.load(), 0);
    EXPECT_TRUE(opened.load());
    EXPECT_TRUE(worker.IsConnected());
}

}  // namespace
}  // namespace saia::test
