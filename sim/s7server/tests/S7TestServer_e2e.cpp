// The S7 test server starts, listens where it is told, and its command lines reach its areas.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "sim/s7server/S7TestServerProcess.h"

using sim::S7TestServerProcess;

namespace {

// Returns a connected descriptor the caller must close, or -1 with the socket already closed.
int ConnectTo(const std::string& address, int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, address.c_str(), &sa.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Polls for at least 15 seconds before giving up, as the server may notice a connect or close
// later than the client's call returns. A failed query gives -1, which never passes for 0 clients.
bool WaitClients(S7TestServerProcess& server, int n) {
    for (int i = 0; i < 3000; ++i) {
        if (server.Clients() == n)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

class S7TestServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!S7TestServerProcess::Available())
            GTEST_SKIP() << "S7TestServer not built: scripts/setup.sh fetches the snap7 source";
    }
};

TEST_F(S7TestServerTest, ListensAndAcceptsAClient) {
    S7TestServerProcess server;
    ASSERT_TRUE(server.Start({"--address", "127.0.0.61", "--port", "0"})) << server.Error();
    EXPECT_EQ(server.Address(), "127.0.0.61");
    int fd = ConnectTo(server.Address(), server.Port());
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(WaitClients(server, 1));
    ::close(fd);
    EXPECT_TRUE(WaitClients(server, 0));
}

TEST_F(S7TestServerTest, AreasAreReadAndWrittenByCommand) {
    S7TestServerProcess server;
    ASSERT_TRUE(
        server.Start({"--address", "127.0.0.62", "--port", "0", "--db", "3:16", "--mk", "8"}))
        << server.Error();
    // DB 3 holds bytes 0 to 15, so these two fill its end; the same length from byte 15 would need
    // byte 16 and is refused below.
    EXPECT_TRUE(server.Set("DB", 3, 14, {0xAB, 0xCD}));
    // Starts one byte before the write, so the untouched 0x00 shows that the offset is exact.
    EXPECT_EQ(server.Get("DB", 3, 13, 3), (std::vector<std::uint8_t>{0x00, 0xAB, 0xCD}));
    EXPECT_TRUE(server.Set("MK", 0, 0, {0x01}));
    EXPECT_EQ(server.Get("MK", 0, 0, 1), (std::vector<std::uint8_t>{0x01}));
    // Outside what was registered.
    EXPECT_FALSE(server.Set("DB", 3, 15, {0x01, 0x02}));
    EXPECT_FALSE(server.Get("DB", 4, 0, 1));
    EXPECT_FALSE(server.Get("PE", 0, 0, 1));
}

TEST_F(S7TestServerTest, ListensOnTheFixedPortWhenAllowed) {
    S7TestServerProcess server;
    // A failed start skips the test, since binding a port below 1024 can need privileges.
    if (!server.Start({"--address", "127.0.0.63", "--port", "102"}))
        GTEST_SKIP() << "port 102 needs root: " << server.Error();
    EXPECT_EQ(server.Port(), 102);
    int fd = ConnectTo("127.0.0.63", 102);
    EXPECT_GE(fd, 0);
    if (fd >= 0)
        ::close(fd);
}

TEST_F(S7TestServerTest, EndsOnSigterm) {
    S7TestServerProcess server;
    ASSERT_TRUE(server.Start({"--address", "127.0.0.64", "--port", "0"})) << server.Error();
    // Signals the process directly, without Stop(), so its stdin stays open and the signal has to
    // end it.
    ASSERT_EQ(::kill(server.Pid(), SIGTERM), 0);
    bool closed = false;
    for (int i = 0; i < 3000 && !closed; ++i) {
        int fd = ConnectTo(server.Address(), server.Port());
        // A failed connect shows that the listener is gone; until then each probe connection is
        // closed at once.
        closed = fd < 0;
        if (fd >= 0)
            ::close(fd);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(closed);
    // With the process gone no answer can arrive, so the query reports failure, not zero clients.
    EXPECT_EQ(server.Clients(), -1);
}

TEST_F(S7TestServerTest, BadArgumentsDoNotStart) {
    // In turn: DB number 0, a DB without a size, a port above 65535, an option without its value,
    // and an unknown option. Each gets a fresh server object.
    for (auto args : std::vector<std::vector<std::string>>{
             {"--db", "0:10"}, {"--db", "1"}, {"--port", "70000"}, {"--tm"}, {"--xx", "1"}}) {
        S7TestServerProcess server;
        EXPECT_FALSE(server.Start(args)) << args[0];
    }
}

}  // namespace
