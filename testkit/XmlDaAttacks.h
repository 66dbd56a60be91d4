#pragma once
// What a hostile user does to the rooms an XML-DA server shares, from loopback addresses of its
// own (127.0.0.<firstHost>, the next, ...), over HTTP or HTTPS: request bodies that trickle in,
// and polled refreshes that wait, padded large. Each runs on threads of its own until stopped.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace testkit {

// Connections each sending a POST whose head declares `declared` body bytes, then `piece`
// bytes every `every`, never the whole body before it is closed; a closed one is opened again.
class BodyTrickle {
public:
    struct Form {
        int connections = 17;
        bool oneAddress = false;  // all from 127.0.0.<firstHost>
        int firstHost = 10;
        std::size_t declared = 4 * 1024 * 1024;
        std::size_t piece = 64 * 1024;
        std::chrono::milliseconds every{900};
    };
    BodyTrickle(std::uint16_t port, bool tls, const std::string& userAndPassword, Form form);
    ~BodyTrickle();
    BodyTrickle(const BodyTrickle&) = delete;
    BodyTrickle& operator=(const BodyTrickle&) = delete;

    void Stop();
    // Until `bytes` body bytes went out in all (false when stopped first).
    bool AwaitSent(std::size_t bytes);
    long Sent() const { return sent_; }
    long Reopened() const { return reopened_; }

private:
    std::atomic<bool> stop_{false};
    std::atomic<long> sent_{0}, reopened_{0};
    std::vector<std::thread> threads_;
};

// `count` subscriptions of one item each (the user's, one connection from each of `count`
// addresses), each polled over and over by a refresh padded with blanks to `padTo` bytes whose
// hold time lies `hold` ahead.
class WaitingRefreshes {
public:
    WaitingRefreshes(std::uint16_t port, bool tls, const std::string& userAndPassword,
                     const std::string& itemId, int count, std::size_t padTo,
                     std::chrono::seconds hold, int firstHost = 10);
    ~WaitingRefreshes();
    WaitingRefreshes(const WaitingRefreshes&) = delete;
    WaitingRefreshes& operator=(const WaitingRefreshes&) = delete;

    void Stop();
    // Until every connection has posted its first refresh (false when stopped first).
    bool AwaitWaiting();
    long Subscribed() const { return subscribed_; }

private:
    std::atomic<bool> stop_{false};
    std::atomic<long> subscribed_{0}, posted_{0};
    int count_;
    std::vector<std::thread> threads_;
};

// The body of a SubscriptionPolledRefresh of a handle, holding until `hold` from now, padded
// with blanks to `padTo` bytes.
std::string PaddedRefresh(const std::string& handle, std::chrono::seconds hold, std::size_t padTo);

}  // namespace testkit
