// Two client threads add items, read and write through two links of one worker while its
// thread runs turns against the bus simulator, and the links stop while it does.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "IsygltFixture.h"
#include "platform/com/Bstr.h"

namespace isyglt::test {
namespace {

TEST(IsygltWorkerRace, ClientsAndTheWorkerThreadMeetOnlyUnderTheLock) {
    testkit::TempRoot root;
    testkit::PtyPair pty;
    ASSERT_TRUE(pty.ok());
    sim::IsygltBus bus(pty.master());
    MapPort(10, pty.DevicePath());
    for (uint16_t a = 0; a < 32; ++a)
        bus.SetByte(a, static_cast<uint8_t>(a + 1));
    LinkPtr first = StartedLink("COM11,38400,1");
    LinkPtr second = StartedLink("COM11,38400,1");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    ASSERT_EQ(first->GetWorker(), second->GetWorker());

    auto client = [&](CTestLink* link, int base) {
        for (int i = 0; i < 8; ++i) {
            XItemRef ref = AddItem(link, "MW" + std::to_string(base + 2 * i) + ",rw");
            ASSERT_NE(ref.handle, 0);
            XWriteRequest w{};
            w.handle = ref.handle;
            w.type = XT_UINT16;
            w.value.u16 = static_cast<uint16_t>(0x0100 * i + base);
            w.time = 45000.0;
            int32_t* errors = nullptr;
            link->Write(1, &w, &errors);
            platform::CoTaskMemFree(errors);
            XItemValue v{};
            EXPECT_TRUE(ReadValue(link, ref.handle, v));
            EXPECT_EQ(v.status, 0);
        }
    };
    std::thread a(client, first.get(), 2);
    std::thread b(client, second.get(), 18);
    a.join();
    b.join();
    first.reset();
    second.reset();
    EXPECT_GT(bus.Orders().size(), 0u);
}

}  // namespace
}  // namespace isyglt::test
