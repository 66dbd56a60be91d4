/*
 * Drives CLockAble through attempts, finite waits, infinite waits and forced release, mostly with
 * the test thread competing against an Actor that holds the lock. Where time matters, a FakeTick
 * replaces the tick: it either moves by itself on each read or stands until Advance is called, so
 * limits of seconds are reached at once. The infinite-wait tests use a TempRoot and read the
 * messages back from the log file. The owner text set by LockFor is what those messages quote.
 */
#include "base/LockAble.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/tests/Actor.h"
#include "platform/log/ProgramLog.h"
#include "testkit/FakeTick.h"
#include "testkit/TempRoot.h"

using namespace xbase;
using testkit::FakeTick;
using testkit::TempRoot;
using xbase::test::Actor;

namespace {

// Drops the first 28 characters of each line so that the tests compare only the text after them; a
// shorter line is kept whole. If the file does not exist, the stream fails to open and the result
// is empty, which callers read as "nothing logged".
std::vector<std::string> LogLines() {
    std::ifstream in(platform::LogFilePath());
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line.size() > 28 ? line.substr(28) : line);
    return lines;
}

// Waits (generously) until the log has n lines.
bool WaitForLogLines(size_t n) {
    // The deadline uses steady_clock, so it also expires while the fake tick stands still.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until) {
        if (LogLines().size() >= n)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

}  // namespace

// A timeout of 0 fails at once both for the thread that already holds the lock and for another
// one; neither call may block.
TEST(LockAble, ZeroTimeoutIsOneAttempt) {
    CLockAble lock;
    EXPECT_TRUE(lock.Lock(0, "A"));
    EXPECT_FALSE(lock.Lock(0, "A"));  // not recursive
    Actor other;
    EXPECT_FALSE(other.Do([&] { return lock.Lock(0, "B"); }));
    lock.Unlock();
    EXPECT_TRUE(other.Do([&] { return lock.Lock(0, "B"); }));
    other.Do([&] { lock.Unlock(); });
    EXPECT_TRUE(lock.TryLock());
    lock.Unlock();
}

TEST(LockAble, FiniteTimeoutRunsOutOnTheTick) {
    FakeTick tick(1000, 1);  // every read moves time on by 1 ms
    CLockAble lock;
    Actor holder;
    ASSERT_TRUE(holder.Do([&] { return lock.Lock(0); }));
    uint32_t start = tick.Peek();
    EXPECT_FALSE(lock.Lock(100, "waiter"));
    uint32_t waited = tick.Peek() - start;
    EXPECT_GE(waited, 100u);
    // Each read of the tick adds 1 ms, so the wait may overshoot 100 by a few reads, but not by
    // more than 10.
    EXPECT_LE(waited, 110u);
    holder.Do([&] { lock.Unlock(); });
}

TEST(LockAble, FiniteTimeoutOnTheSystemTickWaitsAtLeastTheTimeout) {
    CLockAble lock;
    Actor holder;
    ASSERT_TRUE(holder.Do([&] { return lock.Lock(0); }));
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(lock.Lock(100, "waiter"));
    // 99 instead of 100 leaves 1 ms for rounding between the lock's tick and steady_clock.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(99));
    holder.Do([&] { lock.Unlock(); });
}

TEST(LockAble, WaitEndsOnTimeWhenTheTickWraps) {
    // The start lies 128 ms before the 32-bit wrap, so a wait of 1000 ms ends near 872 (0x368). A
    // limit computed as start plus timeout and compared directly would go wrong here.
    FakeTick tick(0xFFFFFF80u, 1);
    CLockAble lock;
    Actor holder;
    ASSERT_TRUE(holder.Do([&] { return lock.Lock(0); }));
    uint32_t start = tick.Peek();
    EXPECT_FALSE(lock.Lock(1000, "waiter"));
    uint32_t waited = tick.Peek() - start;  // unsigned: right across the wrap
    EXPECT_GE(waited, 1000u);
    EXPECT_LE(waited, 1010u);
    EXPECT_LT(tick.Peek(), 0x1000u);  // the tick really wrapped during the wait
    holder.Do([&] { lock.Unlock(); });
}

