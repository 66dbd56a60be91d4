#pragma once
// Program profiles: INI files ("NAME.ini") in the data root, the settings that Windows kept in
// a program's INI file. Sections and keys compare without regard to ASCII case. Every call
// reads the file anew; a change rewrites it atomically, so a reader sees the old or the new one.

#include <string>
#include <string_view>

namespace platform {

// The value, or the default when the file, section or key is missing.
std::string GetProfileString(std::string_view file, std::string_view section, std::string_view key,
                             std::string_view defaultValue);
// The leading decimal number of the value (atoi rules), or the default when there is no value.
int GetProfileInt(std::string_view file, std::string_view section, std::string_view key,
                  int defaultValue);
// Sets the value, creating file and section when needed. False when the file cannot be written
// or the texts cannot stand in an INI line (line breaks, brackets or '=' in names).
bool WriteProfileString(std::string_view file, std::string_view section, std::string_view key,
                        std::string_view value);

}  // namespace platform
