/*
 * Converts time-program blocks between their bus bytes and 16-bit item words, with one byte layout
 * per kind. The size functions give callers the buffer lengths, and the decoder and encoder trust
 * them without checking. Both directions pass each byte through a matching pair of helpers, BCD
 * for three kinds and raw for SZ, so a layout change must be made in both switches.
 */
#include "drivers/rybus/BlockCodec.h"

#include <cstring>

namespace rybus {

namespace {

constexpr std::uint8_t kEmpty = '/';

std::uint8_t FromBcd(std::uint8_t x) {
    // Tested before the digits are split, since '/' is 0x2F and would otherwise give 2 * 10 + 15 =
    // 35.
    if (x == kEmpty)
        return 0;
    if (x == 0xFF)
        return 0xFF;
    // 0x23 gives 3 + 2 * 10 = 23.
    return static_cast<std::uint8_t>((x & 0x0F) + (x >> 4) * 10);
}

std::uint8_t ToBcd(std::uint8_t x) {
    if (x == 0)
        return kEmpty;
    // 0xFF passes through unchanged both ways, so it survives a round trip.
    if (x == 0xFF)
        return 0xFF;
    return static_cast<std::uint8_t>((x / 10) * 16 + x % 10);
}

std::uint8_t FromRaw(std::uint8_t x) {
    return x == kEmpty ? 0 : x;
}
std::uint8_t ToRaw(std::uint8_t x) {
    return x == 0 ? kEmpty : x;
}

std::uint16_t Word(std::uint8_t low, std::uint8_t high) {
    return static_cast<std::uint16_t>(low | high << 8);
}
std::uint8_t Low(std::uint16_t w) {
    return static_cast<std::uint8_t>(w & 0xFF);
}
std::uint8_t High(std::uint16_t w) {
    return static_cast<std::uint8_t>(w >> 8);
}

// Where an SZ record's value bytes come from, by value byte; the last value byte is 0.
constexpr int kSzRecord[7] = {2, 3, 4, 5, 0, 1, 7};
// Swaps each pair, so header words travel high byte first.
constexpr int kSzHeader[8] = {1, 0, 3, 2, 5, 4, 7, 6};

}  // namespace

std::size_t BlockBytes(BlockKind kind) {
    // Indexed by the enumerator's value, so the order must follow BlockKind.
    static constexpr std::size_t kBytes[] = {84, 48, 160, 264};
    return kBytes[static_cast<int>(kind)];
}

std::size_t BlockWords(BlockKind kind) {
    static constexpr std::size_t kWords[] = {42, 32, 80, 132};
    return kWords[static_cast<int>(kind)];
}

int BlockCode(BlockKind kind) {
    return static_cast<int>(kind) + 1;
}

void DecodeBlock(BlockKind kind, const std::uint8_t* b, std::uint16_t* w) {
    switch (kind) {
        case BlockKind::WU:
            // All 42 high bytes come first, then the low ones: b[0] = 0x12 and b[42] = 0x30 give
            // 12 * 256 + 30 = 3102.
            for (int i = 0; i < 42; ++i)
                w[i] = Word(FromBcd(b[42 + i]), FromBcd(b[i]));
            break;
        case BlockKind::DK:
            // Three runs of 16 bytes make 16 word pairs; the second word has only a low byte.
            for (int i = 0; i < 16; ++i) {
                w[2 * i] = Word(FromBcd(b[16 + i]), FromBcd(b[i]));
                w[2 * i + 1] = Word(FromBcd(b[32 + i]), 0);
            }
            break;
        case BlockKind::SK:
            for (int j = 0; j < 160; j += 2)
                w[j / 2] = Word(FromBcd(b[j]), FromBcd(b[j + 1]));
            break;
        case BlockKind::SZ: {
            // Zeroed because the record loop never sets v[r + 7], the high byte of a record's
            // fourth word.
            std::uint8_t v[264] = {};
            for (int i = 0; i < 8; ++i)
                v[i] = FromRaw(b[kSzHeader[i]]);
            for (int r = 8; r < 264; r += 8)
                for (int i = 0; i < 7; ++i)
                    v[r + i] = FromRaw(b[r + kSzRecord[i]]);
            for (int i = 0; i < 132; ++i)
                w[i] = Word(v[2 * i], v[2 * i + 1]);
            break;
        }
    }
}

void EncodeBlock(BlockKind kind, const std::uint16_t* w, std::uint8_t* b) {
    std::memset(b, 0xFF, BlockBytes(kind));
    switch (kind) {
        case BlockKind::WU:
            for (int i = 0; i < 42; ++i) {
                b[i] = ToBcd(High(w[i]));
                b[42 + i] = ToBcd(Low(w[i]));
            }
            break;
        case BlockKind::DK:
            for (int i = 0; i < 16; ++i) {
                b[i] = ToBcd(High(w[2 * i]));
                b[16 + i] = ToBcd(Low(w[2 * i]));
                // The high byte of the odd word has no place on the bus and is dropped.
                b[32 + i] = ToBcd(Low(w[2 * i + 1]));
            }
            break;
        case BlockKind::SK:
            for (int j = 0; j < 160; j += 2) {
                b[j] = ToBcd(Low(w[j / 2]));
                b[j + 1] = ToBcd(High(w[j / 2]));
            }
            break;
        case BlockKind::SZ: {
            std::uint8_t v[264];
            for (int i = 0; i < 132; ++i)
                v[2 * i] = Low(w[i]), v[2 * i + 1] = High(w[i]);
            for (int i = 0; i < 8; ++i)
                b[kSzHeader[i]] = ToRaw(v[i]);
            for (int r = 8; r < 264; r += 8) {
                for (int i = 0; i < 7; ++i)
                    b[r + kSzRecord[i]] = ToRaw(v[r + i]);
                // Position 6 is the one kSzRecord skips; decoding ignores it.
                b[r + 6] = kEmpty;
            }
            break;
        }
    }
}

}  // namespace rybus
