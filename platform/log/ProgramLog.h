#pragma once
// The program log: "Logfile.txt" in the data root, one line per message, appended by every
// thread and every process of the suite (Quorvix and the communication servers).
//
// Line: "dd.mm.yy HH:MM:SS - " + "INFO  - " or "ERROR - " + the message without CR/LF.

#include <filesystem>
#include <string_view>

namespace platform {

enum class LogLevel { Info, Error };

// DataRoot()/"Logfile.txt".
std::filesystem::path LogFilePath();

// Appends one line whole or not at all (a full disk never leaves half a line); an empty message
// writes nothing. A line that cannot be written is lost: the first of a streak says so on
// standard error (a service's journal), and the first written again after it says how many
// were lost, on standard error and in the log.
void AppendLogLine(LogLevel level, std::string_view message);

// Off: this process writes no line at all (a check that must leave the log of a running
// service as it was). On by default.
void SetProgramLogEnabled(bool enabled);

// Printf-style; the message is cut to 511 bytes (at a character boundary). Returns the length
// of the message written (0 for an empty one).
int LogInfo(const char* format, ...) __attribute__((format(printf, 1, 2)));
int LogError(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace platform
