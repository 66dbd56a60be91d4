// The misbehaving proxy in front of a small peer of ours: each request is a frame of a 1-byte
// length and that many bytes, and the peer answers it (only then) with "R" and the bytes.

#include "testkit/TcpProxy.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/net/TcpConnection.h"
#include "testkit/WaitFor.h"

using namespace std::chrono_literals;
using platform::TcpConnection;
using platform::TcpListener;
using testkit::TcpProxy;

namespace {

// Frames of a 1-byte length and that many bytes.
std::string Frame(const std::string& body) {
    return std::string(1, static_cast<char>(body.size())) + body;
}

class EchoPeer {
public:
    EchoPeer() {
        EXPECT_TRUE(listener_.Listen("127.0.0.1", 0));
        thread_ = std::thread([this] { Serve(); });
    }
    ~EchoPeer() {
        stop_ = true;
        thread_.join();
    }
    uint16_t Port() const { return listener_.Port(); }

private:
    void Serve() {
        while (!stop_) {
            TcpConnection c = listener_.Accept(50);
            while (c.IsOpen() && !stop_) {
                unsigned char length = 0;
                long n = c.ReceiveSome(&length, 1, 50);
                if (n == 0)
                    break;
                if (n < 0)
                    continue;
                std::string body(length, '\0');
                if (c.Receive(body.data(), length, 5000) != length)
                    break;
                const std::string reply = Frame("R" + body);
                c.Send(reply.data(), reply.size());
            }
        }
    }

    TcpListener listener_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

class TcpProxyTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(proxy_.Start()); }

    TcpConnection Connect() {
        TcpConnection c;
        EXPECT_TRUE(c.Create(5000, 5000, true));
        EXPECT_TRUE(c.Connect("127.0.0.1", proxy_.Port(), 5000));
        return c;
    }
    static void Send(TcpConnection& c, const std::string& body) {
        const std::string f = Frame(body);
        ASSERT_EQ(c.Send(f.data(), f.size()), f.size());
    }
    // Exactly n bytes, or what came before the limit.
    static std::string Read(TcpConnection& c, size_t n) {
        std::string s(n, '\0');
        s.resize(c.Receive(s.data(), n, 10000));
        return s;
    }

    EchoPeer peer_;
    TcpProxy proxy_{"127.0.0.1", peer_.Port(), testkit::LengthFieldFrames(0, 1, 1)};
};

}  // namespace

TEST(TcpProxyFrames, ALengthFieldGivesTheFrameOnceItsHeaderIsIn) {
    // A header of 6 bytes whose last two hold the length of what follows.
    testkit::FrameLength f = testkit::LengthFieldFrames(4, 2, 6);
    const uint8_t header[] = {0x12, 0x34, 0, 0, 0x01, 0x02};
    EXPECT_EQ(f(header, 5), 0u);
    EXPECT_EQ(f(header, 6), 6u + 258u);
}

TEST_F(TcpProxyTest, ForwardsRequestsAndRepliesUnchanged) {
    TcpConnection c = Connect();
    Send(c, "abc");
    EXPECT_EQ(Read(c, 5), Frame("Rabc"));
    EXPECT_EQ(proxy_.Accepted(), 1);
    EXPECT_EQ(proxy_.Replies(), 1);
}

// Each fault hits the first reply only; the second request's reply follows as it came.
TEST_F(TcpProxyTest, OneShotFaultsHitTheNextReplyOnly) {
    struct Case {
        const char* name;
        std::function<void(TcpProxy&)> fault;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"duplicate", [](TcpProxy& p) { p.DuplicateNextReply(); },
         Frame("R1") + Frame("R1") + Frame("R2")},
        {"drop", [](TcpProxy& p) { p.DropNextReply(); }, Frame("R2")},
        {"cut", [](TcpProxy& p) { p.CutNextReply(2); }, Frame("R1").substr(0, 2) + Frame("R2")},
        {"delay", [](TcpProxy& p) { p.DelayNextReply(300ms); }, Frame("R1") + Frame("R2")},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        TcpConnection c = Connect();
        const int applied = proxy_.FaultsApplied();
        k.fault(proxy_);
        const auto sent = std::chrono::steady_clock::now();
        Send(c, "1");
        Send(c, "2");
        EXPECT_EQ(Read(c, k.expected.size()), k.expected);
        if (std::string(k.name) == "delay") {
            EXPECT_GE(std::chrono::steady_clock::now() - sent, 300ms);
        }
        EXPECT_EQ(proxy_.FaultsApplied(), applied + 1);
        EXPECT_EQ(c.Pending(), 0u);
    }
}

TEST_F(TcpProxyTest, WithoutAFrameFunctionEachReadOfThePeerIsAReply) {
    TcpProxy whole("127.0.0.1", peer_.Port());
    ASSERT_TRUE(whole.Start());
    TcpConnection c;
    ASSERT_TRUE(c.Create(5000, 5000, true));
    ASSERT_TRUE(c.Connect("127.0.0.1", whole.Port(), 5000));
    whole.DuplicateNextReply();
    Send(c, "xy");
    EXPECT_EQ(Read(c, 8), Frame("Rxy") + Frame("Rxy"));
}

TEST_F(TcpProxyTest, ASilentProxyTakesRequestsAndAnswersNothing) {
    TcpConnection c = Connect();
    proxy_.SetSilent(true);
    Send(c, "1");
    Send(c, "2");
    // The peer answers both; the replies go nowhere. Once the proxy speaks again, the next
    // one comes through.
    ASSERT_TRUE(testkit::WaitFor([&] { return proxy_.Dropped() == 2; }));
    EXPECT_EQ(c.Pending(), 0u);
    proxy_.SetSilent(false);
    Send(c, "3");
    EXPECT_EQ(Read(c, 3), Frame("R3"));
}

