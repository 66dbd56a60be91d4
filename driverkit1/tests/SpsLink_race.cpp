#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "SpsFixture.h"
#include "testkit/TempRoot.h"
#include "testkit/WaitFor.h"

namespace driverkit1::test {
namespace {

struct Client {
    TestSpsLink* link;
    std::vector<int32_t> handles;
};

// One client round: ask for reads, write, collect. Counts values of handles not its own.
int Cycle(Client& c, std::atomic<int>& foreign) {
    std::vector<XReadRequest> reads;
    std::vector<XWriteRequest> writes;
    for (int32_t h : c.handles) {
        reads.push_back(XReadRequest{h, 0, 1, 0});
        XWriteRequest w{};
        w.handle = h;
        w.type = XT_UINT16;
        w.value.u16 = static_cast<uint16_t>(h);
        writes.push_back(w);
    }
    int32_t* errors = nullptr;
    c.link->QueryRead(static_cast<int32_t>(reads.size()), reads.data(), &errors);
    platform::CoTaskMemFree(errors);
    errors = nullptr;
    c.link->Write(static_cast<int32_t>(writes.size()), writes.data(), &errors);
    platform::CoTaskMemFree(errors);
    int got = 0;
    const std::set<int32_t> mine(c.handles.begin(), c.handles.end());
    for (bool read : {true, false}) {
        int32_t count = 0;
        XItemValue* values = nullptr;
        if (read)
            c.link->Read(&count, &values);
        else
            c.link->WriteReady(&count, &values);
        for (int32_t i = 0; i < count; ++i)
            if (!mine.count(values[i].handle))
                ++foreign;
        got += count;
        FreeXItemValues(values, count);
    }
    return got;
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
    // The keeper asks until the clients are through and it has had answers (60 s at most).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while ((finished < kClients || values == 0) && std::chrono::steady_clock::now() < deadline) {
        values += Cycle(keeper, foreign);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    for (auto& c : clients)
        c.join();
    keeper.link->Stop();
    keeper.link->Release();

    EXPECT_GT(values.load(), 0);
    EXPECT_EQ(foreign.load(), 0);
    EXPECT_EQ(FakeCollector().GetWorkerCount(), 0);
    EXPECT_EQ(FakeRegisterWorker::s_alive.load(), 0);
}

}  // namespace
}  // namespace driverkit1::test
