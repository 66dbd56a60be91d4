// RYSVR's worker at rest: a pass does every pending read and write, so its next job is due
// only while one is pending; with none it tells the framework to wait, and sleeps until a link
// asks instead of stepping every 50 ms.
#include "drivers/rybus/RYWorker.h"

#include <gtest/gtest.h>

namespace rybus {
namespace {

TEST(RYWorker, ItsNextJobIsDueOnlyWhileAReadOrWriteIsPending) {
    CXRYWorker worker;
    CRYChannel* channel = worker.CreateChannel("Ust1.DpA 2, rw");
    ASSERT_NE(channel, nullptr);
    channel->SetWorker(&worker);
    ASSERT_TRUE(worker.AddChannel(channel));
    // Still connecting: the bus is opened on the next step.
    worker.SetPhase(CXRYWorker::kConnecting);
    EXPECT_EQ(worker.MsToNextJob(), 0u);
    for (int phase : {CXRYWorker::kRead, CXRYWorker::kWrite}) {
        SCOPED_TRACE(phase);
        worker.SetPhase(phase);
        EXPECT_EQ(worker.MsToNextJob(), CXRYWorker::kLongestIdleMs);
        ASSERT_NE(channel->RequestRead(500, 0), 0u);
        EXPECT_EQ(worker.MsToNextJob(), 0u);
        channel->CompleteRead();
        EXPECT_EQ(worker.MsToNextJob(), CXRYWorker::kLongestIdleMs);
        ASSERT_NE(channel->RequestWrite(), 0u);
        EXPECT_EQ(worker.MsToNextJob(), 0u);
        channel->CompleteWrite();
        EXPECT_EQ(worker.MsToNextJob(), CXRYWorker::kLongestIdleMs);
    }
    ASSERT_TRUE(worker.RemoveChannel(channel));
    delete channel;
}

}  // namespace
}  // namespace rybus
