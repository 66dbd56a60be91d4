#pragma once
// What the Modbus worker and its settings dialog share about modem lines: the list of the
// telephony lines that can carry a data-modem call, the characters a telephone number may hold,
// and which worker holds which line (one line carries one call).

#include <string>
#include <string_view>
#include <vector>

namespace modbus {

class CTapiLine;

// The name given to the telephony library, and the highest version offered to it.
inline constexpr const char* kModemAppName = "TarvoModbus";
inline constexpr unsigned kModemApiVersion = 0x00020002;

// Starts the TAPI connection (when no one has yet) and lists the display names of its
// data-modem lines in device order; the number of names. Empty without the telephony library.
int ListModemLines(std::vector<std::string>& names);

// Whether a telephone number holds only what a dial string may: digits, blanks,
// + - ( ) * # , W P T ! @ and A to D. Anything else (a CR, a ';') would reach the modem as a
// command.
bool IsDialString(std::string_view number);

// Claims the line for one owner; false when another owner holds it. Release gives it back (only
// its holder can).
bool ClaimModemLine(CTapiLine* line, const void* owner);
void ReleaseModemLine(CTapiLine* line, const void* owner);

}  // namespace modbus
