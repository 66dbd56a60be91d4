#pragma once
// A Hayes modem on a serial line, as the telephony library drives it: commands with their
// result codes, the carrier, and the hang-up. Reads take one byte at a time, so the bytes after
// "CONNECT" stay on the line for whoever takes the port over.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/serial/SerialPort.h"

namespace telephony {

enum class ModemResult {
    Ok,
    Connect,
    Busy,
    NoCarrier,
    NoAnswer,
    NoDialtone,
    Error,
    Silent,
    Stopped
};

class HayesModem {
public:
    // Takes the opened port; raises DTR and RTS.
    explicit HayesModem(std::unique_ptr<platform::SerialPort> port);
    ~HayesModem();
    HayesModem(const HayesModem&) = delete;
    HayesModem& operator=(const HayesModem&) = delete;

    // Sends the command with CR and waits for its final result code until deadlineTick (of
    // platform::TickCount) or until stop is set. Echoed commands and other lines are skipped.
    ModemResult Command(std::string_view command, std::uint32_t deadlineTick,
                        const std::atomic<bool>& stop);
    // Whether the carrier went: DCD low where the line has modem lines, else the line hung up.
    bool CarrierLost();
    // Hangs up: DTR low for a second where the line has modem lines, else "+++" with guard
    // times and "ATH".
    void HangUp();
    // A descriptor for whoever takes the port over (owned by the caller), or -1.
    int DuplicateDescriptor() { return port_->DuplicateDescriptor(); }
    platform::SerialPort& Port() { return *port_; }

private:
    bool HasModemLines();

    std::unique_ptr<platform::SerialPort> port_;
    int watchFd_ = -1;  // to see a hang-up without taking bytes
};

}  // namespace telephony
