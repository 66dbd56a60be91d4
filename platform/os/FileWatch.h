#pragma once
// Waits for a change of one file, so that its reader reads it again only when it may have
// changed, instead of every so often: written in place, replaced by a rename (as the registry
// store replaces a hive), created or removed. The file's folder is watched, since a file
// replaced is a new one. Where the folder cannot be watched (it does not exist yet), a wait
// ends after a second as if the file had changed, and the watch is tried again.

#include <chrono>
#include <filesystem>
#include <string>

namespace platform {

class FileWatch {
public:
    explicit FileWatch(std::filesystem::path file);
    ~FileWatch();
    FileWatch(const FileWatch&) = delete;
    FileWatch& operator=(const FileWatch&) = delete;

    // True once the file may have changed; false when the time ran out or Stop was called.
    bool Wait(std::chrono::milliseconds timeout);
    // Ends a wait under way and every later one at once; from any thread.
    void Stop();

private:
    bool Arm();

    std::filesystem::path file_;
    std::string name_;
    int inotify_ = -1;
    int stop_ = -1;  // an eventfd
    bool armed_ = false;
};

}  // namespace platform
