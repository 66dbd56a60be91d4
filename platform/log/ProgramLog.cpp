#include "platform/log/ProgramLog.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "platform/DataRoot.h"
#include "platform/time/LocalTime.h"

namespace platform {

namespace {

constexpr size_t kMessageBuffer = 512;

std::atomic<bool> g_enabled{true};

// Length of the first n bytes of text without a UTF-8 sequence cut at the end.
size_t Utf8Boundary(const char* text, size_t n) {
    auto byte = [text](size_t i) { return static_cast<unsigned char>(text[i]); };
    size_t start = n;
    while (start > 0 && n - start < 3 && (byte(start - 1) & 0xC0) == 0x80)
        --start;
    if (start == 0)
        return n;
    --start;  // the byte that should lead the last sequence
    unsigned char lead = byte(start);
    size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
    if (need == 0)
        return n;  // not a lead byte: nothing of ours to repair
    return n - start < need ? start : n;
}

int LogV(LogLevel level, const char* format, va_list args) {
    char buffer[kMessageBuffer];
    int n = std::vsnprintf(buffer, sizeof buffer, format ? format : "", args);
    if (n <= 0)
        return 0;
    size_t len = static_cast<size_t>(n);
    if (len >= sizeof buffer)
        len = Utf8Boundary(buffer, sizeof buffer - 1);
    AppendLogLine(level, std::string_view(buffer, len));
    return static_cast<int>(len);
}

}  // namespace

std::filesystem::path LogFilePath() {
    return DataRoot() / "Logfile.txt";
}

void SetProgramLogEnabled(bool enabled) {
    g_enabled.store(enabled);
}

void AppendLogLine(LogLevel level, std::string_view message) {
    if (message.empty() || !g_enabled.load())
        return;
    LocalTime now = LocalNow();
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%02d.%02d.%02d %02d:%02d:%02d - ", now.day, now.month,
                  now.year % 100, now.hour, now.minute, now.second);
    std::string line(stamp);
    line += level == LogLevel::Error ? "ERROR - " : "INFO  - ";
    line.reserve(line.size() + message.size() + 1);
    for (char c : message)
        if (c != '\r' && c != '\n')
            line += c;
    line += '\n';

    // One open, one write, one close per line: O_APPEND keeps lines of several threads and
    // processes whole.
    std::string path = LogFilePath().string();
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    const char* p = line.data();
    size_t left = line.size();
    while (left > 0) {
        ssize_t w = ::write(fd, p, left);
        if (w <= 0)
            break;
        p += w;
        left -= static_cast<size_t>(w);
    }
    ::close(fd);
}

int LogInfo(const char* format, ...) {
    va_list args;
    va_start(args, format);
    int n = LogV(LogLevel::Info, format, args);
    va_end(args);
    return n;
}

int LogError(const char* format, ...) {
    va_list args;
    va_start(args, format);
    int n = LogV(LogLevel::Error, format, args);
    va_end(args);
    return n;
}

}  // namespace platform
