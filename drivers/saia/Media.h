#pragma once
// The PCD media of TarvoSAIA's item addresses, as codes and as the letters the S-Comm calls
// take, and the kinds of an item.

#include <cstdint>

namespace saia {

enum Medium : int32_t {
    kNoMedium = -1,
    kRegisters = 0,  // R
    kTimers = 1,     // T
    kCounters = 2,   // C
    kInputs = 3,     // I
    kOutputs = 4,    // O
    kFlags = 5,      // F
    kTexts = 6,      // X
    kDataBlocks = 7  // DB
};

enum Kind : int32_t { kNoKind = -1, kBit = 0, kValue = 1, kText = 2, kWholeBlock = 3 };

// The letter of a medium in the S-Comm calls (0 for texts, data blocks and unknown codes).
constexpr char MediumLetter(int32_t medium) {
    switch (medium) {
        case kRegisters:
            return 'R';
        case kTimers:
            return 'T';
        case kCounters:
            return 'C';
        case kInputs:
            return 'I';
        case kOutputs:
            return 'O';
        case kFlags:
            return 'F';
        default:
            return 0;
    }
}

}  // namespace saia
