#pragma once
// The one rule of a serial line that carries requests and their answers. Every serial class and
// bus keeps its line in step through it, so a new class gets the rule by using it:
//  - a request is asked (Asked): the first try of an exchange dates what its answer brings
//    (AskedAt), a late answer to that try, taken for a repetition, no earlier;
//  - only the request's own answer is taken, while it waits (the class tells what fits), and
//    only once the line stayed quiet behind it for SettleMs(); the line is then in step since
//    that request (Own, InStepSince): what a peer sends on its own counts from there;
//  - a time-out, an answer that does not fit or comes when none waits, and bytes that wait
//    before a request or come right behind an answer lose the step (Lose): the line is drained
//    (what comes is dropped until it was quiet for the class's quiet span, at most kDrainSpans
//    of them) before anything is sent again, and stays out of step until an answer is taken;
//  - how old a good value may be is the class's bound (the rule: platform/serial/ValueAge.h);
//    a value dated by the line counts from AskedAt of the exchange that brought it.
// The settle time: a telegram a peer or relay doubles follows itself at once, within a few
// character times (a character is about 1 ms at 9600 baud), so in step an answer waits for
// kSettleMs of quiet. Out of step the line may carry what a peer buffered while it stalled: it
// answers request after request, with its turnaround (tens of ms, more on a busy PLC) between
// them, so a late answer taken for a newer request has the next one behind it within
// kSettleOutOfStepMs.
//
// A class that waits on its own thread drives a port through Prepare, Drain and Settle (their
// waits run on the tick, or on the real clock where a test holds the tick still); one driven by
// timers (RY_IO) keeps the same state and spans and drains by its own events.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace platform {

class SerialPort;

class LineStep {
public:
    static constexpr std::uint32_t kSettleMs = 20;
    static constexpr std::uint32_t kSettleOutOfStepMs = 250;
    static constexpr std::uint32_t kDrainSpans = 3;

    // quietMs: the class's quiet span, the longest its peer may pause within what it sends (at
    // least 1).
    explicit LineStep(std::uint32_t quietMs) { SetQuiet(quietMs); }

    void SetQuiet(std::uint32_t ms) { quietMs_ = ms > 0 ? ms : 1; }
    std::uint32_t QuietMs() const { return quietMs_; }
    std::uint32_t DrainLimitMs() const { return kDrainSpans * quietMs_; }
    // The quiet an answer needs behind it now.
    std::uint32_t SettleMs() const { return inStep_ ? kSettleMs : kSettleOutOfStepMs; }

    // A request goes out; firstTry: the first of its exchange, which dates its answer.
    void Asked(bool firstTry);
    // When the exchange in flight was first asked (TickCount64; 0 while none).
    std::uint64_t AskedAt() const { return askedAt_; }
    // The answer taken, with quiet behind it, is the exchange's own: the line is in step since
    // its request.
    void Own();
    // 0 until an answer was taken as its exchange's own.
    std::uint64_t InStepSince() const { return inStepSince_; }
    // The step is lost: drained before the next request, out of step until an answer is taken.
    void Lose();
    bool InStep() const { return inStep_; }
    bool MustDrain() const { return mustDrain_; }
    std::uint32_t LostSteps() const { return lostSteps_; }
    // A line opened (again): nothing of an old one's step counts; it starts in step.
    void Reset();

    // On a port, for a class that waits on its own thread (pauses through SerialSleep, time on
    // TickCount, so tests may drive both).
    struct Dropped {
        std::vector<std::uint8_t> bytes;  // the first of them, as many as asked to keep
        std::size_t count = 0;
    };
    // Before a request: bytes that wait lose the step, and a line out of step is drained.
    Dropped Prepare(SerialPort& port, std::size_t keep = 0);
    // Drops what the line holds and what comes until it was quiet for the quiet span, at most
    // DrainLimitMs; then empties the driver's input. `heard`, when given, sees each byte dropped
    // and may go on reading from the port itself (a peer's request that must be acknowledged so
    // that it stops repeating it); the quiet counts from its return.
    Dropped Drain(SerialPort& port, std::size_t keep = 0,
                  const std::function<void(std::uint8_t)>& heard = {});
    // After an answer: true when the line stays quiet for SettleMs(); bytes coming lose the step.
    // The class then takes the answer as its exchange's own (Own) where it shows the step.
    bool Settle(SerialPort& port);

private:
    std::uint32_t quietMs_ = 1;
    std::uint64_t askedAt_ = 0;
    std::uint64_t inStepSince_ = 0;
    std::uint32_t lostSteps_ = 0;
    bool inStep_ = true;
    bool mustDrain_ = false;
};

}  // namespace platform
