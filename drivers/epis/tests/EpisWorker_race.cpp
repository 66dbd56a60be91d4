// Several EPIS workers at once, each with its own control: reads on two interfaces run side by
// side and each completion reaches the worker that asked; a link stopped while its worker waits
// for a completion that never comes ends at once instead of waiting for the main thread.
#include <chrono>
#include <thread>

#include "drivers/epis/EpisWorker.h"
#include "drivers/epis/tests/EpisFixture.h"
#include "platform/com/Bstr.h"

namespace epis::test {
namespace {

TEST_F(EpisTest, TwoInterfacesReadSideBySide) {
    StandIn::Get().SetWord(800, 0x0800);
    StandIn::Get().SetWord(900, 0x0900);
    LinkPtr one = NewLink(), two = NewLink();
    ASSERT_TRUE(OpenAndStart(one.get(), "COM1,10"));
    ASSERT_TRUE(OpenAndStart(two.get(), "COM2,10"));
    ASSERT_NE(one->GetWorker(), two->GetWorker());
    const XItemRef a = AddItem(one.get(), "%MW800"), b = AddItem(two.get(), "%MW900");
    bool okA = true, okB = true;
    std::thread other([&] {
        for (int i = 0; i < 20 && okB; ++i) {
            XItemValue v{};
            okB = ReadValue(two.get(), b.handle, v) && v.status == 0 && v.value.u16 == 0x0900;
        }
    });
    for (int i = 0; i < 20 && okA; ++i) {
        XItemValue v{};
        okA = ReadValue(one.get(), a.handle, v) && v.status == 0 && v.value.u16 == 0x0800;
    }
    other.join();
    EXPECT_TRUE(okA);
    EXPECT_TRUE(okB);
}

TEST_F(EpisTest, StoppingDuringAnEndlessTransferDoesNotWaitItOut) {
    LinkPtr link = NewLink();
    ASSERT_TRUE(OpenAndStart(link.get(), "COM3,10"));
    StandIn::Get().setMode(2, kNeverCompletes);
    const XItemRef item = AddItem(link.get(), "%MW5");
    XReadRequest r{item.handle, 0, 0, 0};
    int32_t* errors = nullptr;
    link->QueryRead(1, &r, &errors);
    platform::CoTaskMemFree(errors);
    ASSERT_TRUE(WaitFor([] {
        for (const std::string& c : StandIn::Get().Calls())
            if (c.rfind("ReadData", 0) == 0)
                return true;
        return false;
    }));
    const auto t0 = std::chrono::steady_clock::now();
    link.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(4));
}

}  // namespace
}  // namespace epis::test
