// The read and write jobs of the Vistrel worker against the network server simulator: jobs of
// at most 100 names, the due window, the reply's values, the written texts, and failed
// exchanges.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "drivers/vistrel/Vistrel.h"
#include "drivers/vistrel/tests/VistrelFixture.h"
#include "testkit/DeviceText.h"
#include "testkit/WaitFor.h"

namespace vistrel::test {
namespace {

using namespace std::chrono_literals;

TEST_F(WorkerTest, DueItemsTravelInJobsOfAHundred) {
    std::vector<CSpsChannel*> items;
    for (int i = 0; i < 150; ++i) {
        if (i % 2 == 0) {
            ASSERT_TRUE(server.Set("Item" + std::to_string(i), "v" + std::to_string(i)));
        }
        items.push_back(Add("Item" + std::to_string(i)));
        RequestRead(items.back(), 0);
    }
    worker->DoRead();
    worker->DoRead();
    worker->DoRead();  // nothing left
    EXPECT_EQ(server.History(), std::vector<int>({100, 50}));
    for (int i = 0; i < 150; ++i) {
        EXPECT_FALSE(ReadPending(items[i])) << i;
        if (i % 2 == 0) {
            EXPECT_EQ(ReadText(items[i]), "v" + std::to_string(i));
            EXPECT_EQ(Status(items[i]), 0);
        } else {
            EXPECT_EQ(Status(items[i]), CSpsWorker::kErrorUnknownName) << i;
        }
    }
}

TEST_F(WorkerTest, AJobIsCutBeforeItsRequestPassesTheLargestMessage) {
    // 32 bytes of frame, 40000 a name, 16 a separator: 24 names fit in 999999 bytes, 25 do not.
    for (int i = 0; i < 60; ++i) {
        std::string name = std::to_string(100 + i) + std::string(39997, 'A');
        RequestRead(Add(name), 0);
    }
    worker->DoRead();
    worker->DoRead();
    worker->DoRead();
    EXPECT_EQ(server.History(), std::vector<int>({24, 24, 12}));
    EXPECT_EQ(worker->GetLastError(), 0);
}

TEST_F(WorkerTest, AJobStartsWithAnItemDueWithin20MsAndTakesThoseDueWithin50) {
    struct Case {
        std::vector<uint32_t> delays;
        std::vector<int> jobs;
    } cases[] = {
        {{0, 30}, {2}},  {{30}, {}},         {{20}, {}},
        {{19, 49}, {2}}, {{0, 50, 10}, {2}}, {{0, 60, 30, 1000}, {2}},
    };
    int round = 0;
    for (const Case& c : cases) {
        std::vector<CSpsChannel*> items;
        for (uint32_t delay : c.delays) {
            items.push_back(Add("R" + std::to_string(round) + "_" + std::to_string(delay)));
            RequestRead(items.back(), delay);
        }
        worker->DoRead();
        EXPECT_EQ(server.History(), c.jobs) << "round " << round;
        for (CSpsChannel* item : items)
            Release(item);
        ++round;
    }
}

TEST_F(WorkerTest, ReplyValuesReachEveryItemOfTheName) {
    ASSERT_TRUE(server.Set("Tank", "12.5"));
    ASSERT_TRUE(server.Set("Empty", ""));
    CSpsChannel* tank = Add("Tank");
    CSpsChannel* tankRw = Add("Tank,rw");
    CSpsChannel* lower = Add("tank");  // another name: the server does not know it
    CSpsChannel* empty = Add("Empty");
    CSpsChannel* blank = Add("");  // accepted, never read
    for (CSpsChannel* c : {tank, tankRw, lower, empty, blank})
        RequestRead(c, 0);
    worker->DoRead();
    EXPECT_EQ(server.History(), std::vector<int>({4}));
    EXPECT_EQ(ReadText(tank), "12.5");
    EXPECT_EQ(ReadText(tankRw), "12.5");
    EXPECT_EQ(Status(lower), CSpsWorker::kErrorUnknownName);
    EXPECT_EQ(ReadText(lower), "");
    EXPECT_EQ(ReadText(empty), "");
    EXPECT_EQ(Status(empty), 0);
    EXPECT_TRUE(ReadPending(blank));

    // One of the two goes; the other is still fed.
    Release(tank);
    ASSERT_TRUE(server.Set("Tank", "13"));
    RequestRead(tankRw, 0);
    worker->DoRead();
    EXPECT_EQ(ReadText(tankRw), "13");

    // An unknown name keeps the value it had.
    ASSERT_TRUE(server.Set("Empty", "x"));
    RequestRead(empty, 0);
    worker->DoRead();
    EXPECT_EQ(ReadText(empty), "x");
}

TEST_F(WorkerTest, WrittenTextsBecomeTheItemsValues) {
    CSpsChannel* x = Add("X,rw");
    CSpsChannel* y = Add("Y,w");
    CSpsChannel* reader = Add("Z");
    RequestWrite(x, "5");
    RequestWrite(y, "on");
    RequestRead(x, 100000);
    worker->DoWrite();
    // No answer comes to a write: the server has it once it counts it.
    ASSERT_TRUE(testkit::WaitFor([&] { return server.Writes() == 1; }));
    EXPECT_EQ(server.Last(),
              "<Vistrel><WRITE>X<_...=..._>5<_..._NEXT_..._>Y<_...=..._>on</WRITE></Vistrel>");
    EXPECT_EQ(server.Get("X"), "5");
    EXPECT_EQ(server.Get("Y"), "on");
    EXPECT_EQ(ReadText(x), "5");
    EXPECT_FALSE(ReadPending(x));  // answered with the written text
    EXPECT_FALSE(WritePending(x));
    EXPECT_EQ(WriteError(x), 0);
    EXPECT_EQ(ReadText(reader), "");
    // Nothing pending: no message.
    worker->DoWrite();
    EXPECT_EQ(server.Writes(), 1);
}

TEST_F(WorkerTest, RequestsNameTheApplication) {
    worker->Disconnect();
    ASSERT_TRUE(testkit::OpenText(*worker, vistrel::ReadVistrelText, Connection("plant"), false));
    CSpsChannel* level = Add("Level");
    CSpsChannel* pump = Add("Pump.On,rw");
    RequestRead(level, 0);
    RequestRead(pump, 0);
    worker->DoRead();
    EXPECT_EQ(server.Last(), "<Vistrel-PLANT><READ>Level<_..._NEXT_..._>Pump.On</READ></Vistrel>");
    RequestWrite(pump, "1");
    worker->DoWrite();
    ASSERT_TRUE(testkit::WaitFor([&] { return server.Writes() == 1; }));
    EXPECT_EQ(server.Last(), "<Vistrel-PLANT><WRITE>Pump.On<_...=..._>1</WRITE></Vistrel>");
}

TEST_F(WorkerTest, HeadersInPiecesAreReadFine) {
    ASSERT_TRUE(server.Set("A", "1"));
    ASSERT_TRUE(server.Fault("pieces"));
    CSpsChannel* a = Add("A");
    RequestRead(a, 0);
    worker->DoRead();
    EXPECT_EQ(ReadText(a), "1");
    EXPECT_EQ(Status(a), 0);
    EXPECT_EQ(worker->GetLastError(), 0);
}

TEST_F(WorkerTest, AFailedReadMarksTheJobsItemsAndReconnects) {
    for (const char* fault : {"reset", "badheader", "silent"}) {
        ASSERT_TRUE(server.Set("A", "old"));
        CSpsChannel* a = Add("A");
        RequestRead(a, 0);
        worker->DoRead();
        ASSERT_EQ(ReadText(a), "old");
        ASSERT_TRUE(server.Set("A", "new"));
        ASSERT_TRUE(server.Fault(fault));
        RequestRead(a, 0);
        worker->DoRead();
        EXPECT_EQ(Status(a), -1) << fault;
        EXPECT_EQ(ReadText(a), "old") << fault;
        EXPECT_FALSE(ReadPending(a)) << fault;
        EXPECT_EQ(worker->GetLastError(), -1) << fault;
        // The pause after the failure waits 2 s and starts over with a fresh connection.
        worker->pauses.clear();
        worker->SleepBetweenJobs();
        EXPECT_EQ(worker->pauses, std::vector<uint32_t>({2000, 25})) << fault;
        EXPECT_EQ(worker->GetPhase(), 0);
        EXPECT_FALSE(worker->IsConnected());
        EXPECT_EQ(worker->GetLastError(), 0);
        ASSERT_TRUE(server.Fault("none"));
        ASSERT_TRUE(testkit::OpenText(*worker, vistrel::ReadVistrelText, Connection(), false));
        Release(a);
    }
}

// A write the lost connection kept from going out (nothing of it left) waits for the next
// connection: the item keeps its value meanwhile, and the write lands once.
TEST_F(WorkerTest, AWriteThatCannotBeSentWaitsForTheNextConnection) {
    ASSERT_TRUE(server.Set("X", "1"));
    CSpsChannel* x = Add("X,rw");
    RequestRead(x, 0);
    worker->DoRead();
    ASSERT_EQ(ReadText(x), "1");
    ASSERT_TRUE(server.Fault("reset"));
    RequestRead(x, 0);
    worker->DoRead();  // the server resets the connection
    RequestWrite(x, "2");
    worker->DoWrite();
    EXPECT_TRUE(WritePending(x));
    EXPECT_EQ(ReadText(x), "1");
    EXPECT_EQ(worker->GetLastError(), -1);
    EXPECT_EQ(server.Get("X"), "1");
    worker->SleepBetweenJobs();
    ASSERT_EQ(worker->GetPhase(), 0);
    ASSERT_TRUE(worker->Open(Connection(), false));
    worker->DoWrite();
    ASSERT_TRUE(testkit::WaitFor([&] { return server.Writes() == 1; }));
    EXPECT_EQ(server.Get("X"), "2");
    EXPECT_FALSE(WritePending(x));
    EXPECT_EQ(WriteError(x), 0);
}

// Writes asked for while the connection is lost wait behind the one it caught, and all go out on
// the next connection in the order they were asked for, in one message.
TEST_F(WorkerTest, WritesACutConnectionKeptGoOutInOrderOnTheNextOne) {
    CSpsChannel* stuck = Add("Stuck,rw");
    CSpsChannel* a = Add("A,rw");
    CSpsChannel* b = Add("B,w");
    ASSERT_TRUE(server.Set("Stuck", "old"));
    ASSERT_TRUE(server.Fault("reset"));
    RequestRead(stuck, 0);
    worker->DoRead();  // the server resets the connection
    RequestWrite(stuck, "kept");
    worker->DoWrite();
    EXPECT_TRUE(WritePending(stuck));

    RequestWrite(a, "1");
    RequestWrite(b, "2");
    // The pause after the failure starts over with a fresh connection.
    worker->SleepBetweenJobs();
    ASSERT_EQ(worker->GetPhase(), 0);
    ASSERT_TRUE(testkit::OpenText(*worker, vistrel::ReadVistrelText, Connection(), false));
    worker->DoWrite();
    ASSERT_TRUE(testkit::WaitFor([&] { return server.Writes() == 1; }));
    EXPECT_EQ(server.Get("Stuck"), "kept");
    EXPECT_EQ(server.Get("A"), "1");
    EXPECT_EQ(server.Get("B"), "2");
    for (CSpsChannel* c : {stuck, a, b}) {
        EXPECT_FALSE(WritePending(c));
        EXPECT_EQ(WriteError(c), 0);
    }
}

}  // namespace
}  // namespace vistrel::test
