/*
 * Connects the modem state machine to a fake serial line with a thread that polls every 2 ms. Each
 * round feeds it what the port wrote, injects its replies, moves call data to and from an optional
 * TCP relay, and then brings DTR and DCD in line with the call.
 */
#include "sim/modem/FakeModemLine.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "platform/time/Tick.h"

namespace sim {

namespace {

int ConnectLocal(std::uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

FakeModemLine::FakeModemLine(std::shared_ptr<platform::FakeLine> line, FakeModem& modem)
    : line_(std::move(line)), modem_(modem) {
    // The third entry is DCD, low until a call connects. The lines are set before the thread
    // starts to change them.
    line_->SetInputLines({true, true, false, false});
    thread_ = std::thread([this] { Run(); });
}

FakeModemLine::~FakeModemLine() {
    stop_ = true;
    // The join comes before the close because the thread uses far_ without a lock.
    thread_.join();
    if (far_ >= 0)
        ::close(far_);
}

void FakeModemLine::DropCarrier() {
    modem_.HangUp();
}

std::string FakeModemLine::Data() const {
    std::lock_guard lock(mutex_);
    return data_;
}

void FakeModemLine::Run() {
    bool dcd = false;
    while (!stop_) {
        auto written = line_->TakeWritten();
        if (!written.empty()) {
            std::string data;
            std::string reply = modem_.Feed(
                std::string_view(reinterpret_cast<const char*>(written.data()), written.size()),
                platform::TickCount(), &data);
            if (!reply.empty())
                line_->Inject(reply);
            // Connecting after Feed but before the send lets data that came in the same chunk as
            // the dial reach the relay.
            if (far_ < 0 && relayPort_ != 0 && modem_.Connected())
                far_ = ConnectLocal(relayPort_);
            // Without MSG_NOSIGNAL a closed peer could end the process with SIGPIPE.
            if (far_ >= 0 && !data.empty())
                (void)::send(far_, data.data(), data.size(), MSG_NOSIGNAL);
            std::lock_guard lock(mutex_);
            data_ += data;
        }
        if (far_ >= 0) {
            char b[512];
            // Must not block, or DTR and stop_ would go unwatched. -1 usually means nothing has
            // arrived and leaves the socket open; 0 means the peer closed.
            ssize_t n = ::recv(far_, b, sizeof b, MSG_DONTWAIT);
            if (n > 0 && modem_.Connected())
                line_->Inject(std::string_view(b, static_cast<std::size_t>(n)));
            if (n == 0 || !modem_.Connected()) {
                ::close(far_);
                far_ = -1;
            }
        }
        if (modem_.Connected() && !line_->Line(platform::ModemLine::Dtr)) {
            modem_.HangUp();
            ++dtrHangUps_;
        }
        // Compared with the last state, so the inputs are set on changes only, whichever side
        // ended the call.
        if (modem_.Connected() != dcd) {
            dcd = !dcd;
            line_->SetInputLines({true, true, dcd, false});
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

}  // namespace sim
