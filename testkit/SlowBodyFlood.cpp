#include "testkit/SlowBodyFlood.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "testkit/RawHttp.h"

namespace testkit {

namespace {

using Clock = std::chrono::steady_clock;

const std::string kHead =
    "POST /DA HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/xml\r\n"
    "Content-Length: 100000\r\n\r\n";

struct Slot {
    std::string from;
    int fd = -1;
    bool headSent = false;
    Clock::time_point closedAt;
};

// A connection the server closed is opened again after this pause, not in a tight loop.
constexpr auto kReopenPause = std::chrono::milliseconds(100);

}  // namespace

SlowBodyFlood::SlowBodyFlood(std::uint16_t port, int addresses, int perAddress,
                             std::chrono::milliseconds byteEvery, std::chrono::seconds duration)
    : port_(port),
      addresses_(addresses),
      perAddress_(perAddress),
      byteEvery_(byteEvery),
      end_(Clock::now() + duration) {
    thread_ = std::thread([this] { Run(); });
}

SlowBodyFlood::~SlowBodyFlood() {
    Stop();
}

void SlowBodyFlood::Stop() {
    stop_ = true;
    if (thread_.joinable())
        thread_.join();
}

void SlowBodyFlood::WaitUntilOpened() {
    while (!allOpened_ && !stop_ && Clock::now() < end_)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

void SlowBodyFlood::Run() {
    std::vector<Slot> slots;
    for (int a = 0; a < addresses_; ++a)
        for (int k = 0; k < perAddress_; ++k)
            slots.push_back({"127.0.0." + std::to_string(10 + a), -1, false, {}});
    auto open = [&](Slot& s) {
        s.fd = ConnectFrom(s.from, port_, false);
        s.headSent = false;
        if (s.fd >= 0)
            ++opened_;
    };
    for (auto& s : slots) {
        if (stop_)
            break;
        open(s);
    }
    allOpened_ = true;
    auto nextByte = Clock::now() + byteEvery_;
    std::vector<pollfd> polls;
    char buf[4096];
    while (!stop_ && Clock::now() < end_) {
        polls.clear();
        for (auto& s : slots)
            polls.push_back({s.fd, static_cast<short>(POLLIN | (s.headSent ? 0 : POLLOUT)), 0});
        ::poll(polls.data(), polls.size(), 50);
        const bool byteDue = Clock::now() >= nextByte;
        if (byteDue)
            nextByte += byteEvery_;
        for (std::size_t k = 0; k < slots.size(); ++k) {
            Slot& s = slots[k];
            if (s.fd < 0) {
                if (Clock::now() - s.closedAt >= kReopenPause)
                    open(s);
                continue;
            }
            bool gone = (polls[k].revents & (POLLERR | POLLHUP)) != 0;
            if (!gone && (polls[k].revents & POLLIN))
                gone = true;  // an answer (a refusal) or the close: either way it is done
            if (!gone && !s.headSent && (polls[k].revents & POLLOUT)) {
                gone = ::send(s.fd, kHead.data(), kHead.size(), MSG_NOSIGNAL) !=
                       static_cast<ssize_t>(kHead.size());
                s.headSent = !gone;
            } else if (!gone && s.headSent && byteDue) {
                gone = ::send(s.fd, "x", 1, MSG_NOSIGNAL) != 1;
            }
            if (gone) {
                while (::recv(s.fd, buf, sizeof buf, MSG_DONTWAIT) > 0) {
                }
                ::close(s.fd);
                s.fd = -1;
                s.closedAt = Clock::now();
                ++closed_;
            }
        }
    }
    for (auto& s : slots)
        if (s.fd >= 0)
            ::close(s.fd);
}

}  // namespace testkit
