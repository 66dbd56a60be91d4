#pragma once
// The connection text of the S5 LAN class: a comma list whose fields by position are the
// settings below. The worker reads it (missing fields keep their defaults; numbers out of range
// fall back to them); the settings dialog writes it in its shortest form.

#include <cstdint>
#include <string>

namespace siemens {

struct S5LanSettings {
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
};

// Reads a connection text into `out` (from the defaults); false for a text without a field.
bool ParseS5LanConnection(const std::string& text, S5LanSettings& out);
std::string FormatS5LanConnection(const S5LanSettings& settings);

}  // namespace siemens
