// Frames on a real socket pair: a frame of any size is read whole and frames in turn are
// taken in turn; a packet out of step with the header closes the exchange instead of being
// taken or lost silently.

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

TEST(Frames, AFrameOfAnySizeIsReadWhole) {
    // Within the header's packet, at its edge, one piece and one byte past it, and many
    // pieces (more than the receiving queue holds, so the sender waits for the reader).
    for (std::size_t size :
         {0u, 1u, 100u, 4095u, 4096u, 4097u, 4096u + 65536u, 4097u + 65536u, 3000000u}) {
        Pair p;
        const auto payload = Payload(size);
        std::thread writer([&] {
            WireWriter w;
            w.PutRaw(payload.data(), payload.size());
            EXPECT_TRUE(SendFrame(p.fds[1], kCall, w)) << size;
        });
        std::uint32_t kind = 0;
        std::vector<std::uint8_t> got(5, 0xEE);  // a used buffer: its old bytes must go
        EXPECT_TRUE(ReceiveFrame(p.fds[0], kind, got)) << size;
        writer.join();
        EXPECT_EQ(kind, static_cast<std::uint32_t>(kCall));
        EXPECT_EQ(got, payload) << size;
    }
}

TEST(Frames, TwoFramesSentWithoutWaitingAreBothReadInTurn) {
    Pair p;
    for (std::size_t size : {10u, 5000u}) {
        WireWriter w;
        const auto payload = Payload(size);
        w.PutRaw(payload.data(), payload.size());
        ASSERT_TRUE(SendFrame(p.fds[1], kReturn, w));
    }
    for (std::size_t size : {10u, 5000u}) {
        std::uint32_t kind = 0;
        std::vector<std::uint8_t> got;
        EXPECT_TRUE(ReceiveFrame(p.fds[0], kind, got));
        EXPECT_EQ(got, Payload(size));
    }
}

TEST(Frames, AnAnswerSentBeforeThePeerClosedIsReadThoughOurFrameWentUnread) {
    Pair p;
    WireWriter ours;
    ours.PutU32(1);
    ASSERT_TRUE(SendFrame(p.fds[0], kCreate, ours));
    WireWriter refusal;
    refusal.PutI32(5);
    ASSERT_TRUE(SendFrame(p.fds[1], kCreated, refusal));
    CloseSocket(p.fds[1]);
    p.fds[1] = -1;
    std::uint32_t kind = 0;
    std::vector<std::uint8_t> got;
    EXPECT_TRUE(ReceiveFrame(p.fds[0], kind, got));
    EXPECT_EQ(kind, static_cast<std::uint32_t>(kCreated));
    EXPECT_FALSE(ReceiveFrame(p.fds[0], kind, got));  // then the end
}

TEST(Frames, PacketsOutOfStepOverTheBoundOrAnEarlyEndAreRefused) {
    const auto bytes = Bytes(kCall, Payload(5000));
    const std::vector<std::uint8_t> firstPacket(bytes.begin(), bytes.begin() + 8 + 4096);
    const std::vector<std::uint8_t> rest(bytes.begin() + 8 + 4096, bytes.end());
    const auto small = Bytes(kCall, Payload(10));
    auto twoFrames = small;
    twoFrames.insert(twoFrames.end(), small.begin(), small.end());
    auto restLonger = rest;
    restLonger.push_back(0);
    struct Case {
        const char* what;
        std::vector<std::vector<std::uint8_t>> packets;
        std::size_t bound = kMaxPayload;
    };
    const Case cases[] = {
        {"two frames in one packet", {twoFrames}},
        {"the whole frame in its first packet", {bytes}},  // cut by the kernel, so refused
        {"a first packet short of its payload", {{small.begin(), small.end() - 1}}},
        {"a piece shorter than the rest", {firstPacket, {rest.begin(), rest.end() - 1}}},
        {"a piece longer than the rest", {firstPacket, restLonger}},
        {"the peer ends before the rest", {firstPacket}},
        {"the peer ends inside the header", {{1, 0, 0}}},
        {"a creation request larger than its bound",
         {Bytes(kCreate, Payload(kMaxCreatePayload + 1))},
         kMaxCreatePayload},
    };
    for (const auto& c : cases) {
        Pair p;
        for (const auto& packet : c.packets)
            Send(p.fds[1], packet);
        ::shutdown(p.fds[1], SHUT_WR);
        std::uint32_t kind = 0;
        std::vector<std::uint8_t> got;
        EXPECT_FALSE(ReceiveFrame(p.fds[0], kind, got, c.bound)) << c.what;
    }
}
