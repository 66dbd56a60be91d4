// Workers opening, using and closing one shared port at once, with the port lock around each
// exchange.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "drivers/siemens/SerialPortLayer.h"
#include "platform/registry/Registry.h"
#include "platform/serial/FakeLine.h"
#include "platform/serial/tests/DrivenSleep.h"
#include "platform/tests/TempRoot.h"

using namespace platform;
using namespace siemens;

// Four threads run 25 rounds each of open, lock twice, write one byte, unlock twice and close on
// one fake line, while plain counters record whether two ever met inside the lock.
TEST(PortLayerRace, WorkersShareOnePort) {
    test::TempRoot root;
    test::DrivenSleep driven;
    ASSERT_TRUE(Registry::SetString(Hive::LocalMachine, "SOFTWARE\\Quorvix\\Serial", "COM1",
                                    "fake:shared"));
    auto line = FakeLine::Create("shared");
    int inside = 0, overlaps = 0;
    std::vector<std::thread> workers;
    for (int w = 0; w < 4; ++w) {
        workers.emplace_back([&, w] {
            for (int i = 0; i < 25; ++i) {
                if (!PortOpen(0, 9600, 8, 'E', 2))
                    continue;
                PortLock(0);
                PortLock(0);
                // Only the port lock guards these plain ints: a thread entering while another is
                // inside finds 1 here and counts an overlap.
                overlaps += inside++ != 0;
                PortWriteByte(0, static_cast<std::uint8_t>(w));
                --inside;
                PortUnlock(0);
                PortUnlock(0);
                PortClose(0);
            }
        });
    }
    for (auto& t : workers)
        t.join();
    EXPECT_EQ(overlaps, 0);
    EXPECT_EQ(PortClose(0), 0);
    EXPECT_FALSE(line->IsOpen());
    // 4 workers times 25 rounds; a failed open skips its byte and leaves fewer.
    EXPECT_EQ(line->TakeWritten().size(), 100u);
}
