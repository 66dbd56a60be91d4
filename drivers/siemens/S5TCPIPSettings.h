#pragma once
// The connection text of the S5 TCP/IP class: a comma list whose fields by position are the
// settings below. The worker reads it (missing fields keep their defaults; numbers out of range
// fall back to them); the settings dialog writes it in its shortest form.

#include <string>

namespace siemens {

struct S5TCPIPSettings {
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
};

// Reads a connection text into `out` (from the defaults); false for a text without a field.
bool ParseS5TCPIPConnection(const std::string& text, S5TCPIPSettings& out);
std::string FormatS5TCPIPConnection(const S5TCPIPSettings& settings);

}  // namespace siemens
