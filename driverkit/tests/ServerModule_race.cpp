// The lock count and the shutdown monitor under clients that come and go on many threads.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "driverkit/MainDialog.h"
#include "xtarvo/ServerModule.h"

using namespace driverkit;
using namespace std::chrono_literals;

TEST(ServerModuleRace, ObjectsComeAndGoWhileTheMonitorWatches) {
    CServerModule module;
    module.SetIdleTimeout(2000);  // generous: the churn must not look idle
    std::atomic<int> quits{0};
    ASSERT_TRUE(module.StartMonitor([&] { ++quits; }));
    module.Lock();  // one client holds the server throughout
    std::vector<std::thread> clients;
    // Four threads make 2000 balanced pairs each, so 8000 locks and 8000 unlocks must leave only
    // the one taken above.
    for (int t = 0; t < 4; ++t)
        clients.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                module.Lock();
                module.Unlock();
            }
        });
    for (auto& c : clients)
        c.join();
    EXPECT_EQ(module.GetLockCount(), 1);
    EXPECT_EQ(quits, 0);
    module.Unlock();
    // The bound is far longer than the idle time, so a quit that never comes fails the test
    // instead of hanging it.
    auto end = std::chrono::steady_clock::now() + 15s;
    while (quits == 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(quits, 1);
}

TEST(ServerModuleRace, WorkersSetTheTrayWhileTheObserverChanges) {
    CServerModule module;
    CMainDialog dialog(module);
    dialog.OnCreate();
    std::atomic<bool> stop{false};
    std::thread workers([&] {
        for (int i = 0; !stop; ++i)
            dialog.SetTrayState(i % 4);
    });
    // The module's address serves only as an identity: no CXWorker lives there, so nothing may
    // call through it.
    auto* a = reinterpret_cast<CXWorker*>(&module);
    for (int i = 0; i < 5000; ++i) {
        dialog.ShowObserver(a);
        dialog.WorkerClosing(a);
        (void)dialog.GetTooltip();
    }
    // Must come before the join, as the thread's loop ends on nothing else.
    stop = true;
    workers.join();
    // Each ShowObserver was followed by WorkerClosing for the same worker, so none may be left.
    EXPECT_EQ(dialog.GetObserverWorker(), nullptr);
}
