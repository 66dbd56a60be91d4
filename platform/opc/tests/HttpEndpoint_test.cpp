// The HTTP face against hostile peers: idle, slow and broken connections, from another address
// or from the client's own, must not keep a client that sends requests from being served;
// encoded and oversized bodies are refused before they take memory. Raw sockets on 127.0.0.x,
// bounded counts.

#include "platform/opc/HttpEndpoint.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/opc/HttpAccess.h"

using platform::opc::HttpEndpoint;
using platform::opc::HttpLimits;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

constexpr auto kGenerous = 15s;

class Socket {
public:
    // Connects to 127.0.0.1:port from the given source address.
    Socket(const char* from, std::uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in src{};
        src.sin_family = AF_INET;
        ::inet_pton(AF_INET, from, &src.sin_addr);
        sockaddr_in dst{};
        dst.sin_family = AF_INET;
        dst.sin_port = htons(port);
        ::inet_pton(AF_INET, "127.0.0.1", &dst.sin_addr);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&src), sizeof src) != 0 ||
            ::connect(fd_, reinterpret_cast<sockaddr*>(&dst), sizeof dst) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~Socket() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    Socket(Socket&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }

    bool ok() const { return fd_ >= 0; }
    bool Send(const std::string& s) {
        std::size_t done = 0;
        while (done < s.size()) {
            ssize_t n = ::send(fd_, s.data() + done, s.size() - done, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }
    // Everything the peer sends until it closes or the deadline passes; `closed` tells which.
    std::string ReadUntilClosed(Clock::time_point deadline, bool& closed) {
        std::string got;
        closed = false;
        while (Clock::now() < deadline) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            char buf[4096];
            ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n <= 0) {
                closed = true;
                break;
            }
            got.append(buf, static_cast<std::size_t>(n));
        }
        return got;
    }
    // True when the peer has closed (or reset) the connection by the deadline.
    bool ClosedBy(Clock::time_point deadline) {
        bool closed;
        ReadUntilClosed(deadline, closed);
        return closed;
    }

private:
    int fd_ = -1;
};

std::string Post(const std::string& body, const std::string& extraHeaders = {}) {
    return "POST /DA HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/xml\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n" + extraHeaders + "\r\n" + body;
}

int StatusOf(const std::string& response) {
    if (response.rfind("HTTP/1.", 0) != 0 || response.size() < 12)
        return 0;
    return std::stoi(response.substr(9, 3));
}

class HttpHostile : public ::testing::Test {
protected:
    void Start(HttpLimits limits) {
        std::string error;
        ASSERT_TRUE(endpoint.Start(
            "127.0.0.1", 0, "/DA", limits,
            [this](const std::string& body, std::string& response, platform::opc::Right right) {
                ++calls;
                lastRight = right;
                std::size_t seen = largest.load();
                while (body.size() > seen && !largest.compare_exchange_weak(seen, body.size())) {
                }
                if (body == "<slow/>")  // a refresh that waits longer than the head deadline
                    std::this_thread::sleep_for(2500ms);
                if (body.rfind("<defer/>", 0) == 0) {  // answered when the test says so
                    std::lock_guard lock(holdMutex);
                    later = HttpEndpoint::Defer();
                    holdChanged.notify_all();
                    return 0;
                }
                if (body.rfind("<hold/>", 0) == 0) {  // waits until the test lets it go
                    std::unique_lock lock(holdMutex);
                    ++holding;
                    holdChanged.notify_all();
                    holdChanged.wait(lock, [this] { return released; });
                }
                response = "<ok/>";
                return 200;
            },
            [](int& status) {
                const std::string text = status == 415 ? "<encoded/>" : "<too-large/>";
                if (status != 415)
                    status = 500;
                return text;
            },
            error))
            << error;
        port = endpoint.Port();
    }

    // One request on a connection of its own from 127.0.0.1: the status, 0 when none came.
    int Request(const std::string& body = "<r/>") {
        Socket s("127.0.0.1", port);
        if (!s.ok() || !s.Send(Post(body, "Connection: close\r\n")))
            return 0;
        bool closed;
        return StatusOf(s.ReadUntilClosed(Clock::now() + kGenerous, closed));
    }

    // Lets the held requests go and answers a deferred one; the endpoint's stop waits for them.
    void TearDown() override {
        Release();
        std::lock_guard lock(holdMutex);
        if (later)
            later([](std::string& response) {
                response = "<ok/>";
                return 200;
            });
        later = nullptr;
    }
    void Release() {
        std::lock_guard lock(holdMutex);
        released = true;
        holdChanged.notify_all();
    }
    bool Holding(int n) {
        std::unique_lock lock(holdMutex);
        return holdChanged.wait_for(lock, kGenerous, [&] { return holding >= n; });
    }
    // Answers the deferred request once its handler has deferred it.
    bool AnswerDeferred() {
        HttpEndpoint::Later answer;
        {
            std::unique_lock lock(holdMutex);
            if (!holdChanged.wait_for(lock, kGenerous, [&] { return bool(later); }))
                return false;
            answer = std::move(later);
        }
        answer([](std::string& response) {
            response = "<ok/>";
            return 200;
        });
        return true;
    }
    bool Deferred() {
        std::unique_lock lock(holdMutex);
        return holdChanged.wait_for(lock, kGenerous, [&] { return bool(later); });
    }
    // Until the body memory holds at least `bytes`.
    bool BodiesHold(std::size_t bytes) {
        for (const auto deadline = Clock::now() + kGenerous; Clock::now() < deadline;
             std::this_thread::sleep_for(5ms))
            if (endpoint.BodyMemoryHeld() >= bytes)
                return true;
        return false;
    }

    std::mutex holdMutex;
    std::condition_variable holdChanged;
    int holding = 0;
    bool released = false;
    HttpEndpoint::Later later;
    HttpEndpoint endpoint;
    std::uint16_t port = 0;
    std::atomic<int> calls{0};
    std::atomic<std::size_t> largest{0};
    std::atomic<platform::opc::Right> lastRight{platform::opc::Right::None};
};

TEST_F(HttpHostile, IdleAndSlowConnectionsOfOneAddressLeaveOthersServed) {
    HttpLimits limits;
    limits.workers = 2;
    limits.maxPerAddress = 8;
    limits.headTimeoutSeconds = 60;  // the cap and the event loop must do it alone
    Start(limits);

    std::vector<Socket> idle, slow;
    for (int k = 0; k < 6; ++k)
        slow.emplace_back("127.0.0.2", port);
    for (int k = 0; k < 40; ++k)
        idle.emplace_back("127.0.0.2", port);
    const std::string head = Post("<r/>");
    for (int round = 0; round < 20; ++round) {
        for (auto& s : slow)
            s.Send(head.substr(static_cast<std::size_t>(round), 1));
        EXPECT_EQ(Request(), 200) << "round " << round;
    }
    // Beyond the cap the address's connections that waited longest are closed at once.
    int closed = 0;
    const auto deadline = Clock::now() + kGenerous;
    for (auto& s : idle)
        closed += s.ClosedBy(std::min(deadline, Clock::now() + 100ms)) ? 1 : 0;
    EXPECT_GE(closed, 30) << "at most 8 of 46 stay open";
    EXPECT_EQ(calls.load(), 20);
}

