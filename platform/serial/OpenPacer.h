#pragma once
// Paces the opening of a port that could not be opened (adapter not yet plugged in, PLC
// switched off): a worker asks Due() before each attempt and reports the outcome. After a
// failure the next attempt is due 5 s later on the suite's tick; the first failure of a streak
// is logged, the repeats are not, so a missing adapter writes one line, not one per attempt.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace platform {

class OpenPacer {
public:
    static constexpr std::uint32_t kRetryMs = 5000;

    // `log` receives the one line of a failure streak.
    explicit OpenPacer(std::function<void(std::string_view)> log, std::uint32_t retryMs = kRetryMs)
        : log_(std::move(log)), retryMs_(retryMs) {}

    // Whether an attempt may be made now: always before the first failure.
    bool Due() const;
    // An attempt failed for `reason`: the next is due retryMs later; the first of a streak logs.
    void Failed(std::string_view reason);
    // An attempt succeeded: the streak ends; the next failure logs again.
    void Succeeded();
    bool InStreak() const { return failing_; }

private:
    std::function<void(std::string_view)> log_;
    std::uint32_t retryMs_;
    bool failing_ = false;
    std::uint32_t failedAt_ = 0;
};

}  // namespace platform
