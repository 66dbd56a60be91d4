#pragma once
// What the settings dialogs of the Siemens classes check the same way: whole numbers in a
// range, IP addresses, and the message that names a range.

#include <string>

namespace siemens {

// A whole decimal number in [lo, hi]; nothing else may stand in the text but blanks.
bool ReadDlgNumber(const std::string& text, long lo, long hi, long& out);
// Four dotted numbers 0 to 255, written back as "%d.%d.%d.%d"; an empty control is 0.0.0.0
// as an empty address control is.
bool ReadDlgIp(const std::string& text, std::string& out);
// "Enter a whole number from LO to HI."
std::string DlgRangeMessage(long lo, long hi);
// The IP control's start: the dotted field, or empty when all four numbers are 0.
std::string DlgIpStart(const std::string& field);

}  // namespace siemens
