#pragma once
// GUID with its registry text form "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/com/HResult.h"

namespace platform {

struct GUID {
    std::uint32_t Data1 = 0;
    std::uint16_t Data2 = 0;
    std::uint16_t Data3 = 0;
    std::uint8_t Data4[8] = {};

    friend bool operator==(const GUID&, const GUID&) = default;
};
static_assert(sizeof(GUID) == 16);

using CLSID = GUID;
using IID = GUID;

constexpr GUID GUID_NULL{};

// The registry form: 38 characters, braces, upper-case hex.
std::string StringFromGUID(const GUID& guid);
inline std::string StringFromCLSID(const CLSID& clsid) {
    return StringFromGUID(clsid);
}

// Parses the registry form (braces required, hex in either case). False for anything else;
// the result is then GUID_NULL.
bool GUIDFromString(std::string_view text, GUID& guid);
// As the class-id parser of COM: CO_E_CLASSSTRING for a text that is no class id.
HRESULT CLSIDFromString(std::string_view text, CLSID* clsid);

// Lower-case form without braces, safe as a file name (activation sockets).
std::string GuidFileName(const GUID& guid);

}  // namespace platform
