/*
 * Reports changes of one file by watching its folder with inotify and sleeping in poll. The
 * constructor opens the inotify descriptor and an eventfd, and Wait polls both, so Stop can end a
 * sleep from another thread. armed_ tells whether the folder watch is in place; Wait clears it
 * when the folder goes away, and the next Wait tries to set it up again through Arm.
 */
#include "platform/os/FileWatch.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace platform {

namespace {

constexpr auto kUnwatchedWait = std::chrono::seconds(1);
// IN_MODIFY is left out, so data written in place is reported when the writer closes the file, not
// at each write.
constexpr std::uint32_t kFolderEvents = IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_CREATE |
                                        IN_DELETE | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;

}  // namespace

FileWatch::FileWatch(std::filesystem::path file)
    : file_(std::move(file)), name_(file_.filename().string()) {
    inotify_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    stop_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    // Arming this early lets inotify queue changes made between construction and the first Wait.
    Arm();
}

FileWatch::~FileWatch() {
    if (inotify_ >= 0)
        ::close(inotify_);
    if (stop_ >= 0)
        ::close(stop_);
}

bool FileWatch::Arm() {
    if (!armed_ && inotify_ >= 0) {
        const auto folder = file_.has_parent_path() ? file_.parent_path() : ".";
        armed_ = ::inotify_add_watch(inotify_, folder.c_str(), kFolderEvents) >= 0;
    }
    return armed_;
}

bool FileWatch::Wait(std::chrono::milliseconds timeout) {
    const bool watched = Arm();
    if (!watched)
        timeout = std::min<std::chrono::milliseconds>(timeout, kUnwatchedWait);
    // poll ignores a negative descriptor, so without a watch only Stop or the time-out ends the
    // sleep. A 5000 ms request is then cut to 1000 ms and ends as a change.
    pollfd fds[2] = {{stop_, POLLIN, 0}, {watched ? inotify_ : -1, POLLIN, 0}};
    const int n = ::poll(fds, 2, static_cast<int>(timeout.count()));
    if (n < 0 && errno != EINTR)
        return false;
    // The eventfd is never read, so it stays readable after one Stop and later waits end here too.
    if (fds[0].revents & POLLIN)
        return false;
    if (!watched)
        return n == 0;  // the second has passed: read it again, as it may have changed
    if (!(fds[1].revents & POLLIN))
        return false;
    bool changed = false;
    alignas(inotify_event) char buf[4096];
    ssize_t got;
    // Drains the whole queue, so a burst of events counts as one change; the descriptor is
    // non-blocking, so read fails once the queue is empty and ends the loop.
    while ((got = ::read(inotify_, buf, sizeof buf)) > 0) {
        for (char* p = buf; p < buf + got;) {
            const auto* e = reinterpret_cast<const inotify_event*>(p);
            if (e->mask & (IN_Q_OVERFLOW | IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) {
                changed = true;  // the folder went or events were lost: look again
                if (e->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF))
                    armed_ = false;
            } else if (e->len > 0 && name_ == e->name) {
                changed = true;
            }
            // Records vary in length: len counts the name with its zero padding, so a 16-byte
            // header with len 16 moves p by 32.
            p += sizeof(inotify_event) + e->len;
        }
    }
    return changed;
}

void FileWatch::Stop() {
    const std::uint64_t one = 1;
    if (stop_ >= 0)
        (void)!::write(stop_, &one, sizeof one);
}

}  // namespace platform
