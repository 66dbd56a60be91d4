#pragma once
// FormatErrorCode: the text of a Windows error code or HRESULT for message boxes and log lines.
// The message text when one is known; else a short diagnostic with the code, its facility and
// its symbolic name.

#include <cstdint>
#include <string>

namespace xbase {

// Fills text (emptied first). asHresult chooses the layout of the diagnostic text:
// "HRESULT = %lx \r\nFACILITY = %s\n%s" or "ERROR = %ld \r\n%s".
void FormatErrorCode(std::string& text, uint32_t code, bool asHresult);

// The facility name of a code (bits 16..28).
const char* FacilityName(uint32_t code);

}  // namespace xbase
