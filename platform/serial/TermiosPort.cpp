// termios through termios2 (asm/termbits.h), so any baud rate can be set with BOTHER, also
// 7200 or 256000, which have no B-constant. <termios.h> cannot be included beside it.
#include "platform/serial/TermiosPort.h"

#include <asm/termbits.h>
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <system_error>

namespace platform {

namespace {

std::string ErrnoText(int err) {
    return std::error_code(err, std::generic_category()).message();
}

// Rounds down to whole milliseconds, and uses the steady clock so that setting the system time
// cannot stretch or cut a time-out.
std::uint32_t MsSince(std::chrono::steady_clock::time_point from) {
    auto d = std::chrono::steady_clock::now() - from;
    return static_cast<std::uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

// Stops at 0 because the subtraction is unsigned: with a limit of 500, 300 ms spent leave 200, but
// 600 spent would wrap to a huge wait.
std::uint32_t Left(std::uint32_t limit, std::chrono::steady_clock::time_point from) {
    std::uint32_t spent = MsSince(from);
    return spent >= limit ? 0 : limit - spent;
}

// Owns one descriptor until the destructor closes it. Reads and writes try the descriptor first
// and go to poll only when nothing moved, working out the wait anew from the caller's time-outs
// each round.
class TermiosPort final : public SerialPort {
public:
    // Takes the driver's error counters as the starting point, so errors counted before the port
    // existed are not told by the first ClearErrors.
    TermiosPort(int fd, std::string path) : fd_(fd), path_(std::move(path)) { CountErrors(seen_); }
    ~TermiosPort() override { ::close(fd_); }

    bool GetSettings(LineSettings& s) override {
        struct termios2 t {};
        if (::ioctl(fd_, TCGETS2, &t) < 0)
            return Errno("reading the line settings");
        s.baud = t.c_ospeed;
        switch (t.c_cflag & CSIZE) {
            case CS5:
                s.dataBits = 5;
                break;
            case CS6:
                s.dataBits = 6;
                break;
            case CS7:
                s.dataBits = 7;
                break;
            default:
                s.dataBits = 8;
                break;
        }
        // Mirrors the bits DoConfigure sets: with PARENB and CMSPAR, PARODD means mark and its
        // absence space. Without PARENB the other two are ignored.
        if (!(t.c_cflag & PARENB))
            s.parity = Parity::None;
        else if (t.c_cflag & CMSPAR)
            s.parity = (t.c_cflag & PARODD) ? Parity::Mark : Parity::Space;
        else
            s.parity = (t.c_cflag & PARODD) ? Parity::Odd : Parity::Even;
        s.stopBits = (t.c_cflag & CSTOPB) ? StopBits::Two : StopBits::One;
        if (t.c_cflag & CRTSCTS)
            s.flow = FlowControl::RtsCts;
        else if (t.c_iflag & (IXON | IXOFF))
            s.flow = FlowControl::XonXoff;
        else
            s.flow = FlowControl::None;
        return true;
    }

    // A time-out is no error: the bytes so far are returned, 0 for silence. The first byte has its
    // own limit, later ones a limit counted from the last successful read, and totalMs, unless 0,
    // caps the whole wait.
    int Read(std::uint8_t* buffer, std::size_t count, const ReadTimeouts& t) override {
        auto start = std::chrono::steady_clock::now(), last = start;
        std::size_t got = 0;
        while (got < count) {
            ssize_t n = ::read(fd_, buffer + got, count - got);
            if (n > 0) {
                got += static_cast<std::size_t>(n);
                last = std::chrono::steady_clock::now();
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && errno != EAGAIN) {
                Errno("reading");
                // Bytes already taken from the descriptor cannot be read again, so they are
                // returned in place of -1.
                return got > 0 ? static_cast<int>(got) : -1;
            }
            // With an interval of 400 and a total of 500, a byte at 300 ms leaves min(400, 200) =
            // 200 ms, so a steady trickle cannot keep the call going.
            std::uint32_t left = got == 0 ? Left(t.firstByteMs, start) : Left(t.intervalMs, last);
            if (t.totalMs != 0)
                left = std::min(left, Left(t.totalMs, start));
            // Comes after the read, so limits of 0 still collect what is already waiting.
            if (left == 0)
                break;
            pollfd p{fd_, POLLIN, 0};
            // poll takes a signed int and waits without end on a negative one; the cap keeps a
            // large limit positive, and the loop then waits out the rest.
            if (::poll(&p, 1, static_cast<int>(std::min<std::uint32_t>(left, 1u << 30))) < 0 &&
                errno != EINTR) {
                Errno("waiting for input");
                return got > 0 ? static_cast<int>(got) : -1;
            }
        }
        return static_cast<int>(got);
    }

    // The time-out is counted over the whole transfer, not each piece, and 0 means no limit. After
    // a failure the first part of the data may already be sent.
    bool WriteAll(const std::uint8_t* data, std::size_t count, std::uint32_t timeoutMs) override {
        auto start = std::chrono::steady_clock::now();
        std::size_t done = 0;
        while (done < count) {
            ssize_t n = ::write(fd_, data + done, count - done);
            if (n > 0) {
                done += static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && errno != EAGAIN)
                return Errno("writing");
            int wait = -1;
            if (timeoutMs != 0) {
                std::uint32_t left = Left(timeoutMs, start);
                if (left == 0)
                    return Fail("write time-out on " + path_);
                wait = static_cast<int>(std::min<std::uint32_t>(left, 1u << 30));
            }
            pollfd p{fd_, POLLOUT, 0};
            if (::poll(&p, 1, wait) < 0 && errno != EINTR)
                return Errno("waiting to write");
        }
        return true;
    }

    // TCSBRK with a non-zero argument sends no break but waits until the output is transmitted; a
    // signal that interrupts the wait starts it again.
    bool Drain() override {
        int rc;
        do
            rc = ::ioctl(fd_, TCSBRK, 1);
        while (rc < 0 && errno == EINTR);
        return rc == 0 || Errno("draining the output");
    }

    bool Purge(PurgeQueue queue) override {
        int what = queue == PurgeQueue::Input    ? TCIFLUSH
                   : queue == PurgeQueue::Output ? TCOFLUSH
                                                 : TCIOFLUSH;
        return ::ioctl(fd_, TCFLSH, what) == 0 || Errno("purging");
    }

    LineErrors ClearErrors() override {
        LineErrors e;
        serial_icounter_struct now{};
        if (!CountErrors(now))
            return e;  // a line without counters (a pseudo-terminal) reports none
        // Tested for inequality, not for growth, so a counter that wrapped still shows. A count
        // going from 7 to 9 sets the flag just as 7 to 8 does.
        e.parity = now.parity != seen_.parity;
        e.framing = now.frame != seen_.frame;
        e.overrun = now.overrun != seen_.overrun || now.buf_overrun != seen_.buf_overrun;
        e.breakSeen = now.brk != seen_.brk;
        seen_ = now;
        return e;
    }

    int InputPending() override {
        int n = 0;
        if (::ioctl(fd_, FIONREAD, &n) < 0) {
            Errno("counting input");
            return -1;
        }
        return n;
    }

    bool SetBreak(bool on) override {
        return ::ioctl(fd_, on ? TIOCSBRK : TIOCCBRK) == 0 || Errno("setting the break");
    }

    bool SetLine(ModemLine line, bool on) override {
        int bit = line == ModemLine::Dtr ? TIOCM_DTR : TIOCM_RTS;
        // Both requests touch only the bits in the mask, so switching DTR leaves RTS as it was.
        return ::ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &bit) == 0 || Errno("setting a modem line");
    }

    std::optional<InputLines> GetInputLines() override {
        int bits = 0;
        if (::ioctl(fd_, TIOCMGET, &bits) < 0) {
            Errno("reading the modem lines");
            return std::nullopt;
        }
        return InputLines{(bits & TIOCM_CTS) != 0, (bits & TIOCM_DSR) != 0, (bits & TIOCM_CAR) != 0,
                          (bits & TIOCM_RNG) != 0};
    }

    // The caller must close the copy. It shares the open file with fd_, so a lock taken at opening
    // lasts until both are closed.
    int DuplicateDescriptor() override {
        int fd = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
        if (fd < 0)
            Errno("duplicating the descriptor");
        return fd;
    }

protected:
    bool DoConfigure(const LineSettings& s) override {
        struct termios2 t {};
        // Starts from the present settings, so what is not changed below survives, such as flow
        // control under Keep.
        if (::ioctl(fd_, TCGETS2, &t) < 0)
            return Errno("reading the line settings");
        // Raw bytes both ways: no echo, no line editing, no signals, no translation.
        t.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXANY | IGNPAR |
                       INPCK | IUCLC | IMAXBEL);
        t.c_oflag &= ~OPOST;
        t.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
        // The old speed bits must go first: BOTHER shares their field, and leftovers would name
        // another speed. CRTSCTS stays out of this mask because Keep needs it.
        t.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CBAUD | (CBAUD << IBSHIFT));
        // BOTHER in the output and input fields makes the kernel use the plain numbers in c_ospeed
        // and c_ispeed. CLOCAL ignores the carrier line, so losing carrier does not hang up the
        // port.
        t.c_cflag |= CREAD | CLOCAL | BOTHER | (BOTHER << IBSHIFT);
        t.c_cflag |= s.dataBits == 5 ? CS5 : s.dataBits == 6 ? CS6 : s.dataBits == 7 ? CS7 : CS8;
        t.c_ispeed = t.c_ospeed = s.baud;
        switch (s.parity) {
            case Parity::None:
                break;
            case Parity::Odd:
                t.c_cflag |= PARENB | PARODD;
                break;
            case Parity::Even:
                t.c_cflag |= PARENB;
                break;
            case Parity::Mark:
                t.c_cflag |= PARENB | PARODD | CMSPAR;
                break;
            case Parity::Space:
                t.c_cflag |= PARENB | CMSPAR;
                break;
        }
        // INPCK turns on the check of received parity. With IGNPAR and PARMRK cleared above, a
        // byte that fails it arrives as 0, neither dropped nor marked.
        if (s.parity != Parity::None)
            t.c_iflag |= INPCK;
        if (s.stopBits == StopBits::Two)
            t.c_cflag |= CSTOPB;
        switch (s.flow) {
            case FlowControl::Keep:
                break;
            case FlowControl::None:
                t.c_cflag &= ~CRTSCTS;
                t.c_iflag &= ~(IXON | IXOFF);
                break;
            case FlowControl::XonXoff:
                t.c_cflag &= ~CRTSCTS;
                t.c_iflag |= IXON | IXOFF;
                break;
            case FlowControl::RtsCts:
                t.c_cflag |= CRTSCTS;
                t.c_iflag &= ~(IXON | IXOFF);
                break;
        }
        // With both 0, read returns at once, giving 0 when nothing waits. Read treats that 0 like
        // EAGAIN and leaves the waiting to poll.
        t.c_cc[VMIN] = 0;
        t.c_cc[VTIME] = 0;
        // Takes effect at once, without waiting for queued output; a caller whose last bytes must
        // leave under the old settings calls Drain first.
        if (::ioctl(fd_, TCSETS2, &t) < 0)
            return Errno("setting the line");
        return true;
    }

private:
    bool Errno(const char* what) {
        // Copied before the message is built, as building strings may change errno.
        int err = errno;
        return Fail(std::string(what) + " on " + path_ + ": " + ErrnoText(err));
    }
    bool CountErrors(serial_icounter_struct& c) { return ::ioctl(fd_, TIOCGICOUNT, &c) == 0; }

