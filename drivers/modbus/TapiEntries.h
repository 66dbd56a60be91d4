#pragma once
// The telephony functions that the modem classes call, bound by name on first use to the
// telephony library, which the program loads at run time from an absolute path: HKLM
// "SOFTWARE\Quorvix\Telephony", value "Library", by default libtapi32.so beside the program.
// The library is loaded once; a failed load or lookup is never retried, and every call of a
// missing function answers its family's unavailable code (0x80000049, 0x9000001D).

#include <optional>
#include <string>

#include "platform/telephony/TapiFunctions.h"

namespace modbus {

// 0 when name was found in the library, else 0x80000049; *pointerOut gets the address or null.
LONG TapiBindEntry(const char* name, void** pointerOut);

// Where the library is looked for; nullopt, with the setting named in *problem, when the
// setting's value cannot be used.
std::optional<std::string> TelephonyLibraryPath(std::string* problem = nullptr);

// Tests: forget the library and every bound function, as in a fresh process.
void ResetTapiBindingForTest();

}  // namespace modbus
