// Exclusive opening and bytes across processes: the termios port on a pseudo-terminal pair
// against the serial peer program.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/serial/SerialPort.h"
#include "testkit/Paths.h"
#include "testkit/PeerProcess.h"
#include "testkit/PtyPair.h"
#include "testkit/TempRoot.h"

using namespace platform;

namespace {

// A literal passed here ends at its first zero byte, so test data cannot hold one.
std::vector<std::uint8_t> Bytes(std::string_view s) {
    return {s.begin(), s.end()};
}

// Each test gets its own pseudo-terminal pair; the port opens the device side by path, as it would
// a real line.
class SerialPortTest : public ::testing::Test {
protected:
    testkit::TempRoot root;
    testkit::PtyPair pty;

    void SetUp() override { ASSERT_TRUE(pty.ok()) << pty.Error(); }

    std::unique_ptr<SerialPort> Open(std::string* error = nullptr) {
        return OpenSerialPort(pty.DevicePath(), error);
    }
};

TEST_F(SerialPortTest, HeldExclusivelyAgainstThisAndOtherProcesses) {
    std::string error;
    auto first = Open(&error);
    ASSERT_TRUE(first) << error;
    // Refused within the same process too, while first is alive.
    EXPECT_EQ(Open(&error), nullptr);
    EXPECT_NE(error.find("in use"), std::string::npos) << error;
    testkit::PeerProcess refused;
    ASSERT_TRUE(refused.Start(SERIAL_PEER, {"open", pty.DevicePath()}));
    // 3 is the peer's exit code for a refused open, 0 for a successful one.
    EXPECT_EQ(refused.Wait(), 3);

    first.reset();
    testkit::PeerProcess allowed;
    ASSERT_TRUE(allowed.Start(SERIAL_PEER, {"open", pty.DevicePath()}));
    EXPECT_EQ(allowed.Wait(), 0);
}

// The peer program answers each byte with its complement over the master.
TEST_F(SerialPortTest, BytesTravelBetweenTwoProcesses) {
    testkit::PeerProcess peer;
    ASSERT_TRUE(peer.Start(SERIAL_PEER, {"answer"}, pty.master()));
    // The peer holds its own copy by now. Dropping this one leaves the peer alone on the master
    // side, so the line hangs up if it ends.
    pty.CloseMaster();
    auto port = Open();
    ASSERT_TRUE(port && port->Configure({19200, 8, Parity::None, StopBits::One}));
    // Control bytes and 0xff sit beside plain text to show that nothing is translated; 0x01 must
    // come back as 0xfe and 0xff as 0x00.
    std::vector<std::uint8_t> out = Bytes("\x01\x02serial\xff");
    ASSERT_TRUE(port->WriteAll(out.data(), out.size(), 10000));
    std::vector<std::uint8_t> in(out.size());
    ASSERT_EQ(port->Read(in.data(), in.size(), {10000, 10000, 0}), static_cast<int>(in.size()));
    for (std::size_t i = 0; i < out.size(); ++i)
        EXPECT_EQ(in[i], static_cast<std::uint8_t>(~out[i])) << i;
    // It answers until it is ended.
    peer.Stop(std::chrono::milliseconds(0));
}

}  // namespace