// A bound reached makes room: the connection that has waited longest for a request goes, of
// the new one's address when that is at its bound, else of all; the new one is served. Only
// when all are in a request is the new one closed.
TEST_F(HttpHostile, AtABoundTheConnectionIdleLongestMakesRoom) {
    struct Case {
        const char* what;
        unsigned perAddress, total;
        std::vector<const char*> idleFrom;  // in the order they open
        bool busy;                          // the idle ones are in a request instead
        int status;                         // of the new request from 127.0.0.1
        std::size_t closedFirst;            // how many of the oldest are closed
    };
    const std::vector<const char*> own(4, "127.0.0.1");
    const Case cases[] = {
        {"own address at its bound", 4, 1000, own, false, 200, 1},
        {"all at the bound",
         8,
         9,
         {"127.0.0.2", "127.0.0.3", "127.0.0.2", "127.0.0.3", "127.0.0.2", "127.0.0.3", "127.0.0.2",
          "127.0.0.3"},
         false,
         200,
         1},
        // Requests in progress (long polls) are never closed for a newcomer: it is told so.
        {"own address busy at its bound", 4, 1000, own, true, 503, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        endpoint.Stop();
        {
            std::lock_guard lock(holdMutex);
            holding = 0;
            released = false;
        }
        HttpLimits limits;
        limits.workers = 8;
        limits.maxPerAddress = c.perAddress;
        limits.maxConnections = c.total;
        limits.headTimeoutSeconds = 60;  // the bounds must do it alone
        Start(limits);
        std::vector<Socket> idle;
        for (const char* from : c.idleFrom) {
            idle.emplace_back(from, port);
            ASSERT_TRUE(idle.back().ok());
            if (c.busy) {
                ASSERT_TRUE(idle.back().Send(Post("<hold/>")));
            } else {
                std::this_thread::sleep_for(20ms);  // one after another, oldest first
            }
        }
        if (c.busy) {
            ASSERT_TRUE(Holding(static_cast<int>(idle.size())));
        }
        EXPECT_EQ(Request(), c.status);
        for (std::size_t k = 0; k < idle.size(); ++k) {
            const bool closed =
                idle[k].ClosedBy(Clock::now() + (k < c.closedFirst ? kGenerous : 300ms));
            EXPECT_EQ(closed, k < c.closedFirst) << "connection " << k;
        }
        Release();
    }
}

TEST_F(HttpHostile, AHeadMustArriveInTime) {
    HttpLimits limits;
    limits.workers = 1;
    limits.headTimeoutSeconds = 1;
    Start(limits);

    Socket idle("127.0.0.2", port);
    Socket dripping("127.0.0.2", port);
    Socket broken("127.0.0.2", port);  // says 100 bytes, sends 10
    Socket kept("127.0.0.2", port);    // kept alive after one answer
    ASSERT_TRUE(broken.Send(Post(std::string(100, 'x')).substr(0, 100)));
    ASSERT_TRUE(kept.Send(Post("<r/>")));
    bool keptClosed;
    const std::string first = kept.ReadUntilClosed(Clock::now() + 500ms, keptClosed);
    EXPECT_EQ(StatusOf(first), 200);
    EXPECT_FALSE(keptClosed);

    // A head sent one byte at a time, never finished: the deadline closes it anyway.
    const std::string head = Post("<r/>");
    const auto deadline = Clock::now() + kGenerous;
    bool dripClosed = false;
    for (std::size_t k = 0; k < head.size() - 1 && Clock::now() < deadline; ++k) {
        if (!dripping.Send(head.substr(k, 1)) || dripping.ClosedBy(Clock::now() + 200ms)) {
            dripClosed = true;
            break;
        }
    }
    EXPECT_TRUE(dripClosed || dripping.ClosedBy(deadline)) << "dripping head";
    EXPECT_TRUE(idle.ClosedBy(deadline)) << "idle connection";
    EXPECT_TRUE(kept.ClosedBy(deadline)) << "idle kept-alive connection";
    EXPECT_TRUE(broken.ClosedBy(deadline)) << "body that stalls";
    // The one worker was never held by any of them.
    EXPECT_EQ(Request(), 200);
    // A request that takes longer than the deadline is answered: the deadline is the head's.
    const auto t0 = Clock::now();
    EXPECT_EQ(Request("<slow/>"), 200);
    EXPECT_GE(Clock::now() - t0, 2s) << "the handler took its time";
    EXPECT_EQ(calls.load(), 3);
}

TEST_F(HttpHostile, EncodedAndOversizedBodiesAreRefusedBeforeTheyTakeMemory) {
    HttpLimits limits;
    limits.maxBody = 64 * 1024;
    Start(limits);

    auto chunked = [](std::size_t total) {
        std::string s =
            "POST /DA HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n"
            "Connection: close\r\n\r\n";
        const std::string piece(8192, 'x');
        for (std::size_t sent = 0; sent < total; sent += piece.size())
            s += "2000\r\n" + piece + "\r\n";
        return s + "0\r\n\r\n";
    };
    struct Case {
        const char* what;
        std::string request;
        int status;  // 0: the connection is closed without an answer
        std::string body;
    };
    const Case cases[] = {
        // The head alone: the refusal comes before any body byte is sent.
        {"gzip",
         "POST /DA HTTP/1.1\r\nHost: h\r\nContent-Encoding: gzip\r\nContent-Length: "
         "1000000\r\n\r\n",
         415, "<encoded/>"},
        {"brotli",
         "POST /DA HTTP/1.1\r\nHost: h\r\nContent-Encoding: br\r\nContent-Length: 9\r\n\r\n", 415,
         "<encoded/>"},
        {"identity", Post("<r/>", "Content-Encoding: identity\r\nConnection: close\r\n"), 200,
         "<ok/>"},
        {"chunked within the limit", chunked(32 * 1024), 200, "<ok/>"},
        {"chunked past the limit", chunked(128 * 1024), 500, "<too-large/>"},
        {"length far past the limit",
         "POST /DA HTTP/1.1\r\nHost: h\r\nContent-Length: 536870912\r\n\r\n", 500, "<too-large/>"},
        {"chunked far past the limit", chunked(1024 * 1024), 0, ""},
    };
    for (const auto& c : cases) {
        Socket s("127.0.0.1", port);
        ASSERT_TRUE(s.ok());
        s.Send(c.request);  // may fail when the server has already closed
        bool closed;
        const std::string response = s.ReadUntilClosed(Clock::now() + kGenerous, closed);
        EXPECT_TRUE(closed) << c.what;
        if (c.status == 0) {
            EXPECT_NE(StatusOf(response), 200) << c.what;
        } else {
            EXPECT_EQ(StatusOf(response), c.status) << c.what << "\n" << response;
            EXPECT_NE(response.find(c.body), std::string::npos) << c.what << "\n" << response;
        }
    }
    EXPECT_EQ(calls.load(), 2) << "only the acceptable bodies reach the handler";
    EXPECT_LE(largest.load(), limits.maxBody);
    EXPECT_EQ(Request(), 200);
}

}  // namespace

namespace {

// One request on a kept-alive connection: the status, 0 when the connection was closed first.
int RequestOn(Socket& s, const std::string& body = "<r/>") {
    if (!s.Send(Post(body)))
        return 0;
    std::string got;
    bool closed = false;
    const auto deadline = Clock::now() + kGenerous;
    while (got.find("<ok/>") == std::string::npos && !closed && Clock::now() < deadline)
        got += s.ReadUntilClosed(std::min(deadline, Clock::now() + 50ms), closed);
    return got.find("<ok/>") == std::string::npos ? 0 : StatusOf(got);
}

}  // namespace

