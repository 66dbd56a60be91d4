// The lock count and the monitor that ends an idle server.

#include "xtarvo/ServerModule.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "testkit/WaitFor.h"

using testkit::WaitFor;
using namespace xtarvo;
using namespace std::chrono_literals;

namespace {

// The result is the index just past whichever switch character comes first in the text, not first
// in the set: in "ab/c-d" the '/' at 2 gives 3, though '-' is listed first. Without a switch
// character the result tests false.
TEST(ServerModule, FindsTheStartOfASwitch) {
    EXPECT_EQ(CServerModule::FindSwitchStart("ab/c-d", "-/"), 3u);
    EXPECT_FALSE(CServerModule::FindSwitchStart("abc", "-/"));
}

class MonitorTest : public ::testing::Test {
protected:
    void Start() {
        // The callback runs while the test thread sleeps or polls, hence the atomic counter.
        ASSERT_TRUE(module.StartMonitor([this] { ++quits; }));
    }
    CServerModule module;
    std::atomic<int> quits{0};
};

TEST_F(MonitorTest, EndsAfterTheLastObjectGoes) {
    Start();
    module.Lock();
    module.Lock();
    EXPECT_EQ(module.Unlock(), 1);
    // One lock is still held, so this wait must pass without a quit.
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(quits, 0);
    EXPECT_EQ(module.Unlock(), 0);
    EXPECT_TRUE(WaitFor([&] { return quits == 1; }));
}

TEST_F(MonitorTest, ANewObjectWithinTheIdleTimeKeepsTheServer) {
    module.SetIdleTimeout(1000);
    Start();
    module.Lock();
    module.Unlock();
    module.Lock();  // a client creates again at once
    // Sleeps past the 1000 ms idle time, so a countdown left running from the Unlock would show up
    // as a quit.
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(quits, 0);
    module.Unlock();
    EXPECT_TRUE(WaitFor([&] { return quits == 1; }));
}

TEST_F(MonitorTest, NeverUsedServerDoesNotEndOnItsOwn) {
    Start();
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(quits, 0);
    module.StopMonitor();
    // Stopping the monitor must not itself call the quit callback.
    EXPECT_EQ(quits, 0);
}

TEST_F(MonitorTest, IdleTimeoutZeroNeverEndsButShutdownDoes) {
    module.SetIdleTimeout(0);
    Start();
    module.Lock();
    module.Unlock();
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(quits, 0);
    module.RequestShutdown();
    EXPECT_TRUE(WaitFor([&] { return quits == 1; }));
}

// The last word is the server's: a client met at the end counts as activity, and the wait
// starts again; a shutdown request is not asked.
TEST_F(MonitorTest, AServerThatMayNotEndYetWaitsForIdlenessAgain) {
    std::atomic<int> asked{0};
    // The second callback refuses twice and agrees on the third call, so the quit comes only after
    // three idle waits.
    ASSERT_TRUE(module.StartMonitor([this] { ++quits; }, [&] { return ++asked >= 3; }));
    module.Lock();
    module.Unlock();
    EXPECT_TRUE(WaitFor([&] { return quits == 1; }));
    EXPECT_EQ(asked, 3);
    module.StopMonitor();

    // From -1000 the callback would need 1003 calls to agree, so a prompt quit shows that a
    // shutdown request bypasses it.
    asked = -1000;
    quits = 0;
    ASSERT_TRUE(module.StartMonitor([this] { ++quits; }, [&] { return ++asked >= 3; }));
    module.RequestShutdown();
    EXPECT_TRUE(WaitFor([&] { return quits == 1; }));
}

TEST_F(MonitorTest, ShutdownEndsWhileObjectsLive) {
    Start();
    module.Lock();
    module.Lock();
    module.RequestShutdown();
    EXPECT_EQ(module.GetIdleTimeout(), CServerModule::kShutdownIdleTimeout);
    EXPECT_TRUE(WaitFor([&] { return quits == 1; }));
    // Objects released afterwards do no harm.
    module.Unlock();
    // The count reaches zero here, which must not bring a second quit.
    module.Unlock();
    EXPECT_EQ(quits, 1);
}

}  // namespace
