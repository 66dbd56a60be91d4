#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "SpsFixture.h"
#include "testkit/TempRoot.h"
#include "testkit/WaitFor.h"
#include "testkit/XTarvoCalls.h"

namespace driverkit1::test {
namespace {

struct Client {
    TestSpsLink* link;
    std::vector<int32_t> handles;
};

// One client round: ask for reads, write each item its handle, collect.
int Cycle(Client& c, std::atomic<int>& foreign) {
    return testkit::ClientRound(
        c.link, c.handles, XT_UINT16,
        [](int32_t h) {
            XValue v{};
            v.u16 = static_cast<uint16_t>(h);
            return v;
        },
        foreign);
}

TEST(SpsLinkRace, ClientsAddQueryAndRemoveItemsWhileTheWorkerRuns) {
    testkit::TempRoot root;
    ModbusTexts texts;
    constexpr int kClients = 4;
    constexpr int kRounds = 40;
    std::atomic<int> values{0}, foreign{0};

    // A long-lived link keeps one worker running; clients come and go on its key and on a
    // second key whose worker is made and deleted again and again.
    Client keeper{StartedLink("race-1"), {}};
    for (const char* a : {"%RW1,rw", "%RD2,rw", "%RW10-4", "GetModemStatus"})
        keeper.handles.push_back(Add(keeper.link, a).handle);
    std::atomic<bool> stop{false};
    std::thread keeperThread([&] {
        while (!stop)
            values += Cycle(keeper, foreign);
    });

    std::vector<std::thread> clients;
    for (int t = 0; t < kClients; ++t) {
        clients.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) {
                Client c{StartedLink(t % 2 ? "race-1" : "race-2"), {}};
                for (const std::string& a :
                     {std::string("%RW1,rw"), std::string("%rd2,rw"), std::string("%QX5,w"),
                      "%RW" + std::to_string(100 + t) + ",rw"})
                    c.handles.push_back(Add(c.link, a).handle);
                for (int i = 0; i < 10; ++i)
                    values += Cycle(c, foreign);
                std::string next = "%RW" + std::to_string(round);
                c.link->FormatItemText(next);
                c.link->Stop();
                c.link->Release();
            }
        });
    }
    for (auto& c : clients)
        c.join();
    // On a loaded machine the clients can be through before the worker served a read: the
    // keeper goes on until it has one.
    testkit::WaitFor([&] { return values.load() > 0; });
    stop = true;
    keeperThread.join();
    keeper.link->Stop();
    keeper.link->Release();

    EXPECT_GT(values.load(), 0);
    EXPECT_EQ(foreign.load(), 0);
    EXPECT_EQ(FakeCollector().GetWorkerCount(), 0);
    EXPECT_EQ(FakeRegisterWorker::s_alive.load(), 0);
}

TEST(SpsLinkRace, SpecialItemsComeAndGoWhileTheWorkerServesThem) {
    testkit::TempRoot root;
    ModbusTexts texts;
    constexpr int kClients = 4;
    constexpr int kRounds = 30;
    std::atomic<int> values{0}, foreign{0};
    Client keeper{StartedLink("race-special"), {}};
    keeper.handles.push_back(Add(keeper.link, "%RW1,rw").handle);
    // Each client writes its handle's low byte to the switches: the line goes off and on line
    // while items are read, written, added and removed.
    std::atomic<int> finished{0};
    std::vector<std::thread> clients;
    for (int t = 0; t < kClients; ++t) {
        clients.emplace_back([&] {
            for (int round = 0; round < kRounds; ++round) {
                Client c{StartedLink("race-special"), {}};
                for (const char* a :
                     {"DeviceMode (0=Offline, 1=Modem, 2=COM)", "PhoneNumber",
                      "SetModemMode (0=Disconnect, 1=Connect)", "GetModemStatus", "%RW2,rw"})
                    c.handles.push_back(Add(c.link, a).handle);
                for (int i = 0; i < 5; ++i)
                    values += Cycle(c, foreign);
                c.link->Stop();
                c.link->Release();
            }
            ++finished;
        });
    }
    // The keeper asks while the clients come and go.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (finished < kClients && std::chrono::steady_clock::now() < deadline) {
        values += Cycle(keeper, foreign);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    for (auto& c : clients)
        c.join();
    // The last switch a client wrote may have left the device off line (a handle whose low byte
    // is 0), and on a loaded machine no round may have had its answers in time. The keeper puts
    // the device on line and reads its register: the worker still serves it.
    const int32_t mode = Add(keeper.link, "DeviceMode (0=Offline, 1=Modem, 2=COM)").handle;
    XValue on{};
    on.u16 = 2;
    int32_t status = -1;
    EXPECT_TRUE(testkit::WriteValue(keeper.link, mode, XT_UINT16, on, &status));
    EXPECT_EQ(status, 0);
    XItemValue read{};
    if (testkit::ReadValue(keeper.link, keeper.handles[0], read)) {
        EXPECT_EQ(read.status, 0);
        ++values;
    }
    keeper.link->Stop();
    keeper.link->Release();

    EXPECT_GT(values.load(), 0);
    EXPECT_EQ(foreign.load(), 0);
    EXPECT_EQ(FakeCollector().GetWorkerCount(), 0);
    EXPECT_EQ(FakeRegisterWorker::s_alive.load(), 0);
}

}  // namespace
}  // namespace driverkit1::test
