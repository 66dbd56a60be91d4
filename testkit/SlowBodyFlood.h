#pragma once
// A flood of slow request bodies against an HTTP server on 127.0.0.1: from each of a number of
// loopback addresses (127.0.0.10, 127.0.0.11, ...) a number of connections, each sending a POST
// head and then one body byte every interval, never the whole body. A connection that the
// server closes is opened again at once, so the flood keeps its size. It runs on one thread,
// ends by itself after its duration at the latest, and closes all it opened.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

namespace testkit {

class SlowBodyFlood {
public:
    SlowBodyFlood(std::uint16_t port, int addresses, int perAddress,
                  std::chrono::milliseconds byteEvery, std::chrono::seconds duration);
    ~SlowBodyFlood();
    SlowBodyFlood(const SlowBodyFlood&) = delete;
    SlowBodyFlood& operator=(const SlowBodyFlood&) = delete;

    // Until it has opened every connection once (or its time is up).
    void WaitUntilOpened();
    void Stop();
    // Connections opened in all, and how many the server closed.
    long Opened() const { return opened_; }
    long ClosedByServer() const { return closed_; }

private:
    void Run();

    std::uint16_t port_;
    int addresses_, perAddress_;
    std::chrono::milliseconds byteEvery_;
    std::chrono::steady_clock::time_point end_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> allOpened_{false};
    std::atomic<long> opened_{0}, closed_{0};
    std::thread thread_;
};

}  // namespace testkit
