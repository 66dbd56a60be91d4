#pragma once
// Test helper: a driven tick whose time the serial pauses move on, so a silent line's
// time-outs pass at once. Installed while it lives.

#include <thread>

#include "platform/serial/SerialSleep.h"
#include "platform/tests/FakeTick.h"

namespace platform::test {

class DrivenSleep : public SerialSleeper {
public:
    explicit DrivenSleep(std::uint32_t start = 1000) : tick_(start) { SetSerialSleeper(this); }
    ~DrivenSleep() override { SetSerialSleeper(nullptr); }

    void Sleep(std::uint32_t ms) override {
        tick_.Advance(ms);
        std::this_thread::yield();
    }
    FakeTick& tick() { return tick_; }

private:
    FakeTick tick_;
};

}  // namespace platform::test
