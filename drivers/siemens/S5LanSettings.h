#pragma once
// The connection text of the S5 LAN class: a comma list whose fields by position are the
// settings below (missing fields keep their defaults). The class reads it with ReadS5LanText;
// the settings dialog starts from ParseS5LanConnection (numbers out of range read as their
// defaults) and writes it in its shortest form.

#include <cstdint>
#include <memory>
#include <string>

#include "driverkit/DeviceSettings.h"

namespace siemens {

struct S5LanSettings : driverkit::CDeviceSettings {
    std::string ip;                // field 0, dotted; the worker key
    uint32_t port = 2002;          // 0 reads as 2002
    uint32_t timeout = 10;         // receive and send, seconds (1 to 120)
    uint32_t connectTimeout = 10;  // seconds (1 to 120)
    uint32_t interval = 25;        // between jobs, ms (1 to 1000)
    bool offline = false;
    bool swap = true;  // words of double words swapped (Intel format)
    bool swapGiven = false;
    int fieldCount = 0;

    bool operator==(const S5LanSettings&) const = default;
    // Every field: devices on one adapter whose texts read alike share its connection.
    std::string WorkerKey() const override;
};

// Reads a connection text into `out` (from the defaults); false for a text without a field.
bool ParseS5LanConnection(const std::string& text, S5LanSettings& out);
// The class's reader: the settings of a text, or null with why not (an address that is not
// dotted, a number outside its range, a mode word out of place).
std::shared_ptr<const S5LanSettings> ReadS5LanText(const std::string& text, std::string& problem);
std::string FormatS5LanConnection(const S5LanSettings& settings);

}  // namespace siemens
