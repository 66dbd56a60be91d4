/*
 * Talks to a Hayes modem over a serial port: a command goes out with CR, the answer is gathered
 * byte by byte into lines, and the first line that counts as final becomes a ModemResult. Whether
 * the port reports input lines decides how the carrier is watched and how the modem is hung up.
 * Without them, a duplicate descriptor shows the hang-up, and HangUp leaves data mode before it
 * uses Command for ATH.
 */
#include "platform/telephony/HayesModem.h"

#include <poll.h>
#include <unistd.h>

#include "platform/serial/SerialSleep.h"
#include "platform/time/Tick.h"

namespace telephony {

namespace {

constexpr std::uint32_t kGuardMs = 1100;  // above the usual 1 s escape guard time
constexpr std::uint32_t kDtrLowMs = 1000;
constexpr std::uint32_t kHangUpAnswerMs = 2000;
constexpr std::size_t kLongestLine = 256;

ModemResult Classify(std::string_view line) {
    if (line == "OK")
        return ModemResult::Ok;
    // Only the start is compared, as a modem may add the speed: "CONNECT 115200" is a Connect too.
    if (line.substr(0, 7) == "CONNECT")
        return ModemResult::Connect;
    if (line == "BUSY")
        return ModemResult::Busy;
    if (line == "NO CARRIER")
        return ModemResult::NoCarrier;
    if (line == "NO ANSWER")
        return ModemResult::NoAnswer;
    if (line == "NO DIALTONE" || line == "NO DIAL TONE")
        return ModemResult::NoDialtone;
    if (line == "ERROR")
        return ModemResult::Error;
    return ModemResult::Silent;  // an echo, RING or anything else: not final
}

}  // namespace

HayesModem::HayesModem(std::unique_ptr<platform::SerialPort> port) : port_(std::move(port)) {
    port_->SetLine(platform::ModemLine::Dtr, true);
    port_->SetLine(platform::ModemLine::Rts, true);
    // CarrierLost polls this descriptor when there is no DCD to read; while it is -1, no loss is
    // reported.
    if (!HasModemLines())
        watchFd_ = port_->DuplicateDescriptor();
}

HayesModem::~HayesModem() {
    if (watchFd_ >= 0)
        ::close(watchFd_);
}

bool HayesModem::HasModemLines() {
    return port_->GetInputLines().has_value();
}

ModemResult HayesModem::Command(std::string_view command, std::uint32_t deadlineTick,
                                const std::atomic<bool>& stop) {
    std::string out(command);
    out += '\r';
    if (!port_->WriteAll(reinterpret_cast<const std::uint8_t*>(out.data()), out.size(), 5000))
        return ModemResult::Error;
    std::string line;
    for (;;) {
        if (stop)
            return ModemResult::Stopped;
        std::uint32_t now = platform::TickCount();
        // The signed difference survives a wrap of the tick count: deadline 5 and now 0xFFFFFFFB
        // give 10, still ahead.
        if (static_cast<std::int32_t>(deadlineTick - now) <= 0)
            return ModemResult::Silent;
        std::uint8_t byte = 0;
        int n = port_->Read(&byte, 1, {100, 0, 100});
        if (n < 0)
            return ModemResult::Error;
        if (n == 0)
            continue;
        // Result codes end with CR LF; an echoed command ends with CR only and joins the next line.
        if (byte == '\n') {
            ModemResult r = Classify(line);
            line.clear();
            if (r != ModemResult::Silent)
                return r;
        } else if (byte != '\r' && line.size() < kLongestLine) {
            line += static_cast<char>(byte);
        }
    }
}

bool HayesModem::CarrierLost() {
    if (auto lines = port_->GetInputLines())
        return !lines->dcd;
    if (watchFd_ < 0)
        return false;
    // No events are asked for: poll reports hang-up and errors regardless, and waiting data does
    // not count.
    pollfd p{watchFd_, 0, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

void HayesModem::HangUp() {
    if (HasModemLines()) {
        port_->SetLine(platform::ModemLine::Dtr, false);
        platform::SerialSleep(kDtrLowMs);
        port_->SetLine(platform::ModemLine::Dtr, true);
        return;
    }
    // The modem takes "+++" as an escape only with silence on both sides, hence the two pauses.
    platform::SerialSleep(kGuardMs);
    static const std::uint8_t escape[] = {'+', '+', '+'};
    port_->WriteAll(escape, sizeof escape, 2000);
    platform::SerialSleep(kGuardMs);
    // Input left from the call is discarded, or an old result code could pass for the answer to
    // ATH.
    port_->Purge(platform::PurgeQueue::Input);
    std::atomic<bool> never{false};
    Command("ATH", platform::TickCount() + kHangUpAnswerMs, never);
}

}  // namespace telephony
