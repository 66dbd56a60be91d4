#include "platform/log/ProgramLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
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

// The whole line, or nothing: what a write cut short (a full disk) put in is taken out again,
// unless another writer has appended behind it meanwhile.
bool WriteLine(int fd, const std::string& line) {
    struct stat before {};
    const bool sized = ::fstat(fd, &before) == 0;
    std::size_t done = 0;
    while (done < line.size()) {
        const ssize_t w = ::write(fd, line.data() + done, line.size() - done);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            break;
        done += static_cast<std::size_t>(w);
    }
    if (done == line.size())
        return true;
    const int error = errno;
    struct stat after {};
    if (done > 0 && sized && ::fstat(fd, &after) == 0 &&
        after.st_size == before.st_size + static_cast<off_t>(done))
        (void)::ftruncate(fd, before.st_size);
    errno = error;
    return false;
}

std::mutex g_streakMutex;
std::uint64_t g_lost = 0;  // lines lost in the current streak; 0: the log is written

const char* ProgramName() {
    return program_invocation_short_name && *program_invocation_short_name
               ? program_invocation_short_name
               : "log";
}

// A streak of lost lines is said on standard error once as it begins and once as it ends.
void NoteOutcome(const std::string& path, int error) {
    std::uint64_t lost = 0;
    {
        std::lock_guard lock(g_streakMutex);
        if (error) {
            if (g_lost++ == 0)
                std::fprintf(stderr,
                             "%s: the log %s cannot be written (%s): its lines are lost until "
                             "it can\n",
                             ProgramName(), path.c_str(), std::strerror(error));
            return;
        }
        if (g_lost == 0)
            return;
        lost = g_lost;
        g_lost = 0;
        std::fprintf(stderr, "%s: the log %s is written again; %llu line(s) were lost\n",
                     ProgramName(), path.c_str(), static_cast<unsigned long long>(lost));
    }
    char message[160];
    std::snprintf(message, sizeof message,
                  "%llu line(s) of the log were lost while it could not be written",
                  static_cast<unsigned long long>(lost));
    AppendLogLine(LogLevel::Error, message);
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
    int error = fd < 0 ? errno : 0;
    if (fd >= 0) {
        if (!WriteLine(fd, line))
            error = errno ? errno : ENOSPC;
        ::close(fd);
    }
    NoteOutcome(path, error);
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
