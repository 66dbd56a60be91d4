// Bytes keep arriving while one thread closes and opens the bus again and another calls the
// exports: the hand-over to the owner thread, the answer timer and the close meet under the
// library lock.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "libs/ryio/Com.h"
#include "libs/ryio/tests/RyIo_fixture.h"
#include "platform/serial/FakeLine.h"

namespace ryio::test {
namespace {

std::atomic<int> gBytes{0};

std::int16_t CountingParser(std::uint8_t, std::uint8_t*, std::int32_t count, std::uint32_t) {
    gBytes += count;
    return static_cast<std::int16_t>(count);
}

class ComRace : public RyIoTest {};

TEST_F(ComRace, CloseAndOpenWhileBytesArrive) {
    auto line = platform::FakeLine::Create("race1");
    SetCom(1, "fake:race1");
    Load();
    TBusInitRec a{1, 1}, b{1, 2};
    ASSERT_EQ(InitBus(&a), 1);
    std::atomic<bool> stop{false};
    std::thread feeder([&] {
        while (!stop) {
            line->Inject(std::string(40, 'x'));
            std::this_thread::yield();
        }
    });
    std::thread reader([&] {
        while (!stop) {
            GetComPointer(1);
            GetComBusParP(1);
            tick_->Advance(100);  // answer and supervision timers run meanwhile
        }
    });
    for (int i = 0; i < 40; ++i) {
        {
            std::lock_guard lock(Lib().lock);
            SetLineParams(1, TLineParams{19200, 50, CountingParser, nullptr, nullptr, nullptr});
        }
        EXPECT_EQ(InitBus(i % 2 ? &a : &b), 1);
        {
            std::lock_guard lock(Lib().lock);
            static const std::uint8_t telegram[] = {'\n', 'A', '\r'};
            SendTelegram(1, nullptr, telegram, sizeof telegram);
        }
        EXPECT_EQ(CloseBus(1), 1);
    }
    stop = true;
    feeder.join();
    reader.join();
    EXPECT_FALSE(line->IsOpen());
}

}  // namespace
}  // namespace ryio::test
