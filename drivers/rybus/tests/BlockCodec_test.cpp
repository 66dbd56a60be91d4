/*
 * Pins the byte layout of four block kinds by decoding hand-filled buffers into 16-bit words and
 * encoding them back. Buffers mostly start as '/' bytes, the filler that WU, DK and SK decode to 0
 * and that a 0 encodes to, so a test sets just the bytes it follows. SZ words carry raw bytes
 * instead of BCD.
 */
#include "drivers/rybus/BlockCodec.h"

#include <gtest/gtest.h>

#include <vector>

namespace rybus {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Words = std::vector<std::uint16_t>;

Words Decode(BlockKind k, const Bytes& b) {
    Words w(BlockWords(k));
    DecodeBlock(k, b.data(), w.data());
    return w;
}

Bytes Encode(BlockKind k, const Words& w) {
    Bytes b(BlockBytes(k));
    EncodeBlock(k, w.data(), b.data());
    return b;
}

TEST(BlockCodec, WeeklyProgram) {
    EXPECT_EQ(Decode(BlockKind::WU, Bytes(84, '/')), Words(42, 0));
    Bytes b(84, '/');
    b[0] = 0x59;   // hours of entry 0
    b[42] = 0x30;  // minutes of entry 0
    // 0xFF is no BCD pair: it passes unchanged both ways, here as the hours of the last entry, 41.
    b[41] = 0xFF;
    Words w = Decode(BlockKind::WU, b);
    EXPECT_EQ(w[0], (59 << 8) | 30);
    EXPECT_EQ(w[41], 0xFF00);
    EXPECT_EQ(Encode(BlockKind::WU, w), b);
    Words all0(42, 0);
    EXPECT_EQ(Encode(BlockKind::WU, all0), Bytes(84, '/'));
}

TEST(BlockCodec, DateChannelTakesThreeBytesAnEntry) {
    Bytes b(48, '/');
    // Entry 3 has its bytes at 3, 19 and 35, one in each run of 16, and fills words 6 and 7.
    b[3] = 0x12, b[16 + 3] = 0x24, b[32 + 3] = 0x07;
    Words w = Decode(BlockKind::DK, b);
    EXPECT_EQ(w[6], (12 << 8) | 24);
    EXPECT_EQ(w[7], 7);
    EXPECT_EQ(w[0], 0);
    EXPECT_EQ(Encode(BlockKind::DK, w), b);
}

TEST(BlockCodec, SpecialTimesByteForByte) {
    Bytes b(160, '/');
    // The lower byte of a word comes first: byte 159 is the high half of word 79.
    b[0] = 0x31, b[1] = 0x12, b[159] = 0x99;
    Words w = Decode(BlockKind::SK, b);
    EXPECT_EQ(w[0], (12 << 8) | 31);
    EXPECT_EQ(w[79], 99 << 8);
    EXPECT_EQ(Encode(BlockKind::SK, w), b);
}

TEST(BlockCodec, TimeSwitchRecords) {
    // An unfilled buffer: every byte 0xFF, each record's last value byte 0.
    Words w = Decode(BlockKind::SZ, Bytes(264, 0xFF));
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(w[i], 0xFFFF) << i;
    for (int r = 8; r < 264; r += 8) {
        EXPECT_EQ(w[r / 2 + 3], 0x00FF) << r;
        EXPECT_EQ(w[r / 2], 0xFFFF) << r;
    }
    Bytes b(264, '/');
    for (int i = 0; i < 8; ++i)
        b[i] = static_cast<std::uint8_t>(0x10 + i);
    for (int i = 0; i < 8; ++i)
        b[8 + i] = static_cast<std::uint8_t>(0xA0 + i);
    w = Decode(BlockKind::SZ, b);
    EXPECT_EQ(w[0], 0x1011);  // bytes 1, 0
    EXPECT_EQ(w[3], 0x1617);  // bytes 7, 6
    EXPECT_EQ(w[4], 0xA3A2);  // record: bytes 2, 3
    EXPECT_EQ(w[5], 0xA5A4);  // 4, 5
    EXPECT_EQ(w[6], 0xA1A0);  // 0, 1
    EXPECT_EQ(w[7], 0x00A7);  // 7, then 0; byte 6 unused
    Bytes back = Encode(BlockKind::SZ, w);
    // Decoding drops byte 6 of the record (0xA6), so encoding can only put the filler there.
    b[8 + 6] = '/';
    EXPECT_EQ(back, b);
}

}  // namespace
}  // namespace rybus
