/*
 * Reduces the flags of an ended transfer to one fate, then turns that fate into item codes and
 * texts. Several flags may be set at once, so the order of the tests in OutcomeOf decides; the
 * functions keep no state.
 */
#include "xtarvo/Outcome.h"

namespace xtarvo {

Outcome OutcomeOf(const TransferEnd& end, bool write) {
    if (end.landed)
        return Outcome::Landed();
    if (write && end.notLanded)
        return Outcome::NotLanded();
    // Tested before the refusal: if the first request was carried out and the second refused, the
    // write must give -66, not a reason that sounds as if nothing had landed.
    if (write && end.landedInPart)
        return Outcome::LandedInPart(end.reason);
    // The device's refusal is its answer, whatever went out before it.
    if (end.refused)
        return Outcome::Refused(end.reason);
    // Tested before the lost line: a write that partly went out must not stay queued, or the
    // device could carry it out twice.
    if (end.sentAny)
        return Outcome::Unanswered(end.reason);
    if (end.lineLost)
        return Outcome::LineLost(end.reason);
    return Outcome::NotSent(end.reason);
}

std::int32_t ReadCode(const Outcome& outcome) {
    if (outcome.fate == Fate::kLanded)
        return 0;
    // Reads have no code per fate: reason 7 gives 7, reason 0 gives -42.
    return outcome.reason != 0 ? outcome.reason : kGeneralReadError;
}

std::int32_t WriteCode(const Outcome& outcome) {
    switch (outcome.fate) {
        case Fate::kLanded:
            return 0;
        case Fate::kUnanswered:
            return kWriteUnanswered;
        case Fate::kLandedInPart:
            return kWriteInPart;
        case Fate::kNotLanded:
            return kGeneralWriteError;
        // Refused, not sent and line lost keep their reason; 0 becomes -41.
        default:
            return outcome.reason != 0 ? outcome.reason : kGeneralWriteError;
    }
}

const char* OwnCodeText(std::int32_t code) {
    switch (code) {
        case kWriteUnanswered:
            return "The write was sent, but no answer came.\nWhether the PLC carried it out is "
                   "unknown.";
        case kWriteInPart:
            return "Part of the write landed, then a later piece of it failed.\nWhat the PLC "
                   "holds of it is unknown.";
        default:
            return nullptr;
    }
}

const char* WriteFateText(Fate fate) {
    switch (fate) {
        case Fate::kLanded:
            return "";
        case Fate::kRefused:
            return "was refused by the PLC";
        case Fate::kNotSent:
            return "could not be sent";
        case Fate::kUnanswered:
            return "went out and got no answer; whether the PLC carried it out is unknown";
        case Fate::kLandedInPart:
            return "failed after part of it landed; what the PLC holds of it is unknown";
        case Fate::kNotLanded:
            return "was answered, but the PLC holds other values when read back";
        case Fate::kLineLost:
            return "waits for the line to come back";
    }
    // Reached only by a value outside the enum.
    return "";
}

}  // namespace xtarvo
