#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "driverkit/tests/DriverFixture.h"
#include "testkit/XTarvoCalls.h"

using namespace driverkit;
using namespace driverkit::test;

namespace {

struct Client {
    CDummyLink* link;
    std::vector<int32_t> handles;
};

// One round of a client's cycle: ask, write, collect. Answers the values handed out.
int Cycle(Client& c, std::atomic<int>& foreign) {
    return testkit::ClientRound(
        c.link, c.handles, XT_INT32,
        [](int32_t h) {
            XValue v{};
            v.i32 = h;
            return v;
        },
        foreign);
}

}  // namespace

TEST(LinkRace, ClientsAddReadAndRemoveItemsWhileTheWorkerRuns) {
    ShellSpy shell;
    constexpr int kClients = 4;
    constexpr int kRounds = 100;
    std::atomic<int> values{0}, foreign{0};

    // A long-lived link keeps one worker running; clients come and go on it and on a second
    // key whose worker is created and deleted again and again.
    Client keeper{StartedLink("race,1"), {}};
    keeper.link->Worker()->SetAutoServe(true);
    for (const char* a : {"S1", "S2,3"})
        keeper.handles.push_back(Add(keeper.link, a).handle);
    std::atomic<bool> stop{false};

    std::vector<std::thread> threads;
    // Two threads on one link at once (the multithreaded apartment allows it).
    threads.emplace_back([&] {
        while (!stop)
            values += Cycle(keeper, foreign);
    });
    threads.emplace_back([&] {
        for (int i = 0; i < 200 && !stop; ++i) {
            Add(keeper.link, "K" + std::to_string(i % 7));
            keeper.link->StopRunning();
        }
    });
    std::vector<std::thread> clients;
    for (int t = 0; t < kClients; ++t) {
        clients.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) {
                Client c{StartedLink(t % 2 ? "race,2" : "other"), {}};
                if (CDummyWorker* w = c.link->Worker())
                    w->SetAutoServe(true);
                for (const std::string& a :
                     std::vector<std::string>{"S1", "S2,3", "S3,1", "T" + std::to_string(t)})
                    c.handles.push_back(Add(c.link, a).handle);
                for (int i = 0; i < 10; ++i)
                    values += Cycle(c, foreign);
                c.link->Stop();
                c.link->Release();
            }
        });
    }
    for (auto& c : clients)
        c.join();
    stop = true;
    for (auto& t : threads)
        t.join();
    keeper.link->Stop();
    keeper.link->Release();

    EXPECT_GT(values.load(), 0);
    EXPECT_EQ(foreign.load(), 0);
    EXPECT_EQ(DummyCollector().GetWorkerCount(), 0);
    EXPECT_EQ(CDummyChannel::s_alive.load(), 0);
    EXPECT_EQ(CDummyWorker::s_alive.load(), 0);
}
