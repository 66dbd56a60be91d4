// Long polls from one address against the real Quorvix on the demo workbook: 40 clients of
// 127.0.0.1 each hold a polled refresh open far ahead; the same address still gets its Reads
// answered, and a SubscriptionCancel of a waiting subscription is answered and ends that
// refresh at once. Where the address's bound of connections is reached, a newcomer gets a 503
// it can read, never a silent close, while another address is served.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "platform/opc/Value.h"
#include "testkit/Paths.h"
#include "testkit/QuorvixProcess.h"
#include "testkit/RoadClient.h"
#include "testkit/WaitFor.h"
#include "testkit/XmlDaClient.h"
#include "tests/DemoSetup.h"

using namespace std::chrono_literals;
using testkit::QuorvixProcess;

namespace {

const std::string kNs = "http://opcfoundation.org/webservices/XMLDA/1.0/";
constexpr int kPolls = 40;
// Far beyond the test's length, within the client's read time-out: only a cancel or the
// server's end answers such a refresh here.
constexpr auto kHoldAhead = 45s;

std::string Refresh(const std::string& handle, const std::string& attributes) {
    return testkit::Envelope("<SubscriptionPolledRefresh xmlns=\"" + kNs + "\"" + attributes +
                             "><ServerSubHandles>" + handle +
                             "</ServerSubHandles></SubscriptionPolledRefresh>");
}

// One client's long poll on a connection of its own: the HTTP status of its answer (0 when the
// connection closed unanswered) and the answer.
std::future<testkit::SoapReply> LongPoll(std::uint16_t port, const std::string& handle) {
    const std::string hold =
        platform::opc::FormatDateTime(std::chrono::system_clock::now() + kHoldAhead);
    return std::async(
        std::launch::async,
        [port, envelope = Refresh(handle, " HoldTime=\"" + hold + "\" WaitTime=\"0\"")] {
            return testkit::PostSoap(port, envelope);
        });
}

// What a client sees of a refresh that waits: another refresh of its subscription is refused
// as busy. Asked from `source` when given.
bool Held(std::uint16_t port, const std::string& handle, const std::string& source = {}) {
    const std::string envelope = Refresh(handle, "");
    const testkit::SoapReply r = source.empty() ? testkit::PostSoap(port, envelope)
                                                : testkit::PostSoapFrom(source, port, envelope);
    return r.FaultCode() == "E_BUSY";
}

bool Pending(std::future<testkit::SoapReply>& f) {
    return f.wait_for(0s) == std::future_status::timeout;
}

testkit::SoapReply ReadInt(std::uint16_t port) {
    return testkit::PostSoap(port, testkit::Envelope("<Read xmlns=\"" + kNs +
                                                     "\"><ItemList><Items "
                                                     "ItemName=\"Press.Scalars.Int\"/></"
                                                     "ItemList></Read>"));
}

class XmlDaLongPoll : public ::testing::Test {
protected:
    // Quorvix on the demo, with the bound of connections per address given (0: its default).
    void Start(std::uint32_t perAddress) {
        q.UseFreePort();
        if (perAddress)
            q.XmlDaSetting("MaxConnectionsPerAddress", perAddress);
        ASSERT_TRUE(demosetup::SetUpDemo(q));
        ASSERT_TRUE(q.StartService()) << q.ErrFile() << q.Log();
        road::Client client(q.Port());
        for (int k = 0; k < kPolls; ++k) {
            road::Fault fault;
            handles.push_back(client.Subscribe({"Press.Scalars.Int"}, 1000, &fault));
            ASSERT_FALSE(handles.back().empty()) << fault.code;
        }
    }

