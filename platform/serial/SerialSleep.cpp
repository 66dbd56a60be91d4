/*
 * Hands each pause to one process-wide sleeper, held as an atomic pointer and not owned, or blocks
 * the calling thread while that pointer is null.
 */
#include "platform/serial/SerialSleep.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace platform {

namespace {
std::atomic<SerialSleeper*> installed{nullptr};
}

void SerialSleep(std::uint32_t ms) {
    if (SerialSleeper* s = installed.load())
        s->Sleep(ms);
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

bool SerialSleepDriven() {
    return installed.load() != nullptr;
}

void SetSerialSleeper(SerialSleeper* sleeper) {
    installed.store(sleeper);
}

}  // namespace platform
