#pragma once
// A serial line with noise between a port under test and a peer on a pseudo-terminal: the port
// opens DevicePath(), the peer's own device is opened at the other end, and each byte either
// way is lost, held (it and every byte behind it wait), doubled or carried on at once. Bytes are
// never changed. The draws come from a seed, so a run can be repeated. A stall holds the line
// both ways for a span, then lets everything it held go at once, in order, as a peer or relay
// that stalls and then sends what it buffered.
//
//   testkit::LossyLine line(plc.DevicePath(), {1.0, 1.0, 2100ms, 7});
//   MapSerialPort("COM1", line.DevicePath());

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "testkit/PtyPair.h"

namespace testkit {

class LossyLine {
public:
    struct Noise {
        double lostPercent = 0;
        double heldPercent = 0;
        std::chrono::milliseconds held{0};
        std::uint32_t seed = 1;
        double doubledPercent = 0;
    };

    LossyLine(const std::string& peerPath, Noise noise);
    ~LossyLine();
    LossyLine(const LossyLine&) = delete;
    LossyLine& operator=(const LossyLine&) = delete;

    bool ok() const { return port_.ok() && peer_ >= 0; }
    const std::string& DevicePath() const { return port_.DevicePath(); }
    // Changes the noise from now on (a clean line: all zero).
    void SetNoise(Noise noise);
    enum Way { kToPeer = 1, kFromPeer = 2, kBothWays = 3 };
    // Holds every byte going `ways` from now for `span`; then what waited goes at once, in order.
    void Stall(std::chrono::milliseconds span, Way ways = kBothWays);
    // Bytes lost, held and doubled so far.
    int Lost() const { return lost_.load(); }
    int Held() const { return held_.load(); }
    int Doubled() const { return doubled_.load(); }

private:
    void Run();

    PtyPair port_;
    int peer_ = -1;
    std::atomic<bool> stop_{false};
    std::atomic<double> lostPercent_, heldPercent_, doubledPercent_;
    std::atomic<long> heldMs_;
    std::atomic<std::chrono::steady_clock::rep> stallUntil_[2] = {0, 0};
    std::uint32_t random_;
    std::atomic<int> lost_{0}, held_{0}, doubled_{0};
    std::thread thread_;
};

}  // namespace testkit
