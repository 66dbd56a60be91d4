/*
 * Opens, sets up and drives one serial line, with every read and write going through port_. A line
 * opened here or taken by Own is also held in owned_, and that decides whether Close ends the line
 * or merely lets go of it. Open, Attach and Own each begin with Close, so one object holds at most
 * one line. A read or write error sets failed_ until the next Close.
 */
#include "drivers/modbus/SerialLine.h"

#include <chrono>

#include "base/Format.h"
#include "platform/log/ProgramLog.h"
#include "platform/serial/SerialPort.h"

namespace modbus {

namespace {

// Strips trailing colons: "COM1:" becomes "COM1", and a name of colons alone becomes empty.
std::string WithoutColons(std::string name) {
    while (!name.empty() && name.back() == ':')
        name.pop_back();
    return name;
}

}  // namespace

CSerialLine::~CSerialLine() {
    Close();
}

int CSerialLine::Open(const std::string& portName, int baud, int parityIndex, int handshake,
                      int dataBits, int stopBitsIndex, std::string* why) {
    auto fail = [why](const std::string& text) {
        if (why)
            *why = text;
        else
            platform::LogError("%s", text.c_str());
        return -1;
    };
    // The old line goes before anything is checked, so a failed Open leaves the object closed.
    Close();
    std::string name = WithoutColons(portName);
    static const platform::Parity parities[] = {platform::Parity::Even, platform::Parity::Odd,
                                                platform::Parity::None, platform::Parity::Mark,
                                                platform::Parity::Space};
    static const platform::StopBits stops[] = {
        platform::StopBits::One, platform::StopBits::OnePointFive, platform::StopBits::Two};
    // The indexes are checked here because they select from the two tables above; dataBits is left
    // for Configure to accept or refuse.
    if (parityIndex < 0 || parityIndex > 4 || stopBitsIndex < 0 || stopBitsIndex > 2 || baud <= 0) {
        return fail(xbase::Format("Serial port %s: parity %d, stop bits %d or baud rate %d unknown",
                                  name.c_str(), parityIndex, stopBitsIndex, baud));
    }
    std::string error;
    auto port = platform::OpenSerialPort(name, &error);
    if (!port) {
        return fail(
            xbase::Format("Serial port %s cannot be opened: %s", name.c_str(), error.c_str()));
    }
    // The flow setting is read before Configure replaces it, since a line that had XON/XOFF keeps
    // it unless handshake is 1.
    platform::LineSettings had;
    bool xonXoff = port->GetSettings(had) && had.flow == platform::FlowControl::XonXoff;
    platform::LineSettings settings;
    settings.baud = static_cast<std::uint32_t>(baud);
    settings.dataBits = dataBits;
    settings.parity = parities[parityIndex];
    settings.stopBits = stops[stopBitsIndex];
    settings.flow = handshake == 1 ? platform::FlowControl::RtsCts
                    : xonXoff      ? platform::FlowControl::XonXoff
                                   : platform::FlowControl::None;
    if (!port->Configure(settings)) {
        return fail(xbase::Format("Serial port %s cannot be set to %d baud, %d data bits: %s",
                                  name.c_str(), baud, dataBits, port->LastError().c_str()));
    }
    if (handshake != 1)
        port->SetLine(platform::ModemLine::Rts, false);
    port->SetLine(platform::ModemLine::Dtr, false);
    owned_ = std::move(port);
    port_ = owned_.get();
    failed_ = false;
    return 0;
}

void CSerialLine::Attach(platform::SerialPort* port) {
    Close();
    port_ = port;
}

void CSerialLine::Own(std::unique_ptr<platform::SerialPort> port) {
    Close();
    owned_ = std::move(port);
    port_ = owned_.get();
}

void CSerialLine::NoteFailure() {
    failed_ = true;
    // Close does not clear this text, so it can still be read once the line is gone.
    failure_ = port_ ? port_->LastError() : std::string();
}

platform::SerialPort* CSerialLine::Detach() {
    // An owned line is not handed out: the caller gets null and the line stays open.
    platform::SerialPort* port = owned_ ? nullptr : port_;
    if (!owned_)
        port_ = nullptr;
    return port;
}

int CSerialLine::SetTimeouts(int ms) {
    timeoutMs_ = ms > 0 ? static_cast<std::uint32_t>(ms) : 0;
    return 1;
}

int CSerialLine::ReadChar() {
    std::uint8_t b = 0;
    return ReadBlock(&b, 1) == 1 ? b : -1;
}

int CSerialLine::ReadBlock(std::uint8_t* buffer, int n) {
    if (!port_ || n <= 0)
        return -1;
    // Reading 8 bytes at a time-out of 1000 gives 1008 ms in all, while the wait after a byte
    // stays 1000.
    std::uint32_t total = timeoutMs_ + static_cast<std::uint32_t>(n);
    int got = port_->Read(buffer, static_cast<std::size_t>(n), {total, timeoutMs_, total});
    // Zero bytes is a plain time-out: it gives -1 as an error does, but failed_ stays as it was.
    if (got < 0)
        NoteFailure();
    return got > 0 ? got : -1;
}

int CSerialLine::WriteBlock(const std::uint8_t* buffer, int n) {
    if (!port_ || n < 0)
        return -1;
    std::uint32_t total = timeoutMs_ + static_cast<std::uint32_t>(n);
    if (port_->WriteAll(buffer, static_cast<std::size_t>(n), total))
        return n;
    // Without flow control a write does not stall: one that fails found no line.
    NoteFailure();
    return -1;
}

void CSerialLine::Close() {
    owned_.reset();
    port_ = nullptr;
    failed_ = false;
}

}  // namespace modbus
