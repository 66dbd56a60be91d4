/*
 * Opens a pseudo-terminal pair and moves bytes through it. The constructor opens the master, then
 * the slave by the name the master yields, and sets the slave raw; a failing step leaves its
 * reason in error_ and ends the setup. The master's read and write methods hand master_ to
 * ReadFully and WriteFully, which take other descriptors as well and cope with partial transfers.
 */
#include "testkit/PtyPair.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace testkit {

PtyPair::PtyPair() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
        error_ = std::string("posix_openpt: ") + std::strerror(errno);
        return;
    }
    char name[128];
    if (::ptsname_r(master_, name, sizeof name) != 0) {
        error_ = std::string("ptsname: ") + std::strerror(errno);
        return;
    }
    path_ = name;
    // O_NOCTTY keeps the terminal from becoming the test's controlling one, and O_NONBLOCK makes a
    // read without data on this descriptor fail with EAGAIN instead of waiting.
    slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    termios t{};
    if (slave_ < 0 || ::tcgetattr(slave_, &t) != 0) {
        error_ = "cannot open " + path_ + ": " + std::strerror(errno);
        return;
    }
    ::cfmakeraw(&t);
    ::tcsetattr(slave_, TCSANOW, &t);
}

PtyPair::~PtyPair() {
    CloseMaster();
    if (slave_ >= 0)
        ::close(slave_);
}

void PtyPair::CloseMaster() {
    if (master_ >= 0)
        ::close(master_);
    // Forgetting the number lets the destructor call this again without closing a descriptor that
    // has since been reused; ok() is false from here on.
    master_ = -1;
}

bool PtyPair::WriteMaster(const std::vector<std::uint8_t>& bytes) {
    return WriteFully(master_, bytes.data(), bytes.size());
}

bool PtyPair::WriteMaster(const std::string& bytes) {
    return WriteFully(master_, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

std::vector<std::uint8_t> PtyPair::ReadMaster(std::size_t count, std::chrono::milliseconds limit) {
    return ReadFully(master_, count, limit);
}

std::vector<std::uint8_t> ReadFully(int fd, std::size_t count, std::chrono::milliseconds limit) {
    std::vector<std::uint8_t> got(count);
    std::size_t have = 0;
    auto end = std::chrono::steady_clock::now() + limit;
    while (have < count) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        // A limit of 0 ends the loop before a read, even when bytes are waiting.
        if (left.count() <= 0)
            break;
        pollfd p{fd, POLLIN, 0};
        int rc = ::poll(&p, 1, static_cast<int>(left.count()));
        if (rc < 0 && errno == EINTR)
            continue;
        if (rc <= 0)
            break;
        ssize_t n = ::read(fd, got.data() + have, count - have);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0)
            break;
        have += static_cast<std::size_t>(n);
    }
    // A deadline, an error or the end of input shows as a short result: 10 bytes asked and 7
    // received give a vector of 7.
    got.resize(have);
    return got;
}

bool WriteFully(int fd, const std::uint8_t* data, std::size_t count) {
    std::size_t done = 0;
    while (done < count) {
        ssize_t n = ::write(fd, data + done, count - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EAGAIN) {
            // Waits up to a second for room; whatever poll returns, the next write decides how the
            // loop goes on.
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, 1000);
        } else if (!(n < 0 && errno == EINTR)) {
            return false;
        }
    }
    return true;
}

}  // namespace testkit
