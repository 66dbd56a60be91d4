#pragma once
// Language modules: data files that replace a program's string table for one language, found
// by name in the program's folder ("TarvoSiemens_DE", ...). One string per line: the decimal
// id, a tab, the text, with "\n", "\t" and "\\" standing for a line break, a tab and a
// backslash. Empty lines and lines beginning with '#' are skipped.

#include <filesystem>
#include <string>

namespace platform {

class ResourceModule;

// Fills the module from the file. False when the file cannot be read or a line is no entry;
// the module is then left empty.
bool LoadLanguageModule(const std::filesystem::path& path, ResourceModule& module,
                        std::string* error = nullptr);

// The absolute path of the running program (its folder: ExecutableFolder in os/TextFile.h).
std::filesystem::path ExecutablePath();

}  // namespace platform
