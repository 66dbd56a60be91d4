/*
 * Turns an error code into text in two stages. The system's message, put on one line, wins;
 * without one, the code is split into facility and low half, a symbolic name is looked up and a
 * diagnostic is laid out.
 */
#include "base/ErrorText.h"

#include <cstdio>

#include "platform/os/ErrorCode.h"

namespace xbase {

namespace {

constexpr uint32_t kFacilityItf = 4;
constexpr uint32_t kFacilityWin32 = 7;
constexpr uint32_t kFacilityControl = 10;

// Line breaks become blanks, runs of blanks one blank, trailing blanks go.
std::string OneLine(const std::string& in) {
    // Example: "a\r\n b\r\n" becomes "a b". Tabs are kept, and a leading line break leaves one
    // blank.
    std::string out;
    out.reserve(in.size());
    for (char c : in) {
        if (c == '\r' || c == '\n')
            c = ' ';
        if (c == ' ' && !out.empty() && out.back() == ' ')
            continue;
        out += c;
    }
    while (!out.empty() && out.back() == ' ')
        out.pop_back();
    return out;
}

}  // namespace

const char* FacilityName(uint32_t code) {
    switch ((code >> 16) & 0x1FFF) {
        case 0:
            return "FACILITY_NULL";
        case 1:
            return "FACILITY_RPC";
        case 2:
            return "FACILITY_DISPATCH";
        case 3:
            return "FACILITY_STORAGE";
        case 4:
            return "FACILITY_ITF";
        case 7:
            return "FACILITY_WIN32";
        case 8:
            return "FACILITY_WINDOWS";
        case 9:
            return "FACILITY_SSPI";
        case 10:
            return "FACILITY_CONTROL";
        case 11:
            return "FACILITY_CERT";
        case 12:
            return "FACILITY_INTERNET";
        default:
            return "Unknown or new FACILITY code";
    }
}

void FormatErrorCode(std::string& text, uint32_t code, bool asHresult) {
    text.clear();
    std::string message = OneLine(platform::SystemMessage(code));
    if (!message.empty()) {
        text = message;
        return;
    }

    // Example: 0x80040200 has facility 4 and low half 0x200 = 512, so without a table entry it
    // counts as interface-specific and gets an empty name.
    const uint32_t facility = (code >> 16) & 0x1FFF;
    const uint32_t low = code & 0xFFFF;
    const char* name = "Unknown or new error";
    // The whole code is tried first; only a Win32 facility lets the low half be looked up as a
    // plain error number.
    if (const platform::ErrorEntry* e = platform::FindHresultEntry(code)) {
        name = e->name;
    } else if (facility == kFacilityWin32) {
        if (const platform::ErrorEntry* w = platform::FindWin32Entry(low))
            name = w->name;
    } else if ((facility == kFacilityControl && low >= 600) ||
               (facility == kFacilityItf && low >= 512)) {
        name = "";  // an interface-specific code
    }

    char buffer[320];
    // The HRESULT layout shows the full code in hex, the other only the low 16 bits in decimal:
    // 0x80070005 appears as 5.
    if (asHresult)
        std::snprintf(buffer, sizeof buffer, "HRESULT = %lx \r\nFACILITY = %s\n%s",
                      static_cast<unsigned long>(code), FacilityName(code), name);
    else
        std::snprintf(buffer, sizeof buffer, "ERROR = %ld \r\n%s", static_cast<long>(low), name);
    text = buffer;
}

}  // namespace xbase
