// The real Quorvix service beside floods of connections: slow request bodies from many loopback
// addresses, and idle connections from the client's own address past its bound. A client that
// reads on new connections and on one it keeps alive is still answered, and a request it has
// sent is never cut.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "testkit/QuorvixProcess.h"
#include "testkit/SlowBodyFlood.h"
#include "testkit/WaitFor.h"
#include "testkit/XmlDaClient.h"

using namespace testkit;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

// A Read without an answer after this long counts as not answered: long enough for two cores
// starved by other work (before the flood bounds no Read was answered at all).
constexpr auto kReadGivenUp = 10s;

const std::string kRead = Envelope(std::string("<Read xmlns=\"") + kDaNs +
                                   "\"><ItemList><Items ItemName=\"Plc1.Line.Temp\"/>"
                                   "</ItemList></Read>");

// An HTTP client on 127.0.0.1 that keeps its connection while the server does.
class ReadClient {
public:
    explicit ReadClient(std::uint16_t port) : port_(port) {}
    ~ReadClient() { Close(); }

    // One Read; true when it was answered with a ReadResponse. `fresh`: on a new connection.
    bool Read(bool fresh) { return Call(kRead, "Read", "ReadResponse", fresh, kReadGivenUp); }

    // One call of `operation`; true when it was answered with `answer`.
    bool Call(const std::string& envelope, const std::string& operation, const std::string& answer,
              bool fresh, std::chrono::milliseconds givenUp) {
        if (fresh)
            Close();
        if (fd_ < 0 && !Connect())
            return false;
        const std::string request =
            "POST /DA HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/xml; charset=utf-8\r\n"
            "SOAPAction: \"http://opcfoundation.org/webservices/XMLDA/1.0/" +
            operation + "\"\r\nContent-Length: " + std::to_string(envelope.size()) + "\r\n\r\n" +
            envelope;
        if (::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) !=
            static_cast<ssize_t>(request.size())) {
            Close();
            return false;
        }
        std::string got;
        const auto deadline = Clock::now() + givenUp;
        std::size_t need = std::string::npos;
        while (Clock::now() < deadline) {
            if (need == std::string::npos) {
                const auto end = got.find("\r\n\r\n");
                const auto len = got.find("Content-Length: ");
                if (end != std::string::npos && len != std::string::npos && len < end)
                    need = end + 4 + std::stoul(got.substr(len + 16));
            }
            if (need != std::string::npos && got.size() >= need)
                break;
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            char buf[8192];
            const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n <= 0)
                break;
            got.append(buf, static_cast<std::size_t>(n));
        }
        const bool ok = need != std::string::npos && got.size() >= need &&
                        got.rfind("HTTP/1.1 200", 0) == 0 && got.find(answer) != std::string::npos;
        if (!ok)
            Close();
        return ok;
    }

private:
    bool Connect() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in dst{};
        dst.sin_family = AF_INET;
        dst.sin_port = htons(port_);
        ::inet_pton(AF_INET, "127.0.0.1", &dst.sin_addr);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&dst), sizeof dst) != 0) {
            Close();
            return false;
        }
        return true;
    }
    void Close() {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

    std::uint16_t port_;
    int fd_ = -1;
};

}  // namespace

TEST(XmlDaFlood, ReadsAreAnsweredBesideSlowBodiesFromFortyAddresses) {
    QuorvixProcess q;
    q.UseFreePort();
    q.ServiceFile(q.FakeWorkbook());
    ASSERT_TRUE(q.StartService()) << q.Log();
    ReadClient client(q.Port());
    ASSERT_TRUE(WaitFor([&] { return client.Read(true); }, 30s)) << q.Log();

    // 40 addresses with 32 connections each, one body byte every 2 s; it ends by itself.
    SlowBodyFlood flood(q.Port(), 40, 32, 2000ms, 40s);
    flood.WaitUntilOpened();
    int answered = 0, asked = 0;
    const auto end = Clock::now() + 15s;
    while (Clock::now() < end) {
        for (bool fresh : {true, false, false}) {
            ++asked;
            answered += client.Read(fresh) ? 1 : 0;
        }
        std::this_thread::sleep_for(50ms);
    }
    flood.Stop();
    RecordProperty("answered", answered);
    RecordProperty("asked", asked);
    EXPECT_GE(answered * 100, asked * 90)
        << answered << " of " << asked << " Reads answered; " << flood.Opened()
        << " flood connections opened, " << flood.ClosedByServer() << " closed by the server";
    EXPECT_GT(flood.ClosedByServer(), 0) << "the flood's requests reach their deadline";
    EXPECT_EQ(q.StopService(), 0);
}

// Connections from the client's own address past its bound, opened again and again, take the
// connections that waited longest, never the one on which the client has just sent a Read or
// waits in a polled refresh.
TEST(XmlDaFlood, ASameAddressFloodCutsNoRequestAlreadySent) {
    QuorvixProcess q;
    q.UseFreePort();
    q.ServiceFile(q.FakeWorkbook());
    ASSERT_TRUE(q.StartService()) << q.Log();
    ReadClient client(q.Port());
    ASSERT_TRUE(WaitFor([&] { return client.Read(true); }, 30s)) << q.Log();
    auto subscribed =
        PostSoap(q.Port(), Envelope(std::string("<Subscribe xmlns=\"") + kDaNs +
                                    "\"><ItemList><Items ItemName=\"Plc1.Line.Temp\"/>"
                                    "</ItemList></Subscribe>"));
    const std::string handle = AttrOf(subscribed.Op(), "ServerSubHandle");
    ASSERT_FALSE(handle.empty()) << subscribed.body;
    const std::string poll = Envelope(std::string("<SubscriptionPolledRefresh xmlns=\"") + kDaNs +
                                      "\" WaitTime=\"1500\" ReturnAllItems=\"false\">"
                                      "<ServerSubHandles>" +
                                      handle + "</ServerSubHandles></SubscriptionPolledRefresh>");

    // 40 idle connections from 127.0.0.1 (the bound of one address is 32), opened anew every
    // 100 ms for at most 30 s.
    std::atomic<bool> stop{false};
    std::thread churn([&] {
        const auto end = Clock::now() + 30s;
        while (!stop && Clock::now() < end) {
            std::vector<int> fds;
            for (int k = 0; k < 40; ++k) {
                int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                sockaddr_in dst{};
                dst.sin_family = AF_INET;
                dst.sin_port = htons(q.Port());
                ::inet_pton(AF_INET, "127.0.0.1", &dst.sin_addr);
                if (::connect(fd, reinterpret_cast<sockaddr*>(&dst), sizeof dst) == 0)
                    fds.push_back(fd);
                else
                    ::close(fd);
            }
            std::this_thread::sleep_for(100ms);
            for (int fd : fds)
                ::close(fd);
        }
    });
    int reads = 0, readsAnswered = 0, polls = 0, pollsAnswered = 0;
    const auto end = Clock::now() + 12s;
    while (Clock::now() < end) {
        for (int k = 0; k < 20; ++k) {
            ++reads;
            readsAnswered += client.Read(false) ? 1 : 0;
        }
        ++polls;
        pollsAnswered += client.Call(poll, "SubscriptionPolledRefresh",
                                     "SubscriptionPolledRefreshResponse", false, 10s)
                             ? 1
                             : 0;
    }
    stop = true;
    churn.join();
    EXPECT_EQ(readsAnswered, reads);
    EXPECT_EQ(pollsAnswered, polls);
    EXPECT_EQ(q.StopService(), 0);
}
