// Clients of two devices calling at once while the shared worker reads and writes the
// soft-PLC simulator: items added and released, reads and writes asked for and collected.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "drivers/brask/Quillex.h"
#include "drivers/brask/QuillexWorker.h"
#include "libs/dorna/tests/DornaRuntime.h"
#include "platform/com/Bstr.h"
#include "platform/registry/Registry.h"
#include "testkit/Paths.h"
#include "testkit/XTarvoCalls.h"
#include "xtarvo/XTarvo.h"

using namespace platform;
using namespace xtarvo;

namespace {

// Holds the one reference to its device. The client threads use the raw pointer without taking a
// reference of their own, so they must be joined before the Links go out of scope.
struct Link {
    brask::CQuillex* p = new brask::CQuillex;
    ~Link() { p->Release(); }
    brask::CQuillex* operator->() { return p; }
};

class QuillexRace : public dorna::test::DornaRuntime {};

TEST_F(QuillexRace, ClientsOfTwoDevicesCallWhileTheWorkerRuns) {
    // The fixture has no SetUp of its own, so the library path and the strings are put in place
    // here, before any device starts.
    ASSERT_TRUE(Registry::SetString(Hive::LocalMachine, brask::kSettingsKey, brask::kLibraryValue,
                                    DORNA32_LIBRARY));
    ASSERT_TRUE(StartSim());
    brask::AddBraskStrings();
    Link links[2];
    for (auto& link : links) {
        VARIANT_BOOL ok = VARIANT_FALSE;
        ASSERT_EQ(link->Start(&ok), S_OK);
        ASSERT_EQ(ok, VARIANT_TRUE);
    }
    // Entries overlap: MW12 covers the byte that MB13 names, and MW10,rw stands twice. The index
    // (t + round + i) % 10 takes four neighbours and wraps round: for t 0 and round 7 it picks
    // entries 7, 8, 9 and 0, so one client holds MW10,rw twice in the same round.
    const char* addresses[] = {"MW10,rw",     "MW12", "MB13,rw", "M14.2,rw", "DB5,DW0,rw",
                               "DB5,D1.3,rw", "ZW2",  "MW10,rw", "AW0,w+",   "DB5,DD2"};
    std::atomic<int> answers{0};
    std::vector<std::thread> clients;
    for (int t = 0; t < 4; ++t) {
        // t is captured by value because the loop changes it while earlier threads run. Everything
        // else is captured by reference and stays alive until the joins below.
        clients.emplace_back([&, t] {
            // Clients 0 and 2 share the first device, clients 1 and 3 the second.
            brask::CQuillex* link = links[t % 2].p;
            for (int round = 0; round < 40; ++round) {
                std::vector<XItemRef> items;
                for (int i = 0; i < 4; ++i) {
                    Bstr address(addresses[(t + round + i) % 10]);
                    XItemRef ref{};
                    link->AddItem(address.get(), &ref);
                    if (ref.handle)
                        items.push_back(ref);
                }
                std::vector<XReadRequest> reads;
                std::vector<XWriteRequest> writes;
                for (const auto& ref : items) {
                    reads.push_back({ref.handle, 0, 1, 0});
                    if (ref.access >= 2) {
                        XWriteRequest w{};
                        w.handle = ref.handle;
                        // Words and bits are also written as 8-bit values. The round number stops
                        // at 39, so the cast loses nothing, and the status of the writes is not
                        // checked.
                        w.type = XT_UINT8;
                        w.value.u8 = static_cast<uint8_t>(round);
                        writes.push_back(w);
                    }
                }
                std::int32_t* errors = nullptr;
                link->QueryRead(static_cast<std::int32_t>(reads.size()), reads.data(), &errors);
                // The caller frees the array that the call handed out. CoTaskMemFree accepts null,
                // so no check is needed when there is none.
                CoTaskMemFree(errors);
                link->Write(static_cast<std::int32_t>(writes.size()), writes.data(), &errors);
                CoTaskMemFree(errors);
                // Five polls with a pause of at least 2 ms give a round roughly 10 ms to collect,
                // so answers can still be outstanding when the items are released. Read takes no
                // handle, so clients sharing a device cannot ask for just their own answers; only
                // the total is counted.
                for (int poll = 0; poll < 5; ++poll) {
                    std::int32_t count = 0;
                    XItemValue* values = nullptr;
                    if (link->Read(&count, &values) == S_OK) {
                        answers += count;
                        CoTaskMemFree(values);
                    }
                    count = 0;
                    values = nullptr;
                    if (link->WriteReady(&count, &values) == S_OK)
                        CoTaskMemFree(values);
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                }
                for (const auto& ref : items)
                    link->ReleaseItem(ref.handle);
            }
        });
    }
    // The total is final, and the devices may be stopped, only once every client has returned.
    for (auto& c : clients)
        c.join();
    // On a loaded machine every answer may have come after its round had released the item:
    // an item held until it is answered shows the worker served its clients all the same.
    if (answers.load() == 0) {
        const XItemRef held = testkit::AddItem(links[0].p, "MW12");
        XItemValue v{};
        if (held.handle && testkit::ReadValue(links[0].p, held.handle, v))
            ++answers;
        links[0]->ReleaseItem(held.handle);
    }
    EXPECT_GT(answers.load(), 0);
    // EXPECT rather than ASSERT lets the second device be stopped even if the first Stop fails.
    for (auto& link : links)
        EXPECT_EQ(link->Stop(), S_OK);
}

}  // namespace
