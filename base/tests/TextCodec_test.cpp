/*
 * Checks the conversions between code points, UTF-8 and Windows-1252 at the borders where the
 * encoded length or the validity changes. Encoding replaces what it cannot express, decoding
 * refuses what is malformed, and repair keeps valid sequences while converting the other bytes.
 */
#include "base/TextCodec.h"

#include <gtest/gtest.h>

using namespace xbase;

// The pairs 0x7F/0x80, 0x7FF/0x800 and 0xFFFF/0x10000 are the last and first values of each
// length. A surrogate and a value above 0x10FFFF come out as U+FFFD (EF BF BD).
TEST(TextCodec, AppendUtf8) {
    struct Case {
        char32_t cp;
        const char* bytes;
    } cases[] = {
        {0x41, "A"},
        {0x7F, "\x7F"},
        {0x80, "\xC2\x80"},
        {0x7FF, "\xDF\xBF"},
        {0x800, "\xE0\xA0\x80"},
        {0xFFFF, "\xEF\xBF\xBF"},
        {0x10000, "\xF0\x90\x80\x80"},
        {0x10FFFF, "\xF4\x8F\xBF\xBF"},
        {0x110000, "\xEF\xBF\xBD"},
        {0xD800, "\xEF\xBF\xBD"},
    };
    for (const Case& c : cases) {
        std::string out;
        AppendUtf8(out, c.cp);
        EXPECT_EQ(out, c.bytes) << std::hex << static_cast<unsigned>(c.cp);
    }
}

TEST(TextCodec, DecodeUtf8AcceptsOnlyWellFormedSequences) {
    struct Case {
        std::string bytes;
        long cp;
    } cases[] = {
        {"a", 'a'},
        {std::string(1, '\0'), 0},
        {"\xC3\xA4", 0xE4},
        {"\xE2\x82\xAC", 0x20AC},
        {"\xF0\x9F\x98\x80", 0x1F600},
        {"\xC0\x80", -1},          // overlong
        {"\xE0\x80\x80", -1},      // overlong
        {"\xED\xA0\x80", -1},      // surrogate
        {"\xF4\x90\x80\x80", -1},  // above U+10FFFF
        {"\xC3", -1},              // cut short
        {"\xE2\x82", -1},
        {"\x80", -1},  // lone continuation byte
        {"\xC3\x41", -1},
        {"\xFF", -1},
    };
    for (const Case& c : cases) {
        std::size_t pos = 0;
        EXPECT_EQ(DecodeUtf8(c.bytes, pos), c.cp);
        // After a refusal the position stays put, so a caller has to step on by itself; after
        // success it is past the whole sequence.
        EXPECT_EQ(pos, c.cp < 0 ? 0 : c.bytes.size());
        EXPECT_EQ(IsValidUtf8(c.bytes), c.cp >= 0);
    }
}

TEST(TextCodec, Windows1252) {
    // The literal is split because "\xDFe" would be read as one longer hex escape.
    EXPECT_EQ(Windows1252ToUtf8("Gr\xFC\xDF"
                                "e \x80 \x9F \xA0"),
              "Grüße € Ÿ \u00A0");
    // Windows-1252 assigns no character to 0x81, so it maps to the same code point.
    EXPECT_EQ(Windows1252ToCodePoint(0x81), 0x81u);
    EXPECT_EQ(Windows1252ToCodePoint(0x8A), 0x160u);
    // Valid sequences stay, stray bytes become their Windows-1252 characters.
    EXPECT_EQ(RepairUtf8("ä \xE4 \xE2\x82\xAC \x80"), "ä ä € €");
    EXPECT_EQ(RepairUtf8("plain"), "plain");
}
