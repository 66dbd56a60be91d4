#include "drivers/siemens/SerialPortLayer.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "platform/log/ProgramLog.h"
#include "platform/os/InstanceGuard.h"
#include "platform/process/Process.h"
#include "platform/serial/LineStep.h"
#include "platform/serial/SerialPort.h"
#include "platform/serial/SerialSleep.h"
#include "platform/time/Tick.h"

namespace siemens {

namespace {

struct PortRecord {
    std::atomic<bool> open{false};
    std::unique_ptr<platform::SerialPort> device;
    int owner = 0;
    std::int32_t refs = 0;
    std::uint32_t baud = 0;
    std::uint8_t dataBits = 0;
    std::uint8_t parity = 0;    // 0 none, 1 odd, 2 even
    std::uint8_t stopBits = 0;  // 0 one, 2 two
    // Recursive: the MPI library takes it again inside its own exchanges.
    std::recursive_mutex lock;
    // The line's step (under the lock); its quiet span is one read attempt.
    platform::LineStep step{kReadTimeoutTicks * kTickMs};
};

PortRecord table[kPortCount];
// Opening and closing change the table; a worker closing while another opens would otherwise
// reach a device being closed.
std::mutex tableMutex;

constexpr std::uint32_t kReadTimeoutMs = kReadTimeoutTicks * kTickMs;

std::uint32_t NormaliseBaud(std::uint32_t baud) {
    switch (baud) {
        case 1200:
        case 2400:
        case 9600:
        case 19200:
        case 38400:
        case 56000:
        case 57600:
        case 115200:
        case 128000:
        case 256000:
            return baud;
        default:
            return 9600;
    }
}

// A time-out in milliseconds, held to what 32 bits can say.
std::uint32_t Limit(std::uint64_t ms) {
    return ms > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(ms);
}

// The device of an open port; null for a port that is not open (or out of range).
platform::SerialPort* Device(std::uint16_t port) {
    if (port >= kPortCount || !table[port].open.load())
        return nullptr;
    return table[port].device.get();
}

// Waits for the lock file, pausing a tick between looks, up to 10 s.
bool TakeOpenLock(platform::InstanceGuard& guard) {
    std::uint32_t start = platform::TickCount();
    while (!guard.Acquire(kOpenLockName)) {
        if (platform::TickElapsed(start, platform::TickCount()) >= kOpenLockWaitMs)
            return false;
        platform::SerialSleep(kTickMs);
    }
    return true;
}

void CloseDevice(PortRecord& r) {
    r.open.store(false);
    r.owner = 0;
    r.device->Drain();
    r.device->SetLine(platform::ModemLine::Dtr, false);
    r.device.reset();
}

}  // namespace

int PortOpen(std::uint16_t port, std::uint32_t baud, std::uint8_t dataBits, char parity,
             std::uint8_t stopBits) {
    if (port >= kFirstTunnelPort)
        return 0;
    PortRecord& r = table[port];
    std::lock_guard tableLock(tableMutex);
    platform::InstanceGuard openLock;
    if (!TakeOpenLock(openLock))
        return 0;
    if (r.open.load()) {
        ++r.refs;  // the line keeps the settings of its first open
        return 1;
    }

    r.baud = NormaliseBaud(baud);
    r.dataBits = dataBits;
    r.parity = (parity == 'E' || parity == 'e') ? 2 : (parity == 'O' || parity == 'o') ? 1 : 0;
    r.stopBits = stopBits == 2 ? 2 : 0;
    r.refs = 0;

    auto device = platform::OpenSerialPort("COM" + std::to_string(port + 1));
    if (!device)
        return 0;
    device->Purge(platform::PurgeQueue::Both);
    platform::LineSettings line;
    line.baud = r.baud;
    line.dataBits = r.dataBits;
    line.parity = r.parity == 2   ? platform::Parity::Even
                  : r.parity == 1 ? platform::Parity::Odd
                                  : platform::Parity::None;
    line.stopBits = r.stopBits == 2 ? platform::StopBits::Two : platform::StopBits::One;
    line.flow = platform::FlowControl::None;
    if (!device->Configure(line)) {
        device->SetLine(platform::ModemLine::Dtr, false);
        return 0;
    }
    // A line without modem control (a pseudo-terminal, some adapters) refuses these; it
    // carries bytes all the same.
    device->SetLine(platform::ModemLine::Dtr, true);
    device->SetLine(platform::ModemLine::Rts, true);

    r.device = std::move(device);
    r.step.Reset();
    r.owner = platform::CurrentProcessId();
    r.open.store(true);
    platform::SerialSleep(kSettleTicks * kTickMs);
    PortPurge(port);
    ++r.refs;
    return 1;
}

int PortClose(std::uint16_t port) {
    if (port >= kPortCount)
        return 0;
    PortRecord& r = table[port];
    std::lock_guard tableLock(tableMutex);
    if (!r.open.load())
        return 0;
    if (--r.refs > 0)
        return 1;
    CloseDevice(r);
    return 1;
}

int PortWriteByte(std::uint16_t port, std::uint8_t byte) {
    return PortWriteBuffer(port, &byte, 1);
}

int PortWriteBuffer(std::uint16_t port, const std::uint8_t* buffer, std::uint32_t length) {
    auto* d = Device(port);
    if (!d)
        return 0;
    // 100 ms per byte and 100 ms more, as the line's write time-out.
    if (d->WriteAll(buffer, length, Limit(100 + 100ull * length)))
        return 1;
    d->ClearErrors();
    return 0;
}

int PortReadByte(std::uint16_t port, std::uint8_t* byte) {
    auto* d = Device(port);
    if (!d)
        return 0;
    if (d->Read(byte, 1, {kReadTimeoutMs, kReadTimeoutMs, kReadTimeoutMs}) == 1)
        return 1;
    d->ClearErrors();
    return 0;
}

int PortReadByteWait(std::uint16_t port, std::uint8_t* byte, std::uint32_t ticks) {
    std::uint32_t attempts = ticks / 18 > 1 ? ticks / 18 : 1;
    for (std::uint32_t i = 0; i < attempts; ++i) {
        if (PortReadByte(port, byte))
            return 1;
    }
    return 0;
}

int PortReadBuffer(std::uint16_t port, std::uint8_t* buffer, std::uint32_t count) {
    auto* d = Device(port);
    if (!d || count == 0)
        return 0;
    // 605 ms per byte in all, and the read ends at a pause of 605 ms between bytes.
    std::uint32_t total = Limit(std::uint64_t{kReadTimeoutMs} * count);
    int n = d->Read(buffer, count, {total, kReadTimeoutMs, total});
    if (n < 0) {
        d->ClearErrors();
        return 0;
    }
    return n;
}

int PortRxPending(std::uint16_t port) {
    auto* d = Device(port);
    if (!d)
        return 0;
    d->ClearErrors();
    return d->InputPending() > 0 ? 1 : 0;
}

void PortPurge(std::uint16_t port) {
    if (auto* d = Device(port)) {
        d->ClearErrors();
        d->Purge(platform::PurgeQueue::Both);
    }
}

void PortKeepStep(std::uint16_t port) {
    if (auto* d = Device(port)) {
        d->ClearErrors();
        table[port].step.Prepare(*d);
    }
}

void PortLoseStep(std::uint16_t port) {
    if (Device(port))
        table[port].step.Lose();
}

bool PortSettle(std::uint16_t port) {
    auto* d = Device(port);
    if (!d)
        return false;
    PortRecord& r = table[port];
    if (!r.step.Settle(*d))
        return false;
    r.step.Own();
    return true;
}

void PortBreak(std::uint16_t port, std::uint32_t ticks) {
    auto* d = Device(port);
    if (!d)
        return;
    d->SetBreak(true);
    d->ClearErrors();
    platform::SerialSleep(ticks * kTickMs);
    d->SetBreak(false);
    d->ClearErrors();
}

void PortLock(std::uint16_t port) {
    if (Device(port))
        table[port].lock.lock();
}

void PortUnlock(std::uint16_t port) {
    if (Device(port))
        table[port].lock.unlock();
}

PortGuard::PortGuard(std::uint16_t port) {
    if (!Device(port))
        return;
    table[port].lock.lock();
    held_ = &table[port].lock;
}

PortGuard::~PortGuard() {
    // The lock taken is the one given back, even when the port closed meanwhile.
    if (held_)
        held_->unlock();
}

std::uint32_t TickCount() {
    return platform::TickCount() / kTickMs;
}

void TickSleep(std::uint32_t ticks) {
    platform::SerialSleep(ticks * kTickMs);
}

void MsSleep(std::uint16_t ms) {
    platform::SerialSleep(ms);
}

void TimerStart(std::uint32_t* timer) {
    *timer = TickCount() * kTickMs;
}

bool TimerExpired(std::uint32_t timer, std::uint32_t limitMs) {
    return limitMs < TickCount() * kTickMs - timer;
}

void LogOpenRetry(std::string_view why) {
    platform::LogError("TarvoSiemens: %.*s; tried again every 5 s", static_cast<int>(why.size()),
                       why.data());
}

}  // namespace siemens
