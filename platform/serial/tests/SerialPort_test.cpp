// The termios port on a pseudo-terminal pair, the "COMn" setting, and exclusive opening
// across processes.
#include "platform/serial/SerialPort.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/registry/Registry.h"
#include "platform/serial/FakeLine.h"
#include "platform/tests/TempRoot.h"
#include "platform/tests/WaitFor.h"
#include "testkit/PeerProcess.h"
#include "testkit/PtyPair.h"

using namespace platform;
using namespace std::chrono_literals;

namespace {

// Key under which the tests store what a COM name stands for; the value name is the COM name
// itself, such as "COM3".
constexpr const char* kKey = "SOFTWARE\\Quorvix\\Serial";

// The view comes from a C string, so a literal handed in here is cut at its first NUL byte.
std::vector<std::uint8_t> Bytes(std::string_view s) {
    return {s.begin(), s.end()};
}

// Gives each test a new pseudo-terminal pair: the port under test opens the device path, and the
// test plays the far end of the line through the master.
class SerialPortTest : public ::testing::Test {
protected:
    test::TempRoot root;
    testkit::PtyPair pty;

    // A fatal failure here keeps the test body from running, so the tests can use the pair without
    // checking it again.
    void SetUp() override { ASSERT_TRUE(pty.ok()) << pty.Error(); }

