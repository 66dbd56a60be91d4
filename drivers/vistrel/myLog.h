#pragma once
// myLog: the process's text log "syslog.log" in the data root's log folder. It is replaced at
// start, gets a header with the start date, the socket classes' shut-down lines while it
// runs, and at the end the header again with the execution time. A log that cannot be opened
// stays quiet.

#include <ctime>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

namespace vistrel {

class myLog {
public:
    static constexpr int kOpen = 1;
    static constexpr int kQuiet = 4;

    // Opens (replacing) the file: mode 0600, a symbolic link in its place is not followed.
    explicit myLog(const std::filesystem::path& path);
    ~myLog();
    myLog(const myLog&) = delete;
    myLog& operator=(const myLog&) = delete;

    // Appends text as it stands; nothing when quiet.
    void Write(std::string_view text);
    int GetState() const { return m_state; }
    const std::filesystem::path& GetPath() const { return m_path; }

    // "DATE: mm/dd/yy - hh:mm:ss" (UTC) and the file name right-aligned in 30 characters.
    static std::string Header(std::time_t when, const std::string& fileName);

private:
    std::mutex m_mutex;
    std::filesystem::path m_path;
    std::time_t m_start;
    int m_state = kOpen;
    int m_fd = -1;
};

// The process's log, opened on first use in the data root's log folder; the program opens it
// at its start, so its header carries the start time.
myLog& SysLog();

}  // namespace vistrel
