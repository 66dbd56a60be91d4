#pragma once
// UTF-8 code points: the one encoder and decoder below every writer and reader of text.

#include <cstddef>
#include <string>
#include <string_view>

namespace platform::text {

// Appends the code point as UTF-8. Code points above U+10FFFF and surrogates append U+FFFD.
void AppendUtf8(std::string& out, char32_t cp);

// Decodes one well-formed UTF-8 sequence at pos and advances pos past it. Returns the code
// point, or -1 (pos unchanged) when the bytes at pos are no well-formed sequence
// (overlong forms, surrogates and code points above U+10FFFF are not well-formed).
long DecodeUtf8(std::string_view text, std::size_t& pos);

}  // namespace platform::text
