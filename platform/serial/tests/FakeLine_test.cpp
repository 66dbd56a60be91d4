// Every record of the fake line, and what it hands the port: bytes, silence, errors, lines.
#include "platform/serial/FakeLine.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "platform/serial/tests/DrivenSleep.h"

using namespace platform;

namespace {

using Change = FakeLine::LineChange;

// Members are built in this order and destroyed in reverse: the driven sleeper is in place before
// the line and port exist and outlives them. The line must be created before the port, which is
// opened by the line's name.
class FakeLineTest : public ::testing::Test {
protected:
    test::DrivenSleep driven;
    std::shared_ptr<FakeLine> line = FakeLine::Create("test");
    std::unique_ptr<SerialPort> port = OpenSerialPort("fake:test");

    void SetUp() override { ASSERT_TRUE(port); }
};

// Each row drives the port through its public calls and then asks the line what it recorded, so a
// row fails when a call is lost, altered or out of order.
TEST_F(FakeLineTest, RecordsWhatThePortAskedFor) {
    struct Case {
        const char* what;
        std::function<void(SerialPort&)> act;
        std::function<void(FakeLine&)> check;
    } cases[] = {
        {"9600 8E2",
         [](SerialPort& p) {
             // No flow control is given here, and the check expects None in the record: that is
             // the default of LineSettings.
             ASSERT_TRUE(p.Configure({9600, 8, Parity::Even, StopBits::Two}));
         },
         [](FakeLine& l) {
             LineSettings want{9600, 8, Parity::Even, StopBits::Two, FlowControl::None};
             EXPECT_EQ(l.Settings(), std::vector<LineSettings>{want});
         }},
        {"mark parity, 7200 baud, XON/XOFF",
         [](SerialPort& p) {
             ASSERT_TRUE(p.Configure({7200, 7, Parity::Mark, StopBits::One, FlowControl::XonXoff}));
             ASSERT_TRUE(p.Configure({300, 5, Parity::Space, StopBits::Two, FlowControl::RtsCts}));
         },
         [](FakeLine& l) {
             auto s = l.Settings();
             ASSERT_EQ(s.size(), 2u);
             EXPECT_EQ(s[0],
                       (LineSettings{7200, 7, Parity::Mark, StopBits::One, FlowControl::XonXoff}));
             EXPECT_EQ(s[1],
                       (LineSettings{300, 5, Parity::Space, StopBits::Two, FlowControl::RtsCts}));
         }},
        {"purges",
         [](SerialPort& p) {
             p.Purge(PurgeQueue::Input), p.Purge(PurgeQueue::Output), p.Purge(PurgeQueue::Both);
         },
         [](FakeLine& l) {
             EXPECT_EQ(l.Purges(), (std::vector<PurgeQueue>{PurgeQueue::Input, PurgeQueue::Output,
                                                            PurgeQueue::Both}));
         }},
        {"a break of 495 ms", [](SerialPort& p) { ASSERT_TRUE(p.Break(495)); },
         [](FakeLine& l) { EXPECT_EQ(l.Breaks(), std::vector<std::uint32_t>{495}); }},
        {"modem lines",
         [](SerialPort& p) {
             p.SetLine(ModemLine::Dtr, true), p.SetLine(ModemLine::Rts, true);
             p.SetLine(ModemLine::Dtr, false);
         },
         [](FakeLine& l) {
             EXPECT_EQ(l.LineChanges(), (std::vector<Change>{{ModemLine::Dtr, true},
                                                             {ModemLine::Rts, true},
                                                             {ModemLine::Dtr, false}}));
             EXPECT_FALSE(l.Line(ModemLine::Dtr));
             EXPECT_TRUE(l.Line(ModemLine::Rts));
         }},
        {"written bytes, drain and error clearing",
         [](SerialPort& p) {
             // Two writes, of two bytes and of one, must come out as one run of three. The second
             // TakeWritten in the check shows that taking empties the record.
             std::uint8_t b[] = {0x10, 0x02, 0x03};
             p.WriteAll(b, 2, 0), p.WriteAll(b + 2, 1, 0), p.Drain(), p.ClearErrors();
         },
         [](FakeLine& l) {
             EXPECT_EQ(l.TakeWritten(), (std::vector<std::uint8_t>{0x10, 0x02, 0x03}));
             EXPECT_TRUE(l.TakeWritten().empty());
             EXPECT_EQ(l.Drains(), 1);
             EXPECT_EQ(l.ErrorClears(), 1);
         }},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new line and port for each row keep the counts and lists of one row out of the next.
        line = FakeLine::Create("test");
        port = OpenSerialPort("fake:test");
        ASSERT_TRUE(port);
        c.act(*port);
        c.check(*line);
    }
}

// Bytes, pauses and errors are queued on the line before the read, and time moves only through the
// driven sleeper, so the time-outs are exact and cost no real waiting.
TEST_F(FakeLineTest, HandsThePortBytesSilenceAndErrors) {
    std::uint8_t in[8];
    // 605 ms for the first byte and between bytes, with no total limit: a pause of 700 ends a
    // read, one of 100 does not.
    const ReadTimeouts byteWait{605, 605, 0};
    struct Case {
        const char* what;
        std::function<void(FakeLine&)> inject;
        ReadTimeouts timeouts;
        int count;
        std::string expect;  // bytes read; "!" for an error
    } cases[] = {
        {"silence longer than the interval ends the read",
         [](FakeLine& l) { l.Inject("AB"), l.InjectSilence(700), l.Inject("C"); }, byteWait, 3,
         "AB"},
        {"silence shorter than the interval does not",
         [](FakeLine& l) { l.Inject("AB"), l.InjectSilence(100), l.Inject("C"); }, byteWait, 3,
         "ABC"},
        {"the total time-out ends a trickle",
         [](FakeLine& l) {
             // A comes at 0, B at 300 and C would come at 600 ms. No pause reaches the interval of
             // 400, so only the total of 500 can end the read after AB.
             l.Inject("A"), l.InjectSilence(300), l.Inject("B"), l.InjectSilence(300),
                 l.Inject("C");
         },
         {1000, 400, 500},
         3,
         "AB"},
        {"a silent line times out", [](FakeLine&) {}, byteWait, 1, ""},
        {"a parity error fails the read",
         [](FakeLine& l) { l.InjectError(FakeLine::Error::Parity); }, byteWait, 1, "!"},
        {"a framing error ends the read after the bytes before it",
         [](FakeLine& l) { l.Inject("X"), l.InjectError(FakeLine::Error::Framing), l.Inject("Y"); },
         byteWait, 2, "X"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        line = FakeLine::Create("test");
        port = OpenSerialPort("fake:test");
        ASSERT_TRUE(port);
        c.inject(*line);
        // Read on the driven tick, so the difference after the read is the time the port spent
        // waiting.
        std::uint32_t before = driven.tick().Peek();
        int n = port->Read(in, c.count, c.timeouts);
        if (c.expect == "!") {
            EXPECT_EQ(n, -1);
        } else {
            ASSERT_EQ(n, static_cast<int>(c.expect.size()));
            EXPECT_EQ(std::string(in, in + n), c.expect);
        }
        // Applies to the silent line alone: returning nothing is right only after the full wait of
        // 605 ms, not at once.
        if (c.expect.empty()) {
            EXPECT_GE(driven.tick().Peek() - before, 605u);
        }
        EXPECT_EQ(line->Reads(), 1);
    }
    // The errors stay until cleared, once.
    LineErrors e = port->ClearErrors();
    // Line and port are still those of the last row, so the framing row must stay last. Its parity
    // flag is clear because the parity error was put on an earlier line.
    EXPECT_TRUE(e.framing);
    EXPECT_FALSE(e.parity);
    EXPECT_FALSE(port->ClearErrors().Any());
    // The error stopped the read ahead of Y without losing it: once cleared, the byte behind it
    // can be read.
    ASSERT_EQ(port->Read(in, 1, byteWait), 1);
    EXPECT_EQ(in[0], 'Y');
}

TEST_F(FakeLineTest, InputLinesPurgeAndOneOpenerAtATime) {
    // Set and unset alternate, so two neighbouring lines swapped on the way would show.
    InputLines lines{true, false, true, false};
    line->SetInputLines(lines);
    EXPECT_EQ(port->GetInputLines(), lines);

    line->Inject("stale");
    EXPECT_EQ(port->InputPending(), 5);
    // Purging the output must leave the five received bytes; only the input purge drops them.
    port->Purge(PurgeQueue::Output);
    EXPECT_EQ(port->InputPending(), 5);
    port->Purge(PurgeQueue::Input);
    EXPECT_EQ(port->InputPending(), 0);

    std::string error;
    // The fixture's port still holds the line, so this open is refused until port.reset() lets go
    // of it.
    EXPECT_EQ(OpenSerialPort("fake:test", &error), nullptr);
    EXPECT_NE(error.find("in use"), std::string::npos) << error;
    EXPECT_TRUE(line->IsOpen());
    port.reset();
    EXPECT_FALSE(line->IsOpen());
    EXPECT_TRUE(OpenSerialPort("fake:test"));
    // Counts the fixture's open and the one just above; the refused attempt does not count.
    EXPECT_EQ(line->Opens(), 2);
}

}  // namespace
