// Client objects of one connection come and go on several threads while the worker's cycle
// serves their items: channels shared between them, writes, reads, stops and releases.

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "WagoFixture.h"
#include "platform/com/Bstr.h"

namespace wago::test {
namespace {

TEST(WagoWorkerRace, LinksOfOneKeyComeAndGoWhileTheCycleServes) {
    const std::string key = FreshKey("OFFLINE");
    // Stays on the worker for the whole run and adds no items, so it does not disturb the final
    // channel count of 0.
    LinkPtr keeper = StartedLink(key);
    CTestWagoWorker* worker = keeper->Worker();
    ASSERT_NE(worker, nullptr);
    // The threads only count failures; the verdict comes after all of them are joined.
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 15; ++round) {
                LinkPtr link = StartedLink(key);
                // %MW1 is common to all threads and only read here. %MW10 to %MW13 belong to one
                // thread each, so a thread can demand its own value back. The four bits meet in
                // one register, %MW20.
                XItemRef shared = AddItem(link.get(), "%MW1,rw");
                XItemRef own = AddItem(link.get(), "%MW" + std::to_string(10 + t) + ",rw");
                XItemRef bit = AddItem(link.get(), "%MW20." + std::to_string(t) + ",rw");
                XValue v{};
                v.u16 = static_cast<uint16_t>(round);
                int32_t status = -99;
                if (!WriteValue(link.get(), own.handle, XT_UINT16, v, &status) || status != 0)
                    ++failures;
                XValue on{};
                on.b = 1;
                if (!WriteValue(link.get(), bit.handle, XT_BOOL, on, &status) || status != 0)
                    ++failures;
                XItemValue got{};
                if (!ReadValue(link.get(), own.handle, got) || got.value.u16 != round)
                    ++failures;
                if (!ReadValue(link.get(), shared.handle, got))
                    ++failures;
                // Even rounds stop the link, odd ones just let LinkPtr release it: either way its
                // channels must go back to the worker.
                if (round % 2 == 0)
                    link->Stop();
            }
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(failures.load(), 0);
    // Every thread's bit went in without losing the others'.
    std::vector<uint16_t> image = worker->GetImage("MW");
    // %MW20 lies at 0x3000 + 20 = 0x3014, and bits 0 to 3, one from each thread, make 0xF.
    ASSERT_GT(image.size(), 0x3014u);
    EXPECT_EQ(image[0x3014] & 0xF, 0xF);
    EXPECT_EQ(worker->GetChannelCount(), 0);
    EXPECT_TRUE(worker->IsThreadRunning());
}

}  // namespace
}  // namespace wago::test
