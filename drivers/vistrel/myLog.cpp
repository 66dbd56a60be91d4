/*
 * Writes log text straight to a file descriptor, with no buffer of its own. The constructor opens
 * the file and sends the head through Write, and the destructor adds the closing lines the same
 * way before it closes the descriptor. A failed open sets the quiet state, which Write and the
 * destructor test first. The mutex keeps the text of one Write together when several threads log.
 */
#include "drivers/vistrel/myLog.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>

#include "base/Format.h"
#include "platform/DataRoot.h"

namespace vistrel {

myLog::myLog(const std::filesystem::path& path) : m_path(path), m_start(std::time(nullptr)) {
    m_fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (m_fd < 0) {
        std::cout << "ERROR: Log file " << path.filename().string()
                  << " could not be opened for write access." << std::endl;
        m_state = kQuiet;
        return;
    }
    Write(Header(m_start, path.filename().string()) + "\n\n");
}

myLog::~myLog() {
    if (m_state == kQuiet)
        return;
    std::time_t now = std::time(nullptr);
    long seconds = static_cast<long>(now - m_start);
    // The wall clock may have been set back during the run; the time then counts as 0.
    if (seconds < 0)
        seconds = 0;
    // 125 seconds give "2 minutes 5 seconds".
    Write("\n" + Header(now, m_path.filename().string()) +
          xbase::Format("Execution time: %d minutes %d seconds\n", static_cast<int>(seconds / 60),
                        static_cast<int>(seconds % 60)));
    ::close(m_fd);
}

void myLog::Write(std::string_view text) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_state == kQuiet || m_fd < 0)
        return;
    const char* p = text.data();
    size_t left = text.size();
    while (left > 0) {
        ssize_t n = ::write(m_fd, p, left);
        // A signal interrupted the call before anything was written, so the same bytes are tried
        // again.
        if (n < 0 && errno == EINTR)
            continue;
        // Other errors drop the rest of the text without a report to the caller.
        if (n <= 0)
            return;
        p += n;
        left -= static_cast<size_t>(n);
    }
}

std::string myLog::Header(std::time_t when, const std::string& fileName) {
    std::tm t{};
    ::gmtime_r(&when, &t);
    // tm_mon counts from 0 and tm_year from 1900, so a tm_year of 124 prints as 24.
    std::string date = xbase::Format("%02d/%02d/%02d", t.tm_mon + 1, t.tm_mday, t.tm_year % 100);
    std::string time = xbase::Format("%02d:%02d:%02d", t.tm_hour, t.tm_min, t.tm_sec);
    return xbase::Format("DATE: %s - %s%30s", date.c_str(), time.c_str(), fileName.c_str());
}

myLog& SysLog() {
    // Built by the first call, even if threads race for it, and destroyed at normal program exit,
    // which writes the closing lines.
    static myLog log(platform::DataFolder("log") / "syslog.log");
    return log;
}

}  // namespace vistrel
