#pragma once
// A flood of bad logins against an XML-DA endpoint on 127.0.0.1: each of a number of clients,
// on an address of its own (127.0.0.10, 127.0.0.11, ...), logs in over and over with a made-up
// user name and a wrong password, on a new connection each time, as fast as it is answered
// (after a refusal for want of room, or no connection, it waits a few milliseconds). Ends by
// itself after its duration at the latest; counts the answers.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

namespace testkit {

class LoginFlood {
public:
    LoginFlood(std::uint16_t port, int clients, std::chrono::seconds duration);
    ~LoginFlood();
    LoginFlood(const LoginFlood&) = delete;
    LoginFlood& operator=(const LoginFlood&) = delete;

    void Stop();
    // Answers 401 and 503 so far.
    long Refused() const { return refused_; }
    long Busy() const { return busy_; }
    // Until it has been answered 503 `more` times more than now: every waiting place is taken
    // (false when its time ran out first).
    bool AwaitBusy(long more) const;

private:
    void Run(int client);

    std::uint16_t port_;
    std::chrono::steady_clock::time_point end_;
    std::atomic<bool> stop_{false};
    std::atomic<long> refused_{0}, busy_{0};
    std::vector<std::thread> threads_;
};

}  // namespace testkit
