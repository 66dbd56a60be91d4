#pragma once
// The fields of connection texts, one rule for every family: a text is split at its commas and
// each field is read without the blanks around it ("COM1, 19200" is "COM1" and "19200"). Also
// the whole numbers the fields hold, and the rules by which a class names a field that cannot
// work.

#include <string>
#include <vector>

namespace driverkit {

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
    enum Kind { kText, kNumber, kHex, kMode, kDottedIp };
    const char* name;  // "rack"
    Kind kind;
    long lo = 0, hi = 0;  // kNumber: the range
};

// The port of a field that names one, "COMn" or "COMn:" (as dialogs write it), as n - 1; -1
// for any other field.
int ComPortField(const std::string& field);

// Whether a field is an IPv4 address in dotted form: four whole numbers 0 to 255.
bool IsDottedIp(const std::string& field);

// Why fields do not read as their rules say, or empty when they do: the first field that is
// no whole number in its range, an address that is not dotted (kDottedIp), a mode word that is
// none of `modes` (the mode field's rule is kMode), or more fields than rules. A mode word in
// another field is named with the field where it belongs: "1.2.3.4,0,2,OFFLINE" would otherwise run
// the PLC it was meant to simulate.
std::string FieldsProblem(const std::vector<std::string>& fields, const FieldRule* rules,
                          std::size_t ruleCount, const std::vector<const char*>& modes);

}  // namespace driverkit