TEST_F(TcpProxyTest, ClosingConnectionsEndsThemAndNewOnesAreAccepted) {
    TcpConnection c = Connect();
    Send(c, "1");
    EXPECT_EQ(Read(c, 3), Frame("R1"));
    proxy_.CloseConnections();
    char byte;
    EXPECT_LE(c.ReceiveSome(&byte, 1, 10000), 0);

    TcpConnection again = Connect();
    Send(again, "2");
    EXPECT_EQ(Read(again, 3), Frame("R2"));
    EXPECT_EQ(proxy_.Accepted(), 2);
}

TEST_F(TcpProxyTest, AClosedProxyRefusesConnectsUntilReopenedOnTheSamePort) {
    const uint16_t port = proxy_.Port();
    proxy_.Close();
    TcpConnection refused;
    ASSERT_TRUE(refused.Create(1000, 1000, true));
    EXPECT_FALSE(refused.Connect("127.0.0.1", port, 5000));
    EXPECT_EQ(refused.LastError(), TcpConnection::kRefused);

    ASSERT_TRUE(proxy_.Reopen());
    EXPECT_EQ(proxy_.Port(), port);
    TcpConnection c = Connect();
    Send(c, "x");
    EXPECT_EQ(Read(c, 3), Frame("Rx"));
}

// The habits of peers that run for long: every other reply dropped, a reply repeated late
// between whole replies, and an idle connection closed.
TEST_F(TcpProxyTest, AnsweringEveryOtherRequestDropsEachSecondReply) {
    TcpConnection c = Connect();
    proxy_.SetAnswerEveryOther(true);
    for (const char* body : {"1", "2", "3", "4"})
        Send(c, body);
    EXPECT_EQ(Read(c, 6), Frame("R1") + Frame("R3"));
    // The fourth reply may still be on its way; it is dropped only while the habit lasts.
    ASSERT_TRUE(testkit::WaitFor([&] { return proxy_.Dropped() == 2; }));
    proxy_.SetAnswerEveryOther(false);
    Send(c, "5");
    EXPECT_EQ(Read(c, 3), Frame("R5"));
}

TEST_F(TcpProxyTest, AReplyRepeatedLateComesBetweenWholeReplies) {
    TcpConnection c = Connect();
    proxy_.RepeatRepliesLate(2, 200ms);
    Send(c, "1");
    Send(c, "2");
    EXPECT_EQ(Read(c, 6), Frame("R1") + Frame("R2"));
    // The second reply comes once more, late, and before the next one asked for.
    std::this_thread::sleep_for(300ms);
    Send(c, "3");
    EXPECT_EQ(Read(c, 6), Frame("R2") + Frame("R3"));
    EXPECT_EQ(proxy_.RepeatedLate(), 1);
    proxy_.RepeatRepliesLate(0, {});
}

TEST_F(TcpProxyTest, AnIdleConnectionIsClosedAndABusyOneIsNot) {
    // The peer serves one connection at a time: the busy one first, then the idle one.
    proxy_.SetIdleClose(2s);
    {
        TcpConnection busy = Connect();
        for (int i = 0; i < 30; ++i) {
            Send(busy, "b");
            EXPECT_EQ(Read(busy, 3), Frame("Rb"));
            std::this_thread::sleep_for(100ms);
        }
        EXPECT_FALSE(busy.ClosedByPeer());
    }
    TcpConnection idle = Connect();
    Send(idle, "i");
    EXPECT_EQ(Read(idle, 3), Frame("Ri"));
    EXPECT_TRUE(testkit::WaitFor([&] { return idle.ClosedByPeer(); }));
    EXPECT_EQ(proxy_.ClosedIdle(), 1);
}

TEST(TcpProxyTarget, AMissingTargetClosesTheClientAtOnce) {
    TcpListener gone;
    ASSERT_TRUE(gone.Listen("127.0.0.1", 0));
    const uint16_t port = gone.Port();
    gone.Close();
    TcpProxy proxy("127.0.0.1", port);
    ASSERT_TRUE(proxy.Start());
    TcpConnection c;
    ASSERT_TRUE(c.Create(5000, 5000, true));
    ASSERT_TRUE(c.Connect("127.0.0.1", proxy.Port(), 5000));
    char byte;
    EXPECT_LE(c.ReceiveSome(&byte, 1, 10000), 0);
    EXPECT_TRUE(testkit::WaitFor([&] { return proxy.Accepted() == 1; }));
}

// A reset in place of the reply the predicate names: the replies before it pass, the client
// sees a reset instead of it, and the request reached the peer all the same.
TEST_F(TcpProxyTest, AResetTakesThePlaceOfTheReplyItNames) {
    TcpConnection c = Connect();
    proxy_.ResetAtNextReply(
        [](const std::vector<std::uint8_t>& r) { return r.size() > 2 && r[2] == 'w'; });
    std::atomic<bool> after{false};
    proxy_.AfterNextReply({}, [&] { after = true; });
    Send(c, "r");
    EXPECT_EQ(Read(c, 3), Frame("Rr"));
    EXPECT_TRUE(testkit::WaitFor([&] { return after.load(); })) << "runs once the reply is out";
    Send(c, "w");
    char b;
    EXPECT_EQ(c.ReceiveSome(&b, 1, 10000), -1);
    EXPECT_EQ(c.LastError(), 10054u);  // WSAECONNRESET
    EXPECT_EQ(proxy_.Dropped(), 1);
}
