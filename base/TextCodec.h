#pragma once
// UTF-8 helpers for text that enters or leaves a process. Inside a process text is UTF-8;
// older files that are not valid UTF-8 were written in Windows-1252 and are read as such.

#include <cstddef>
#include <string>
#include <string_view>

namespace xbase {

// Appends the code point as UTF-8. Code points above U+10FFFF and surrogates append U+FFFD.
void AppendUtf8(std::string& out, char32_t cp);

// Decodes one well-formed UTF-8 sequence at pos and advances pos past it. Returns the code
// point, or -1 (pos unchanged) when the bytes at pos are no well-formed sequence
// (overlong forms, surrogates and code points above U+10FFFF are not well-formed).
long DecodeUtf8(std::string_view text, std::size_t& pos);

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
