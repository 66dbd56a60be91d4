#pragma once
// A serial port: line settings, flow control, reads with time-outs, writes, purge, error
// clearing, break and the modem lines. Behind it either termios on a device path or the fake
// line of the tests ("fake:NAME", see FakeLine.h). "COMn" names map to a device path through
// the registry store (HKLM "SOFTWARE\Quorvix\Serial", value "COMn", default /dev/ttyS<n-1>).
//
// Every call answers false (or -1) on failure and leaves a text in LastError().

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

enum class Parity { None, Odd, Even, Mark, Space };
// OnePointFive exists on Windows lines only: asking for it fails the configuration.
enum class StopBits { One, OnePointFive, Two };
// Keep leaves the flow control as the line had it.
enum class FlowControl { Keep, None, XonXoff, RtsCts };

struct LineSettings {
    std::uint32_t baud = 9600;  // any rate, also one without a termios constant (7200, 256000)
    int dataBits = 8;           // 5 to 8
    Parity parity = Parity::None;
    StopBits stopBits = StopBits::One;
    FlowControl flow = FlowControl::None;
    friend bool operator==(const LineSettings&, const LineSettings&) = default;
};

// A read waits up to firstByteMs for its first byte, then up to intervalMs for each further
// one, and never longer than totalMs in all. 0 means: no wait (first byte, interval), no limit
// (total).
struct ReadTimeouts {
    std::uint32_t firstByteMs = 0;
    std::uint32_t intervalMs = 0;
    std::uint32_t totalMs = 0;
};

enum class PurgeQueue { Input = 1, Output = 2, Both = 3 };
enum class ModemLine { Dtr, Rts };

struct InputLines {
    bool cts = false, dsr = false, dcd = false, ri = false;
    friend bool operator==(const InputLines&, const InputLines&) = default;
};

// Errors the line saw since the last clearing.
struct LineErrors {
    bool parity = false, framing = false, overrun = false, breakSeen = false;
    bool Any() const { return parity || framing || overrun || breakSeen; }
};

// Why settings cannot be set on this system; empty when they can.
std::string CheckLineSettings(const LineSettings& settings);

class SerialPort {
public:
    virtual ~SerialPort() = default;
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    // Checks the settings first: 4 data bits or 1.5 stop bits fail here on every port.
    bool Configure(const LineSettings& settings);
    virtual bool GetSettings(LineSettings& settings) = 0;

    // Bytes read (0 on a time-out), -1 on an error.
    virtual int Read(std::uint8_t* buffer, std::size_t count, const ReadTimeouts& timeouts) = 0;
    // Writes every byte within timeoutMs (0: no limit).
    virtual bool WriteAll(const std::uint8_t* data, std::size_t count, std::uint32_t timeoutMs) = 0;
    // Waits until the written bytes have left (for a close).
    virtual bool Drain() = 0;
    virtual bool Purge(PurgeQueue queue) = 0;
    // The errors seen since the last call, cleared.
    virtual LineErrors ClearErrors() = 0;
    // Received bytes waiting to be read; -1 on an error.
    virtual int InputPending() = 0;
    virtual bool SetBreak(bool on) = 0;
    // Holds a break for ms (the pause goes through SerialSleep).
    bool Break(std::uint32_t ms);
    virtual bool SetLine(ModemLine line, bool on) = 0;
    virtual std::optional<InputLines> GetInputLines() = 0;
    // A second descriptor on the device (close-on-exec), owned by the caller, for a peer that
    // takes the line over (a dialled modem's port); -1 where the line has none (the fake line).
    virtual int DuplicateDescriptor() {
        Fail("this line has no descriptor");
        return -1;
    }

    const std::string& LastError() const { return error_; }

protected:
    SerialPort() = default;
    virtual bool DoConfigure(const LineSettings& settings) = 0;
    bool Fail(std::string text);

private:
    std::string error_;
};

// The device path of a port name: "COMn" through the registry setting, anything else as it
// stands. Empty (with a text in *error) for a "COMn" whose number is out of range.
std::string SerialDevicePath(std::string_view name, std::string* error = nullptr);

// Opens the port of a name ("COM3", "/dev/ttyUSB0", "fake:as511") for reading and writing,
// exclusively: a second opener, in this process or another, fails. Null with a text in *error.
std::unique_ptr<SerialPort> OpenSerialPort(std::string_view name, std::string* error = nullptr);

// Takes over the descriptor of a serial device that another party opened and handed out (a
// dialled modem's port): the port owns it and closes it, and so does a refusal. Null with a text
// in *error when the descriptor is no serial device.
std::unique_ptr<SerialPort> AdoptSerialDescriptor(int fd, std::string* error = nullptr);

}  // namespace platform
