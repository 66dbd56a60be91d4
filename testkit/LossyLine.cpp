/*
 * Relays bytes between two terminal descriptors on one thread: each byte gets a due time when it
 * is read and is written once that time has come. Run keeps a queue for each direction. SetNoise
 * and Stall only store atomics that the thread reads as it goes, so they can be called while it
 * runs. The destructor joins the thread before it closes the peer's descriptor, which the thread
 * uses.
 */
#include "testkit/LossyLine.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <utility>

namespace testkit {

namespace {

using Clock = std::chrono::steady_clock;

// One direction: the bytes on their way and when each may go.
struct Lane {
    int from, to;
    std::deque<std::pair<std::uint8_t, Clock::time_point>> queue;
    // The latest due time given so far. No later byte is due earlier, so the queue stays sorted by
    // time and looking at its front is enough.
    Clock::time_point last{};
};

}  // namespace

LossyLine::LossyLine(const std::string& peerPath, Noise noise) : random_(noise.seed) {
    // Fills the atomics before the thread starts to read them. The seed is taken only by the
    // constructor; later noise goes on with the same sequence of draws.
    SetNoise(noise);
    if (!port_.ok())
        return;
    peer_ = ::open(peerPath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    termios t{};
    // Raw mode keeps the terminal layer from echoing bytes or translating line ends.
    if (peer_ >= 0 && ::tcgetattr(peer_, &t) == 0) {
        ::cfmakeraw(&t);
        ::tcsetattr(peer_, TCSANOW, &t);
    }
    ::fcntl(port_.master(), F_SETFL, ::fcntl(port_.master(), F_GETFL) | O_NONBLOCK);
    thread_ = std::thread([this] { Run(); });
}

LossyLine::~LossyLine() {
    stop_.store(true);
    if (thread_.joinable())
        thread_.join();
    if (peer_ >= 0)
        ::close(peer_);
}

void LossyLine::SetNoise(Noise noise) {
    lostPercent_.store(noise.lostPercent);
    heldPercent_.store(noise.heldPercent);
    heldMs_.store(static_cast<long>(noise.held.count()));
    doubledPercent_.store(noise.doubledPercent);
}

void LossyLine::Stall(std::chrono::milliseconds span, Way ways) {
    // Kept as bare clock ticks so that it fits an atomic. A later call replaces the earlier end,
    // even with a sooner one.
    const auto until = (Clock::now() + span).time_since_epoch().count();
    for (int lane = 0; lane < 2; ++lane)
        if (ways & (1 << lane))
            stallUntil_[lane].store(until);
}

void LossyLine::Run() {
    // The order matches the bits of Way: lane 0 carries bytes to the peer (1 << 0), lane 1 from it
    // (1 << 1).
    Lane lanes[2] = {{port_.master(), peer_, {}, {}}, {peer_, port_.master(), {}, {}}};
    // Gives 0.00 to 99.99 in steps of 0.01, so a share of 100 percent catches every byte. The
    // shift drops the low bits, which repeat soonest in such a generator.
    auto draw = [this] {
        random_ = random_ * 1103515245u + 12345u;
        return static_cast<double>((random_ >> 8) % 10000) / 100.0;
    };
    while (!stop_.load()) {
        pollfd fds[2] = {{lanes[0].from, POLLIN, 0}, {lanes[1].from, POLLIN, 0}};
        int wait = 20;
        const Clock::time_point now = Clock::now();
        for (int i = 0; i < 2; ++i)
            if (const Lane& lane = lanes[i]; !lane.queue.empty()) {
                const Clock::time_point stalled{Clock::duration(stallUntil_[i].load())};
                auto due = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::max(lane.queue.front().second, stalled) - now)
                               .count();
                // A front byte due in 5 ms gives a wait of 5, an overdue one 0. The cap of 20 ms
                // also bounds how long a stop goes unseen here.
                wait = std::max(0, std::min(wait, static_cast<int>(due)));
            }
        ::poll(fds, 2, wait);
        for (int i = 0; i < 2; ++i) {
            Lane& lane = lanes[i];
            std::uint8_t buf[512];
            // Both descriptors are non-blocking, so a quiet side gives -1, the loop below is
            // skipped and the other direction is not kept waiting.
            ssize_t n = ::read(lane.from, buf, sizeof buf);
            for (ssize_t k = 0; k < n; ++k) {
                // One draw settles the byte's fate. With 1 percent lost, 2 held and 3 doubled, a
                // draw below 1 loses it, below 3 holds it, below 6 doubles it, and a higher one
                // carries it on at once.
                const double d = draw();
                if (d < lostPercent_.load()) {
                    ++lost_;
                    continue;
                }
                Clock::time_point due = Clock::now();
                const double held = lostPercent_.load() + heldPercent_.load();
                if (d < held) {
                    ++held_;
                    due += std::chrono::milliseconds(heldMs_.load());
                }
                // A held byte holds every byte behind it: the line keeps their order.
                lane.last = std::max(lane.last, due);
                lane.queue.emplace_back(buf[k], lane.last);
                if (d >= held && d < held + doubledPercent_.load()) {
                    ++doubled_;
                    lane.queue.emplace_back(buf[k], lane.last);
                }
            }
            const Clock::time_point sendAt = Clock::now();
            const Clock::time_point stallEnd{Clock::duration(stallUntil_[i].load())};
            while (sendAt >= stallEnd && !lane.queue.empty() &&
                   lane.queue.front().second <= sendAt) {
                std::uint8_t b = lane.queue.front().first;
                // A full receiver keeps the byte at the front for the next turn; after another
                // error it is dropped, so the queue moves on.
                if (::write(lane.to, &b, 1) != 1 && errno == EAGAIN)
                    break;
                lane.queue.pop_front();
            }
        }
    }
}

}  // namespace testkit
