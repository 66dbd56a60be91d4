#pragma once
// UTF-8 helpers for text that enters or leaves a process. Inside a process text is UTF-8;
// older files that are not valid UTF-8 were written in Windows-1252 and are read as such.

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/text/Utf8.h"

namespace xbase {

// The UTF-8 encoder and decoder of the platform layer.
using platform::text::AppendUtf8;
using platform::text::DecodeUtf8;

bool IsValidUtf8(std::string_view text);

// The Windows-1252 character of one byte as a code point. The five bytes that code page
// leaves undefined map to the C1 control of the same number, as Windows does.
char32_t Windows1252ToCodePoint(unsigned char byte);

// Every byte read as a Windows-1252 character, encoded in UTF-8.
std::string Windows1252ToUtf8(std::string_view text);

// Well-formed UTF-8 sequences unchanged; every other byte read as a Windows-1252 character.
// Valid UTF-8 comes back as it is.
std::string RepairUtf8(std::string_view text);

}  // namespace xbase
