// The real Quorvix service beside a flood of slow request bodies from many loopback addresses:
// a client that reads on new connections and on one it keeps alive is still answered.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "testkit/QuorvixProcess.h"
#include "testkit/SlowBodyFlood.h"
#include "testkit/WaitFor.h"
#include "testkit/XmlDaClient.h"

using namespace testkit;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

// A Read without an answer after this long counts as not answered.
constexpr auto kReadGivenUp = 5s;

const std::string kRead = Envelope(std::string("<Read xmlns=\"") + kDaNs +
                                   "\"><ItemList><Items ItemName=\"Plc1.Line.Temp\"/>"
                                   "</ItemList></Read>");

// An HTTP client on 127.0.0.1 that keeps its connection while the server does.
class ReadClient {
public:
    explicit ReadClient(std::uint16_t port) : port_(port) {}
    ~ReadClient() { Close(); }

    // One Read; true when it was answered with a ReadResponse. `fresh`: on a new connection.
    bool Read(bool fresh) {
        if (fresh)
            Close();
        if (fd_ < 0 && !Connect())
            return false;
        const std::string request =
            "POST /DA HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/xml; charset=utf-8\r\n"
            "SOAPAction: \"http://opcfoundation.org/webservices/XMLDA/1.0/Read\"\r\n"
            "Content-Length: " +
            std::to_string(kRead.size()) + "\r\n\r\n" + kRead;
        if (::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) !=
            static_cast<ssize_t>(request.size())) {
            Close();
            return false;
        }
        std::string got;
        const auto deadline = Clock::now() + kReadGivenUp;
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
                        got.rfind("HTTP/1.1 200", 0) == 0 &&
                        got.find("ReadResponse") != std::string::npos;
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
    EXPECT_GE(answered * 100, asked * 95)
        << answered << " of " << asked << " Reads answered; " << flood.Opened()
        << " flood connections opened, " << flood.ClosedByServer() << " closed by the server";
    EXPECT_GT(flood.ClosedByServer(), 0) << "the flood's requests reach their deadline";
    EXPECT_EQ(q.StopService(), 0);
}