    QuorvixProcess q;
    std::vector<std::string> handles;
};

TEST_F(XmlDaLongPoll, FortyLongPollsLeaveTheirAddressReadsAndCancelsAnswered) {
    ASSERT_NO_FATAL_FAILURE(Start(0));
    const std::uint16_t port = q.Port();
    std::vector<std::future<testkit::SoapReply>> polls;
    for (const std::string& h : handles)
        polls.push_back(LongPoll(port, h));
    for (int k = 0; k < kPolls; ++k)
        ASSERT_TRUE(testkit::WaitFor([&] { return Held(port, handles[k]); }, 30s))
            << "long poll " << k << " never held";
    for (auto& f : polls)
        ASSERT_TRUE(Pending(f)) << "a refresh held far ahead answered early";

    road::Client client(port);
    for (int k = 0; k < 20; ++k) {
        const testkit::SoapReply r = ReadInt(port);
        ASSERT_EQ(r.status, 200) << "Read " << k << " beside the long polls: " << r.body;
        ASSERT_TRUE(r.Op() && r.Op()->local == "ReadResponse") << r.body;
    }

    // The cancel of one waiting subscription is answered, and its refresh ends with it while
    // the others still wait.
    ASSERT_TRUE(client.Cancel(handles[0]));
    ASSERT_EQ(polls[0].wait_for(10s), std::future_status::ready)
        << "the cancelled subscription's refresh still waits";
    const testkit::SoapReply ended = polls[0].get();
    EXPECT_NE(ended.status, 0) << "the cancelled refresh's connection closed unanswered";
    for (int k = 1; k < kPolls; ++k)
        EXPECT_TRUE(Pending(polls[k])) << "long poll " << k << " ended with another's cancel";

    // Every other cancel is answered too, and ends its refresh.
    for (int k = 1; k < kPolls; ++k)
        EXPECT_TRUE(client.Cancel(handles[k])) << "cancel " << k;
    for (int k = 1; k < kPolls; ++k) {
        ASSERT_EQ(polls[k].wait_for(10s), std::future_status::ready) << "long poll " << k;
        EXPECT_NE(polls[k].get().status, 0) << "long poll " << k;
    }
}

TEST_F(XmlDaLongPoll, ANewcomerPastTheAddressBoundGetsAnAnswerItCanRead) {
    // The bound at the number of long polls: once all of them are held, there is no room.
    ASSERT_NO_FATAL_FAILURE(Start(kPolls));
    const std::uint16_t port = q.Port();
    std::vector<std::future<testkit::SoapReply>> polls;
    for (const std::string& h : handles)
        polls.push_back(LongPoll(port, h));

    // Watched from another address, so that nothing else of this one comes while the long
    // polls take its places. A long poll that came while a connection of the subscribing
    // client was still closing found no room: it was told so, and comes again.
    for (int k = 0; k < kPolls; ++k)
        ASSERT_TRUE(testkit::WaitFor(
            [&] {
                if (!Pending(polls[k])) {
                    const testkit::SoapReply r = polls[k].get();
                    EXPECT_EQ(r.status, 503) << "long poll " << k << " answered: " << r.body;
                    polls[k] = LongPoll(port, handles[k]);
                }
                return Held(port, handles[k], "127.0.0.2");
            },
            30s))
            << "long poll " << k << " never held";

    // Newcomers 41 to 50 at once, a Read and the cancel of a waiting subscription among them.
    std::vector<std::future<testkit::SoapReply>> newcomers;
    for (int k = 0; k < 10; ++k)
        newcomers.push_back(std::async(std::launch::async, [port, k, this] {
            if (k % 2)
                return ReadInt(port);
            return testkit::PostSoap(
                port, testkit::Envelope("<SubscriptionCancel xmlns=\"" + kNs +
                                        "\" ServerSubHandle=\"" + handles[k] + "\"/>"));
        }));
    for (auto& f : newcomers) {
        const testkit::SoapReply r = f.get();
        EXPECT_EQ(r.status, 503) << r.body;
        EXPECT_NE(r.body.find("Too many connections"), std::string::npos) << r.body;
    }
    for (int k = 0; k < kPolls; ++k)
        EXPECT_TRUE(Pending(polls[k])) << "long poll " << k << " ended by a newcomer";

    // Another address is served beside the full one: its cancels end the long polls.
    for (int k = 0; k < kPolls; ++k) {
        const testkit::SoapReply r =
            testkit::PostSoapFrom("127.0.0.2", port,
                                  testkit::Envelope("<SubscriptionCancel xmlns=\"" + kNs +
                                                    "\" ServerSubHandle=\"" + handles[k] + "\"/>"));
        EXPECT_EQ(r.status, 200) << "cancel " << k << " from another address: " << r.body;
    }
    for (int k = 0; k < kPolls; ++k) {
        ASSERT_EQ(polls[k].wait_for(10s), std::future_status::ready) << "long poll " << k;
        EXPECT_NE(polls[k].get().status, 0) << "long poll " << k;
    }
}

// A refresh held far ahead on a socket of its own from `source`, left waiting: its socket, or
// -1.
int HeldRefresh(const char* source, std::uint16_t port, const std::string& handle) {
    const std::string hold = platform::opc::FormatDateTime(std::chrono::system_clock::now() + 120s);
    const std::string body = Refresh(handle, " HoldTime=\"" + hold + "\" WaitTime=\"0\"");
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in src{}, dst{};
    src.sin_family = dst.sin_family = AF_INET;
    ::inet_pton(AF_INET, source, &src.sin_addr);
    ::inet_pton(AF_INET, "127.0.0.1", &dst.sin_addr);
    dst.sin_port = htons(port);
    const std::string request =
        "POST /DA HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/xml\r\n"
        "Content-Length: " +
        std::to_string(body.size()) + "\r\n\r\n" + body;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&src), sizeof src) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&dst), sizeof dst) != 0 ||
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) !=
            static_cast<ssize_t>(request.size())) {
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    return fd;
}

