#pragma once
// How old a good value may be, one rule for every class whose values a line brings: the class
// states its bound (how long past its read rate a value may stay good) and the span after which
// one step on the line counts as held. A value ages only once the line failed an exchange since
// it was read, or holds a step longer than that span: a line whose exchanges all succeed keeps
// its values good however long its round takes, as a slow honest peer is no fault.

#include <cstdint>

namespace platform {

class ValueAge {
public:
    // boundMs 0: values never age.
    ValueAge(std::uint32_t heldMs, std::uint32_t boundMs) : heldMs_(heldMs), boundMs_(boundMs) {}

    bool Ages() const { return boundMs_ != 0; }
    std::uint32_t HeldMs() const { return heldMs_; }
    std::uint32_t BoundMs() const { return boundMs_; }

    // A step begun at stepTick (and not a wait for work) holds the line.
    bool Held(std::uint32_t now, std::uint32_t stepTick) const { return now - stepTick > heldMs_; }

    // Whether the last failure, at failedTick, came at or after tick (both on the 32-bit tick).
    static bool FailedSince(std::uint32_t failedTick, std::uint32_t tick) {
        return static_cast<std::int32_t>(failedTick - tick) >= 0;
    }

    // A value read (or a write waiting) since `since`, due again rateMs after it, is past its
    // bound: the line is held or failed since then, and it is older than its rate plus the bound.
    bool TooOld(std::uint32_t now, std::uint32_t since, std::uint32_t rateMs, bool held,
                bool failedSince) const {
        return Ages() && (held || failedSince) && now - since > boundMs_ + rateMs;
    }

private:
    std::uint32_t heldMs_;
    std::uint32_t boundMs_;
};

}  // namespace platform
