// Links of one connection text that start, add items, ask for reads and writes and stop on
// several threads while their shared worker polls the bus simulator: the worker's lists and
// the values between the threads stay whole, and the last link takes the worker with it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "driverkit/XCollector.h"
#include "drivers/rybus/RYDentrolabServer.h"
#include "drivers/rybus/RYIoLibrary.h"
#include "platform/com/Bstr.h"
#include "platform/registry/Registry.h"
#include "sim/rybus/RyBusProcess.h"
#include "testkit/Paths.h"
#include "testkit/SerialPorts.h"
#include "testkit/TempRoot.h"
#include "testkit/WaitFor.h"
#include "xtarvo/XTarvo.h"

using namespace platform;
using namespace xtarvo;
using namespace std::chrono_literals;

namespace {

// The worker count is the yardstick: it is read before the first link, after the client threads
// have finished and after the keeper's release, and should go from the baseline to one more and
// back.
TEST(RYWorkerRace, LinksAddAndDropItemsWhileTheWorkerPolls) {
    testkit::TempRoot root;
    rybus::AddRysvrStrings();
    auto project = root.path() / "project";
    std::filesystem::create_directories(project);
    const char* key = "SOFTWARE\\Quorvix\\RY_IO";
    Registry::SetString(Hive::LocalMachine, key, "ProjectFolder", project.string());
    Registry::SetString(Hive::LocalMachine, key, "NamePrefix",
                        "rysvrrace" + std::to_string(::getpid()) + "-");
    Registry::SetString(Hive::LocalMachine, rybus::kRysvrSettingsKey, "Library", RYIO_LIB);
    sim::RyBusProcess bus;
    ASSERT_TRUE(bus.Start());
    // The device path comes from the running simulator, so the mapping follows Start, and it
    // precedes the first Open because the connection text names com1.
    testkit::MapSerialPort("COM1", bus.DevicePath());
    // The 321 set here is the value that the final wait looks for through the keeper.
    for (const char* line : {"interface Kessel 1", "astation 1 TELO 2.0", "analog 1 2 321"})
        ASSERT_EQ(bus.Command(line), "ok") << line;

    auto& collector = rybus::CRYDentrolabServer::Collector();
    // Later checks are relative to this baseline, so workers already held by the collector in this
    // process don't disturb them.
    const int workersBefore = collector.GetWorkerCount();
    // One link holds the worker throughout and watches a value.
    auto* keeper = new rybus::CRYDentrolabServer;
    VARIANT_BOOL ok = VARIANT_FALSE;
    Bstr connection("com1,busA"), device("Kessel");
    ASSERT_EQ(keeper->Open(connection.get(), device.get(), &ok), S_OK);
    ASSERT_EQ(keeper->Start(&ok), S_OK);
    ASSERT_EQ(ok, VARIANT_TRUE);

    std::atomic<bool> stop{false};
    std::thread feeder([&] {
        while (!stop.load()) {
            bus.Command("adata 1");
            std::this_thread::sleep_for(20ms);
        }
    });
    const char* texts[] = {"Ust1.DpA 2, r", "Ust1.DpA 3, rw", "Ust1.DpD 4, rw",
                           "Ust1.Status",   "Ust1.DpA 9, w",  "Ust2.DpA 1, r"};
    std::atomic<int> failures{0};
    std::vector<std::thread> clients;
    for (int t = 0; t < 3; ++t) {
        // The thread number is captured by value because the loop changes it while earlier threads
        // run; everything else is shared by reference and outlives the joins.
        clients.emplace_back([&, t] {
            for (int round = 0; round < 15; ++round) {
                auto* link = new rybus::CRYDentrolabServer;
                VARIANT_BOOL started = VARIANT_FALSE;
                Bstr c("com1,busA"), d("D");
                link->Open(c.get(), d.get(), &started);
                link->Start(&started);
                std::vector<XReadRequest> reads;
                std::vector<XWriteRequest> writes;
                for (const char* text : texts) {
                    Bstr a(text);
                    XItemRef ref{};
                    link->AddItem(a.get(), &ref);
                    // A zero handle means there is no item to ask for, so that text goes into
                    // neither list.
                    if (!ref.handle)
                        continue;
                    reads.push_back(XReadRequest{ref.handle, 0, 0, 0});
                    if (ref.access >= 2) {
                        XWriteRequest w{};
                        w.handle = ref.handle;
                        w.type = ref.type;
                        // Threads write from separate ranges: thread 0 uses 0 to 14, thread 1 uses
                        // 100 to 114 and thread 2 uses 200 to 214, all well within 16 bits.
                        w.value.i16 = static_cast<std::int16_t>(t * 100 + round);
                        writes.push_back(w);
                    }
                }
                for (int pass = 0; pass < 5; ++pass) {
                    std::int32_t* errors = nullptr;
                    link->QueryRead(static_cast<std::int32_t>(reads.size()), reads.data(), &errors);
                    CoTaskMemFree(errors);
                    link->Write(static_cast<std::int32_t>(writes.size()), writes.data(), &errors);
                    CoTaskMemFree(errors);
                    // The pauses are 10, 17 and 24 ms, so the threads drift against each other and
                    // their calls meet in changing orders.
                    std::this_thread::sleep_for(std::chrono::milliseconds(10 + t * 7));
                    // The first turn collects read values and the second finished writes; both
                    // hand back an array that the caller must free.
                    for (bool r : {true, false}) {
                        std::int32_t n = 0;
                        XItemValue* values = nullptr;
                        if ((r ? link->Read(&n, &values) : link->WriteReady(&n, &values)) != S_OK)
                            ++failures;
                        // An array value owns a separate block of elements, which has to be freed
                        // before the outer array that holds the pointer to it.
                        for (std::int32_t i = 0; values && i < n; ++i)
                            if (values[i].type & 0x2000)
                                CoTaskMemFree(values[i].value.array.elements);
                        CoTaskMemFree(values);
                    }
                }
                // Odd rounds stop the link before releasing it and even rounds release it while
                // started, so both ways of leaving run against the polling worker.
                if (round % 2)
                    link->Stop();
                link->Release();
            }
        });
    }
    for (auto& c : clients)
        c.join();
    EXPECT_EQ(failures.load(), 0);
    // All 45 client links are gone by now, so the one extra worker is the keeper's; a higher count
    // would mean a link had got its own worker or left one behind.
    EXPECT_EQ(collector.GetWorkerCount(), workersBefore + 1);

    // The worker still serves: the keeper's value arrives whole.
    Bstr text("Ust1.DpA 2, r");
    XItemRef ref{};
    ASSERT_EQ(keeper->AddItem(text.get(), &ref), S_OK);
    ASSERT_NE(ref.handle, 0);
    bool asked = false;
    std::int16_t seen = 0;
    // The flag keeps one read request outstanding: an empty answer leaves it set, while a
    // delivered value clears it, so the next try asks again until a value with status 0 equals
    // 321.
    EXPECT_TRUE(testkit::WaitFor([&] {
        if (!asked) {
            XReadRequest r{ref.handle, 0, 0, 0};
            std::int32_t* errors = nullptr;
            keeper->QueryRead(1, &r, &errors);
            CoTaskMemFree(errors);
            asked = true;
        }
        std::int32_t n = 0;
        XItemValue* values = nullptr;
        if (keeper->Read(&n, &values) == S_OK && values && n > 0) {
            asked = false;
            if (values[0].status == 0)
                seen = values[0].value.i16;
        }
        CoTaskMemFree(values);
        return seen == 321;
    }));
    // The count below is checked without waiting, so this last release must have removed the
    // worker by the time it returns.
    keeper->Release();
    // The feeder uses the simulator and the flag by reference, so it is ended and joined before
    // they go out of scope.
    stop.store(true);
    feeder.join();
    EXPECT_EQ(collector.GetWorkerCount(), workersBefore);
}

}  // namespace
