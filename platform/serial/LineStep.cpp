#include "platform/serial/LineStep.h"

#include <algorithm>
#include <chrono>

#include "platform/serial/SerialPort.h"
#include "platform/serial/SerialSleep.h"
#include "platform/time/Tick.h"

namespace platform {

namespace {
// How often a wait on a port looks for bytes.
constexpr std::uint32_t kLookMs = 2;

// The time since a wait began: on the tick, or on the real clock where the tick stands still. A
// driven tick alone counts, as a loaded machine's real time would run ahead of the pauses.
class Since {
public:
    Since() : tick_(TickCount()), real_(std::chrono::steady_clock::now()) {}
    std::uint32_t Ms() const {
        const std::uint32_t tick = TickElapsed(tick_, TickCount());
        if (SerialSleepDriven())
            return tick;
        const auto real = std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::steady_clock::now() - real_)
                              .count();
        return std::max(tick, static_cast<std::uint32_t>(real));
    }

private:
    std::uint32_t tick_;
    std::chrono::steady_clock::time_point real_;
};
}  // namespace

void LineStep::Asked(bool firstTry) {
    if (firstTry || askedAt_ == 0)
        askedAt_ = TickCount64();
}

void LineStep::Own() {
    inStep_ = true;
    inStepSince_ = std::max(inStepSince_, askedAt_);
}

void LineStep::Lose() {
    inStep_ = false;
    mustDrain_ = true;
    ++lostSteps_;
}

void LineStep::Reset() {
    askedAt_ = inStepSince_ = 0;
    inStep_ = true;
    mustDrain_ = false;
}

LineStep::Dropped LineStep::Prepare(SerialPort& port, std::size_t keep) {
    if (port.InputPending() > 0)
        Lose();
    return mustDrain_ ? Drain(port, keep) : Dropped{};
}

LineStep::Dropped LineStep::Drain(SerialPort& port, std::size_t keep,
                                  const std::function<void(std::uint8_t)>& heard) {
    mustDrain_ = false;
    Dropped dropped;
    const Since start;
    Since quiet;
    for (;;) {
        if (quiet.Ms() >= quietMs_ || start.Ms() >= DrainLimitMs())
            break;
        const int pending = port.InputPending();
        if (pending < 0)
            break;
        if (pending == 0) {
            SerialSleep(kLookMs);
            continue;
        }
        std::uint8_t buffer[256];
        const std::size_t want = heard ? 1 : std::min<std::size_t>(sizeof buffer, pending);
        const int n = port.Read(buffer, want, {});
        if (n <= 0)
            break;
        for (int i = 0; i < n && dropped.bytes.size() < keep; ++i)
            dropped.bytes.push_back(buffer[i]);
        dropped.count += static_cast<std::size_t>(n);
        if (heard)
            heard(buffer[0]);
        quiet = Since();
    }
    // A line that never fell quiet: what waits now goes too.
    port.Purge(PurgeQueue::Input);
    return dropped;
}

bool LineStep::Settle(SerialPort& port) {
    const std::uint32_t settle = SettleMs();
    const Since start;
    for (;;) {
        if (port.InputPending() != 0) {
            Lose();
            return false;
        }
        if (start.Ms() >= settle)
            return true;
        SerialSleep(kLookMs);
    }
}

}  // namespace platform