// What came on a socket so far, without waiting.
std::string Arrived(int fd) {
    std::string got;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n <= 0)
            return got;
        got.append(buffer, static_cast<std::size_t>(n));
    }
}

// As many refreshes may wait as there are subscriptions (1,000), here from ten addresses of
// 100 each, well within the bound of an address: every one is let in, and 20 readers from the
// same addresses are answered beside them (before, about 125 of the waiting got 503 on every
// try, past the reserve the bound in all keeps for small addresses).
TEST(XmlDaManyWaiting, AThousandWaitingRefreshesFromTenAddressesAreAllLetIn) {
    QuorvixProcess q;
    q.UseFreePort();
    ASSERT_TRUE(demosetup::SetUpDemo(q));
    ASSERT_TRUE(q.StartService()) << q.ErrFile() << q.Log();
    const std::uint16_t port = q.Port();
    constexpr int kAddresses = 10, kEach = 100;
    auto address = [](int a) { return "127.0.0." + std::to_string(a + 2); };
    std::vector<std::string> handles;
    for (int a = 0; a < kAddresses; ++a)
        for (int k = 0; k < kEach; ++k) {
            const testkit::SoapReply r = testkit::PostSoapFrom(
                address(a), port,
                testkit::Envelope("<Subscribe xmlns=\"" + kNs +
                                  "\" SubscriptionPingRate=\"180000\"><ItemList><Items "
                                  "ItemName=\"Press.Scalars.Int\"/></ItemList></Subscribe>"));
            handles.push_back(testkit::AttrOf(r.Op(), "ServerSubHandle"));
            ASSERT_FALSE(handles.back().empty()) << r.body;
        }
    std::vector<int> sockets;
    for (int a = 0; a < kAddresses; ++a)
        for (int k = 0; k < kEach; ++k) {
            sockets.push_back(HeldRefresh(address(a).c_str(), port, handles[a * kEach + k]));
            ASSERT_GE(sockets.back(), 0) << address(a) << " " << k;
        }
    for (std::size_t k = 0; k < handles.size(); ++k)
        ASSERT_TRUE(testkit::WaitFor([&] { return Held(port, handles[k], "127.0.0.12"); }, 30s))
            << "refresh " << k << " never waited: " << Arrived(sockets[k]);

    std::vector<std::future<testkit::SoapReply>> readers;
    for (int k = 0; k < 20; ++k)
        readers.push_back(std::async(std::launch::async, [&, k] {
            return testkit::PostSoapFrom(
                address(k % kAddresses), port,
                testkit::Envelope("<Read xmlns=\"" + kNs +
                                  "\"><ItemList><Items ItemName=\"Press.Scalars.Int\"/>"
                                  "</ItemList></Read>"));
        }));
    for (auto& f : readers) {
        const testkit::SoapReply r = f.get();
        EXPECT_EQ(r.status, 200) << r.body;
    }
    std::size_t answered = 0;
    for (int fd : sockets)
        answered += Arrived(fd).empty() ? 0 : 1;
    EXPECT_EQ(answered, 0u) << "refreshes held far ahead were answered (503?)";
    for (int fd : sockets)
        ::close(fd);
}

}  // namespace
