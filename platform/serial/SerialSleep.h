#pragma once
// Every pause of the serial facility and of the protocol layers on it goes through
// SerialSleep, so a test of a silent peer can drive those pauses with its tick instead of
// waiting them out.

#include <cstdint>

namespace platform {

class SerialSleeper {
public:
    virtual ~SerialSleeper() = default;
    virtual void Sleep(std::uint32_t ms) = 0;
};

// Sleeps through the installed sleeper, or really when none is installed.
void SerialSleep(std::uint32_t ms);

// A sleeper is installed: the pauses move the tick, and the real clock says nothing of them.
bool SerialSleepDriven();

// Installs a sleeper (null restores real sleeping). The caller keeps it alive while installed.
void SetSerialSleeper(SerialSleeper* sleeper);

}  // namespace platform
