// Clients on several threads add, read, write and release items of one Vistrel worker while
// its thread runs read and write jobs against the simulator; a reset in between makes it
// reconnect. Run under ThreadSanitizer too.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "drivers/vistrel/Vistrel.h"
#include "drivers/vistrel/VistrelWorker.h"
#include "platform/com/Bstr.h"
#include "sim/vistrel/VistrelSimProcess.h"
#include "testkit/TempRoot.h"
#include "testkit/WaitFor.h"

namespace vistrel {
namespace {

TEST(VistrelRace, ClientsAndTheWorkerMeetUnderItsLock) {
    testkit::TempRoot root;
    sim::VistrelSimProcess server;
    ASSERT_TRUE(server.Start()) << server.Error();
    // The names N0 to N19 cover every address the clients build, because those are taken modulo
    // 20.
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(server.Set("N" + std::to_string(i), std::to_string(i)));
    driverkit::CXCollector collector(QUORVIX_CLASS(CVistrelWorker));
    // The empty third field leaves the application out, and the 1 asks for the shortest pause, 1
    // ms, so jobs follow each other closely.
    const std::string connection = "127.0.0.1," + std::to_string(server.Port()) + ",,1";
    std::atomic<int> valuesSeen{0};
    std::vector<std::thread> clients;
    for (int t = 0; t < 4; ++t) {
        clients.emplace_back([&, t] {
            for (int round = 0; round < 15; ++round) {
                auto* link = new CVistrel(collector);
                platform::Bstr text(connection), device("D");
                VARIANT_BOOL ok = 0;
                link->Open(text.get(), device.get(), &ok);
                link->Start(&ok);
                std::vector<int32_t> handles;
                for (int i = 0; i < 5; ++i) {
                    // In one round the four threads use separate groups of five, but the shift by
                    // round makes them overlap when they drift apart: thread 0 in round 5 uses N5
                    // to N9, as thread 1 does in round 0. Odd i adds rw, so the same name is
                    // shared as a read-only and a writable item.
                    platform::Bstr address("N" + std::to_string((t * 5 + i + round) % 20) +
                                           (i % 2 ? ",rw" : ""));
                    XItemRef ref{};
                    link->AddItem(address.get(), &ref);
                    handles.push_back(ref.handle);
                }
                std::vector<XReadRequest> reads;
                for (int32_t h : handles)
                    reads.push_back(XReadRequest{h, 0, 0, 0});
                for (int pass = 0; pass < 40; ++pass) {
                    // The answers to the last pass's requests first, then new requests.
                    int32_t count = 0;
                    XItemValue* values = nullptr;
                    link->Read(&count, &values);
                    valuesSeen += count;
                    if (values)
                        FreeXItemValues(values, count);
                    int32_t* errors = nullptr;
                    link->QueryRead(static_cast<int32_t>(reads.size()), reads.data(), &errors);
                    // The error array belongs to the caller and is freed before Write stores its
                    // own array in the same pointer.
                    platform::CoTaskMemFree(errors);
                    XWriteRequest w{};
                    // Index 1 was added with rw; handles[0] would name a read-only item.
                    w.handle = handles[1];
                    w.type = XT_TEXT;
                    w.value.text = platform::BstrFromUtf8(std::to_string(pass));
                    link->Write(1, &w, &errors);
                    platform::CoTaskMemFree(errors);
                    platform::SysFreeString(w.value.text);
                    count = 0;
                    values = nullptr;
                    link->WriteReady(&count, &values);
                    if (values)
                        FreeXItemValues(values, count);
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                }
                // Just one item is released by hand; the other four are still held when Stop and
                // Release run, so both ways of leaving are exercised.
                link->ReleaseItem(handles[0]);
                link->Stop();
                link->Release();
            }
        });
    }
    // Resets come at about 100, 200 and 300 ms. A client sleeps at least 15 x 40 x 2 ms = 1.2 s in
    // total, so they fall while the clients are still working.
    std::thread faults([&] {
        for (int i = 0; i < 3; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            server.Fault("reset");
        }
    });
    for (auto& c : clients)
        c.join();
    faults.join();
    // How many values arrive depends on timing and on the resets, so the test asks just for some.
    EXPECT_GT(valuesSeen.load(), 0);
    // Every client has released its link by now, so no worker may be left in the collector.
    EXPECT_EQ(collector.GetWorkerCount(), 0);
}

}  // namespace
}  // namespace vistrel
