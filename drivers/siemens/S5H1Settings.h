#pragma once
// The connection text of the S5 H1 class: the CP's Ethernet address, the TSAPs of the RECEIVE
// job (the PC writes) and of the FETCH job (the PC reads), time-out, interval and "OFFLINE".
// The class reads it with ReadS5H1Text; the settings dialog starts from S5H1DialogStart and
// writes it in its shortest form.

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "driverkit/DeviceSettings.h"

namespace siemens {

struct S5H1Settings : driverkit::CDeviceSettings {
    static constexpr int kMinFields = 5;
    static constexpr int kMaxFields = 8;
    static constexpr int kMaxTsap = 8;
    static constexpr int kDefaultTimeout = 10;
    static constexpr int kDefaultInterval = 25;

    std::string address;  // field 0: 12 hexadecimal digits
    std::array<std::uint8_t, 6> addressBytes{};
    std::string receiveOwn, receivePartner;  // fields 1, 2: the RECEIVE job (PC writes)
    std::string fetchOwn, fetchPartner;      // fields 3, 4: the FETCH job (PC reads)
    int timeout = kDefaultTimeout;           // seconds, 1 to 120
    int interval = kDefaultInterval;         // ms between jobs, 0 to 1000
    bool offline = false;

    bool operator==(const S5H1Settings&) const = default;
    // Every field: devices whose texts read alike share the CP's two jobs.
    std::string WorkerKey() const override;
};

// Reads a connection text, each field without its blanks: 0, or the driver error code of the
// first fault (-9 too few fields, -22 too many, -23 time-out, -24 interval, -25 address, -26 to
// -29 TSAP of fields 1 to 4).
int ParseS5H1Connection(const std::string& text, S5H1Settings& out);
// The class's reader: the settings of a text, or null with the fault named.
std::shared_ptr<const S5H1Settings> ReadS5H1Text(const std::string& text, std::string& problem);

// The time-out in the block's units of 255 ms.
std::uint16_t S5H1TimeoutUnits(int seconds);

// A TSAP as the library takes it: 8 bytes, zero-padded.
std::array<char, 8> S5H1Tsap(const std::string& tsap);

// The dialog's start values from a text, whatever it holds, and the text it writes back:
// trailing fields at their defaults are left out.
S5H1Settings S5H1DialogStart(const std::string& text);
std::string FormatS5H1Connection(const S5H1Settings& settings);

}  // namespace siemens
