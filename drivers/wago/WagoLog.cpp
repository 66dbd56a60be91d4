/*
 * Appends time-stamped lines to a text log in the data root. LogPrintf formats into a fixed buffer
 * and passes the result to LogWrite, which builds the whole line in memory and appends it with one
 * call.
 */
#include "drivers/wago/WagoLog.h"

#include <cstdarg>
#include <cstdio>

#include "base/Format.h"
#include "base/StringHelpers.h"
#include "platform/DataRoot.h"
#include "platform/log/LogFile.h"
#include "platform/time/LocalTime.h"

namespace wago {

std::filesystem::path WagoLogPath() {
    return platform::DataRoot() / "TarvoWAGO.log";
}

void LogWrite(const std::string& raw, const uint8_t* data, size_t length) {
    // A text that ends its own line would leave an empty one behind it.
    std::string text = raw;
    // Strips a whole run of line ends, so "a\r\n" becomes "a" and a text of line ends alone writes
    // nothing.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    if (text.empty())
        return;
    const platform::LocalTime now = platform::LocalNow();
    std::string line = xbase::Format("%02d.%02d.%02d %02d:%02d:%02d - ", now.day, now.month,
                                     now.year % 100, now.hour, now.minute, now.second);
    // The text "Rx" with the bytes 1 and 10 gives "Rx: 01 0A ", the last blank included. A null
    // pointer or a length of 0 writes the text alone.
    if (data && length > 0) {
        line += text + ": ";
        for (size_t i = 0; i < length; ++i) {
            xbase::AppendHex(line, data[i], 2);
            line += ' ';
        }
    } else {
        line += text;
    }
    line += '\n';
    platform::AppendToLogFile(WagoLogPath(), std::string_view(), line);
}

void LogPrintf(const char* format, ...) {
    char buffer[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    LogWrite(buffer);
}

}  // namespace wago
