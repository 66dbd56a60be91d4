#pragma once
// Text and number helpers of the library. Strings are byte strings of Windows-1252 characters,
// at most 255 long where they become short strings.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ryio {

// A short string (length byte first) as a byte string, and back (cut to 255 characters).
std::string FromShort(const std::uint8_t* shortString);
void ToShort(std::string_view text, std::uint8_t* result);

std::string AsciiToWin(std::string_view text);
std::string WinToAscii(std::string_view text);
std::string TrimLeft(std::string_view text);
std::string TrimRight(std::string_view text);
std::string Extend(std::string_view text, std::size_t length, char fill);
std::string AddressText(std::int32_t value);
std::string ValueText(std::int32_t value, std::size_t width, char fill);
std::int32_t TextToValue(std::string_view text);
// The low 16 bits as upper-case hex of at least count digits, cut to its first count.
std::string HexDigits(std::uint32_t value, std::size_t count);
std::uint8_t HexDigitValue(char c);
std::uint8_t BcdToBin(std::uint8_t bcd);
std::uint8_t BinToBcd(std::uint8_t value);
std::uint8_t ShiftsToBit7(std::uint8_t value);

bool FolderExists(const std::string& path);
// Creates the folder with its missing parents (0700); false when it does not exist after.
bool ForceFolder(const std::string& path);
// The "/"-separated field walk: skips up to the first "/", yields the next field.
std::string NextField(std::string& text, std::size_t maxLength);
std::string ToFileName(std::string_view name);
std::string LastPathPart(std::string_view path);
// "+:name" for folders and "-:name" for files matching a glob pattern, after the folder.
std::vector<std::string> ListFiles(const std::string& pattern);
std::string CodeScramble(std::string_view code);

}  // namespace ryio
