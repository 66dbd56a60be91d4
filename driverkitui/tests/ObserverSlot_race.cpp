#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/XDateTime.h"
#include "driverkit/DebugInfo.h"
#include "driverkit/XCollector.h"
#include "driverkitui/ObserverModel.h"
#include "driverkitui/ObserverSlot.h"
#include "driverkitui/tests/ObservedWorker.h"

using namespace driverkit;

// The observer's timer collects while the worker records and the collector closes and deletes
// the worker: after WorkerClosing the window never reaches the worker again.
TEST(ObserverSlotRace, CollectingWhileTheWorkerIsClosedAndDeleted) {
    for (int round = 0; round < 20; ++round) {
        CXCollector collector(QUORVIX_CLASS(test::CObservedWorker));
        CXWorker* worker =
            collector.GetWorker(nullptr, "S7,10.0.0." + std::to_string(round), nullptr);
        ASSERT_NE(worker, nullptr);
        CObserverSlot slot;
        ASSERT_TRUE(slot.Attach(worker));

        std::atomic<bool> recording{true};
        std::thread recorder([&] {
            xbase::CXDateTime now = xbase::CXDateTime::GetNow();
            while (recording)
                worker->GetDebugInfo()->Add(1, now, "DB1.DBW0", 1, "0001", "", 2);
        });
        std::atomic<bool> closed{false};
        std::thread observer([&] {
            CObserverRows rows(50);
            while (!closed || slot.Worker()) {
                slot.WithStore([&](CDebugInfo& store) { rows.Collect(store); });
                (void)slot.Title();
            }
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        recording = false;
        recorder.join();
        // As the collector does: tell, then close and delete.
        EXPECT_TRUE(slot.WorkerClosing(worker));
        closed = true;
        collector.ReleaseWorker(nullptr, worker);
        observer.join();
        EXPECT_TRUE(slot.WorkerGone());
        EXPECT_FALSE(slot.WithStore([](CDebugInfo&) {}));
        EXPECT_FALSE(slot.Attach(worker));  // no longer one of the server's
    }
}
