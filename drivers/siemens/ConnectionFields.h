#pragma once
// The fields of the classes' connection texts: split at commas, without their blanks, and the
// whole numbers the serial classes read from them.

#include <string>
#include <vector>

namespace siemens {

// A connection text split at commas (none for an empty text), and a field without its blanks.
std::vector<std::string> SplitConnectionText(const std::string& text);
std::string TrimField(const std::string& field);
// The fields of a connection text, each without its blanks (none for an empty text).
std::vector<std::string> TrimmedFields(const std::string& text);
// A field that is a whole decimal number of at most 9 digits, or -1.
long WholeNumber(const std::string& field);
// The number a field begins with, as strtol reads it (0 when none).
long LeadingNumber(const std::string& field);

}  // namespace siemens
