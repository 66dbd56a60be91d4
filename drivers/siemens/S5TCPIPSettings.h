#pragma once
// The connection text of the S5 TCP/IP class: a comma list whose fields by position are the
// settings below (missing fields keep their defaults). The class reads it with ReadS5TCPIPText;
// the settings dialog starts from ParseS5TCPIPConnection (numbers out of range read as their
// defaults) and writes it in its shortest form.

#include <memory>
#include <string>

#include "driverkit/DeviceSettings.h"

namespace siemens {

struct S5TCPIPSettings : driverkit::CDeviceSettings {
    static constexpr int kMaxTsap = 8;

    std::string ip;      // field 0, dotted; the worker key
    int moduleKind = 0;  // 0 S5 LAN module, 1 communication processor
    std::string ownTsap;
    std::string partnerTsap;
    std::string writeOwnTsap;  // the optional write connection
    std::string writePartnerTsap;
    int timeout = 10;   // connect time-out, seconds (1 to 120)
    int interval = 25;  // between jobs, ms (1 to 1000)
    bool offline = false;
    bool swap = true;  // words of double words swapped (Intel format)
    bool swapGiven = false;
    int fieldCount = 0;

    bool operator==(const S5TCPIPSettings&) const = default;
    // Every field: devices on one PLC whose texts read alike share its connections.
    std::string WorkerKey() const override;
};

// Reads a connection text into `out` (from the defaults); false for a text without a field.
bool ParseS5TCPIPConnection(const std::string& text, S5TCPIPSettings& out);
// The class's reader: the settings of a text, or null with why not (an address that is not
// dotted, a TSAP longer than 8 characters, a number outside its range, a mode word out of place).
std::shared_ptr<const S5TCPIPSettings> ReadS5TCPIPText(const std::string& text,
                                                       std::string& problem);
std::string FormatS5TCPIPConnection(const S5TCPIPSettings& settings);

}  // namespace siemens
