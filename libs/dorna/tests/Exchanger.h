#pragma once
// What each thread of the two processes does at once: write a pattern of its own to flags of
// its own and read it back, so an answer meant for another caller shows at once.

#include <cstdint>
#include <cstring>

#include "libs/dorna/Dorna32.h"

namespace dorna::test {

inline bool ExchangeOwnPatterns(int process, int thread, int rounds) {
    const std::int32_t address = (process * 16 + thread) * 8;
    for (int round = 0; round < rounds; ++round) {
        const std::uint8_t out[8] = {static_cast<std::uint8_t>(process),
                                     static_cast<std::uint8_t>(thread),
                                     static_cast<std::uint8_t>(round),
                                     static_cast<std::uint8_t>(round >> 8),
                                     0xA5,
                                     0x5A,
                                     static_cast<std::uint8_t>(process + thread),
                                     static_cast<std::uint8_t>(round * 3)};
        std::int32_t status = -1;
        wrVals("M", address, 0, 8, out, &status);
        if (status != 1)
            return false;
        std::uint8_t in[8] = {};
        rdVals("M", address, 0, 8, in, &status);
        if (status != 1 || std::memcmp(in, out, sizeof out) != 0)
            return false;
        const std::int32_t first = (out[0] << 24) | (out[1] << 16) | (out[2] << 8) | out[3];
        if (rdVal("M", address, 0, 4, &status) != first || status != 1)
            return false;
    }
    return true;
}

}  // namespace dorna::test
