// A class may keep its workers until the program ends: Stop then gives back the link's items
// and leaves the worker (and the link's binding to it) in place. The usual class hands the
// worker back, and the last link closes it.

#include <gtest/gtest.h>

#include <algorithm>

#include "DriverFixture.h"

namespace driverkit::test {
namespace {

struct Released {
    void operator()(CDummyLink* link) const { link->Release(); }
};
using LinkPtr = std::unique_ptr<CDummyLink, Released>;

bool Has(const std::vector<std::string>& events, const std::string& e) {
    return std::find(events.begin(), events.end(), e) != events.end();
}

TEST(KeptWorkers, StopGivesBackItemsAndKeepsOrHandsBackTheWorker) {
    for (bool keep : {false, true}) {
        SCOPED_TRACE(keep ? "kept" : "handed back");
        CXCollector collector(QUORVIX_CLASS(CDummyWorker));
        collector.SetKeepWorkers(keep);
        LinkPtr a(CDummyLink::Create());
        LinkPtr b(CDummyLink::Create());
        ASSERT_TRUE(OpenOn(a.get(), &collector, "plc"));
        ASSERT_TRUE(OpenOn(b.get(), &collector, "plc"));
        auto* worker = static_cast<CDummyWorker*>(a->GetWorker());
        ASSERT_EQ(b->GetWorker(), worker);
        Add(a.get(), "shared");
        Add(b.get(), "shared");
        Add(a.get(), "own");
        EXPECT_EQ(worker->ChannelCount(), 2);
        Events::Take();

        a->Stop();
        EXPECT_EQ(worker->ChannelCount(), 1);
        EXPECT_EQ(Events::Take(), std::vector<std::string>{"channel own deleted"});
        EXPECT_EQ(collector.GetLinkCount(), 1);
        // A kept link stays bound: it cannot be started again.
        EXPECT_EQ(a->IsOpen(), keep);
        EXPECT_EQ(OpenOn(a.get(), &collector, "plc"), !keep);
        if (!keep)
            a->Stop();

        b->Stop();
        std::vector<std::string> events = Events::Take();
        EXPECT_TRUE(Has(events, "channel shared deleted"));
        EXPECT_EQ(Has(events, "worker closed"), !keep);
        EXPECT_EQ(collector.GetWorkerCount(), keep ? 1 : 0);
        EXPECT_EQ(collector.GetLinkCount(), 0);
        if (keep) {
            EXPECT_TRUE(worker->IsThreadRunning());
            // The next link of the key is served by the same worker, opened once.
            LinkPtr c(CDummyLink::Create());
            ASSERT_TRUE(OpenOn(c.get(), &collector, "plc"));
            EXPECT_EQ(c->GetWorker(), worker);
            c->Stop();
        }
        a.reset();
        b.reset();
    }
    // The collector closes the workers it kept when it goes.
    EXPECT_TRUE(Has(Events::Take(), "worker closed"));
}

}  // namespace
}  // namespace driverkit::test
