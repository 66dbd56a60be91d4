/*
 * Tests CSerialLine on a fake serial port and CTcpClient on real loopback sockets. The serial
 * tests create a FakeLine, open or attach a CSerialLine to it, and then check from the fake's side
 * which settings, bytes and open state arrived. The TCP tests listen on port 0, so the system
 * picks a free port, and check the client's return codes together with IsConnected.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "drivers/modbus/SerialLine.h"
#include "drivers/modbus/TcpClient.h"
#include "platform/log/ProgramLog.h"
#include "platform/registry/Registry.h"
#include "platform/serial/FakeLine.h"
#include "platform/tests/TempRoot.h"

namespace modbus {
namespace {

using platform::FakeLine;

std::string LogText() {
    std::ifstream in(platform::LogFilePath());
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(SerialLine, OpensWithTheConnectionsSettings) {
    // The first four numbers are the connection's own indices, not the platform's values. Parity
    // runs 0 even, 1 odd, 2 none, 3 mark, 4 space; stop bits 0 means one and 2 means two. So
    // {19200, 0, 7, 2} must reach the port as 7 data bits, even parity, two stop bits.
    struct Case {
        int baud, parity, dataBits, stopBits;
        platform::LineSettings expected;
    } cases[] = {
        {9600, 2, 8, 0, {9600, 8, platform::Parity::None, platform::StopBits::One}},
        {19200, 0, 7, 2, {19200, 7, platform::Parity::Even, platform::StopBits::Two}},
        {7200, 1, 8, 0, {7200, 8, platform::Parity::Odd, platform::StopBits::One}},
        {256000, 3, 8, 0, {256000, 8, platform::Parity::Mark, platform::StopBits::One}},
        {1200, 4, 8, 0, {1200, 8, platform::Parity::Space, platform::StopBits::One}},
    };
    for (const auto& c : cases) {
        platform::test::TempRoot root;
        // The registry names the port without a colon while Open gets "COM3:", so the case also
        // covers finding the entry despite the colon.
        ASSERT_TRUE(platform::Registry::SetString(
            platform::Hive::LocalMachine, "SOFTWARE\\Quorvix\\Serial", "COM3", "fake:com3"));
        // The fake has to exist before Open: a fake name that was not created cannot be opened, as
        // the next test shows.
        auto fake = FakeLine::Create("com3");
        CSerialLine line;
        ASSERT_EQ(line.Open("COM3:", c.baud, c.parity, 0, c.dataBits, c.stopBits), 0) << c.baud;
        // Stops the test here if no settings arrived, since back() on an empty list is undefined.
        ASSERT_FALSE(fake->Settings().empty());
        EXPECT_EQ(fake->Settings().back(), c.expected) << c.baud;
        EXPECT_FALSE(fake->Line(platform::ModemLine::Dtr));
        EXPECT_FALSE(fake->Line(platform::ModemLine::Rts));
        line.Close();
        EXPECT_FALSE(fake->IsOpen());
    }
}

TEST(SerialLine, SettingsThatDoNotExistHereFailWithALogLine) {
    // Each case spoils one value of an otherwise usable 9600 baud, 8 data bits, no parity, one
    // stop bit setup, so a failure points at that value.
    struct Case {
        const char* what;
        int parity, dataBits, stopBits;
    } cases[] = {
        {"4 data bits", 2, 4, 0},
        {"1.5 stop bits", 2, 8, 1},
        {"parity index 5", 5, 8, 0},
    };
    for (const auto& c : cases) {
        platform::test::TempRoot root;
        auto fake = FakeLine::Create("odd");
        CSerialLine line;
        EXPECT_EQ(line.Open("fake:odd", 9600, c.parity, 0, c.dataBits, c.stopBits), -1) << c.what;
        EXPECT_FALSE(line.IsOpen());
        // Checked on the fake as well as on the line: a refused setting must not leave the port
        // itself open.
        EXPECT_FALSE(fake->IsOpen()) << c.what;
        EXPECT_NE(LogText().find("Serial port fake:odd"), std::string::npos) << c.what;
    }
    platform::test::TempRoot root;
    CSerialLine line;
    // No FakeLine of this name was created, so here the open itself fails rather than a setting.
    EXPECT_EQ(line.Open("fake:none-such", 9600, 2, 0, 8, 0), -1);
    EXPECT_NE(LogText().find("cannot be opened"), std::string::npos);
}

TEST(SerialLine, ReadsEndAfterTheTimeOutAndAWrappedLineStaysOpen) {
    auto fake = FakeLine::Create("wrapped");
    std::string error;
    auto port = platform::OpenSerialPort("fake:wrapped", &error);
    ASSERT_TRUE(port) << error;
    {
        CSerialLine line;
        // The line only borrows the port; `port`, declared outside the block, stays the owner.
        line.Attach(port.get());
        EXPECT_EQ(line.SetTimeouts(100), 1);
        fake->Inject(std::string("\x01\x02", 2));
        std::uint8_t buffer[8];
        // A reply that stops half way: the bytes that came.
        EXPECT_EQ(line.ReadBlock(buffer, 8), 2);
        // Both injected bytes were taken by the block read, so this one runs into the time-out and
        // gives -1.
        EXPECT_EQ(line.ReadChar(), -1);
        const std::uint8_t out[] = {0xAA, 0x55};
        EXPECT_EQ(line.WriteBlock(out, 2), 2);
        EXPECT_EQ(fake->TakeWritten(), (std::vector<std::uint8_t>{0xAA, 0x55}));
        // Detach hands back the same pointer. The check after the block then shows that the line's
        // end did not close the port.
        EXPECT_EQ(line.Detach(), port.get());
    }
    EXPECT_TRUE(fake->IsOpen());
}

TEST(TcpClient, ConnectCodes) {
    platform::TcpListener listener;
    ASSERT_TRUE(listener.Listen("127.0.0.1", 0));
    int open = listener.Port();
    // Gives a port that refuses: the system picks a free one, its number is noted, and closing the
    // listener leaves nobody listening there.
    platform::TcpListener closed;
    ASSERT_TRUE(closed.Listen("127.0.0.1", 0));
    int refused = closed.Port();
    closed.Close();
    // 70000 does not fit in 16 bits and 0 cannot be connected to, so both are bad ports. 999 is no
    // valid address byte, and the .invalid domain is reserved so that it never resolves. The open
    // cases need no Accept, as the system completes the connection from the listener's queue.
    struct Case {
        const char* host;
        int port;
        int result;
    } cases[] = {
        {"127.0.0.1", open, 0},
        {"localhost", open, 0},
        {"127.0.0.1", 70000, CTcpClient::kBadPort},
        {"127.0.0.1", 0, CTcpClient::kBadPort},
        {"999.0.0.1", open, CTcpClient::kNoAddress},
        {"no-such-host.invalid", open, CTcpClient::kNoAddress},
        {"127.0.0.1", refused, CTcpClient::kNotConnected},
    };
    for (const auto& c : cases) {
        CTcpClient client(c.host, c.port);
        EXPECT_EQ(client.Connect(), c.result) << c.host << ":" << c.port;
        EXPECT_EQ(client.IsConnected(), c.result == 0) << c.host << ":" << c.port;
    }
    // A DNS label holds at most 63 characters, so a single one of 132 can have no address.
    CTcpClient longName(std::string(132, 'a'), open);
    EXPECT_EQ(longName.Connect(), CTcpClient::kNoAddress);
}

TEST(TcpClient, ReadWaitsItsTimeOutAndKeepsTheConnection) {
    platform::TcpListener listener;
    ASSERT_TRUE(listener.Listen("127.0.0.1", 0));
    CTcpClient client("127.0.0.1", listener.Port());
    ASSERT_EQ(client.Connect(), 0);
    platform::TcpConnection peer = listener.Accept(10000);
    ASSERT_TRUE(peer.IsOpen());
    std::uint8_t buffer[4];
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(client.Read(buffer, 4, 300), 0);
    // The bound lies 50 ms below the 300 ms asked for, to allow for timer rounding. There is no
    // upper bound, so a busy machine does not fail the test.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(250));
    EXPECT_TRUE(client.IsConnected());
    const std::uint8_t four[] = {1, 2, 3, 4};
    ASSERT_EQ(peer.Send(four, 4), 4u);
    EXPECT_EQ(client.Read(buffer, 4, 5000), 4);
    EXPECT_EQ(client.Write(four, 4), 4);
    peer.Close();
    // The read comes before the write because it is what notices the close: it gives -1, unlike
    // the 0 of a time-out, and drops the connection. A write made first could still succeed, since
    // TCP takes bytes before it learns that the peer has gone.
    EXPECT_EQ(client.Read(buffer, 4, 5000), -1);
    EXPECT_FALSE(client.IsConnected());
    EXPECT_EQ(client.Write(four, 4), -1);
}

}  // namespace
}  // namespace modbus
