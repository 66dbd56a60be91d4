#pragma once
// The parser's built-in entities, shared by reader and writer.

namespace xbase::detail {

// HTML 4.01 names of U+00A0 to U+00FF, in code order. "nbsp" stands for a plain blank.
extern const char* const kLatin1EntityNames[96];

}  // namespace xbase::detail
