// The serial port classes on the fake line: opening from the settings text, the line calls,
// the per-byte deadline on a driven tick, and the property texts.
#include "drivers/isyglt/SerialFile.h"

#include <gtest/gtest.h>

#include "IsygltFixture.h"
#include "platform/serial/FakeLine.h"
#include "testkit/DrivenSleep.h"

namespace isyglt::test {
namespace {

using platform::FakeLine;

// The plural calls take a flag word and join the text of each set bit; the singular ones take one
// value, so 0x3 is an unknown constant there and not two rates.
TEST(IsygltProperties, TextsOfValuesAndFlagWords) {
    using P = CCommunicationProperties;
    EXPECT_EQ(P::BaudRatesText(0x800 | 0x2000), "9600 bps, 19200 bps");
    EXPECT_EQ(P::BaudRateText(0x4000), "38400 bps");
    EXPECT_EQ(P::BaudRateText(0x3), "Unknown constant 3");
    EXPECT_EQ(P::BaudRatesText(0x10000000), "Programmable baud rates available");
    EXPECT_EQ(P::DataBitsText(0x8 | 0x20),
              "8 data bits, Special wide path through serial hardware");
    EXPECT_EQ(P::CapabilitiesText(0x1 | 0x200), "DTR/DSR supported, Special 16-bit mode supported");
    EXPECT_EQ(P::ProviderTypeText(1), "RS-232 serial port");
    EXPECT_EQ(P::ProviderTypeText(0), "Unspecified");
    EXPECT_EQ(P::ProviderTypeText(0x103), "X.25 standards");
    EXPECT_EQ(P::ProviderTypeText(7), "Unknown constant 7");
    // Texts follow the bits from the lowest up, whatever order the flags are written in: 0x2 gives
    // "Baud rate" ahead of 0x40.
    EXPECT_EQ(P::SettableParamsText(0x40 | 0x2), "Baud rate, Receive-line-signal-detect (RLSD)");
    EXPECT_EQ(P::StopParityText(0x4 | 0x100 | 0x1000), "2 stop bits, No parity, Space parity");
    EXPECT_EQ(P::StopParityText(0), "");
}

// COM1 is mapped to a path whose part after "fake:" must equal the name given to Create, or the
// port opened and the line inspected would differ. The temporary root is a member, so it is in
// place before SetUp writes the registry.
class IsygltSerialFile : public ::testing::Test {
protected:
    void SetUp() override {
        MapPort(0, "fake:isyglt-file");
        line_ = FakeLine::Create("isyglt-file");
    }
    testkit::TempRoot root_;
    std::shared_ptr<FakeLine> line_;
};

TEST_F(IsygltSerialFile, TheSettingsTextSetsTheLineAndBadTextsFail) {
    struct Case {
        const char* text;
        bool ok;
        uint32_t error;
        platform::LineSettings line;
    };
    using platform::Parity;
    using platform::StopBits;
    // The text puts parity before data bits, LineSettings the other way round: "19200,none,8,2"
    // becomes 19200, 8, None, Two. A missing or unreadable field gives kInvalidParameter, while
    // 1.5 stop bits with 8 data bits gives kGeneralFailure.
    const Case cases[] = {
        {"COM1:19200,none,8,2", true, 0, {19200, 8, Parity::None, StopBits::Two}},
        {"com1:9600,even,7,1", true, 0, {9600, 7, Parity::Even, StopBits::One}},
        {"", false, CSerialFile::kInvalidParameter, {}},
        {"COM1", false, CSerialFile::kInvalidParameter, {}},
        {"COM1:19200,none,9,2", false, CSerialFile::kInvalidParameter, {}},
        {"COM1:19200,what,8,2", false, CSerialFile::kInvalidParameter, {}},
        {"COM1:fast,none,8,2", false, CSerialFile::kInvalidParameter, {}},
        {"COM1:19200,none,8,1.5", false, CSerialFile::kGeneralFailure, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // A new file for each case, destroyed at the end of the turn. The failing cases rely on
        // that: a line still open from the second case would break the IsOpen check below.
        CSerialFile file;
        EXPECT_EQ(file.Open(c.text), c.ok);
        EXPECT_EQ(file.GetLastError(), c.error);
        EXPECT_EQ(file.IsOpen(), c.ok);
        EXPECT_FALSE(line_->IsOpen() && !c.ok);
        if (c.ok) {
            // The line is shared by all cases and keeps a history of settings, so only the last
            // entry belongs to this one.
            EXPECT_EQ(line_->Settings().back(), c.line);
            EXPECT_EQ(file.GetFileName(), c.text);
            EXPECT_TRUE(line_->Line(platform::ModemLine::Dtr));
        }
    }
}

TEST_F(IsygltSerialFile, LineCallsReachTheLineAndFailOnAClosedPort) {
    CSerialFile file;
    uint8_t b = 0;
    EXPECT_FALSE(file.HasInput());
    EXPECT_EQ(file.GetLastError(), CSerialFile::kInvalidHandle);
    EXPECT_FALSE(file.SetDTR(true));
    EXPECT_FALSE(file.ReadByte(b, 0));
    file.Write(&b, 1);
    EXPECT_EQ(file.GetLastError(), CSerialFile::kInvalidHandle);

    ASSERT_TRUE(file.Open("COM1:19200,none,8,2"));
    EXPECT_TRUE(file.SetRTS(true));
    EXPECT_TRUE(file.SetDTR(false));
    // The first change comes from Open itself, which raises DTR; the other two are the calls
    // above, in their order.
    const std::vector<FakeLine::LineChange> changes = {{platform::ModemLine::Dtr, true},
                                                       {platform::ModemLine::Rts, true},
                                                       {platform::ModemLine::Dtr, false}};
    EXPECT_EQ(line_->LineChanges(), changes);
    EXPECT_TRUE(file.SetBaudRate(38400));
    uint32_t baud = 0;
    ASSERT_TRUE(file.GetBaudRate(baud));
    EXPECT_EQ(baud, 38400u);
    EXPECT_TRUE(file.SetFlowControl(CSerialFile::kFlowXonXoff));
    uint32_t flow = 0;
    ASSERT_TRUE(file.GetFlowControl(flow));
    EXPECT_EQ(flow, CSerialFile::kFlowXonXoff);
    EXPECT_EQ(line_->Settings().back().flow, platform::FlowControl::XonXoff);
    CommTimeouts t;
    ASSERT_TRUE(file.GetTimeouts(t));
    EXPECT_EQ(t, CommTimeouts());

    // The overrun is reported while "ab" is waiting and must cost neither byte. Reading 'a' leaves
    // 'b' in front of the "cOK" injected next, so only the end of the collected text is compared.
    line_->Inject("ab");
    line_->InjectError(FakeLine::Error::Overrun);
    EXPECT_TRUE(file.HasInput());
    EXPECT_TRUE(file.ReadByte(b, 100));
    EXPECT_EQ(b, 'a');
    std::string collected;
    line_->Inject("cOK");
    EXPECT_TRUE(file.WaitForText("OK", 1, collected));
    EXPECT_EQ(collected.substr(collected.size() - 2), "OK");
    const uint8_t out[] = {1, 2, 3};
    file.Write(out, sizeof out);
    EXPECT_EQ(line_->TakeWritten(), (std::vector<uint8_t>{1, 2, 3}));
    file.Close();
    EXPECT_FALSE(line_->IsOpen());
    EXPECT_FALSE(line_->Line(platform::ModemLine::Dtr));
}

// Time passes on the driven tick, which makes the wait exact enough to bound. The deadline counts
// as passed only beyond 500 ms, and steps of 5 ms then leave 505 or 510 as the possible waits.
TEST_F(IsygltSerialFile, ASilentLineFailsAReadByteAfterItsTimeOutInStepsOf5Ms) {
    CSerialFile file;
    ASSERT_TRUE(file.Open("COM1:19200,none,8,2"));
    testkit::DrivenSleep driven;
    const uint32_t start = driven.tick().Peek();
    // Starts at 1 so that the 0 found afterwards shows the failed read cleared it.
    uint8_t b = 1;
    EXPECT_FALSE(file.ReadByte(b, 500));
    EXPECT_EQ(b, 0);
    const uint32_t waited = driven.tick().Peek() - start;
    EXPECT_GT(waited, 500u);
    EXPECT_LE(waited, 510u);
    EXPECT_EQ(waited % 5, 0u);
    // A time-out leaves the port usable: the next byte is read without opening it again.
    line_->Inject("x");
    EXPECT_TRUE(file.ReadByte(b, 500));
    EXPECT_EQ(b, 'x');
}

}  // namespace
}  // namespace isyglt::test
