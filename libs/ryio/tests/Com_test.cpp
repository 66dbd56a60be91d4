// The serial port layer on the fake line (settings, break, DCD) and over a pseudo-terminal to
// the RY bus simulator, with the answer timer on the driven tick.
#include "libs/ryio/Com.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>

#include "libs/ryio/tests/RyIo_fixture.h"
#include "platform/serial/FakeLine.h"
#include "sim/rybus/RyBusProcess.h"
#include "testkit/WaitFor.h"

namespace ryio::test {
namespace {

using testkit::WaitFor;

// Tests the port layer by sending telegrams with Handler and receiving through Parser, on a fake
// line or the simulator. Both callbacks leave their results in these globals, which are atomic
// because the test polls them while bytes arrive. Parser sets the answered flag once enough bytes
// are there, and Handler later takes that flag to tell an answer from a time-out. Time moves
// through Advance, so the waits can be checked to the millisecond.
std::atomic<int> gCalls{0};
std::atomic<int> gAnswered{0};
std::atomic<int> gParsed{0};  // bytes the parser was shown last
std::atomic<std::uint32_t> gModem{0};
std::atomic<int> gConsume{0};   // -1: everything, else that many
std::atomic<int> gAnswerAt{0};  // the parser marks an answer once this many bytes are there

void Handler(std::uint8_t port) {
    ++gCalls;
    if (TakeComFlag(port, kComAnswered))
        ++gAnswered;
}

// The return value is the number of bytes used up. The rest stays buffered and is shown again
// together with the next bytes, so count grows while gConsume is 0.
std::int16_t Parser(std::uint8_t port, std::uint8_t*, std::int32_t count, std::uint32_t modem) {
    gParsed = count;
    gModem = modem;
    if (gAnswerAt > 0 && count >= gAnswerAt)
        SetComFlag(port, kComAnswered);
    // Read once, so that the test and the result use the same value even if the test thread
    // changes gConsume meanwhile.
    int consume = gConsume;
    return static_cast<std::int16_t>(consume < 0 ? count : consume);
}

class ComTest : public RyIoTest {
protected:
    // The globals outlive a test, so counts from the previous one must be cleared here.
    void SetUp() override {
        RyIoTest::SetUp();
        gCalls = gAnswered = gParsed = 0;
        gModem = 0;
        gConsume = 0;
        gAnswerAt = 0;
    }

    // Opens port 1 on a fake line with the test parser.
    std::shared_ptr<platform::FakeLine> OpenFake(const std::string& name = "ry1") {
        // The fake line must exist before the port is opened by its name, and the parser and the
        // 500 ms answer time-out are set before OpenComPort.
        auto line = platform::FakeLine::Create(name);
        SetCom(1, "fake:" + name);
        Load();
        Sync();
        std::lock_guard lock(Lib().lock);
        SetLineParams(1, TLineParams{19200, 500, Parser, nullptr, nullptr, nullptr});
        EXPECT_EQ(OpenComPort(1), 1);
        return line;
    }

