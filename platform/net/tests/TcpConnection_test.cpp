// The TCP client against a listener of ours on the loopback.

#include "platform/net/TcpConnection.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace platform;
using namespace std::chrono_literals;

namespace {

// A client (time-outs of 1 s) connected to `listener` on the loopback, and the accepted side.
void ConnectPair(TcpListener& listener, TcpConnection& client, TcpConnection& server) {
    ASSERT_TRUE(listener.Listen("127.0.0.1", 0));
    ASSERT_TRUE(client.Create(1000, 1000, true));
    ASSERT_TRUE(client.Connect("127.0.0.1", listener.Port(), 5000));
    server = listener.Accept(5000);
    ASSERT_TRUE(server.IsOpen());
}

}  // namespace

TEST(TcpConnection, ConnectsSendsAndReceives) {
    TcpListener listener;
    TcpConnection client, server;
    ASSERT_NO_FATAL_FAILURE(ConnectPair(listener, client, server));

    EXPECT_EQ(client.Send("hello", 5), 5u);
    char buffer[8] = {};
    EXPECT_EQ(server.Receive(buffer, 5, 5000), 5u);
    EXPECT_EQ(std::string(buffer, 5), "hello");

    // Nothing comes: the receive ends after its time-out with what it has.
    EXPECT_EQ(client.ReceiveSome(buffer, 4, 50), -1);
    EXPECT_EQ(client.LastError(), TcpConnection::kTimedOut);
}

TEST(TcpConnection, APeerThatClosesEndsTheReceiveAtOnce) {
    TcpListener listener;
    TcpConnection client, server;
    ASSERT_NO_FATAL_FAILURE(ConnectPair(listener, client, server));
    server.Send("ab", 2);
    server.Close();
    char buffer[8];
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(client.Receive(buffer, 8, 20000), 2u);
    EXPECT_TRUE(client.PeerClosed());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

TEST(TcpConnection, ARefusedConnectGivesTheWinsockCode) {
    TcpListener listener;
    ASSERT_TRUE(listener.Listen("127.0.0.1", 0));
    uint16_t port = listener.Port();
    listener.Close();
    TcpConnection client;
    ASSERT_TRUE(client.Create(1000, 1000, true));
    EXPECT_FALSE(client.Connect("127.0.0.1", port, 5000));
    EXPECT_EQ(client.LastError(), TcpConnection::kRefused);
    EXPECT_FALSE(client.IsOpen());
}

TEST(TcpConnection, ABadAddressIsRefusedWithoutTraffic) {
    TcpConnection client;
    ASSERT_TRUE(client.Create(1000, 1000, true));
    EXPECT_FALSE(client.Connect("not.an.address", 102, 5000));
    EXPECT_NE(client.LastError(), 0u);
}

TEST(TcpConnection, AHardCloseResetsThePeer) {
    TcpListener listener;
    TcpConnection client, server;
    ASSERT_NO_FATAL_FAILURE(ConnectPair(listener, client, server));
    client.CloseHard();
    char c;
    EXPECT_EQ(server.ReceiveSome(&c, 1, 5000), -1);
    EXPECT_EQ(server.LastError(), 10054u);  // WSAECONNRESET, not an end of stream
}

// A client gives a connection up with a reset, so that nothing it sent and the peer has not
// taken can land later; the accepted side (a test peer) ends with an end of stream. A moved
// connection keeps its side.
TEST(TcpConnection, CloseResetsAConnectionThisSideOpenedOnly) {
    for (bool clientCloses : {true, false}) {
        SCOPED_TRACE(clientCloses ? "the client closes" : "the accepted side closes");
        TcpListener listener;
        TcpConnection client, server;
        ASSERT_NO_FATAL_FAILURE(ConnectPair(listener, client, server));
        TcpConnection closing = std::move(clientCloses ? client : server);
        TcpConnection& other = clientCloses ? server : client;
        closing.Close();
        char c;
        const long n = other.ReceiveSome(&c, 1, 5000);
        if (clientCloses) {
            EXPECT_EQ(n, -1);
            EXPECT_EQ(other.LastError(), 10054u);  // WSAECONNRESET
        } else {
            EXPECT_EQ(n, 0);
            EXPECT_TRUE(other.PeerClosed());
        }
    }
}

TEST(TcpConnection, PendingCountsTheBytesThatWaitUnread) {
    TcpListener listener;
    TcpConnection client, server;
    ASSERT_NO_FATAL_FAILURE(ConnectPair(listener, client, server));
    EXPECT_EQ(client.Pending(), 0u);
    ASSERT_EQ(server.Send("abcdef", 6), 6u);
    // The bytes cross the loopback a moment later.
    for (auto end = std::chrono::steady_clock::now() + 10s;
         client.Pending() < 6 && std::chrono::steady_clock::now() < end;)
        std::this_thread::sleep_for(1ms);
    EXPECT_EQ(client.Pending(), 6u);
    char buffer[4];
    ASSERT_EQ(client.Receive(buffer, 4, 1000), 4u);
    EXPECT_EQ(client.Pending(), 2u);
    client.Close();
    EXPECT_EQ(client.Pending(), 0u);
}

// A peer that closes an idle connection (an end of stream, a reset) is seen before a request is
// sent; bytes waiting are no close, and the check reads none of them.
TEST(TcpConnection, ClosedByPeerTellsAnIdleCloseFromWaitingBytes) {
    struct Case {
        const char* name;
        void (*peer)(TcpConnection&);
        bool closed;
    };
    const Case cases[] = {
        {"idle, still open", [](TcpConnection&) {}, false},
        {"bytes wait", [](TcpConnection& s) { s.Send("x", 1); }, false},
        {"end of stream", [](TcpConnection& s) { s.Close(); }, true},
        {"reset", [](TcpConnection& s) { s.CloseHard(); }, true},
    };
    for (const Case& c : cases) {
        TcpListener listener;
        TcpConnection client, server;
        ASSERT_NO_FATAL_FAILURE(ConnectPair(listener, client, server));
        c.peer(server);
        // What the peer did travels through the loopback; give it a moment.
        std::this_thread::sleep_for(100ms);
        EXPECT_EQ(client.ClosedByPeer(), c.closed) << c.name;
        if (std::string(c.name) == "bytes wait") {
            char b = 0;
            EXPECT_EQ(client.ReceiveSome(&b, 1, 1000), 1) << c.name;
        }
    }
    TcpConnection never;
    EXPECT_FALSE(never.ClosedByPeer());
}
