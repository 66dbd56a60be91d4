#pragma once
// A fake serial line for tests: an in-process pair of ends. The port end is opened by name
// ("fake:as511") like any device; the test holds the other end, this object. It records what
// the port asked for (settings, purges, breaks, modem-line changes) and hands the port what
// a pseudo-terminal cannot: silence of a given length, parity and framing errors, and input
// line changes. Time is the suite's tick and pauses go through SerialSleep, so a test can
// drive a silent line.

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/serial/SerialPort.h"

namespace platform {

class FakeLine {
public:
    struct LineChange {
        ModemLine line;
        bool on;
        friend bool operator==(const LineChange&, const LineChange&) = default;
    };
    enum class Error { Parity, Framing, Overrun };

    // A fresh line under the name, replacing any line of that name.
    static std::shared_ptr<FakeLine> Create(const std::string& name);
    // The line of the name, or null.
    static std::shared_ptr<FakeLine> Find(std::string_view name);

    // Port to test: what the port asked for, in order.
    std::vector<LineSettings> Settings() const;
    std::vector<PurgeQueue> Purges() const;
    // Length of each finished break in milliseconds of the tick.
    std::vector<std::uint32_t> Breaks() const;
    std::vector<LineChange> LineChanges() const;
    bool Line(ModemLine line) const;
    // Bytes the port wrote since the last call.
    std::vector<std::uint8_t> TakeWritten();
    int Opens() const;
    bool IsOpen() const;
    int Reads() const;
    int ErrorClears() const;
    int Drains() const;

    // Test to port: bytes, silence, errors and input lines, received in the order given.
    void Inject(std::string_view bytes);
    void Inject(const std::vector<std::uint8_t>& bytes);
    // Bytes injected after the silence reach the port only when it has lasted ms.
    void InjectSilence(std::uint32_t ms);
    // The read that meets the error ends there; ClearErrors reports it.
    void InjectError(Error error);
    void SetInputLines(const InputLines& lines);

private:
    friend class FakePort;
    friend std::unique_ptr<SerialPort> OpenFakePort(std::string_view name, std::string* error);
    struct Event {
        enum Kind { Byte, Silence, Fault } kind;
        std::uint32_t value;
    };

    mutable std::mutex mutex_;
    bool open_ = false;
    int opens_ = 0, reads_ = 0, clears_ = 0, drains_ = 0;
    std::vector<LineSettings> settings_;
    std::vector<PurgeQueue> purges_;
    std::vector<std::uint32_t> breaks_;
    bool breakOn_ = false;
    std::uint32_t breakStart_ = 0;
    std::vector<LineChange> changes_;
    bool dtr_ = false, rts_ = false;
    InputLines input_;
    std::vector<std::uint8_t> written_;
    std::deque<Event> incoming_;
    bool silenceStarted_ = false;
    std::uint32_t silenceStart_ = 0;
    LineErrors errors_;
};

// The port end of "fake:NAME" (OpenSerialPort calls it); null when no such line exists or its
// port end is open.
std::unique_ptr<SerialPort> OpenFakePort(std::string_view name, std::string* error);

}  // namespace platform
