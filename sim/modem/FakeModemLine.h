#pragma once
// The fake modem on the serial facility's fake line, in the test's process: it answers what the
// port writes, raises DCD while connected, hangs up when the port drops DTR, and lets the test
// drop the carrier as a far end would.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/serial/FakeLine.h"
#include "sim/modem/FakeModem.h"

namespace sim {

class FakeModemLine {
public:
    FakeModemLine(std::shared_ptr<platform::FakeLine> line, FakeModem& modem);
    ~FakeModemLine();
    FakeModemLine(const FakeModemLine&) = delete;
    FakeModemLine& operator=(const FakeModemLine&) = delete;

    // The far end hangs up: DCD goes low.
    void DropCarrier();
    // How often DTR went low while a call was connected.
    int DtrHangUps() const { return dtrHangUps_; }
    std::string Data() const;
    // A connected call's data go to a TCP port of this host and its answers come back as line
    // bytes, from the next connection on; 0 keeps the data here.
    void RelayTo(std::uint16_t port) { relayPort_ = port; }

private:
    void Run();

    std::shared_ptr<platform::FakeLine> line_;
    FakeModem& modem_;
    std::atomic<bool> stop_{false};
    std::atomic<int> dtrHangUps_{0};
    std::atomic<std::uint16_t> relayPort_{0};
    int far_ = -1;
    mutable std::mutex mutex_;
    std::string data_;
    std::thread thread_;
};

}  // namespace sim
