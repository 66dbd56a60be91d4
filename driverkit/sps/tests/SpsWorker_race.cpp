// Clients add, read, write and drop items while the worker thread runs its cycle, the input
// mask pass included.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "driverkit/sps/SpsResources.h"
#include "driverkit/sps/tests/SpsFixture.h"
#include "platform/tests/TempRoot.h"
#include "xtarvo/XTarvo.h"

using namespace driverkit;
using namespace driverkit::test;

// Four client threads each open, use and drop fifteen links in turn, all with the connection
// string of a keeper link that outlives them, so channels come and go while the worker stays.
// Values read and per-item errors go unchecked; the test itself fails only if the keeper does not
// start or an item gets handle 0.
TEST(SpsWorkerRace, ClientsChangeItemsWhileTheWorkerReadsThroughTheInputMask) {
    platform::test::TempRoot root;
    AddSpsResources();
    MemoryPlc plc;
    CMemoryWorker::s_plc = &plc;
    const char* addresses[] = {
        "EW0", "E1.3", "EB2,RW", "MW10,RW", "E0.0[12]", "PLC-Status", "LogReadJobs (0=NO, 1=YES)"};
    // One link holds the worker for the whole test.
    auto* keeper = new CTestSpsLink(SpsFamily::kS7Tcp);
    VARIANT_BOOL ok = 0;
    platform::Bstr connection("10.0.0.7,MASK,OFFLINE"), empty("");
    keeper->Open(connection.get(), empty.get(), &ok);
    keeper->Start(&ok);
    ASSERT_EQ(ok, platform::VARIANT_TRUE);

    std::atomic<bool> failed{false};
    std::vector<std::thread> clients;
    for (int t = 0; t < 4; ++t) {
        // t is copied because the loop changes it while the threads run; everything else is shared
        // by reference and must outlive the joins.
        clients.emplace_back([&, t] {
            for (int round = 0; round < 15; ++round) {
                auto* link = new CTestSpsLink(SpsFamily::kS7Tcp);
                VARIANT_BOOL started = 0;
                link->Open(connection.get(), empty.get(), &started);
                link->Start(&started);
                std::vector<XReadRequest> reads;
                for (const char* a : addresses) {
                    platform::Bstr text(a);
                    XItemRef ref{};
                    link->AddItem(text.get(), &ref);
                    if (ref.handle == 0)
                        failed = true;
                    reads.push_back({ref.handle, 0, 1, 0});
                }
                std::int32_t* errors = nullptr;
                link->QueryRead(static_cast<std::int32_t>(reads.size()), reads.data(), &errors);
                platform::CoTaskMemFree(errors);
                // Index 2 is EB2,RW, so reordering the addresses changes what is written; the
                // value peaks at 3 + 14 = 17.
                XWriteRequest w{reads[2].handle, XT_UINT8, {}, 1.0};
                w.value.u8 = static_cast<uint8_t>(t + round);
                link->Write(1, &w, &errors);
                platform::CoTaskMemFree(errors);
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                std::int32_t count = 0;
                XItemValue* values = nullptr;
                link->Read(&count, &values);
                FreeXItemValues(values, count);
                // No item is released singly, so stopping the link has to drop all seven.
                link->Stop();
                link->Release();
            }
        });
    }
    for (auto& c : clients)
        c.join();
    EXPECT_FALSE(failed.load());
    keeper->Stop();
    keeper->Release();
    // Cleared only after the last link is gone, since plc is a local of this test.
    CMemoryWorker::s_plc = nullptr;
}
