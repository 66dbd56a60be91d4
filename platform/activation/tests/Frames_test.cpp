// Frames on a real socket pair: however the bytes arrive, a frame is read whole, and bytes
// beyond it (a frame out of turn) close the exchange instead of being taken or lost silently.

#include "platform/activation/Frames.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <thread>
#include <vector>

using namespace platform::activation;

namespace {

struct Pair {
    int fds[2] = {-1, -1};
    Pair() { EXPECT_TRUE(SocketPair(fds)); }
    ~Pair() {
        CloseSocket(fds[0]);
        CloseSocket(fds[1]);
    }
};

std::vector<std::uint8_t> Bytes(std::uint32_t kind, const std::vector<std::uint8_t>& payload) {
    std::uint32_t header[2] = {static_cast<std::uint32_t>(payload.size()), kind};
    std::vector<std::uint8_t> out(8 + payload.size());
    std::memcpy(out.data(), header, sizeof header);
    std::copy(payload.begin(), payload.end(), out.begin() + 8);
    return out;
}

std::vector<std::uint8_t> Payload(std::size_t n) {
    std::vector<std::uint8_t> p(n);
    for (std::size_t i = 0; i < n; ++i)
        p[i] = static_cast<std::uint8_t>(i * 7 + 1);
    return p;
}

void Send(int fd, const std::vector<std::uint8_t>& bytes) {
    ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
}

}  // namespace

TEST(Frames, AFrameIsReadWholeHoweverItsBytesArrive) {
    // Small, at the size of one first read and beyond it; whole, and in pieces that split the
    // header itself.
    for (std::size_t size : {0u, 1u, 100u, 4095u, 4096u, 4097u, 100000u}) {
        for (std::size_t piece : {std::size_t{0}, std::size_t{3}, std::size_t{4100}}) {
            if (size > 200 && piece == 3)
                continue;  // thousands of tiny writes show nothing more
            Pair p;
            const auto payload = Payload(size);
            const auto bytes = Bytes(kCall, payload);
            std::thread writer([&] {
                if (piece == 0) {
                    Send(p.fds[1], bytes);
                    return;
                }
                for (std::size_t at = 0; at < bytes.size(); at += piece) {
                    std::vector<std::uint8_t> part(
                        bytes.begin() + static_cast<long>(at),
                        bytes.begin() + static_cast<long>(std::min(bytes.size(), at + piece)));
                    Send(p.fds[1], part);
                    std::this_thread::yield();
                }
            });
            std::uint32_t kind = 0;
            std::vector<std::uint8_t> got(5, 0xEE);  // a used buffer: its old bytes must go
            EXPECT_TRUE(ReceiveFrame(p.fds[0], kind, got)) << size << "/" << piece;
            writer.join();
            EXPECT_EQ(kind, static_cast<std::uint32_t>(kCall));
            EXPECT_EQ(got, payload) << size << "/" << piece;
        }
    }
}

TEST(Frames, BytesBeyondTheFrameOrOverTheBoundOrAnEarlyEndAreRefused) {
    std::uint32_t kind = 0;
    std::vector<std::uint8_t> got;
    {
        Pair p;  // two frames at once: the peer did not wait for its turn
        auto bytes = Bytes(kCall, Payload(10));
        auto second = Bytes(kCall, Payload(10));
        bytes.insert(bytes.end(), second.begin(), second.end());
        Send(p.fds[1], bytes);
        EXPECT_FALSE(ReceiveFrame(p.fds[0], kind, got));
    }
    {
        Pair p;  // a creation request larger than its bound
        Send(p.fds[1], Bytes(kCreate, Payload(kMaxCreatePayload + 1)));
        EXPECT_FALSE(ReceiveFrame(p.fds[0], kind, got, kMaxCreatePayload));
    }
    {
        Pair p;  // the peer ends in the middle of a frame
        auto bytes = Bytes(kCall, Payload(5000));
        bytes.resize(3000);
        Send(p.fds[1], bytes);
        ::shutdown(p.fds[1], SHUT_WR);
        EXPECT_FALSE(ReceiveFrame(p.fds[0], kind, got));
    }
    {
        Pair p;  // the peer ends inside the header
        Send(p.fds[1], {1, 0, 0});
        ::shutdown(p.fds[1], SHUT_WR);
        EXPECT_FALSE(ReceiveFrame(p.fds[0], kind, got));
    }
}
