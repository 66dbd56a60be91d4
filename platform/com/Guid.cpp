/*
 * Converts GUIDs to and from text. Both output forms share one formatter and differ only in braces
 * and letter case. Parsing checks the fixed layout first, then reads the hex groups at their known
 * positions into a local value.
 */
#include "platform/com/Guid.h"

#include <cstdio>

#include "platform/text/Hex.h"

namespace platform {

namespace {

// Reads `digits` hex characters at pos; false when any is not hex.
bool ReadHex(std::string_view text, std::size_t pos, int digits, std::uint64_t& out) {
    out = 0;
    for (int i = 0; i < digits; ++i) {
        // Does not check the length of text, so the caller must have done so. Each digit shifts
        // the earlier ones up by four bits: "1A" gives 1, then 0x1A.
        int v = platform::text::HexValue(text[pos + i]);
        if (v < 0)
            return false;
        out = (out << 4) | static_cast<std::uint64_t>(v);
    }
    return true;
}

std::string Format(const GUID& g, const char* fmt) {
    // The longer form has 38 characters and a terminator, 39 bytes in all; a longer format would
    // be cut off by snprintf.
    char buf[40];
    std::snprintf(buf, sizeof buf, fmt, g.Data1, g.Data2, g.Data3, g.Data4[0], g.Data4[1],
                  g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return buf;
}

}  // namespace

std::string StringFromGUID(const GUID& g) {
    return Format(g, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}");
}

std::string GuidFileName(const GUID& g) {
    return Format(g, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x");
}

bool GUIDFromString(std::string_view text, GUID& guid) {
    guid = GUID_NULL;
    // This length check comes first because the indexing below relies on it; the last hex digit
    // read is at 36.
    if (text.size() != 38 || text.front() != '{' || text.back() != '}')
        return false;
    if (text[9] != '-' || text[14] != '-' || text[19] != '-' || text[24] != '-')
        return false;
    GUID g;
    std::uint64_t v = 0;
    if (!ReadHex(text, 1, 8, v))
        return false;
    g.Data1 = static_cast<std::uint32_t>(v);
    if (!ReadHex(text, 10, 4, v))
        return false;
    g.Data2 = static_cast<std::uint16_t>(v);
    if (!ReadHex(text, 15, 4, v))
        return false;
    g.Data3 = static_cast<std::uint16_t>(v);
    // Positions of the last eight bytes in the text; the step from 22 to 25 passes over the hyphen
    // at 24.
    static constexpr std::size_t kPos[8] = {20, 22, 25, 27, 29, 31, 33, 35};
    for (int i = 0; i < 8; ++i) {
        if (!ReadHex(text, kPos[i], 2, v))
            return false;
        g.Data4[i] = static_cast<std::uint8_t>(v);
    }
    // Assigned only after all groups have parsed, so a bad digit late in the text leaves
    // GUID_NULL, not half a value.
    guid = g;
    return true;
}

HRESULT CLSIDFromString(std::string_view text, CLSID* clsid) {
    if (!clsid)
        return E_INVALIDARG;
    // On a parse failure *clsid has been set to GUID_NULL.
    return GUIDFromString(text, *clsid) ? S_OK : CO_E_CLASSSTRING;
}

}  // namespace platform