// New connections of a client's own address past its bound take the connection that waited
// longest for a request, but never one whose request has begun or that was just answered: its
// client may be sending the next request.
TEST_F(HttpHostile, ANewConnectionNeverTakesOneThatCarriesARequest) {
    const std::string whole = Post("<r/>");
    const std::string firstLine = whole.substr(0, whole.find("\r\n") + 2);
    struct Case {
        const char* what;
        std::function<void(Socket&)> prepare;  // on the kept connection before the others
        bool kept;                             // whether it stays open
    };
    const Case cases[] = {
        {"a request begun", [&](Socket& s) { ASSERT_TRUE(s.Send(firstLine)); }, true},
        {"answered just now", [&](Socket& s) { ASSERT_EQ(RequestOn(s), 200); }, true},
        {"idle for more than a second",
         [&](Socket& s) {
             ASSERT_EQ(RequestOn(s), 200);
             std::this_thread::sleep_for(1200ms);
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        endpoint.Stop();
        HttpLimits limits;
        limits.maxPerAddress = 4;
        limits.headTimeoutSeconds = 60;  // the bound must do it alone
        Start(limits);
        Socket kept("127.0.0.1", port);
        ASSERT_TRUE(kept.ok());
        c.prepare(kept);
        // The address's bound is reached and passed twice over.
        std::vector<Socket> others;
        for (int k = 0; k < 8; ++k) {
            others.emplace_back("127.0.0.1", port);
            std::this_thread::sleep_for(20ms);
        }
        if (c.kept) {
            // The rest of a begun request, or a new one: answered.
            const std::string rest =
                c.what == std::string("a request begun") ? whole.substr(firstLine.size()) : whole;
            ASSERT_TRUE(kept.Send(rest));
            bool closed = false;
            std::string got;
            const auto deadline = Clock::now() + kGenerous;
            while (got.find("<ok/>") == std::string::npos && !closed && Clock::now() < deadline)
                got += kept.ReadUntilClosed(std::min(deadline, Clock::now() + 50ms), closed);
            EXPECT_EQ(StatusOf(got), 200) << got;
        } else {
            EXPECT_TRUE(kept.ClosedBy(Clock::now() + kGenerous)) << "the longest idle goes";
        }
    }
}

// Large bodies arriving side by side share a bound of memory: one that finds no room is read,
// dropped and answered 503 with Retry-After, never kept; small bodies never wait for room, and
// the room of an answered request is free again.
TEST_F(HttpHostile, LargeBodiesSideBySideShareABoundOfMemory) {
    HttpLimits limits;
    limits.maxBody = limits.bodyMemory = 1024 * 1024;
    limits.freeBody = 64 * 1024;
    Start(limits);
    Socket first("127.0.0.2", port);
    ASSERT_TRUE(
        first.Send(Post("<hold/>" + std::string(600 * 1024, 'x'), "Connection: close\r\n")));
    ASSERT_TRUE(Holding(1));

    struct Case {
        const char* what;
        std::string body;
        int status;
    } cases[] = {
        {"a second large body", std::string(600 * 1024, 'y'), 503},
        {"a small body", "<r/>", 200},
        {"a body within the free size", std::string(60 * 1024, 'z'), 200},
    };
    for (const Case& c : cases) {
        Socket s("127.0.0.3", port);
        ASSERT_TRUE(s.Send(Post(c.body, "Connection: close\r\n")));
        bool closed;
        const std::string answer = s.ReadUntilClosed(Clock::now() + kGenerous, closed);
        EXPECT_EQ(StatusOf(answer), c.status) << c.what;
        if (c.status == 503) {
            EXPECT_NE(answer.find("Retry-After"), std::string::npos) << answer;
        }
    }
    EXPECT_EQ(largest.load(), 600u * 1024 + 7) << "the refused body reached no handler";
    Release();
    bool closed;
    EXPECT_EQ(StatusOf(first.ReadUntilClosed(Clock::now() + kGenerous, closed)), 200);
    EXPECT_EQ(Request(std::string(600 * 1024, 'y')), 200) << "the room is free again";
}

// A body holds room for what it has received, never for what its head declares; a client holds
// its share of the room at any time and more only while a share stays free, so another client's
// large body is answered beside one that sends many; a client within its share that finds no
// room takes it from the arriving bodies of the client past its share.
TEST_F(HttpHostile, BodiesTakeRoomAsTheyArriveWithinEachClientsShare) {
    HttpLimits limits;
    limits.maxBody = 1024 * 1024;
    limits.bodyMemory = 4 * 1024 * 1024;
    limits.bodyShare = 1024 * 1024;
    limits.headTimeoutSeconds = 60;  // the bodies left arriving are not cut meanwhile
    Start(limits);
    const std::string head =
        "POST /DA HTTP/1.1\r\nHost: a\r\nContent-Type: text/xml\r\nContent-Length: 1048576\r\n\r\n";
    std::vector<Socket> flood;
    for (int k = 0; k < 8; ++k) {
        flood.emplace_back("127.0.0.2", port);
        ASSERT_TRUE(flood.back().Send(head + "x"));
    }
    // One client sending more than its share: four bodies of 700 KB fit while a share stays
    // free; a fifth does not.
    const std::string piece(700 * 1000, 'y');
    for (int k = 0; k < 5; ++k)
        ASSERT_TRUE(flood[k].Send(piece));
    ASSERT_TRUE(BodiesHold(4 * piece.size()));

    Socket held("127.0.0.3", port);
    ASSERT_TRUE(held.Send(Post("<hold/>" + std::string(900 * 1000, 'h'), "Connection: close\r\n")));
    ASSERT_TRUE(Holding(1));
    struct Case {
        const char* what;
        const char* from;
        std::size_t size;
        int status;
    } cases[] = {
        {"another client's body beside the flood", "127.0.0.4", 250 * 1000, 200},
        {"a client within its share, the room full: the flood's arriving body makes room",
         "127.0.0.5", 600 * 1000, 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Socket s(c.from, port);
        ASSERT_TRUE(s.Send(Post(std::string(c.size, 'z'), "Connection: close\r\n")));
        bool closed;
        EXPECT_EQ(StatusOf(s.ReadUntilClosed(Clock::now() + kGenerous, closed)), c.status);
    }
    EXPECT_LT(endpoint.BodyMemoryHeld(), 4 * piece.size() + 900 * 1000)
        << "a body of the flood was dropped";
    Release();
    bool closed;
    EXPECT_EQ(StatusOf(held.ReadUntilClosed(Clock::now() + kGenerous, closed)), 200);
}

// A request that its handler answers later (a polled refresh that waits) holds no body room
// meanwhile: the room is free once the handler has read the body.
TEST_F(HttpHostile, ARequestAnsweredLaterHoldsNoBodyRoom) {
    HttpLimits limits;
    limits.maxBody = limits.bodyMemory = 1024 * 1024;
    Start(limits);
    Socket waiting("127.0.0.2", port);
    ASSERT_TRUE(
        waiting.Send(Post("<defer/>" + std::string(600 * 1024, 'w'), "Connection: close\r\n")));
    ASSERT_TRUE(Deferred());
    for (const auto deadline = Clock::now() + kGenerous;
         endpoint.BodyMemoryHeld() > 0 && Clock::now() < deadline;)
        std::this_thread::sleep_for(5ms);
    EXPECT_EQ(endpoint.BodyMemoryHeld(), 0u) << "once its handler has returned";
    EXPECT_EQ(Request(std::string(600 * 1024, 'y')), 200) << "another large body beside it";
    ASSERT_TRUE(AnswerDeferred());
    bool closed;
    EXPECT_EQ(StatusOf(waiting.ReadUntilClosed(Clock::now() + kGenerous, closed)), 200);
}

// A request's head and body must be whole within the deadline, counted from its first line
// and growing with the body received: a body that trickles is closed although bytes keep
// coming; a large body at a sound pace is answered.
TEST_F(HttpHostile, AWholeRequestMustArriveInTime) {
    HttpLimits limits;
    limits.headTimeoutSeconds = 1;
    limits.maxBody = 4 * 1024 * 1024;
    Start(limits);

    Socket trickle("127.0.0.2", port);
    ASSERT_TRUE(trickle.Send(Post(std::string(1000, 'x')).substr(0, 120)));
    bool trickleClosed = false;
    const auto deadline = Clock::now() + kGenerous;
    while (!trickleClosed && Clock::now() < deadline)
        trickleClosed = !trickle.Send("x") || trickle.ClosedBy(Clock::now() + 300ms);
    EXPECT_TRUE(trickleClosed) << "a body of one byte every 300 ms";

    // 2 MiB in pieces of 64 KiB every 50 ms: about 1.6 s, past the second of the head.
    const std::string body(2 * 1024 * 1024, 'b');
    Socket paced("127.0.0.2", port);
    const std::string request = Post(body, "Connection: close\r\n");
    const std::size_t head = request.size() - body.size();
    ASSERT_TRUE(paced.Send(request.substr(0, head)));
    for (std::size_t at = head; at < request.size(); at += 64 * 1024) {
        std::this_thread::sleep_for(50ms);
        ASSERT_TRUE(paced.Send(request.substr(at, 64 * 1024))) << at;
    }
    bool closed;
    EXPECT_EQ(StatusOf(paced.ReadUntilClosed(Clock::now() + kGenerous, closed)), 200);
    EXPECT_EQ(calls.load(), 1);
}

// Body bytes buy time only up to the largest body: a body trickled faster than 64 KiB a second
// (16 KiB every 200 ms) is closed at the deadline of the largest body, long before it is read
// to the end of what the endpoint reads of a body too large.
TEST_F(HttpHostile, BytesPastTheLargestBodyBuyNoTime) {
    HttpLimits limits;
    limits.headTimeoutSeconds = 1;
    limits.maxBody = 256 * 1024;
    Start(limits);
    Socket fast("127.0.0.2", port);
    ASSERT_TRUE(fast.Send("POST /DA HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n"));
    const std::string chunk = "4000\r\n" + std::string(16 * 1024, 'c') + "\r\n";
    std::size_t sent = 0;
    bool closed = false;
    while (!closed && sent <= 4 * limits.maxBody) {
        closed = !fast.Send(chunk) || fast.ClosedBy(Clock::now() + 200ms);
        sent += 16 * 1024;
    }
    EXPECT_TRUE(closed);
    EXPECT_LT(sent, 4 * limits.maxBody) << "closed by its deadline, not by its size";
}

// Addresses that each hold many connections in a request cannot fill the bound in all: its
// last places are kept for addresses that hold few, and at the bound a client that holds few
// takes the place of a request of the address that holds the most.
TEST_F(HttpHostile, AClientAmongCrowdingAddressesGetsIn) {
    HttpLimits limits;
    limits.maxPerAddress = 8;
    limits.maxConnections = 40;
    limits.headTimeoutSeconds = 60;  // the bounds must do it alone
    Start(limits);
    const std::string head = Post(std::string(1000, 'x')).substr(0, 120);
    std::vector<Socket> crowd;
    for (int a = 2; a < 8; ++a) {
        const std::string from = "127.0.0." + std::to_string(a);
        for (int k = 0; k < 8; ++k) {
            crowd.emplace_back(from.c_str(), port);
            crowd.back().Send(head);
            std::this_thread::sleep_for(10ms);  // its head read before the next comes
        }
    }
    for (int k = 0; k < 5; ++k)
        EXPECT_EQ(Request(), 200) << "request " << k;
    // Of the 48, the crowding ones past the reserve were closed at once.
    int open = 0;
    for (auto& s : crowd)
        open += s.ClosedBy(Clock::now() + 20ms) ? 0 : 1;
    EXPECT_LE(open, 40);
    EXPECT_GE(open, 30);
}

// Clients that wait on purpose (polled refreshes) from many addresses, each within its
// address's bound, are all let in while the total is under its bound, the reserve for small
// addresses notwithstanding (before, those past the reserve got 503 on every try); others'
// calls are answered beside them. A newcomer past a bound is told which one.
TEST_F(HttpHostile, WaitingClientsWithinTheBoundsAreAllLetIn) {
    HttpLimits limits;
    limits.maxPerAddress = 9;
    limits.maxConnections = 100;     // the last 12 the reserve
    limits.workers = 128;            // a held request keeps its worker here
    limits.headTimeoutSeconds = 60;  // the bounds must do it alone
    Start(limits);
    std::vector<Socket> waiting;
    auto wait = [&](const std::string& from, int n) {
        for (int k = 0; k < n; ++k) {
            waiting.emplace_back(from.c_str(), port);
            ASSERT_TRUE(waiting.back().ok());
            ASSERT_TRUE(waiting.back().Send(Post("<hold/>")));
            ASSERT_TRUE(Holding(static_cast<int>(waiting.size()))) << from << " " << k;
        }
    };
    for (int a = 2; a < 12; ++a)
        ASSERT_NO_FATAL_FAILURE(wait("127.0.0." + std::to_string(a), 9));
    ASSERT_NO_FATAL_FAILURE(wait("127.0.0.13", 1));
    for (int k = 0; k < 5; ++k)
        EXPECT_EQ(Request(), 200) << "a reader beside " << waiting.size() << " waiting";
    ASSERT_NO_FATAL_FAILURE(wait("127.0.0.12", 8));  // 99 open: one place kept free

    // Past a bound: 503 with the bound named.
    auto refused = [&](const char* from) {
        Socket s(from, port);
        s.Send(Post("<r/>", "Connection: close\r\n"));
        bool closed;
        return s.ReadUntilClosed(Clock::now() + kGenerous, closed);
    };
    const std::string inAll = refused("127.0.0.12");
    EXPECT_EQ(StatusOf(inAll), 503) << inAll;
    EXPECT_NE(inAll.find("Too many connections to this server (100 in all)"), std::string::npos)
        << inAll;
    const std::string ofAddress = refused("127.0.0.2");
    EXPECT_EQ(StatusOf(ofAddress), 503) << ofAddress;
    EXPECT_NE(ofAddress.find("Too many connections from your address (9 per address)"),
              std::string::npos)
        << ofAddress;
    EXPECT_EQ(calls.load(), 99 + 5);
    for (auto& w : waiting)
        EXPECT_FALSE(w.ClosedBy(Clock::now() + 1ms)) << "a waiting client was closed";
}

namespace {

// A polled refresh that waits is a request in progress, not an idle connection: forty of them
// from one address, with the default bounds, leave that address's other calls answered.
TEST_F(HttpHostile, LongPollsNeverShutTheirOwnAddressOut) {
    Start(HttpLimits{});
    std::vector<Socket> polls;
    for (int k = 0; k < 40; ++k) {
        polls.emplace_back("127.0.0.1", port);
        ASSERT_TRUE(polls.back().ok());
        ASSERT_TRUE(polls.back().Send(Post("<hold/>")));
    }
    ASSERT_TRUE(Holding(40));
    for (int k = 0; k < 20; ++k)
        EXPECT_EQ(Request(), 200) << "call " << k;
    Release();
    for (auto& p : polls) {
        bool closed = false;
        std::string got;
        const auto deadline = Clock::now() + kGenerous;
        while (got.find("<ok/>") == std::string::npos && !closed && Clock::now() < deadline)
            got += p.ReadUntilClosed(std::min(deadline, Clock::now() + 50ms), closed);
        EXPECT_EQ(StatusOf(got), 200);
    }
}

// A head that a proxy in front could frame otherwise is answered 400 (501 for a transfer
// coding not spoken) and its connection closed: the bytes after it never run as a request.
TEST_F(HttpHostile, AmbiguousFramingIsRefusedAndClosed) {
    Start(HttpLimits{});
    const std::string hidden = Post("<hidden/>");
    const std::string chunked = "4\r\n<r/>\r\n0\r\n\r\n";
    struct Case {
        const char* what;
        std::string request;
        int status;
    };
    const Case cases[] = {
        {"Content-Length with chunked",
         "POST /DA HTTP/1.1\r\nHost: a\r\nContent-Length: 4\r\nTransfer-Encoding: chunked\r\n\r\n" +
             chunked + hidden,
         400},
        {"chunked with Content-Length",
         "POST /DA HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\nContent-Length: " +
             std::to_string(chunked.size()) + "\r\n\r\n" + chunked + hidden,
         400},
        {"two different Content-Lengths",
         "POST /DA HTTP/1.1\r\nHost: a\r\nContent-Length: 4\r\nContent-Length: " +
             std::to_string(4 + hidden.size()) + "\r\n\r\n<r/>" + hidden,
         400},
        // libmicrohttpd refuses a length that is no number itself, before a head is handed on.
        {"a Content-Length that is no number",
         "POST /DA HTTP/1.1\r\nHost: a\r\nContent-Length: 4x\r\n\r\n<r/>" + hidden, 400},
        {"HTTP/1.1 without Host", "POST /DA HTTP/1.1\r\nContent-Length: 4\r\n\r\n<r/>" + hidden,
         400},
        {"two Hosts",
         "POST /DA HTTP/1.1\r\nHost: a\r\nHost: b\r\nContent-Length: 4\r\n\r\n<r/>" + hidden, 400},
        {"a transfer coding not spoken",
         "POST /DA HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: gzip, chunked\r\n\r\n" + chunked +
             hidden,
         501},
        // A reader that takes these as chunked sees the hidden request inside the body, one
        // that takes the length sees it after: each is refused whole.
        {"a blank before the colon",
         "POST /DA HTTP/1.1\r\nHost: a\r\nTransfer-Encoding : chunked\r\nContent-Length: " +
             std::to_string(chunked.size()) + "\r\n\r\n" + chunked + hidden,
         400},
        {"a tab before the colon",
         "POST /DA HTTP/1.1\r\nHost: a\r\nTransfer-Encoding\t: chunked\r\nContent-Length: " +
             std::to_string(chunked.size()) + "\r\n\r\n" + chunked + hidden,
         400},
        {"a folded Transfer-Encoding",
         "POST /DA HTTP/1.1\r\nHost: a\r\nTransfer-Encoding:\r\n chunked\r\nContent-Length: " +
             std::to_string(chunked.size()) + "\r\n\r\n" + chunked + hidden,
         400},
        {"a folded value of another header",
         "POST /DA HTTP/1.1\r\nHost: a\r\nX-Note: one\r\n\ttwo\r\nContent-Length: 4\r\n\r\n<r/>" +
             hidden,
         400},
        {"a folded Content-Length beside another",
         "POST /DA HTTP/1.1\r\nHost: a\r\nContent-Length:\r\n " +
             std::to_string(4 + hidden.size()) + "\r\nContent-Length: 4\r\n\r\n<r/>" + hidden,
         400},
        {"a bare CR before a header",
         "POST /DA HTTP/1.1\r\nHost: a\r\nX-Note: x\rTransfer-Encoding: "
         "chunked\r\nContent-Length: " +
             std::to_string(chunked.size()) + "\r\n\r\n" + chunked + hidden,
         400},
        {"a bare CR opening a header line",
         "POST /DA HTTP/1.1\r\nHost: a\r\n\rTransfer-Encoding: chunked\r\nContent-Length: " +
             std::to_string(chunked.size()) + "\r\n\r\n" + chunked + hidden,
         400},
        {"a NUL inside a value",
         "POST /DA HTTP/1.1\r\nHost: a\r\nContent-Length: 4" + std::string(1, '\0') +
             "0\r\nX-Note: x\r\n\r\n<r/>" + hidden,
         400},
        {"a NUL inside the last value",
         "POST /DA HTTP/1.1\r\nHost: a\r\nContent-Length: 4" + std::string(1, '\0') +
             "0\r\n\r\n<r/>" + hidden,
         400},
        // HTTP/1.0 knows no chunked body: a 1.0 reader takes the chunks and the hidden request
        // as one body ending at the close.
        {"chunked in HTTP/1.0",
         "POST /DA HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked + hidden, 400},
        // A trailer is read as a head is, and carries no field of the head.
        {"a folded trailer",
         "POST /DA HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n4\r\n<r/>\r\n0\r\n"
         "X-Sum: one\r\n two\r\n\r\n" +
             hidden,
         400},
        {"a bare CR in a trailer",
         "POST /DA HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n4\r\n<r/>\r\n0\r\n"
         "X-Sum: a\rX-Other: b\r\n\r\n" +
             hidden,
         400},
        {"a NUL in a trailer",
         "POST /DA HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n4\r\n<r/>\r\n0\r\n"
         "X-Sum: a" +
             std::string(1, '\0') + "b\r\n\r\n" + hidden,
         400},
        {"a blank before a trailer's colon",
         "POST /DA HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n4\r\n<r/>\r\n0\r\n"
         "X-Sum : a\r\n\r\n" +
             hidden,
         400},
        {"a Content-Length in a trailer",
         "POST /DA HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n4\r\n<r/>\r\n0\r\n"
         "Content-Length: " +
             std::to_string(hidden.size()) + "\r\n\r\n" + hidden,
         400},
        {"a Transfer-Encoding in a trailer",
         "POST /DA HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n4\r\n<r/>\r\n0\r\n"
         "Transfer-Encoding: chunked\r\n\r\n" +
             hidden,
         400},
        {"credentials in a trailer",
         "POST /DA HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n4\r\n<r/>\r\n0\r\n"
         "Authorization: Basic b3A6eA==\r\n\r\n" +
             hidden,
         400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Socket s("127.0.0.1", port);
        ASSERT_TRUE(s.ok());
        ASSERT_TRUE(s.Send(c.request));
        bool closed = false;
        const std::string got = s.ReadUntilClosed(Clock::now() + kGenerous, closed);
        EXPECT_EQ(StatusOf(got), c.status) << got;
        EXPECT_TRUE(closed);
        EXPECT_EQ(got.find("<ok/>"), std::string::npos) << "nothing answered: " << got;
    }
    EXPECT_EQ(calls.load(), 0) << "no request, hidden or not, reached the handler";
    // A path with an escaped NUL names nothing here (it is not the path cut at the NUL).
    {
        Socket s("127.0.0.1", port);
        ASSERT_TRUE(
            s.Send("POST /DA%00x HTTP/1.1\r\nHost: a\r\nContent-Length: 4\r\n"
                   "Connection: close\r\n\r\n<r/>"));
        bool closed = false;
        EXPECT_EQ(StatusOf(s.ReadUntilClosed(Clock::now() + kGenerous, closed)), 404);
        EXPECT_EQ(calls.load(), 0);
    }
    // The sound forms are served: chunked alone and with a trailer of its own, HTTP/1.0 without
    // Host, one length twice, blanks around a value, a header without a value, lines ended by LF
    // alone.
    const std::string sound[] = {
        "POST /DA HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n" +
            chunked,
        "POST /DA HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
        "4\r\n<r/>\r\n0\r\nX-Sum: 1f \r\nX-Note:\r\n\r\n",
        "POST /DA HTTP/1.0\r\nContent-Length: 4\r\n\r\n<r/>",
        "POST /DA HTTP/1.1\r\nHost: a\r\nContent-Length: 4\r\nContent-Length: 4\r\nConnection: "
        "close\r\n\r\n<r/>",
        "POST /D%41 HTTP/1.1\r\nHost:a\r\nX-Empty:\r\nX-Blanks: \t one two \t\r\nContent-Length:  "
        "4\r\nConnection: close\r\n\r\n<r/>",
        "POST /DA HTTP/1.1\nHost: a\nContent-Length: 4\nConnection: close\n\n<r/>",
    };
    for (const auto& request : sound) {
        Socket s("127.0.0.1", port);
        ASSERT_TRUE(s.Send(request));
        bool closed = false;
        EXPECT_EQ(StatusOf(s.ReadUntilClosed(Clock::now() + kGenerous, closed)), 200) << request;
    }
    EXPECT_EQ(calls.load(), 6);
}

std::string Base64(const std::string& in) {
    static const char* k = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    for (; i + 2 < in.size(); i += 3) {
        const unsigned v = (static_cast<unsigned char>(in[i]) << 16) |
                           (static_cast<unsigned char>(in[i + 1]) << 8) |
                           static_cast<unsigned char>(in[i + 2]);
        for (int s = 18; s >= 0; s -= 6)
            out += k[(v >> s) & 63];
    }
    if (i < in.size()) {
        unsigned v = static_cast<unsigned char>(in[i]) << 16;
        if (i + 1 < in.size())
            v |= static_cast<unsigned char>(in[i + 1]) << 8;
        out += k[(v >> 18) & 63];
        out += k[(v >> 12) & 63];
        out += i + 1 < in.size() ? k[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// With users, a client without credentials or with wrong ones gets 401 and a challenge; a user
// reaches the handler with its own right. Failed logins are reported paced, never with the
// password, and within the pause after one even a right password is not checked.
namespace {

std::string Credentials(const std::string& userAndPassword) {
    return "Authorization: Basic " + Base64(userAndPassword) + "\r\n";
}

// One request with Basic credentials on a connection of its own: the status, 0 for none.
int LoginStatus(std::uint16_t port, const std::string& userAndPassword) {
    Socket s("127.0.0.1", port);
    if (!s.ok() || !s.Send(Post("<r/>", "Connection: close\r\n" + Credentials(userAndPassword))))
        return 0;
    bool closed;
    return StatusOf(s.ReadUntilClosed(Clock::now() + kGenerous, closed));
}

}  // namespace

TEST_F(HttpHostile, UsersNeedTheirCredentials) {
    using platform::opc::Right;
    platform::opc::HttpAccess access;
    access.users = {{"reader", platform::opc::HashPassword("r-secret"), Right::Read},
                    {"writer", platform::opc::HashPassword("w-secret"), Right::Write},
                    {"late", platform::opc::HashPassword("l-secret"), Right::Write}};
    ASSERT_FALSE(access.users[0].hash.empty());
    access.anonymous = Right::None;
    std::mutex reportMutex;
    std::vector<std::string> reports;
    access.report = [&](const std::string& line) {
        std::lock_guard lock(reportMutex);
        reports.push_back(line);
    };
    endpoint.SetAccess(access);
    Start(HttpLimits{});
    struct Case {
        const char* what;
        std::string credentials;  // user:password, empty for none
        int status;
        Right right;  // what the handler saw
    };
    const Case cases[] = {
        {"a reader", "reader:r-secret", 200, Right::Read},
        {"a writer", "writer:w-secret", 200, Right::Write},
        {"a writer again (remembered)", "writer:w-secret", 200, Right::Write},
        {"a user name in other case", "READER:r-secret", 200, Right::Read},
        {"no credentials", "", 401, Right::None},
        {"a wrong password", "reader:guess-1", 401, Right::None},
        {"an unknown user", "nobody:guess-2", 401, Right::None},
        {"another wrong password", "late:guess-3", 401, Right::None},
        {"a right password not yet remembered, within the pause", "late:l-secret", 401,
         Right::None},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        lastRight = Right::None;
        const int before = calls.load();
        Socket s("127.0.0.1", port);
        std::string headers = "Connection: close\r\n";
        if (!c.credentials.empty())
            headers += "Authorization: Basic " + Base64(c.credentials) + "\r\n";
        ASSERT_TRUE(s.Send(Post("<r/>", headers)));
        bool closed = false;
        const std::string got = s.ReadUntilClosed(Clock::now() + kGenerous, closed);
        EXPECT_EQ(StatusOf(got), c.status) << got;
        if (c.status == 401) {
            EXPECT_NE(got.find("WWW-Authenticate: Basic realm="), std::string::npos) << got;
            EXPECT_EQ(calls.load(), before);
        }
        EXPECT_EQ(lastRight.load(), c.right);
    }
    // Made-up names from one address write no line of their own: their failures wait for
    // the address's next line.
    for (int k = 0; k < 12; ++k)
        EXPECT_EQ(LoginStatus(port, "made-up-" + std::to_string(k) + ":guess"), 401) << k;
    std::lock_guard lock(reportMutex);
    // The first failure of each user's name at once, the rest paced; never a password.
    ASSERT_EQ(reports.size(), 2u) << ::testing::PrintToString(reports);
    EXPECT_NE(reports[0].find("127.0.0.1"), std::string::npos) << reports[0];
    EXPECT_NE(reports[0].find("\"reader\""), std::string::npos) << reports[0];
    EXPECT_NE(reports[1].find("2 failed logins"), std::string::npos) << reports[1];
    EXPECT_NE(reports[1].find("\"late\""), std::string::npos) << reports[1];
    for (const auto& line : reports)
        EXPECT_EQ(line.find("guess"), std::string::npos) << line;
}

namespace {

// The status once a request with these credentials is answered `status`, tried again every
// 50 ms until the deadline; the time it took.
bool AnsweredWithin(std::uint16_t port, const std::string& userAndPassword, int status,
                    Clock::duration& took) {
    const auto since = Clock::now();
    while (Clock::now() - since < kGenerous) {
        if (LoginStatus(port, userAndPassword) == status) {
            took = Clock::now() - since;
            return true;
        }
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

// One request on a kept-alive connection: the status once answered ("<ok/>") or closed.
int ExchangeOn(Socket& s, const std::string& request) {
    if (!s.Send(request))
        return 0;
    std::string got;
    bool closed = false;
    const auto deadline = Clock::now() + kGenerous;
    while (got.find("<ok/>") == std::string::npos && !closed && Clock::now() < deadline)
        got += s.ReadUntilClosed(std::min(deadline, Clock::now() + 20ms), closed);
    return StatusOf(got);
}

platform::opc::HttpAccess Users() {
    using platform::opc::Right;
    platform::opc::HttpAccess access;
    access.users = {{"reader", platform::opc::HashPassword("r-secret"), Right::Read},
                    {"writer", platform::opc::HashPassword("w-secret"), Right::Write}};
    access.anonymous = Right::None;
    return access;
}

}  // namespace

// Guessing the password of a signed-in user runs at the pace of failures: within the pause
// after a failure even the right password, found good before, gets 401 unchecked; a burst of
// parallel guesses is checked one at a time, so it costs one failure's pause, not a pause that
// grows with every guess.
TEST_F(HttpHostile, GuessingASignedInUsersPasswordIsPaced) {
    endpoint.SetAccess(Users());
    Start(HttpLimits{});
    ASSERT_EQ(LoginStatus(port, "writer:w-secret"), 200);
    EXPECT_EQ(LoginStatus(port, "writer:guess"), 401);
    EXPECT_EQ(LoginStatus(port, "writer:w-secret"), 401) << "within the pause, though known";
    Clock::duration took{};
    ASSERT_TRUE(AnsweredWithin(port, "writer:w-secret", 200, took)) << "after the pause";

    // Sixteen guesses sent at once, each on its own connection, none of them right.
    std::vector<Socket> burst;
    for (int k = 0; k < 16; ++k) {
        burst.emplace_back("127.0.0.1", port);
        ASSERT_TRUE(burst.back().ok());
    }
    for (std::size_t k = 0; k < burst.size(); ++k)
        ASSERT_TRUE(burst[k].Send(Post(
            "<r/>", "Connection: close\r\n" + Credentials("writer:burst-" + std::to_string(k)))));
    for (auto& s : burst) {
        bool closed;
        EXPECT_EQ(StatusOf(s.ReadUntilClosed(Clock::now() + kGenerous, closed)), 401);
    }
    // One failure's pause is a quarter second; sixteen checked failures would be eight.
    ASSERT_TRUE(AnsweredWithin(port, "writer:w-secret", 200, took));
    EXPECT_LT(took, 4s) << "the burst was checked as more than one guess";
}

// Credentials are decided before the body is read: a refused request is answered 401 and its
// connection closed while its client has not sent the body, and nothing it sent after runs.
TEST_F(HttpHostile, ARefusedLoginsBodyIsNeverRead) {
    endpoint.SetAccess(Users());
    Start(HttpLimits{});
    {
        Socket s("127.0.0.1", port);
        ASSERT_TRUE(s.Send("POST /DA HTTP/1.1\r\nHost: a\r\nContent-Length: 4194304\r\n" +
                           Credentials("writer:wrong") + "\r\n<r"));
        bool closed = false;
        const std::string got = s.ReadUntilClosed(Clock::now() + kGenerous, closed);
        EXPECT_EQ(StatusOf(got), 401) << got;
        EXPECT_TRUE(closed);
    }
    {
        Socket s("127.0.0.1", port);
        ASSERT_TRUE(s.Send(Post("<r/>", Credentials("nobody:wrong")) + Post("<hidden/>")));
        bool closed = false;
        EXPECT_EQ(StatusOf(s.ReadUntilClosed(Clock::now() + kGenerous, closed)), 401);
        EXPECT_TRUE(closed);
    }
    EXPECT_EQ(calls.load(), 0);
    // A user's body is read after the check: a client that waits for 100 Continue gets it then.
    Socket s("127.0.0.1", port);
    ASSERT_TRUE(
        s.Send("POST /DA HTTP/1.1\r\nHost: a\r\nContent-Length: 4\r\nExpect: 100-continue\r\n" +
               Credentials("reader:r-secret") + "\r\n"));
    std::string got;
    bool closed = false;
    for (const auto deadline = Clock::now() + kGenerous;
         got.find("\r\n\r\n") == std::string::npos && !closed && Clock::now() < deadline;)
        got += s.ReadUntilClosed(std::min(deadline, Clock::now() + 20ms), closed);
    EXPECT_EQ(StatusOf(got), 100) << got;
    ASSERT_TRUE(s.Send("<r/>"));
    EXPECT_EQ(ExchangeOn(s, ""), 200);
    EXPECT_EQ(calls.load(), 1);
}

// A flood of logins with new names waits for a few hash checkers and past their queue gets 503
// with Retry-After, while a client whose credentials were found good is served throughout.
TEST_F(HttpHostile, AFloodOfLoginsLeavesSignedInClientsServed) {
    endpoint.SetAccess(Users());
    Start(HttpLimits{});
    Socket signedIn("127.0.0.1", port);
    const std::string mine = Post("<r/>", Credentials("reader:r-secret"));
    auto requestOnSignedIn = [&] { return ExchangeOn(signedIn, mine); };
    ASSERT_EQ(requestOnSignedIn(), 200);

    std::vector<Socket> flood;
    for (int k = 0; k < 120; ++k) {
        flood.emplace_back("127.0.0.1", port);
        ASSERT_TRUE(flood.back().ok());
    }
    for (std::size_t k = 0; k < flood.size(); ++k)
        ASSERT_TRUE(flood[k].Send(Post(
            "<r/>", "Connection: close\r\n" + Credentials("user" + std::to_string(k) + ":x"))));
    for (int k = 0; k < 5; ++k)
        EXPECT_EQ(requestOnSignedIn(), 200) << "the signed-in client beside the flood";
    // Each login is refused, turned away with 503, or (on a slow machine, waiting past the
    // deadline of its request) closed unanswered; none gets in.
    int refused = 0, busy = 0, closedUnanswered = 0;
    for (auto& s : flood) {
        bool closed;
        const std::string got = s.ReadUntilClosed(Clock::now() + kGenerous, closed);
        refused += StatusOf(got) == 401;
        closedUnanswered += got.empty() && closed;
        if (StatusOf(got) == 503) {
            ++busy;
            EXPECT_NE(got.find("Retry-After: "), std::string::npos) << got;
        }
    }
    EXPECT_EQ(refused + busy + closedUnanswered, 120);
    EXPECT_GT(busy, 0) << "logins past the checkers' queue";
    EXPECT_GT(refused, 0);
    EXPECT_EQ(calls.load(), 6);
}

// Known names guessed from many addresses fill the users' places in the checkers' queue; a user
// whose name is not being guessed logs in at its first try all the same: it takes the place of
// a guess and is checked before the guesses.
TEST_F(HttpHostile, AUsersFirstLoginGoesBeforeGuessesOfKnownNames) {
    using platform::opc::Right;
    platform::opc::HttpAccess access;
    constexpr int kNames = 8;
    for (int k = 0; k < kNames; ++k)
        access.users.push_back(
            {"u" + std::to_string(k), platform::opc::HashPassword("secret"), Right::Read});
    access.users.push_back({"newcomer", platform::opc::HashPassword("n-secret"), Right::Read});
    access.anonymous = Right::None;
    endpoint.SetAccess(access);
    Start(HttpLimits{});
    std::atomic<bool> stop{false};
    std::atomic<int> busy{0}, refused{0};
    std::vector<std::thread> guessers;
    // 200 addresses: each pair of address and name is paced after its failure, so the checkers'
    // queue fills only with many of them.
    constexpr int kGuessers = 48, kAddresses = 200;
    for (int g = 0; g < kGuessers; ++g)
        guessers.emplace_back([&, g] {
            for (int k = 0; !stop; ++k) {
                const std::string from =
                    "127.0.0." + std::to_string(10 + (g + kGuessers * k) % kAddresses);
                Socket s(from.c_str(), port);
                const std::string guess = "u" + std::to_string((g + k) % kNames) + ":guess-" +
                                          std::to_string(g) + "-" + std::to_string(k);
                if (!s.ok() || !s.Send(Post("<r/>", "Connection: close\r\n" + Credentials(guess))))
                    continue;
                bool closed;
                const int status = StatusOf(s.ReadUntilClosed(Clock::now() + kGenerous, closed));
                busy += status == 503;
                refused += status == 401;
            }
        });
    const auto deadline = Clock::now() + kGenerous;
    while ((busy == 0 || refused == 0) && Clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    EXPECT_GT(busy.load(), 0) << "the users' places are all taken";
    EXPECT_GT(refused.load(), 0) << "the names are being guessed";
    Socket s("127.0.0.2", port);
    ASSERT_TRUE(s.Send(Post("<r/>", "Connection: close\r\n" + Credentials("newcomer:n-secret"))));
    bool closed;
    const std::string got = s.ReadUntilClosed(Clock::now() + kGenerous, closed);
    EXPECT_EQ(StatusOf(got), 200) << got;
    stop = true;
    for (auto& t : guessers)
        t.join();
}

// The users as a store holds them are read again when the store's file changes, and only then:
// a downgrade takes effect on a kept-alive connection, a changed password and a removed user are
// refused.
TEST_F(HttpHostile, AChangeOfTheUsersTakesEffectOnOpenConnections) {
    using platform::opc::HttpUser;
    using platform::opc::Right;
    platform::opc::HttpAccess access = Users();
    std::mutex storeMutex;
    std::vector<HttpUser> store = access.users;
    std::atomic<int> reads{0};
    access.readUsers = [&](std::vector<HttpUser>& users) {
        std::lock_guard lock(storeMutex);
        users = store;
        ++reads;
        return true;
    };
    char folder[] = "/tmp/users-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    access.usersFile = std::string(folder) + "/machine.reg";
    std::atomic<int> changes{0};
    access.report = [&](const std::string& line) {
        changes += line.find("the users changed") != std::string::npos;
    };
    endpoint.SetAccess(access);
    Start(HttpLimits{});
    Socket kept("127.0.0.1", port);
    const std::string asWriter = Post("<r/>", Credentials("writer:w-secret"));
    auto onKept = [&] { return ExchangeOn(kept, asWriter); };
    ASSERT_EQ(onKept(), 200);
    ASSERT_EQ(lastRight.load(), Right::Write);
    int writes = 0;
    auto change = [&](const std::function<void(std::vector<HttpUser>&)>& edit) {
        std::lock_guard lock(storeMutex);
        edit(store);
        // Replaced by a rename, as the registry store writes a hive.
        const std::string temp = std::string(folder) + "/.new";
        std::ofstream(temp) << ++writes;
        ::rename(temp.c_str(), access.usersFile.c_str());
    };
    auto waitFor = [](const std::function<bool()>& done) {
        for (const auto deadline = Clock::now() + kGenerous; Clock::now() < deadline;
             std::this_thread::sleep_for(50ms))
            if (done())
                return true;
        return false;
    };
    change([](auto& users) { users[1].right = Right::Read; });
    EXPECT_TRUE(waitFor([&] { return onKept() == 200 && lastRight.load() == Right::Read; }))
        << "the downgrade on the kept-alive connection";
    change([](auto& users) { users[0].hash = platform::opc::HashPassword("r-new"); });
    EXPECT_TRUE(waitFor([&] { return LoginStatus(port, "reader:r-secret") == 401; }))
        << "the old password";
    Clock::duration took{};
    EXPECT_TRUE(AnsweredWithin(port, "reader:r-new", 200, took)) << "the new password";
    // An idle kept-alive connection closes after the head deadline: a fresh one is kept.
    Socket again("127.0.0.1", port);
    ASSERT_EQ(ExchangeOn(again, asWriter), 200);
    change([](auto& users) { users.erase(users.begin() + 1); });
    EXPECT_TRUE(waitFor([&] { return ExchangeOn(again, asWriter) == 401; })) << "the removed user";
    EXPECT_GE(changes.load(), 3);
    endpoint.Stop();
    EXPECT_LE(reads.load(), 1 + writes) << "read at the start and at each change only";
    std::filesystem::remove_all(folder);
}

// The client networks let in: another address is not served at all. An IPv4-mapped entry is
// its IPv4 address, as clients' addresses are compared.
TEST_F(HttpHostile, OnlyAllowedClientNetworksGetIn) {
    platform::opc::HttpAccess access;
    std::string error;
    EXPECT_FALSE(platform::opc::ParseNetworks("::ffff:0.0.0.0/64", access.allowed, error));
    EXPECT_NE(error.find("IPv4-mapped"), std::string::npos) << error;
    ASSERT_TRUE(
        platform::opc::ParseNetworks("10.0.0.0/8, ::ffff:127.0.0.2/128", access.allowed, error))
        << error;
    endpoint.SetAccess(access);
    Start(HttpLimits{});
    Socket outside("127.0.0.1", port);
    ASSERT_TRUE(outside.ok());
    outside.Send(Post("<r/>", "Connection: close\r\n"));
    bool closed = false;
    EXPECT_EQ(StatusOf(outside.ReadUntilClosed(Clock::now() + kGenerous, closed)), 0);
    EXPECT_TRUE(closed);
    Socket inside("127.0.0.2", port);
    ASSERT_TRUE(inside.Send(Post("<r/>", "Connection: close\r\n")));
    EXPECT_EQ(StatusOf(inside.ReadUntilClosed(Clock::now() + kGenerous, closed)), 200);
    EXPECT_EQ(calls.load(), 1);
}

// "::" serves every interface, the IPv4 ones too.
TEST(HttpGate, EveryInterfaceOfIPv6IncludesIPv4) {
    platform::opc::HttpAccess access;
    access.anonymousSet = true;
    HttpEndpoint endpoint;
    endpoint.SetAccess(access);
    std::string error;
    if (!endpoint.Start(
            "::", 0, "/DA", HttpLimits{},
            [](const std::string&, std::string& response, platform::opc::Right) {
                response = "<ok/>";
                return 200;
            },
            [](int&) { return std::string(); }, error))
        GTEST_SKIP() << "no IPv6 here: " << error;
    Socket s("127.0.0.1", endpoint.Port());
    ASSERT_TRUE(s.ok());
    ASSERT_TRUE(s.Send(Post("<r/>", "Connection: close\r\n")));
    bool closed;
    EXPECT_EQ(StatusOf(s.ReadUntilClosed(Clock::now() + kGenerous, closed)), 200);
}

// Another address than the machine's own needs users or an anonymous right set on purpose;
// an empty address is the loopback address.
TEST(HttpGate, ServingTheNetworkNeedsUsersOrAnExplicitAnonymousRight) {
    using platform::opc::Right;
    struct Case {
        const char* what;
        const char* address;
        bool users, anonymousSet;
        bool serves;
        std::size_t warnings;
    };
    const Case cases[] = {
        {"empty: loopback", "", false, false, true, 0},
        {"loopback", "127.0.0.1", false, false, true, 0},
        {"every interface, nothing said", "0.0.0.0", false, false, false, 0},
        {"every interface, anonymous writers", "0.0.0.0", false, true, true, 1},
        {"every interface, users over plain HTTP", "0.0.0.0", true, false, true, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        platform::opc::HttpAccess access;
        if (c.users) {
            access.users = {{"u", "$y$x", Right::Read}};
            access.anonymous = Right::None;
        }
        access.anonymousSet = c.anonymousSet;
        std::vector<std::string> warnings;
        const std::string why =
            platform::opc::CheckExposure(*c.address ? c.address : "127.0.0.1", access, warnings);
        EXPECT_EQ(why.empty(), c.serves) << why;
        EXPECT_EQ(warnings.size(), c.warnings);
        HttpEndpoint endpoint;
        endpoint.SetAccess(access);
        std::string error;
        const bool started = endpoint.Start(
            c.address, 0, "/DA", HttpLimits{},
            [](const std::string&, std::string&, Right) { return 200; },
            [](int&) { return std::string(); }, error);
        EXPECT_EQ(started, c.serves) << error;
        if (!c.serves) {
            EXPECT_NE(error.find("AnonymousAccess"), std::string::npos) << error;
        }
    }
}

}  // namespace
