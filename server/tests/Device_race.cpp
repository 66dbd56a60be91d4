// The window's thread checks addresses on the run-time object while the cycle thread runs the
// passes and re-creates the object after its server was killed.

#include <atomic>
#include <chrono>
#include <thread>

#include "server/tests/DeviceFixture.h"

using namespace quorvix;
using namespace devicetest;

TEST_F(DeviceTest, RequestsFromTheWindowThreadWhileTheServerIsRenewed) {
    Script({"value A 8 0 5"});
    CVar* a = NewItem("A", "8:A,rw");
    ASSERT_TRUE(StartAll());

    std::atomic<bool> stop{false};
    std::atomic<int> answered{0};
    std::thread window([&] {
        while (!stop) {
            std::string text = "8:T,rw";
            std::int32_t access = 0, type = 0;
            if (device.Request(text, &access, &type) && text == "8:T,rw" && access == 2)
                ++answered;
        }
    });

    for (int round = 0; round < 3; ++round) {
        const std::int32_t before = a->GetHandle();
        KillServer();
        // The cycle: passes until the read pass has renewed the object and read again.
        for (int pass = 0; pass < 2000 && (a->GetHandle() == before || !a->HasFlagsB(kVarAnswered));
             ++pass) {
            device.ReadPass();
            device.WritePass();
        }
        EXPECT_NE(a->GetHandle(), before);
        EXPECT_TRUE(a->HasFlagsB(kVarAnswered));
    }
    // The window's thread gets answers from the renewed object too.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (answered.load() == 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    stop = true;
    window.join();
    EXPECT_GT(answered.load(), 0);
}
