// The run flag and the cycle time stamp are read by other threads (toolkit, items) while the
// document starts and stops its run, also when a run ends by a failed toolkit start.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/opc/Entry.h"
#include "platform/os/Event.h"
#include "server/QuorvixDoc.h"
#include "server/ServerApp.h"
#include "server/tests/DocumentFakes.h"
#include "testkit/TempRoot.h"

using namespace quorvix;
using namespace quorvix::test;

// The reader polls the run flag and the cycle time without a pause while this thread goes through
// ten runs. What it sees depends on scheduling, so nothing is asserted about it.
TEST(DocumentRace, StartsAndStopsWhileOtherThreadsReadTheRunState) {
    testkit::TempRoot root;
    platform::opc::Entry entry;
    entry.SetCreator(std::make_shared<platform::opc::Creator>());
    CServerApp app;
    app.SetToolkit(&entry, 0, "127.0.0.1");
    // The record is declared before the document, because the contents hold a reference to it
    // until the document is destroyed.
    WalkRecord record;
    CQuorvixDoc doc(&app,
                    [&](xbase::IXDocument&) { return std::make_unique<RecordedContents>(record); });
    ASSERT_TRUE(doc.OnNewDocument());

    std::atomic<bool> done{false};
    std::atomic<long> seen{0};
    std::thread reader([&] {
        while (!done) {
            seen += doc.IsRunning() ? 1 : 0;
            (void)doc.GetCycleTime().GetDate();
        }
    });
    for (int i = 0; i < 10; ++i) {
        // These are EXPECT and not ASSERT: a return from here would destroy a thread that is still
        // joinable, and that ends the process.
        EXPECT_TRUE(doc.StartRunning());
        EXPECT_FALSE(doc.StopRunning());
    }
    // The flag must be set before the join, or the reader would loop forever. The join comes
    // before the document it reads goes out of scope.
    done = true;
    reader.join();
    entry.Terminate();
}

TEST(DocumentRace, ToolkitFailureClearsTheFlagFromTheCycleThread) {
    testkit::TempRoot root;
    platform::opc::Entry entry;
    entry.SetCreator(std::make_shared<platform::opc::Creator>());
    entry.Terminate();  // a terminated toolkit refuses every start
    CServerApp app;
    app.SetToolkit(&entry, 0, "127.0.0.1");
    app.SetHidden(true);
    auto startEvent = std::make_shared<platform::Event>(true);
    app.SetStartEvent(startEvent);
    WalkRecord record;
    CQuorvixDoc doc(&app,
                    [&](xbase::IXDocument&) { return std::make_unique<RecordedContents>(record); });
    ASSERT_TRUE(doc.OnNewDocument());
    for (int i = 0; i < 5; ++i) {
        // Takes back the Set of the last pass, so the cycle thread waits at the event and the
        // toolkit cannot fail before StartRunning has returned true.
        startEvent->Reset();
        ASSERT_TRUE(doc.StartRunning());
        startEvent->Set();
        // Nothing on this thread ends the run; the loop is left when the cycle thread clears the
        // flag after the refused start.
        while (doc.IsRunning())
            std::this_thread::yield();
        EXPECT_FALSE(doc.StopRunning());
    }
    EXPECT_EQ(record.Calls().back(), "StopDevices");
}