TEST(LockAble, InfiniteWaitWarnsAt3000AndBreaksTheLockAt10000) {
    TempRoot root;
    // The wrap comes 4096 ms after the start: the warning at 3000 falls before it, the break at
    // 10000 after it.
    FakeTick tick(0xFFFFF000u);  // the wait also crosses the wrap
    CLockAble lock;
    Actor holder;
    ASSERT_TRUE(holder.Do([&] { return lock.LockFor("CData::StoreXML", 0); }));

    auto waiter =
        std::async(std::launch::async, [&] { return lock.Lock(CLockAble::kInfinite, "X"); });
    // Lets the waiter read its start tick first. If the tick advanced earlier, the wait would be
    // measured from the later value and the limits would come too late.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    tick.Advance(2999);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(LogLines().empty());
    tick.Advance(1);
    ASSERT_TRUE(WaitForLogLines(1));
    // 2999 + 1 + 6999 = 9999, one short of the break; the final Advance(1) reaches 10000.
    tick.Advance(6999);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(LogLines().size(), 1u);  // warned once only
    EXPECT_EQ(waiter.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    tick.Advance(1);
    ASSERT_EQ(waiter.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // The wait that breaks the lock reports failure, so its caller must not act as the holder.
    EXPECT_FALSE(waiter.get());

    auto lines = LogLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0],
              "CLockAble::Lock(X) - Lock fails!!!! (Data is locked by 'CData::StoreXML')");
    EXPECT_EQ(lines[1],
              "CLockAble::Lock(X) - Lock failed. NOW return with (FALSE) and FORCE Unlock!!!! "
              "(Data is locked by 'CData::StoreXML')");
    // The waiter does not hold the lock; it is free.
    Actor third;
    EXPECT_TRUE(third.Do([&] { return lock.Lock(0); }));
    third.Do([&] { lock.Unlock(); });
}

TEST(LockAble, WarningWithoutCallerAndNullCallerAtTheBreak) {
    TempRoot root;
    // With 1 ms per read the wait passes both limits by itself, so it can run on the test thread
    // without Advance.
    FakeTick tick(0, 1);
    CLockAble lock;
    Actor holder;
    ASSERT_TRUE(holder.Do([&] { return lock.LockFor("CViewHint::hintCheckVarsForRefresh", 0); }));
    EXPECT_FALSE(lock.Lock(CLockAble::kInfinite));
    auto lines = LogLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0],
              "CLockAble::Lock - Lock fails!!!! (Data is locked by "
              "'CViewHint::hintCheckVarsForRefresh')");
    // rfind from position 0 is a prefix test. Without a caller the warning leaves out the
    // brackets, whereas the break message prints "(null)".
    EXPECT_EQ(lines[1].rfind("CLockAble::Lock((null)) - Lock failed.", 0), 0u) << lines[1];
}

TEST(LockAble, BrokenHoldersUnlockDoesNotFreeTheNextHolder) {
    TempRoot root;
    FakeTick tick(0, 1);
    CLockAble lock;
    Actor oldHolder, newHolder;
    ASSERT_TRUE(oldHolder.Do([&] { return lock.LockFor("CData::StoreXML", 0); }));
    EXPECT_FALSE(lock.Lock(CLockAble::kInfinite, "X"));  // breaks the old hold
    ASSERT_TRUE(
        newHolder.Do([&] { return lock.LockFor("CViewHint::hintCheckVarsForRefresh", 0); }));

    oldHolder.Do([&] { lock.Unlock(); });  // its hold was broken: frees nothing
    // The failed attempt must show that the new holder still has the lock, although the old holder
    // has called Unlock since.
    EXPECT_FALSE(lock.Lock(0, "Y"));
    EXPECT_EQ(lock.Owner(), "CViewHint::hintCheckVarsForRefresh");

    newHolder.Do([&] { lock.Unlock(); });
    EXPECT_TRUE(lock.Lock(0, "Y"));
    lock.Unlock();
}

TEST(LockAble, FailedLockForKeepsThePreviousOwner) {
    CLockAble lock;
    ASSERT_TRUE(lock.LockFor("CData::StoreXML", 0));
    Actor other;
    EXPECT_FALSE(other.Do([&] { return lock.LockFor("Other::Method", 0); }));
    EXPECT_EQ(lock.Owner(), "CData::StoreXML");
    lock.Unlock();
    EXPECT_EQ(lock.Owner(), "CData::StoreXML");  // never cleared
}

TEST(LockAble, ForceUnlockFreesWhoeverHolds) {
    CLockAble lock;
    Actor holder;
    ASSERT_TRUE(holder.Do([&] { return lock.Lock(0); }));
    // Called from the test thread, which does not hold the lock.
    lock.ForceUnlock();
    EXPECT_TRUE(lock.Lock(0));
    lock.Unlock();
}

TEST(LockAble, CopyIsANewFreeLock) {
    CLockAble lock;
    ASSERT_TRUE(lock.Lock(0));
    // The copy is made while the source is held; it must take over neither the hold nor the
    // holder.
    CLockAble copy(lock);
    Actor other;
    EXPECT_TRUE(other.Do([&] { return copy.Lock(0); }));
    other.Do([&] { copy.Unlock(); });
    lock.Unlock();
}
