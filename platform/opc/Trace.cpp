/*
 * Formats trace calls into single lines and appends them to a file that starts over, or alternates
 * with a second one, when it is full. Write filters on per-level group masks without locking,
 * builds the line, and takes the mutex only for the file. The mutex also guards the options, paths
 * and handler; OpenFile and CloseFile take no lock themselves, and handlers are called with it
 * released.
 */
#include "platform/opc/Trace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <ctime>

#include "platform/DataRoot.h"

namespace platform::opc {

void TraceHandler::GetUserMaskText(std::uint32_t, std::string&) {}
HRESULT TraceHandler::SaveTraceOptions(const TraceOptions&) {
    return S_OK;
}

namespace {

// A configured name becomes a file in the trace folder; folders in it are ignored, so a
// setting cannot steer the trace elsewhere.
std::filesystem::path TracePath(const std::string& configured) {
    if (configured.empty())
        return {};
    std::string name = configured;
    // Both separators count on any platform: "logs\a.txt" gives "a.txt", and "logs/" leaves
    // nothing, which means no file.
    const auto slash = name.find_last_of("/\\");
    if (slash != std::string::npos)
        name = name.substr(slash + 1);
    if (name.empty() || name == "." || name == "..")
        return {};
    return DataFolder("trace") / name;
}

// Indexed by TraceLevel, in the same order as masks_.
const char kLevelLetter[4] = {'E', 'W', 'I', 'D'};

}  // namespace

Trace::Trace() {
    TraceOptions defaults;
    masks_[0] = defaults.errorMask;
    masks_[1] = defaults.warningMask;
    masks_[2] = defaults.infoMask;
    masks_[3] = defaults.debugMask;
}

Trace::~Trace() {
    CloseFile();
}

void Trace::SetHandler(std::shared_ptr<TraceHandler> handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
}

void Trace::SetOptions(const TraceOptions& options) {
    std::lock_guard lock(mutex_);
    CloseFile();
    options_ = options;
    paths_[0] = TracePath(options.file);
    paths_[1] = TracePath(options.file2nd);
    current_ = 0;
    if (options.fileEnable && !paths_[0].empty())
        OpenFile(0);
    masks_[0] = options.errorMask;
    masks_[1] = options.warningMask;
    masks_[2] = options.infoMask;
    masks_[3] = options.debugMask;
}

// The options are already in force when the handler saves them, so a failed save returns its error
// but does not undo them.
HRESULT Trace::ChangeOptions(const TraceOptions& options) {
    SetOptions(options);
    std::shared_ptr<TraceHandler> handler;
    {
        std::lock_guard lock(mutex_);
        handler = handler_;
    }
    return handler ? handler->SaveTraceOptions(options) : S_OK;
}

TraceOptions Trace::Options() const {
    std::lock_guard lock(mutex_);
    return options_;
}

bool Trace::IsEnabled(TraceLevel level, std::uint32_t group) const {
    // One shared bit is enough: mask 6 lets group 4 through.
    return (masks_[static_cast<int>(level)].load(std::memory_order_relaxed) & group) != 0;
}

std::filesystem::path Trace::CurrentFile() const {
    std::lock_guard lock(mutex_);
    return fd_ >= 0 ? paths_[current_] : std::filesystem::path();
}

std::string Trace::GroupText(std::uint32_t group) {
    switch (group) {
        case TG_ENTRY:
            return "ENT ";
        case TG_ADDRESS_SPACE:
            return "AS  ";
        case TG_REQUEST:
            return "REQ ";
        case TG_XMLDA:
            return "XML ";
        default:
            break;
    }
    std::shared_ptr<TraceHandler> handler;
    {
        std::lock_guard lock(mutex_);
        handler = handler_;
    }
    std::string text;
    try {
        if (handler)
            handler->GetUserMaskText(group, text);
    } catch (...) {
        text.clear();
    }
    return text.empty() ? "??? " : text;
}

void Trace::Write(TraceLevel level, std::uint32_t group, const char* object, const char* format,
                  ...) {
    if (!IsEnabled(level, group))
        return;
    char message[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, sizeof message, format, args);
    va_end(args);
    // Keeps one call on one line of the file.
    for (char* p = message; *p; ++p)
        if (*p == '\r' || *p == '\n')
            *p = ' ';

    const auto now = std::chrono::system_clock::now();
    const std::time_t secs = std::chrono::system_clock::to_time_t(now);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
        1000;
    std::tm tm{};
    ::localtime_r(&secs, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
    char line[1200];
    int n = std::snprintf(line, sizeof line, "%s.%03d %c %s%s: %s\n", stamp, static_cast<int>(ms),
                          kLevelLetter[static_cast<int>(level)], GroupText(group).c_str(),
                          object ? object : "", message);
    if (n < 0)
        return;
    // snprintf returns the length it wanted, so a line cut at 1200 is set to 1199 characters with
    // the line break put back as the last one.
    if (static_cast<size_t>(n) >= sizeof line)
        n = sizeof line - 1, line[n - 1] = '\n';

    std::lock_guard lock(mutex_);
    if (fd_ < 0)
        return;
    // The size check lets a line longer than the maximum into an empty file instead of reopening
    // for it. With two files the index flips 0, 1, 0, so the previous file survives until the next
    // switch.
    if (size_ + static_cast<std::uint64_t>(n) > options_.fileMaxSize && size_ > 0)
        OpenFile(paths_[1].empty() ? current_ : 1 - current_);
    if (fd_ < 0)
        return;
    if (::write(fd_, line, static_cast<size_t>(n)) == n)
        size_ += static_cast<std::uint64_t>(n);
}

void Trace::OpenFile(int index) {
    CloseFile();
    current_ = index;
    // Created anew, private to the user, never through a planted link.
    fd_ =
        ::open(paths_[index].c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    // The mode given to open applies only to a file it creates; this also narrows one that
    // existed.
    if (fd_ >= 0)
        ::fchmod(fd_, 0600);
    size_ = 0;
}

void Trace::CloseFile() {
    if (fd_ >= 0)
        ::close(fd_);
    // Lets CloseFile be called again harmlessly and tells Write that there is no file.
    fd_ = -1;
}

}  // namespace platform::opc
