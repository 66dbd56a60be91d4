/*
 * Runs one thread per client, each posting with made-up credentials on a fresh connection and
 * adding the 401 and 503 answers to shared atomic counters. The threads start in the constructor
 * and go on until Stop or the end time. Both are looked at between logins, so Stop, which joins
 * the threads, can wait for a login under way.
 */
#include "testkit/LoginFlood.h"

#include <unistd.h>

#include <string>

#include "testkit/RawHttp.h"

namespace testkit {

namespace {

using Clock = std::chrono::steady_clock;

// After no connection or a refusal for want of room: the places free again no faster.
constexpr auto kBackOff = std::chrono::milliseconds(5);
// A login never answered is given up after this long.
constexpr auto kGiveUp = std::chrono::seconds(10);

}  // namespace

LoginFlood::LoginFlood(std::uint16_t port, int clients, std::chrono::seconds duration)
    : port_(port), end_(Clock::now() + duration) {
    for (int k = 0; k < clients; ++k)
        threads_.emplace_back([this, k] { Run(k); });
}

LoginFlood::~LoginFlood() {
    Stop();
}

void LoginFlood::Stop() {
    stop_ = true;
    for (auto& t : threads_)
        if (t.joinable())
            t.join();
}

bool LoginFlood::AwaitBusy(long more) const {
    // The target is fixed at the call: with 12 counted and `more` 5 it is 17.
    const long target = busy_ + more;
    while (busy_ < target && !stop_ && Clock::now() < end_)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return busy_ >= target;
}

void LoginFlood::Run(int client) {
    const std::string from = "127.0.0." + std::to_string(10 + client % 200);
    const std::string body(400, 'x');
    for (long k = 0; !stop_ && Clock::now() < end_; ++k) {
        const int fd = ConnectFrom(from, port_);
        int status = 0;
        if (fd >= 0) {
            const std::string name = "intruder" + std::to_string(client) + "-" + std::to_string(k);
            if (SendAll(fd, PostRequest(
                                body, "Connection: close\r\n" + BasicCredentials(name + ":guess"))))
                status = HttpStatusOf(ReadUntilClosed(fd, Clock::now() + kGiveUp));
            ::close(fd);
        }
        // Each comparison adds 1 or 0. A status still 0, after a failed connection or send, counts
        // in neither but does back off below.
        refused_ += status == 401;
        busy_ += status == 503;
        if (status != 401)
            std::this_thread::sleep_for(kBackOff);
    }
}

}  // namespace testkit
