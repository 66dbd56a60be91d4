#pragma once
// The first-generation framework's helpers on texts, numbers and lists: list lookups for the
// settings dialogs and connection texts, number texts, fields of separated texts, checks of
// identifiers, quoted texts and numbers, and control characters written as their names.
// Splitting, fields and error texts are the object base library's (xbase).

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/ErrorText.h"
#include "base/StringHelpers.h"

namespace driverkit1 {

using xbase::CStringArray;
using xbase::FormatErrorCode;
using xbase::GetToken;
using xbase::PadRight;
using xbase::SplitByString;

// The first string resource of DoubleToString's texts for values beyond +-1e300.
inline constexpr std::uint32_t kTooLargeTextId = 50100;
inline constexpr std::uint32_t kTooSmallTextId = 50101;

// The index of the first field equal to entry (exact, with case); -1 when none or the list is
// empty.
int FindListIndex(const std::string& list, const char* entry, char separator);
// The same on a string resource; -1 when it is missing.
int FindListIndexRes(std::uint32_t id, const char* entry, char separator);
// Field n (from 0); empty when there is none.
std::string GetSubString(const std::string& text, int n, char separator);
// Digits and the letters A-Z count 0-9 and 10-35, without a check of the characters: "1A" in
// base 10 gives 20. Overflow wraps.
int TextToInt(const std::string& text, int base);

// In place: byte order without case, the locale's collation, the collation without case.
void SortNoCase(CStringArray& array);
void SortCollate(CStringArray& array);
void SortCollateNoCase(CStringArray& array);

std::string IntToString(int value);
std::string LongToString(long value);
// Fixed point with that many decimals ("0.50"); beyond +-1e300 the texts of strings 50100 and
// 50101; an empty result gives "0".
std::string DoubleToString(double value, int decimals);
// A double as text is joined to others: the general form, up to 20 significant digits.
std::string NumberText(double value);
// "h:mm:ss", "h:mm", "m:ss" or "s" as the value and unit ask, then the fraction of the second.
std::string FormatHours(double seconds, int decimals, const std::string& unit);

// n copies at pos; at or behind the end they are appended.
void InsertChars(std::string& text, int pos, char c, int n);
void InsertText(std::string& text, int pos, const char* insert, int n);
void RemoveCharsInSet(std::string& text, const char* set);
// Ä, Ö, Ü, ä, ö, ü and ß become "Ae", "Oe", "Ue", "ae", "oe", "ue" and "ss".
void ReplaceUmlauts(std::string& text);
int CountChar(const std::string& text, char c);
// Like SplitByString, but every character of the set separates.
int SplitByChars(const std::string& text, CStringArray& array, const char* set);
// Replaces field n, adding empty fields when there are fewer; false for a null text or value
// or a negative n.
bool SetToken(std::string* text, int n, const char* value, char separator);
// No leading digit, only letters, digits and "_" (an empty text is one).
bool IsIdentifier(const std::string& text);
// 0 when the text ends with tail; 1 when it is shorter; else the byte comparison of its end.
int CompareEnd(const std::string& text, const char* tail);
// A quoted text (optionally T or N before the quote, backslash escapes) between blanks.
bool IsQuotedText(const std::string& text);
// Sign, blanks, digits, "." and digits, exponent; nothing else.
bool IsNumber(const std::string& text);
// Control characters 0-31 and 127 as "<NUL>" ... "<US>", "<DEL>"; and back ("<NUL>" goes).
void ControlCharsToNames(std::string& text);
void NamesToControlChars(std::string& text, const char* source = nullptr);
// "%02X" per byte, no separator.
void BytesToHex(std::string& text, const std::uint8_t* bytes, std::size_t count);

}  // namespace driverkit1
