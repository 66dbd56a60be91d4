// The XML-DA HTTP face under a hostile neighbour: the latency of a request from 127.0.0.1
// while 200 idle and 70 slow connections (one header byte a second) from 127.0.0.2 are open,
// against the same request with no neighbour (the anchor); the share of a client's Reads
// answered while idle connections, also from its own address, are reopened each second; the
// share answered beside a flood of slow request bodies from many addresses; and the resident
// memory the server gains from gzip and oversized chunked bodies (refused now). Logins: how
// fast the password of a signed-in user can be guessed, the latency of a signed-in client
// beside a flood of bad logins, and the memory parked by refused logins' bodies.
// p50 and p99 in the counters.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/opc/HttpAccess.h"
#include "platform/opc/HttpEndpoint.h"
#include "testkit/RawHttp.h"
#include "testkit/SlowBodyFlood.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

int Connect(const char* from, std::uint16_t port) {
    return testkit::ConnectFrom(from, port);
}

using testkit::SendAll;

// What the peer sends until it closes, or until it stays silent for `silenceMs`.
std::string ReadAll(int fd, int silenceMs = 10000) {
    std::string got;
    char buf[4096];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, silenceMs) <= 0)
            break;
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            break;
        got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
}

long RssKiB() {
    std::ifstream f("/proc/self/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return 0;
}

struct Server {
    platform::opc::HttpEndpoint endpoint;
    Server() {
        std::string error;
        endpoint.Start(
            "127.0.0.1", 0, "/DA", platform::opc::HttpLimits{},
            [](const std::string&, std::string& response, platform::opc::Right) {
                response = std::string(2000, 'r');  // about a Read of a few items
                return 200;
            },
            [](int& status) {
                status = status == 415 ? 415 : 500;
                return std::string("<fault/>");
            },
            error);
    }
};

const std::string kRead =
    "POST /DA HTTP/1.1\r\nHost: h\r\nContent-Type: text/xml\r\n"
    "Connection: close\r\nContent-Length: 400\r\n\r\n" +
    std::string(400, 'x');

// state.range(0): 1 with the hostile neighbour, 0 without.
void BM_ReadBesideHostileNeighbour(benchmark::State& state) {
    Server server;
    const std::uint16_t port = server.endpoint.Port();
    std::vector<int> idle, slow;
    std::atomic<bool> stop{false};
    std::thread dripper;
    if (state.range(0)) {
        for (int k = 0; k < 200; ++k)
            idle.push_back(Connect("127.0.0.2", port));
        for (int k = 0; k < 70; ++k)
            slow.push_back(Connect("127.0.0.2", port));
        dripper = std::thread([&] {
            for (std::size_t k = 0; !stop; ++k) {
                for (int fd : slow)
                    if (fd >= 0)
                        SendAll(fd, kRead.substr(k % 40, 1));
                for (int t = 0; t < 10 && !stop; ++t)
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        });
    }
    std::vector<double> ms;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        int fd = Connect("127.0.0.1", port);
        SendAll(fd, kRead);
        benchmark::DoNotOptimize(ReadAll(fd));
        ::close(fd);
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    stop = true;
    if (dripper.joinable())
        dripper.join();
    for (int fd : idle)
        if (fd >= 0)
            ::close(fd);
    for (int fd : slow)
        if (fd >= 0)
            ::close(fd);
    std::sort(ms.begin(), ms.end());
    state.counters["p50_ms"] = ms[ms.size() / 2];
    state.counters["p99_ms"] = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
}
BENCHMARK(BM_ReadBesideHostileNeighbour)->Arg(0)->Arg(1)->Iterations(500)->UseRealTime();

// Idle connections that a neighbour reopens each second: `perAddress` of them from each of
// `addresses` (127.0.0.1 first, the good client's own address; then 127.0.0.10, 127.0.0.11,
// ...). The new set is opened before the old one is closed, so the count never drops.
class IdleChurn {
public:
    IdleChurn(std::uint16_t port, int addresses, int perAddress)
        : port_(port), addresses_(addresses), perAddress_(perAddress) {
        if (addresses_ > 0)
            thread_ = std::thread([this] { Run(); });
    }
    ~IdleChurn() {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }

private:
    void Run() {
        std::vector<int> open;
        while (!stop_) {
            std::vector<int> fresh;
            for (int a = 0; a < addresses_; ++a) {
                const std::string from =
                    a == 0 ? std::string("127.0.0.1") : "127.0.0." + std::to_string(9 + a);
                for (int k = 0; k < perAddress_; ++k)
                    fresh.push_back(Connect(from.c_str(), port_));
            }
            for (int fd : open)
                if (fd >= 0)
                    ::close(fd);
            open.swap(fresh);
            for (int t = 0; t < 10 && !stop_; ++t)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        for (int fd : open)
            if (fd >= 0)
                ::close(fd);
    }

    std::uint16_t port_;
    int addresses_, perAddress_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// A Read that has no answer after this long counts as failed.
constexpr int kReadGivenUpMs = 3000;

// A good client on 127.0.0.1 reads on a new connection every 10 ms beside idle connections
// reopened each second: state.range(0) addresses with state.range(1) connections each (0: no
// neighbour, the anchor). The share of its Reads answered (within 3 s), and p50 and p99 of
// those answered.
void BM_ReadBesideIdleChurn(benchmark::State& state) {
    Server server;
    const std::uint16_t port = server.endpoint.Port();
    IdleChurn churn(port, static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // the churn under way
    std::vector<double> ms;
    std::size_t attempts = 0;
    auto next = Clock::now();
    for (auto _ : state) {
        std::this_thread::sleep_until(next);
        next += std::chrono::milliseconds(10);
        const auto t0 = Clock::now();
        int fd = Connect("127.0.0.1", port);
        bool answered = false;
        if (fd >= 0) {
            SendAll(fd, kRead);
            answered = ReadAll(fd, kReadGivenUpMs).rfind("HTTP/1.1 200", 0) == 0;
            ::close(fd);
        }
        const double took = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        state.SetIterationTime(took / 1000.0);
        ++attempts;
        if (answered)
            ms.push_back(took);
    }
    std::sort(ms.begin(), ms.end());
    state.counters["answered_pct"] = 100.0 * static_cast<double>(ms.size()) / attempts;
    if (!ms.empty()) {
        state.counters["p50_ms"] = ms[ms.size() / 2];
        state.counters["p99_ms"] = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
    }
}
BENCHMARK(BM_ReadBesideIdleChurn)
    ->Args({0, 0})
    ->Args({1, 64})
    ->Args({40, 30})
    ->Iterations(300)
    ->UseManualTime();

// A good client on 127.0.0.1 reads every 10 ms beside a flood of slow bodies: state.range(0)
// addresses (127.0.0.10, ...) with state.range(1) connections each, every one sending a POST
// head and then one body byte every 2 s, opened again when closed (0: no flood, the anchor).
// state.range(2): 0 reads on a new connection each time, 1 on one kept alive. The share of its
// Reads answered (within 3 s), and p50 and p99 of those answered.
void BM_ReadBesideSlowBodies(benchmark::State& state) {
    Server server;
    const std::uint16_t port = server.endpoint.Port();
    std::unique_ptr<testkit::SlowBodyFlood> flood;
    if (state.range(0) > 0) {
        flood = std::make_unique<testkit::SlowBodyFlood>(
            port, static_cast<int>(state.range(0)), static_cast<int>(state.range(1)),
            std::chrono::milliseconds(2000), std::chrono::seconds(120));
        flood->WaitUntilOpened();
        std::this_thread::sleep_for(std::chrono::milliseconds(6000));  // past the first deadline
    }
    const bool keepAlive = state.range(2) != 0;
    const std::string request =
        "POST /DA HTTP/1.1\r\nHost: h\r\nContent-Type: text/xml\r\nContent-Length: 400\r\n\r\n" +
        std::string(400, 'x');
    int fd = -1;
    std::vector<double> ms;
    std::size_t attempts = 0;
    auto next = Clock::now();
    for (auto _ : state) {
        std::this_thread::sleep_until(next);
        next += std::chrono::milliseconds(10);
        const auto t0 = Clock::now();
        if (!keepAlive && fd >= 0) {
            ::close(fd);
            fd = -1;
        }
        if (fd < 0)
            fd = Connect("127.0.0.1", port);
        bool answered = false;
        if (fd >= 0) {
            SendAll(fd, request);
            // The answer: a head and 2,000 bytes.
            std::string got;
            const auto giveUp = t0 + std::chrono::milliseconds(kReadGivenUpMs);
            while (Clock::now() < giveUp) {
                const auto end = got.find("\r\n\r\n");
                if (end != std::string::npos && got.size() >= end + 4 + 2000)
                    break;
                pollfd p{fd, POLLIN, 0};
                if (::poll(&p, 1, 50) <= 0)
                    continue;
                char buf[4096];
                const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
                if (n <= 0)
                    break;
                got.append(buf, static_cast<std::size_t>(n));
            }
            const auto end = got.find("\r\n\r\n");
            answered = got.rfind("HTTP/1.1 200", 0) == 0 && end != std::string::npos &&
                       got.size() >= end + 4 + 2000;
            if (!answered) {
                ::close(fd);
                fd = -1;
            }
        }
        const double took = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        state.SetIterationTime(took / 1000.0);
        ++attempts;
        if (answered)
            ms.push_back(took);
    }
    if (fd >= 0)
        ::close(fd);
    if (flood) {
        state.counters["flood_closed"] = static_cast<double>(flood->ClosedByServer());
        flood->Stop();
    }
    std::sort(ms.begin(), ms.end());
    state.counters["answered_pct"] = 100.0 * static_cast<double>(ms.size()) / attempts;
    if (!ms.empty()) {
        state.counters["p50_ms"] = ms[ms.size() / 2];
        state.counters["p99_ms"] = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
    }
}
BENCHMARK(BM_ReadBesideSlowBodies)
    ->Args({0, 0, 0})
    ->Args({31, 32, 0})
    ->Args({32, 32, 0})
    ->Args({40, 32, 0})
    ->Args({40, 32, 1})
    ->Iterations(300)
    ->UseManualTime();

// Four gzip bodies of 1 MiB and four chunked bodies of 512 MiB announced, in parallel: the
// server's resident memory before and after.
void BM_HostileBodies(benchmark::State& state) {
    Server server;
    const std::uint16_t port = server.endpoint.Port();
    const long before = RssKiB();
    for (auto _ : state) {
        std::vector<std::thread> senders;
        for (int k = 0; k < 4; ++k) {
            senders.emplace_back([port] {
                int fd = Connect("127.0.0.1", port);
                SendAll(fd,
                        "POST /DA HTTP/1.1\r\nHost: h\r\nContent-Encoding: gzip\r\n"
                        "Content-Length: 1048576\r\n\r\n" +
                            std::string(1 << 20, '\x1f'));
                ReadAll(fd);
                ::close(fd);
            });
            senders.emplace_back([port] {
                int fd = Connect("127.0.0.1", port);
                SendAll(fd, "POST /DA HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n");
                const std::string chunk = "100000\r\n" + std::string(1 << 20, 'x') + "\r\n";
                for (int m = 0; m < 512; ++m) {
                    ssize_t n = ::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL);
                    if (n <= 0)
                        break;
                }
                ReadAll(fd);
                ::close(fd);
            });
        }
        for (auto& t : senders)
            t.join();
    }
    state.counters["rss_gain_MiB"] = static_cast<double>(RssKiB() - before) / 1024.0;
}
BENCHMARK(BM_HostileBodies)->Iterations(1)->UseRealTime();

std::string Credentials(const std::string& userAndPassword) {
    return testkit::BasicCredentials(userAndPassword);
}

std::string Login(const std::string& userAndPassword, bool close) {
    return "POST /DA HTTP/1.1\r\nHost: h\r\nContent-Type: text/xml\r\n" +
           std::string(close ? "Connection: close\r\n" : "") + Credentials(userAndPassword) +
           "Content-Length: 400\r\n\r\n" + std::string(400, 'x');
}

int StatusOf(const std::string& reply) {
    return testkit::HttpStatusOf(reply);
}

// A server with one user, "op", signed in already.
struct UserServer {
    platform::opc::HttpEndpoint endpoint;
    UserServer() {
        platform::opc::HttpAccess access;
        access.users = {
            {"op", platform::opc::HashPassword("the-secret"), platform::opc::Right::Write}};
        access.anonymous = platform::opc::Right::None;
        endpoint.SetAccess(access);
        std::string error;
        endpoint.Start(
            "127.0.0.1", 0, "/DA", platform::opc::HttpLimits{},
            [](const std::string&, std::string& response, platform::opc::Right) {
                response = std::string(2000, 'r');
                return 200;
            },
            [](int&) { return std::string("<fault/>"); }, error);
        const int fd = Connect("127.0.0.1", endpoint.Port());
        SendAll(fd, Login("op:the-secret", true));
        ReadAll(fd);
        ::close(fd);
    }
};

// Guessing the password of a signed-in user from one address with 8 parallel connections, the
// right password the 2,000th guess: whether it was let in, and the guesses answered a second.
void BM_GuessingASignedInUser(benchmark::State& state) {
    for (auto _ : state) {
        UserServer server;
        const std::uint16_t port = server.endpoint.Port();
        constexpr int kRight = 2000;
        std::atomic<int> next{1};
        std::atomic<bool> found{false};
        const auto t0 = Clock::now();
        std::vector<std::thread> guessers;
        for (int g = 0; g < 8; ++g)
            guessers.emplace_back([&] {
                for (int k; (k = next++) <= kRight;) {
                    const int fd = Connect("127.0.0.1", port);
                    SendAll(fd,
                            Login(k == kRight ? "op:the-secret" : "op:guess-" + std::to_string(k),
                                  true));
                    if (StatusOf(ReadAll(fd)) == 200 && k == kRight)
                        found = true;
                    ::close(fd);
                }
            });
        for (auto& t : guessers)
            t.join();
        const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
        state.counters["found"] = found ? 1 : 0;
        state.counters["guesses_per_s"] = kRight / seconds;
    }
}
BENCHMARK(BM_GuessingASignedInUser)->Iterations(1)->UseRealTime();

// A signed-in client reads on one kept-alive connection for 30 s, every 10 ms, beside
// state.range(0) connections that log in over and over, a new user name each time, with a
// wrong password. A Read without an answer after 10 s counts as failed.
void BM_ReadBesideBadLogins(benchmark::State& state) {
    for (auto _ : state) {
        UserServer server;
        const std::uint16_t port = server.endpoint.Port();
        std::atomic<bool> stop{false};
        std::atomic<long> refused{0}, busy{0};
        std::vector<std::thread> flood;
        for (int g = 0; g < state.range(0); ++g)
            flood.emplace_back([&, g] {
                for (int k = 0; !stop; ++k) {
                    const int fd = Connect("127.0.0.2", port);
                    SendAll(fd,
                            Login("u" + std::to_string(g) + "-" + std::to_string(k) + ":x", true));
                    const int status = StatusOf(ReadAll(fd, 2000));
                    refused += status == 401;
                    busy += status == 503;
                    ::close(fd);
                }
            });
        std::this_thread::sleep_for(std::chrono::seconds(1));
        int fd = Connect("127.0.0.1", port);
        const std::string read = Login("op:the-secret", false);
        const std::string answer(2000, 'r');
        std::vector<double> ms;
        int failed = 0;
        for (const auto end = Clock::now() + std::chrono::seconds(30); Clock::now() < end;) {
            const auto t0 = Clock::now();
            SendAll(fd, read);
            std::string got;
            char buf[4096];
            while (got.find(answer) == std::string::npos && Clock::now() - t0 < 10s) {
                pollfd p{fd, POLLIN, 0};
                if (::poll(&p, 1, 100) < 0)
                    break;
                if (!(p.revents & POLLIN))
                    continue;
                const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
                if (n <= 0)
                    break;
                got.append(buf, static_cast<std::size_t>(n));
            }
            if (StatusOf(got) == 200 && got.find(answer) != std::string::npos) {
                ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
            } else {  // closed or given up: another connection
                ++failed;
                ::close(fd);
                fd = Connect("127.0.0.1", port);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ::close(fd);
        stop = true;
        for (auto& t : flood)
            t.join();
        std::sort(ms.begin(), ms.end());
        state.counters["reads"] = static_cast<double>(ms.size());
        state.counters["failed"] = failed;
        if (!ms.empty()) {
            state.counters["p50_ms"] = ms[ms.size() / 2];
            state.counters["p99_ms"] = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
        }
        state.counters["bad_401"] = static_cast<double>(refused);
        state.counters["bad_503"] = static_cast<double>(busy);
    }
}
BENCHMARK(BM_ReadBesideBadLogins)->Arg(0)->Arg(200)->Iterations(1)->UseRealTime();

// 100 connections with a wrong password each send a head announcing 4 MiB and then the body:
// the resident memory the process gains at most while they are parked (the senders share one
// buffer).
void BM_RefusedLoginBodies(benchmark::State& state) {
    for (auto _ : state) {
        UserServer server;
        const std::uint16_t port = server.endpoint.Port();
        const std::string body(4 << 20, 'x');
        const long before = RssKiB();
        std::atomic<long> most{before};
        std::atomic<bool> done{false};
        std::thread sampler([&] {
            while (!done) {
                most = std::max(most.load(), RssKiB());
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
        std::vector<std::thread> senders;
        for (int g = 0; g < 100; ++g)
            senders.emplace_back([&, g] {
                const int fd = Connect("127.0.0.2", port);
                SendAll(fd, "POST /DA HTTP/1.1\r\nHost: h\r\n" +
                                Credentials("op:guess-" + std::to_string(g)) +
                                "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n");
                SendAll(fd, body);
                ReadAll(fd);
                ::close(fd);
            });
        for (auto& t : senders)
            t.join();
        done = true;
        sampler.join();
        state.counters["rss_gain_MiB"] = static_cast<double>(most - before) / 1024.0;
    }
}
BENCHMARK(BM_RefusedLoginBodies)->Iterations(1)->UseRealTime();

}  // namespace