    int fd_;
    std::string path_;
    serial_icounter_struct seen_{};
};

}  // namespace

std::unique_ptr<SerialPort> OpenTermiosPort(const std::string& path, std::string* error) {
    auto fail = [&](std::string text) -> std::unique_ptr<SerialPort> {
        if (error)
            *error = std::move(text);
        return nullptr;
    };
    // O_NONBLOCK keeps open from waiting for a carrier and makes idle reads and full writes
    // return, so that the time-outs here apply.
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return fail("cannot open " + path + ": " + ErrnoText(errno));
    struct termios2 t {};
    if (::ioctl(fd, TCGETS2, &t) < 0) {
        ::close(fd);
        return fail(path + " is not a serial device");
    }
    // The lock belongs to this one open file, so a second open in the same process is refused as
    // well. LOCK_NB reports a holder as EWOULDBLOCK instead of waiting for it.
    if (::flock(fd, LOCK_EX | LOCK_NB) < 0) {
        int err = errno;
        ::close(fd);
        return fail(err == EWOULDBLOCK ? path + " is in use"
                                       : "cannot lock " + path + ": " + ErrnoText(err));
    }
    return std::make_unique<TermiosPort>(fd, path);
}

std::unique_ptr<SerialPort> AdoptTermiosPort(int fd, std::string* error) {
    struct termios2 t {};
    // A negative number fails the first test, so it reaches neither ioctl nor close.
    if (fd < 0 || ::ioctl(fd, TCGETS2, &t) < 0) {
        if (fd >= 0)
            ::close(fd);
        if (error)
            *error = "descriptor " + std::to_string(fd) + " is no serial device";
        return nullptr;
    }
    return std::make_unique<TermiosPort>(fd, "descriptor " + std::to_string(fd));
}

}  // namespace platform