    // Takes the library lock for this one call; tests that already hold it call SendTelegram
    // directly.
    void Send(const std::uint8_t* bytes, std::uint32_t n) {
        std::lock_guard lock(Lib().lock);
        SendTelegram(1, Handler, bytes, n);
    }
};

// What the simulator received, once count bytes came.
std::string Received(sim::RyBusProcess& bus, std::size_t count) {
    // The simulator reports bytes as hex, two characters each, and "-" for none. A telegram may
    // come in parts, so they are joined. On a time-out the partial text is returned and the
    // caller's comparison shows it.
    std::string all;
    WaitFor([&] {
        std::string part = bus.Command("received");
        if (part != "-")
            all += part;
        return all.size() >= 2 * count;
    });
    return all;
}

const std::uint8_t kTelegram[] = {'\n', 'A', '1', '2', '\r'};

TEST_F(ComTest, PortRangeAndMissingDevice) {
    SetCom(1, (root_->path() / "no-such-tty").string());
    Load();
    Sync();
    {
        std::lock_guard lock(Lib().lock);
        // Ports run from 1 to 16, so 0 and 17 are the nearest numbers outside. Open and close
        // refuse them with different codes.
        EXPECT_EQ(OpenComPort(0), -1);
        EXPECT_EQ(OpenComPort(17), -1);
        EXPECT_EQ(CloseComPort(0), -4);
        EXPECT_EQ(CloseComPort(17), -4);
    }
    TBusInitRec rec{1, 1};
    EXPECT_EQ(InitBus(&rec), -1);
    EXPECT_TRUE(HasMessage("- O", 2));
    EXPECT_TRUE(HasMessage(" Result:-1", 2));
    // Once the device exists, a later InitBus opens it.
    auto line = platform::FakeLine::Create("late");
    SetCom(1, "fake:late");
    EXPECT_EQ(InitBus(&rec), 1);
    EXPECT_TRUE(line->IsOpen());
    EXPECT_TRUE(HasMessage("- O Baud:19200 S", 2));
}

TEST_F(ComTest, OpenAsksFor8N1WithBreakAndModemLines) {
    auto line = OpenFake();
    auto settings = line->Settings();
    ASSERT_FALSE(settings.empty());
    EXPECT_EQ(settings.back().baud, 19200u);
    EXPECT_EQ(settings.back().dataBits, 8);
    EXPECT_EQ(settings.back().parity, platform::Parity::None);
    EXPECT_EQ(settings.back().flow, platform::FlowControl::None);
    EXPECT_EQ(line->Breaks().size(), 1u);
    EXPECT_TRUE(line->Line(platform::ModemLine::Dtr));
    EXPECT_TRUE(line->Line(platform::ModemLine::Rts));
    {
        std::lock_guard lock(Lib().lock);
        EXPECT_TRUE(TestComFlag(1, kComClockHold));
        EXPECT_EQ(CloseComPort(1), 1);
    }
    EXPECT_FALSE(line->IsOpen());
    EXPECT_EQ(line->Breaks().size(), 2u);
}

TEST_F(ComTest, FirstTelegramHeldForTheMasterClock) {
    struct Case {
        std::uint8_t clock;
        std::uint32_t sentAfter;
    } cases[] = {{0, 1400}, {0x56, 1400}, {87, 2800}, {0x59, 2800}};
    // 0x56 is 86 and 87 is 0x57, so the second and third cases sit on either side of the limit.
    // Below it the telegram leaves after 1400 ms; from 87 on it is held for another 1400 ms and
    // the clock is looked at again.
    for (auto& c : cases) {
        auto line = OpenFake("hold" + std::to_string(c.clock));
        {
            std::lock_guard lock(Lib().lock);
            CreatePort(1);
            Lib().ports[1]->masterClock = c.clock;
        }
        Send(kTelegram, sizeof kTelegram);
        Advance(1399);
        EXPECT_TRUE(line->TakeWritten().empty()) << int(c.clock);
        Advance(1);
        if (c.clock >= 87) {
            EXPECT_TRUE(line->TakeWritten().empty());
            {
                std::lock_guard lock(Lib().lock);
                Lib().ports[1]->masterClock = 0x10;  // the clock moved on
            }
            Advance(1400);
        }
        EXPECT_EQ(line->TakeWritten().size(), sizeof kTelegram) << int(c.clock);
        // The cases share one test, so the fixture is renewed by hand. The last SetUp is matched
        // by the TearDown that the framework runs.
        TearDown();
        SetUp();
    }
}

TEST_F(ComTest, AnswerTimerAndClosedLine) {
    auto line = OpenFake();
    {
        std::lock_guard lock(Lib().lock);
        ClearComFlag(1, kComClockHold);
    }
    Send(kTelegram, sizeof kTelegram);
    EXPECT_EQ(line->TakeWritten().size(), sizeof kTelegram);
    // The wait is the answer time-out plus 2 ms per byte sent.
    Advance(500 + 2 * sizeof kTelegram - 1);
    // Five bytes make the wait 500 + 10 = 510 ms, and 509 have passed.
    EXPECT_EQ(gCalls, 0);
    // Then the line is drained: a late answer is dropped, not taken for the next request.
    Advance(1);
    EXPECT_EQ(gCalls, 0);
    Advance(kQuietMs);
    EXPECT_EQ(gCalls, 1);
    EXPECT_EQ(gAnswered, 0);
    Advance(5000);
    EXPECT_EQ(gCalls, 1);  // one call per telegram

    // On a closed line the handler runs at once, without an answer.
    {
        std::lock_guard lock(Lib().lock);
        CloseComPort(1);
        SendTelegram(1, Handler, kTelegram, sizeof kTelegram);
    }
    EXPECT_EQ(gCalls, 2);
    EXPECT_EQ(gAnswered, 0);
}

TEST_F(ComTest, RetryOrFailSendsSixTimes) {
    auto line = OpenFake();
    std::lock_guard lock(Lib().lock);
    ClearComFlag(1, kComClockHold);
    SendTelegram(1, Handler, kTelegram, sizeof kTelegram);
    // Drops the first sending, so that the loop sees just the repeats.
    line->TakeWritten();
    for (int i = 1; i <= 6; ++i) {
        EXPECT_EQ(RetryOrFail(1), 4) << i;
        EXPECT_EQ(line->TakeWritten().size(), sizeof kTelegram) << i;
    }
    // After six repeats the result changes from 4 to 2 and nothing more is sent.
    EXPECT_EQ(RetryOrFail(1), 2);
    EXPECT_TRUE(line->TakeWritten().empty());
}

TEST_F(ComTest, ReceiveBufferKeepsWhatTheParserLeaves) {
    auto line = OpenFake();
    line->SetInputLines({false, false, true, false});
    line->Inject(std::string(10, 'a'));
    // Waiting after each Inject keeps the portions apart; otherwise two could reach the parser as
    // one and the counts would not match.
    ASSERT_TRUE(WaitFor([] { return gParsed == 10; }));
    EXPECT_EQ(gModem, 0x80u);  // DCD
    line->Inject(std::string(5, 'b'));
    ASSERT_TRUE(WaitFor([] { return gParsed == 15; }));
    // Bytes that would overflow the 768-byte buffer empty it first.
    line->Inject(std::string(750, 'c'));
    ASSERT_TRUE(WaitFor([] { return gParsed == 765; }));
    // 765 + 3 fills the buffer to exactly 768, which is still allowed. The next 4 would make 772,
    // so the old bytes go and the parser sees 4.
    line->Inject(std::string(3, 'd'));
    ASSERT_TRUE(WaitFor([] { return gParsed == 768; }));
    line->Inject(std::string(4, 'e'));
    ASSERT_TRUE(WaitFor([] { return gParsed == 4; }));
    gConsume = -1;
    line->Inject("f");
    ASSERT_TRUE(WaitFor([] { return gParsed == 5; }));
    std::lock_guard lock(Lib().lock);
    EXPECT_EQ(Com(1)->buffered, 0);
}

TEST_F(ComTest, SimulatorAnswersOrStaysSilent) {
    sim::RyBusProcess bus;
    ASSERT_TRUE(bus.Start());
    SetCom(1, bus.DevicePath());
    Load();
    Sync();
    {
        std::lock_guard lock(Lib().lock);
        SetLineParams(1, TLineParams{19200, 500, Parser, nullptr, nullptr, nullptr});
        ASSERT_EQ(OpenComPort(1), 1);
        ClearComFlag(1, kComClockHold);
    }
    gConsume = -1;
    // The answer 414243 is three bytes in hex, so the parser marks it once it is complete.
    gAnswerAt = 3;
    ASSERT_EQ(bus.Command("answer 414243"), "ok");
    Send(kTelegram, sizeof kTelegram);
    // The answer is taken once the line stayed quiet behind it.
    ASSERT_TRUE(WaitFor([] {
        std::lock_guard lock(Lib().lock);
        return LineUnsettled(1);
    }));
    EXPECT_EQ(gCalls, 0);
    Advance(platform::LineStep::kSettleMs);
    ASSERT_TRUE(WaitFor([] { return gCalls == 1; }));
    EXPECT_EQ(gAnswered, 1);
    EXPECT_EQ(Received(bus, sizeof kTelegram), "0A4131320D");

    ASSERT_EQ(bus.Command("silent"), "ok");
    Send(kTelegram, sizeof kTelegram);
    // Waiting for the bytes at the simulator shows that the telegram really went out, so the
    // missing answer is due to the silent station.
    EXPECT_EQ(Received(bus, sizeof kTelegram), "0A4131320D");
    EXPECT_EQ(gCalls, 1);
    // 500 ms plus 2 ms for each of the 5 bytes. The handler still has to wait for the quiet time
    // that follows.
    Advance(510);
    EXPECT_EQ(gCalls, 1);
    Advance(kQuietMs);
    EXPECT_EQ(gCalls, 2);
    EXPECT_EQ(gAnswered, 1);
}

}  // namespace
}  // namespace ryio::test
