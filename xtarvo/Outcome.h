#pragma once
// What became of one block read or write, and the code its items carry for it: one table for
// every class of every communication server. A family says what it knows of a transfer that
// ended (TransferEnd); its fate, and the code and text of its items, come from here. So a write
// the device may have carried out is never told as a plain failure, and a code means the same
// in every class.
//
// | fate            | what happened                                   | read items | write items  |
// |-----------------|-------------------------------------------------|------------|--------------|
// | landed          | the device answered it as carried out           | 0          | 0            |
// | refused         | the device answered no, with its reason         | the reason | the reason   |
// | not sent        | it never left: a request no frame carries, ...  | the cause  | the cause    |
// | unanswered      | it went out and no answer of its own came       | the cause  | -65          |
// | landed in part  | a request of it was carried out, a later failed | the cause  | -66          |
// | not landed      | answered, but read back the device holds other  | the cause  | -41          |
// | line lost       | the line or connection went before it could go  | the cause  | stays queued |
//
// A reason or cause left 0 is the general read error (-42) or write error (-41). "Not its own
// answer" covers silence, a close, a reset, a reply garbled or to another request, and an
// answer that says the device took it and is still at work. A write that stays queued goes out
// in its turn once the line is back, after the writes asked for before it.

#include <cstdint>

namespace xtarvo {

// Item codes the table gives of its own.
constexpr std::int32_t kGeneralWriteError = -41;  // "A general write error has occured. ..."
constexpr std::int32_t kGeneralReadError = -42;   // "A general read error has occured. ..."
constexpr std::int32_t kWriteUnanswered = -65;
constexpr std::int32_t kWriteInPart = -66;
// The lowest code with a text of its own.
constexpr std::int32_t kLastItemCode = kWriteInPart;

enum class Fate : std::uint8_t {
    kLanded,
    kRefused,
    kNotSent,
    kUnanswered,
    kLandedInPart,
    kNotLanded,
    kLineLost,
};

struct Outcome {
    Fate fate = Fate::kLanded;
    // The family's code of why: the device's reason of a refusal, the cause of any other
    // failure (what a read's items carry); 0 for the general error.
    std::int32_t reason = 0;

    static constexpr Outcome Landed() { return {Fate::kLanded, 0}; }
    static constexpr Outcome Refused(std::int32_t reason) { return {Fate::kRefused, reason}; }
    static constexpr Outcome NotSent(std::int32_t cause) { return {Fate::kNotSent, cause}; }
    static constexpr Outcome Unanswered(std::int32_t cause) { return {Fate::kUnanswered, cause}; }
    static constexpr Outcome LandedInPart(std::int32_t cause) {
        return {Fate::kLandedInPart, cause};
    }
    static constexpr Outcome NotLanded() { return {Fate::kNotLanded, 0}; }
    static constexpr Outcome LineLost(std::int32_t cause) { return {Fate::kLineLost, cause}; }
    bool IsLanded() const { return fate == Fate::kLanded; }
};

// What a family knows of a transfer that ended.
struct TransferEnd {
    bool landed = false;        // the device answered it as carried out
    bool refused = false;       // the device answered that it carried none of it out
    bool sentAny = false;       // some of its request left, and no answer of its own came
    bool landedInPart = false;  // a write: a request of it was carried out, a later one failed
    bool lineLost = false;      // the line or connection is gone
    std::int32_t reason = 0;    // as Outcome::reason
    bool notLanded = false;     // a write: answered, but read back the device holds other values
};

// The fate, first match: landed; not landed, landed in part (a write); refused; unanswered
// (some of it went out); line lost; not sent.
Outcome OutcomeOf(const TransferEnd& end, bool write);

// The code a read's items carry (0: landed).
std::int32_t ReadCode(const Outcome& outcome);
// The code a write is answered with (0: landed); not used for a write that stays queued.
std::int32_t WriteCode(const Outcome& outcome);
// Whether a write of this outcome stays queued for the line's return.
constexpr bool StaysQueued(const Outcome& outcome) {
    return outcome.fate == Fate::kLineLost;
}
// Whether a write answered with the code may be in the device, whole or in part.
constexpr bool IsFateUnknown(std::int32_t code) {
    return code == kWriteUnanswered || code == kWriteInPart;
}
// The item text of a code the table adds (its two lines joined by "\n"); null for the others,
// whose texts are the suite's list.
const char* OwnCodeText(std::int32_t code);
// What became of a write, as a log line that begins "the write of 2 words at DB1.DBW4 " goes
// on; empty for a write that landed.
const char* WriteFateText(Fate fate);

}  // namespace xtarvo
