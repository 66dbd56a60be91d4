#pragma once
// "TarvoWAGO.log": the WAGO server's plain-text log beside "Logfile.txt" in the data root. Each
// line opens and closes the file, so other programs can read it between lines.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace wago {

std::filesystem::path WagoLogPath();

// One line: "dd.mm.yy HH:MM:SS - " and the text; with data, ": " and each byte as "%02X ".
// Nothing for an empty text or a file that cannot be opened.
void LogWrite(const std::string& text, const uint8_t* data = nullptr, size_t length = 0);
// Formats at most 255 characters and writes them as a line without data.
void LogPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace wago
