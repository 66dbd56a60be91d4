// The port layer over a pseudo-terminal pair with the serial peer program on the other side.
#include <gtest/gtest.h>

#include <string>

#include "drivers/siemens/SerialPortLayer.h"
#include "platform/registry/Registry.h"
#include "testkit/Paths.h"
#include "testkit/PeerProcess.h"
#include "testkit/PtyPair.h"
#include "testkit/TempRoot.h"

using namespace platform;
using namespace siemens;

namespace {

// Port numbers count from zero while the registry names count from one, so port 0 is stored as
// COM1.
void MapPort(std::uint16_t port, const std::string& path) {
    ASSERT_TRUE(Registry::SetString(Hive::LocalMachine, "SOFTWARE\\Quorvix\\Serial",
                                    "COM" + std::to_string(port + 1), path));
}

TEST(PortLayerPty, BytesBetweenTwoProcessesAndTheDeviceHeldExclusively) {
    testkit::TempRoot root;
    testkit::PtyPair pty;
    ASSERT_TRUE(pty.ok()) << pty.Error();
    MapPort(0, pty.DevicePath());
    testkit::PeerProcess peer;
    ASSERT_TRUE(peer.Start(SERIAL_PEER, {"answer"}, pty.master()));
    // The peer has been given the master by now. Dropping the test's own copy leaves the peer's as
    // the one that keeps the line up.
    pty.CloseMaster();

    ASSERT_EQ(PortOpen(0, 19200, 8, 'E', 1), 1);
    testkit::PeerProcess refused;
    ASSERT_TRUE(refused.Start(SERIAL_PEER, {"open", "COM1"}));
    // The peer's exit code carries the result: 3 while this process holds the port, 0 for the same
    // open after PortClose.
    EXPECT_EQ(refused.Wait(), 3);

    // The 0x00 and 0xFF at the end show that the transfer goes by length and passes every bit, not
    // just text.
    const std::uint8_t hello[] = {'h', 'e', 'l', 'l', 'o', 0x00, 0xFF};
    ASSERT_EQ(PortWriteBuffer(0, hello, sizeof hello), 1);
    std::uint8_t in[sizeof hello] = {};
    std::uint32_t got = 0;
    // A read may return fewer bytes than asked, so the pieces are gathered until all seven are in.
    // Checking n first also keeps a negative result out of the unsigned sum.
    while (got < sizeof hello) {
        int n = PortReadBuffer(0, in + got, sizeof hello - got);
        ASSERT_GT(n, 0);
        got += static_cast<std::uint32_t>(n);
    }
    for (std::size_t i = 0; i < sizeof hello; ++i)
        EXPECT_EQ(in[i], static_cast<std::uint8_t>(~hello[i])) << i;
    ASSERT_EQ(PortWriteByte(0, 0x0F), 1);
    std::uint8_t b = 0;
    EXPECT_EQ(PortReadByteWait(0, &b, 36), 1);
    EXPECT_EQ(b, 0xF0);

    EXPECT_EQ(PortClose(0), 1);
    testkit::PeerProcess allowed;
    ASSERT_TRUE(allowed.Start(SERIAL_PEER, {"open", "COM1"}));
    EXPECT_EQ(allowed.Wait(), 0);
    peer.Stop(std::chrono::milliseconds(0));
}

}  // namespace
