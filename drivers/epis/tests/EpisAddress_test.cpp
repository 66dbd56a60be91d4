// Item addresses of the EPIS server: the forms, their limits, canonical texts and successors.
#include <gtest/gtest.h>

#include <string>

#include "drivers/epis/EpisChannel.h"
#include "xtarvo/XTarvo.h"

using epis::CEpisChannel;
using namespace xtarvo;

namespace {

// Exercises CEpisChannel alone, with no worker or control. Each address text is parsed against a
// limit of words per transfer, and the tests then look at the canonical text, the words it covers
// and its successor. The last test moves values between items and a small word array, as the
// worker does with its buffer.
struct Valid {
    const char* text;
    const char* canonical;
    int32_t access;
    int32_t type;
    int32_t firstWord;
    int32_t lastWord;
    // Counted within the byte, word or double word that the text names; -1 when it names no bit.
    int32_t bit;
};

TEST(EpisAddress, ValidTextsGiveTheirCanonicalFormAndWords) {
    // Words follow from the unit: byte n lies in word n/2 and double word n in words 2n and 2n+1.
    // So %MB3-4 covers bytes 3 to 6, which are words 1 to 3, and %MD1-128 covers words 2 to 257,
    // exactly 256. Letters after a complete access suffix are ignored, and read access is left out
    // of the canonical text.
    const Valid kCases[] = {
        {"%mw10 , rw", "%MW10,rw", XA_READ_WRITE, XT_UINT16, 10, 10, -1},
        {"%MW10RW", "%MW10,rw", XA_READ_WRITE, XT_UINT16, 10, 10, -1},
        {"%MW10RWXYZ", "%MW10,rw", XA_READ_WRITE, XT_UINT16, 10, 10, -1},
        {"%MW10WR", "%MW10,rw", XA_READ_WRITE, XT_UINT16, 10, 10, -1},
        {"%MW10W+", "%MW10,w+", XA_WRITE_PLUS, XT_UINT16, 10, 10, -1},
        {"%MW10W", "%MW10,w", XA_WRITE, XT_UINT16, 10, 10, -1},
        {"%MW10R", "%MW10", XA_READ, XT_UINT16, 10, 10, -1},
        {"%MB7.3", "%MB7.3", XA_READ, XT_BOOL, 3, 3, 3},
        {"%MB6", "%MB6", XA_READ, XT_UINT8, 3, 3, -1},
        {"%MD5", "%MD5", XA_READ, XT_UINT32, 10, 11, -1},
        {"%MD5.31", "%MD5.31", XA_READ, XT_BOOL, 10, 11, 31},
        {"%MW1.15", "%MW1.15", XA_READ, XT_BOOL, 1, 1, 15},
        {"%MW100-10", "%MW100-10", XA_READ, XT_UINT16_ARRAY, 100, 109, -1},
        {"%MB3-4", "%MB3-4", XA_READ, XT_UINT8_ARRAY, 1, 3, -1},
        {"%MD1-128", "%MD1-128", XA_READ, XT_UINT32_ARRAY, 2, 257, -1},
        {"%MW0-256", "%MW0-256", XA_READ, XT_UINT16_ARRAY, 0, 255, -1},
        {"%MB0", "%MB0", XA_READ, XT_UINT8, 0, 0, -1},
        {"%MB16348", "%MB16348", XA_READ, XT_UINT8, 8174, 8174, -1},
        {"%MW16347", "%MW16347", XA_READ, XT_UINT16, 16347, 16347, -1},
        {"%MD16345", "%MD16345", XA_READ, XT_UINT32, 32690, 32691, -1},
    };
    for (const Valid& c : kCases) {
        CEpisChannel ch;
        ASSERT_TRUE(ch.Parse(c.text, 256)) << c.text;
        std::string text;
        ch.FormatAddress(text);
        EXPECT_EQ(text, c.canonical) << c.text;
        EXPECT_EQ(ch.GetAccess(), c.access) << c.text;
        EXPECT_EQ(ch.GetType(), c.type) << c.text;
        EXPECT_EQ(ch.GetFirstWord(), c.firstWord) << c.text;
        EXPECT_EQ(ch.GetLastWord(), c.lastWord) << c.text;
        EXPECT_EQ(ch.GetBit(), c.bit) << c.text;
        // The canonical text reads back as the same item.
        CEpisChannel again;
        ASSERT_TRUE(again.Parse(text, 256)) << text;
        std::string twice;
        again.FormatAddress(twice);
        EXPECT_EQ(twice, text);
    }
}

TEST(EpisAddress, InvalidTextsAreRefused) {
    // Several entries lie one past a limit: bit 8 of a byte, bit 16 of a word, 257 words in an
    // array. %MW1X fails because X is no access suffix, while letters behind a valid suffix pass.
    const char* const kCases[] = {
        "",         "%MB16349", "%MW16348",       "%MD16346", "%MB1.8", "%MW1.16", "%MD1.32",
        "%MW1.2-3", "%MW1-0",   "%MW1-257",       "%MW1X",    "%EW1",   "%AW1",    "%M",
        "%MW",      "%MWX",     "MW10",           "%MX1",
        "%MD0-129",  // a double-word array beyond one transfer
        "%MW1.",    "%MW1-",    "%MW99999999999",
    };
    for (const char* text : kCases) {
        CEpisChannel ch;
        EXPECT_FALSE(ch.Parse(text, 256)) << text;
        std::string canonical;
        // A refused text leaves the channel without an address, so formatting it gives an empty
        // text.
        ch.FormatAddress(canonical);
        EXPECT_EQ(canonical, "") << text;
    }
    // Before the link has a worker the count stops one short.
    CEpisChannel ch;
    // The limit is the caller's second argument, so the same 256-word array that passes with 256
    // is refused with 255.
    EXPECT_FALSE(ch.Parse("%MW1-256", 255));
    EXPECT_TRUE(ch.Parse("%MW1-255", 255));
}

TEST(EpisAddress, SuccessorsFollowTheLayout) {
    // A bit steps to the next bit and carries into the next unit. An array steps by its own
    // length, and a successor past the last address starts again at 0: %MW16338-10 would go on at
    // 16348, beyond 16347, and becomes %MW0-10.
    const struct {
        const char* text;
        const char* next;
    } kCases[] = {
        {"%MW10", "%MW11"},        {"%MW10.15", "%MW11.0"}, {"%MW10.3", "%MW10.4"},
        {"%MD5,rw", "%MD6,rw"},    {"%MW16347", "%MW0"},    {"%MB10", "%MB11"},
        {"%MB7.7", "%MB8.0"},      {"%MD3.31", "%MD4.0"},   {"%MW100-10", "%MW110-10"},
        {"%MB16348", "%MB0"},      {"%MD16345", "%MD0"},    {"%MW16338-10", "%MW0-10"},
        {"%MW16347.15", "%MW0.0"},
    };
    for (const auto& c : kCases) {
        CEpisChannel ch;
        ASSERT_TRUE(ch.Parse(c.text, 256)) << c.text;
        ch.NextAddress();
        std::string text;
        ch.FormatAddress(text);
        EXPECT_EQ(text, c.next) << c.text;
    }
}

TEST(EpisAddress, ValuesAreCutFromAndPutIntoWords) {
    const xbase::CXDateTime now;
    // Byte 7 is the high byte of word 3; a double word is low word first.
    uint16_t words[4] = {0x1234, 0xABCD, 0x0000, 0x0000};
    CEpisChannel hi, lo, dw, bit;
    ASSERT_TRUE(hi.Parse("%MB1", 256));
    ASSERT_TRUE(lo.Parse("%MB0", 256));
    ASSERT_TRUE(dw.Parse("%MD0", 256));
    ASSERT_TRUE(bit.Parse("%MB1.4", 256));
    int32_t type = 0;
    XValue v{};
    platform::DATE t = 0;
    hi.SetValueFromWords(words, now);
    hi.GetValue(type, v, t);
    EXPECT_EQ(v.u8, 0x12);
    lo.SetValueFromWords(words, now);
    lo.GetValue(type, v, t);
    EXPECT_EQ(v.u8, 0x34);
    dw.SetValueFromWords(words, now);
    dw.GetValue(type, v, t);
    // Word 1 supplies the upper half: 0xABCD shifted up by 16 bits, plus 0x1234.
    EXPECT_EQ(v.u32, 0xABCD1234u);
    bit.SetValueFromWords(words, now);
    bit.GetValue(type, v, t);
    EXPECT_EQ(v.u8, 1);  // 0x12 has bit 4 set

    // Writing keeps the other half of the word and the other bits.
    XValue w{};
    w.u8 = 0xEE;
    // SetWriteValue only stores the value and returns 1 when it is accepted; PutValueIntoWords
    // then merges it into the words.
    ASSERT_EQ(lo.SetWriteValue(XT_UINT8, w, 0), 1);
    lo.PutValueIntoWords(words, now);
    EXPECT_EQ(words[0], 0x12EE);
    w = XValue{};
    w.b = 0;
    ASSERT_EQ(bit.SetWriteValue(XT_BOOL, w, 0), 1);
    bit.PutValueIntoWords(words, now);
    // Bit 4 of byte 1 is bit 12 of word 0, so clearing it turns 0x12EE into 0x02EE.
    EXPECT_EQ(words[0], 0x02EE);
    w = XValue{};
    w.u32 = 0x11223344u;
    ASSERT_EQ(dw.SetWriteValue(XT_UINT32, w, 0), 1);
    dw.PutValueIntoWords(words, now);
    EXPECT_EQ(words[0], 0x3344);
    EXPECT_EQ(words[1], 0x1122);
    // A scalar value for an array item is refused.
    CEpisChannel arr;
    ASSERT_TRUE(arr.Parse("%MW0-2", 256));
    EXPECT_EQ(arr.SetWriteValue(XT_UINT16, w, 0), 0);
}

}  // namespace
