#pragma once
// A tick the test drives, installed as the tick source while it lives.
// Optionally every read advances the tick by a step, so a busy wait moves time on by itself.

#include <atomic>
#include <cstdint>

#include "platform/time/Tick.h"

namespace testkit {

class FakeTick : public platform::TickSource {
public:
    explicit FakeTick(uint32_t start = 0, uint32_t stepPerRead = 0)
        : now_(start), step_(stepPerRead) {
        platform::SetTickSource(this);
    }
    ~FakeTick() override { platform::SetTickSource(nullptr); }
    FakeTick(const FakeTick&) = delete;
    FakeTick& operator=(const FakeTick&) = delete;

    uint32_t Now() override { return now_.fetch_add(step_.load()); }
    void Set(uint32_t value) { now_.store(value); }
    void Advance(uint32_t ms) { now_.fetch_add(ms); }
    void SetStep(uint32_t step) { step_.store(step); }
    uint32_t Peek() const { return now_.load(); }

private:
    std::atomic<uint32_t> now_;
    std::atomic<uint32_t> step_;
};

}  // namespace testkit
