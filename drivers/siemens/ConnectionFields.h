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

// What one field of a connection text may hold. A field left empty keeps its default.
struct FieldRule {
    enum Kind { kText, kNumber, kHex, kMode };
    const char* name;  // "rack"
    Kind kind;
    long lo = 0, hi = 0;  // kNumber: the range
};

// Why fields do not read as their rules say, or empty when they do: the first field that is
// no whole number in its range, a mode word that is none of `modes` (the mode field's rule is
// kMode), or more fields than rules. A mode word in another field is named with the field
// where it belongs: "1.2.3.4,0,2,OFFLINE" would otherwise run the PLC it was meant to simulate.
std::string FieldsProblem(const std::vector<std::string>& fields, const FieldRule* rules,
                          std::size_t ruleCount, const std::vector<const char*>& modes);

}  // namespace siemens