    std::unique_ptr<SerialPort> Open(std::string* error = nullptr) {
        return OpenSerialPort(pty.DevicePath(), error);
    }
};

// Without a setting COMn becomes /dev/ttyS(n-1), so COM10 gives ttyS9. COM3 would give ttyS2, but
// the stored setting wins, whatever the case of the name. A name with no number after COM passes
// through unchanged, and COM0, which has no device below it, gives an empty path.
TEST_F(SerialPortTest, ComNamesMapThroughTheSetting) {
    ASSERT_TRUE(Registry::SetString(Hive::LocalMachine, kKey, "COM3", "/dev/ttyUSB0"));
    struct Case {
        const char* name;
        const char* path;
    } cases[] = {
        {"COM1", "/dev/ttyS0"},           {"COM10", "/dev/ttyS9"},
        {"com3", "/dev/ttyUSB0"},         {"COM3", "/dev/ttyUSB0"},
        {"/dev/ttyACM0", "/dev/ttyACM0"}, {"COMX", "COMX"},
        {"fake:as511", "fake:as511"},     {"COM0", ""},
    };
    for (auto& c : cases) {
        std::string error;
        EXPECT_EQ(SerialDevicePath(c.name, &error), c.path) << c.name;
        // An error text is expected exactly when the path is empty: the first character of c.path
        // is NUL only for COM0.
        EXPECT_EQ(error.empty(), *c.path != 0) << c.name << ": " << error;
    }
}

// Each case fails for another reason: a device that is no terminal, a missing path, a setting that
// holds a relative path, a fake line nobody created, and a COM number out of range.
TEST_F(SerialPortTest, OpensRefusedWithAReason) {
    ASSERT_TRUE(Registry::SetString(Hive::LocalMachine, kKey, "COM4", "ttyS3"));
    struct Case {
        const char* name;
        const char* says;
    } cases[] = {
        {"/dev/null", "not a serial device"},
        {"/nonexistent/tty", "cannot open"},
        {"COM4", "not absolute"},
        {"fake:nobody", "no fake line"},
        {"COM0", "no serial port"},
    };
    for (auto& c : cases) {
        std::string error;
        EXPECT_EQ(OpenSerialPort(c.name, &error), nullptr) << c.name;
        // Only a part of the message is compared, so its wording around that part may change.
        EXPECT_NE(error.find(c.says), std::string::npos) << c.name << ": " << error;
    }
}

// A pseudo-terminal keeps rates, stop bits and flow control (it forces 8 bits, no parity).
TEST_F(SerialPortTest, LineSettingsReachTheTerminal) {
    auto port = Open();
    ASSERT_TRUE(port);
    // The order matters at the end: the last entry leaves XonXoff on the line, which the Keep
    // check after the loop expects to find. 7200, 187500 and 256000 have no B constant in the
    // Linux termios headers, so they show that rates outside that list work too.
    LineSettings cases[] = {
        {9600, 8, Parity::None, StopBits::One, FlowControl::None},
        {7200, 8, Parity::None, StopBits::Two, FlowControl::XonXoff},
        {256000, 8, Parity::None, StopBits::One, FlowControl::RtsCts},
        {187500, 8, Parity::None, StopBits::Two, FlowControl::None},
        {115200, 8, Parity::None, StopBits::One, FlowControl::XonXoff},
    };
    for (auto& want : cases) {
        ASSERT_TRUE(port->Configure(want)) << port->LastError();
        LineSettings got;
        // Read back through the port, so the comparison covers what the terminal took and not just
        // that Configure returned true.
        ASSERT_TRUE(port->GetSettings(got)) << port->LastError();
        EXPECT_EQ(got, want) << want.baud;
    }
    // Keep leaves the flow control the line had.
    LineSettings keep{19200, 8, Parity::None, StopBits::One, FlowControl::Keep};
    ASSERT_TRUE(port->Configure(keep));
    LineSettings got;
    ASSERT_TRUE(port->GetSettings(got));
    EXPECT_EQ(got.baud, 19200u);
    EXPECT_EQ(got.flow, FlowControl::XonXoff);
}

// Settings that no Linux line has fail on every kind of port and change nothing.
TEST_F(SerialPortTest, SettingsWithoutALinuxFormFail) {
    // The fake line has to exist before its name is opened; "fake:" with an unknown name is
    // refused.
    FakeLine::Create("refusals");
    auto fake = OpenSerialPort("fake:refusals");
    auto tty = Open();
    ASSERT_TRUE(fake && tty);
    struct Case {
        LineSettings s;
        const char* says;
    } cases[] = {
        {{9600, 4, Parity::None, StopBits::One, FlowControl::None}, "4 data bits"},
        {{9600, 9, Parity::None, StopBits::One, FlowControl::None}, "9 data bits"},
        {{9600, 8, Parity::None, StopBits::OnePointFive, FlowControl::None}, "1.5 stop bits"},
        {{0, 8, Parity::None, StopBits::One, FlowControl::None}, "baud rate 0"},
    };
    // One table runs against both kinds of port, so a refusal that only one of them makes fails
    // the test.
    for (auto* port : {fake.get(), tty.get()}) {
        for (auto& c : cases) {
            EXPECT_FALSE(port->Configure(c.s));
            EXPECT_NE(port->LastError().find(c.says), std::string::npos) << port->LastError();
        }
    }
    // The fake line lists the settings it was given; an empty list shows that no refused Configure
    // got through to it.
    EXPECT_TRUE(FakeLine::Find("refusals")->Settings().empty());
}

TEST_F(SerialPortTest, BytesBothWaysWithTimeOuts) {
    auto port = Open();
    ASSERT_TRUE(port && port->Configure({}));
    // The pattern i * 7 runs through all 256 byte values before it repeats, as 7 is odd: byte 36
    // is 252 and byte 37 is 259 - 256 = 3. It therefore holds control characters such as CR, LF,
    // XON and XOFF, which a terminal that is not raw would change or swallow.
    std::vector<std::uint8_t> block(4096);
    for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<std::uint8_t>(i * 7);
    ASSERT_TRUE(port->WriteAll(block.data(), block.size(), 10000)) << port->LastError();
    EXPECT_EQ(pty.ReadMaster(block.size()), block);

    // Nothing arrives: the first-byte time-out ends the read with 0.
    std::uint8_t in[8];
    EXPECT_EQ(port->Read(in, 1, {50, 50, 0}), 0);
    // Two of three bytes: the interval time-out ends the read with what came.
    ASSERT_TRUE(pty.WriteMaster("AB"));
    // The long first-byte time-out only guards against a slow machine; the 100 ms after the "B"
    // are what ends this read.
    ASSERT_EQ(port->Read(in, 3, {10000, 100, 0}), 2);
    EXPECT_EQ(std::string(in, in + 2), "AB");
    // Bytes already waiting are read whole without a wait.
    ASSERT_TRUE(pty.WriteMaster("xyz"));
    // The bytes take a moment to cross the pair. With all time-outs 0 the read below does not
    // wait, so all three must be there first.
    ASSERT_TRUE(test::WaitFor([&] { return port->InputPending() == 3; }));
    ASSERT_EQ(port->Read(in, 3, {0, 0, 0}), 3);
    EXPECT_EQ(std::string(in, in + 3), "xyz");
}

TEST_F(SerialPortTest, PurgeDropsReceivedBytes) {
    auto port = Open();
    ASSERT_TRUE(port && port->Configure({}));
    ASSERT_TRUE(pty.WriteMaster("0123456789"));
    // Purging before the ten bytes have arrived would leave some to turn up afterwards, and the
    // checks below would fail by chance.
    ASSERT_TRUE(test::WaitFor([&] { return port->InputPending() == 10; }));
    ASSERT_TRUE(port->Purge(PurgeQueue::Both)) << port->LastError();
    EXPECT_EQ(port->InputPending(), 0);
    std::uint8_t b;
    // A short wait rather than none, so that a byte arriving late would be noticed too.
    EXPECT_EQ(port->Read(&b, 1, {20, 20, 0}), 0);
    // A pseudo-terminal counts no line errors.
    EXPECT_FALSE(port->ClearErrors().Any());
}

// The second open fails in this process and then in another one, while `first` lives. The peer
// program tells its result by its exit code: 3 for the refused open, 0 once the port is free.
TEST_F(SerialPortTest, HeldExclusivelyAgainstThisAndOtherProcesses) {
    std::string error;
    auto first = Open(&error);
    ASSERT_TRUE(first) << error;
    EXPECT_EQ(Open(&error), nullptr);
    EXPECT_NE(error.find("in use"), std::string::npos) << error;
    testkit::PeerProcess refused;
    ASSERT_TRUE(refused.Start(SERIAL_PEER, {"open", pty.DevicePath()}));
    EXPECT_EQ(refused.Wait(), 3);

    // Closing the port must give up the hold on the device; the same peer command then succeeds.
    first.reset();
    testkit::PeerProcess allowed;
    ASSERT_TRUE(allowed.Start(SERIAL_PEER, {"open", pty.DevicePath()}));
    EXPECT_EQ(allowed.Wait(), 0);
}

// The peer program answers each byte with its complement over the master.
TEST_F(SerialPortTest, BytesTravelBetweenTwoProcesses) {
    testkit::PeerProcess peer;
    // The peer gets the master end, so the order counts: it must have been started before this
    // process closes its own copy on the next line. After that the peer alone holds the far end.
    ASSERT_TRUE(peer.Start(SERIAL_PEER, {"answer"}, pty.master()));
    pty.CloseMaster();
    auto port = Open();
    ASSERT_TRUE(port && port->Configure({19200, 8, Parity::None, StopBits::One}));
    // Nine bytes, 0xFF among them, whose answer is 0x00, so the way back carries a zero byte as
    // well.
    std::vector<std::uint8_t> out = Bytes("\x01\x02serial\xff");
    ASSERT_TRUE(port->WriteAll(out.data(), out.size(), 10000));
    std::vector<std::uint8_t> in(out.size());
    // Read may stop early with fewer bytes, so the count is compared with the whole length before
    // the contents are.
    ASSERT_EQ(port->Read(in.data(), in.size(), {10000, 10000, 0}), static_cast<int>(in.size()));
    // The complement is computed as an int and has to be cut back to a byte: ~0x01 is 0xFE as a
    // byte but -2 as an int.
    for (std::size_t i = 0; i < out.size(); ++i)
        EXPECT_EQ(in[i], static_cast<std::uint8_t>(~out[i])) << i;
    // It answers until it is ended.
    peer.Stop(std::chrono::milliseconds(0));
}

}  // namespace
