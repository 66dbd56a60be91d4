#pragma once
// The serial port of the Modbus master: opened by name ("COM1:" or a device path) with the
// connection's line settings, or wrapped around a line someone else opened and keeps (a dialled
// modem's port). Reads follow the Windows rule the protocol timing was written for: a read
// returns t ms after its last byte, and never later than t ms plus 1 ms per byte asked for.

#include <cstdint>
#include <memory>
#include <string>

#include "platform/serial/SerialPort.h"

namespace modbus {

class CSerialLine {
public:
    CSerialLine() = default;
    ~CSerialLine();
    CSerialLine(const CSerialLine&) = delete;
    CSerialLine& operator=(const CSerialLine&) = delete;

    // Parity index 0 even, 1 odd, 2 none, 3 mark, 4 space; stop-bits index 0 one, 1 one and a
    // half, 2 two; handshake 1 asks for RTS/CTS. DTR and RTS are off otherwise and XON/XOFF
    // stays as the line had it. 0 opened, -1 failed: with a line in the program log, or, with
    // why given, the reason there instead (the caller decides what to log).
    int Open(const std::string& portName, int baud, int parityIndex, int handshake, int dataBits,
             int stopBitsIndex, std::string* why = nullptr);
    // Uses a line that stays the caller's: Detach gives it back, Close leaves it open.
    void Attach(platform::SerialPort* port);
    // Takes a line someone else opened and handed over (a dialled modem's port): Close closes it.
    void Own(std::unique_ptr<platform::SerialPort> port);
    platform::SerialPort* Detach();
    bool IsOpen() const { return port_ != nullptr; }
    // The line failed while open (a read or write error, not a time-out: an adapter unplugged,
    // a pseudo-terminal whose peer went); it carries nothing until opened again.
    bool Failed() const { return failed_; }
    // What the line said when it failed.
    const std::string& FailureText() const { return failure_; }
    // The line (null while closed), for its discipline (platform/serial/LineStep.h).
    platform::SerialPort* Port() const { return port_; }

    // The time-out t of the reads and writes that follow; always 1.
    int SetTimeouts(int ms);
    // A byte 0..255, or -1 when none came.
    int ReadChar();
    // The bytes read (1..n; fewer when the time-out ended the read), or -1 when none came.
    int ReadBlock(std::uint8_t* buffer, int n);
    // The bytes written (n), or -1.
    int WriteBlock(const std::uint8_t* buffer, int n);
    void Close();

private:
    std::unique_ptr<platform::SerialPort> owned_;
    platform::SerialPort* port_ = nullptr;
    std::uint32_t timeoutMs_ = 1000;
    bool failed_ = false;
    std::string failure_;

    void NoteFailure();
};

}  // namespace modbus
