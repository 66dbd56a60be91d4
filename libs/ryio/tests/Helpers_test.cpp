// The helper exports through their C interface, with short strings as callers pass them.
#include "libs/ryio/Helpers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>

#include "libs/ryio/RyIo.h"
#include "platform/tests/TempRoot.h"

namespace {

// A short string is a length byte followed by its text, so 256 bytes hold up to 255 characters.
// The zeroed default is the empty string and also serves as a result buffer.
struct Short {
    std::uint8_t bytes[256] = {};
    explicit Short(const std::string& text = {}) { ryio::ToShort(text, bytes); }
    std::string Text() const { return ryio::FromShort(bytes); }
};

// Leading spaces, a sign and spaces after the sign are skipped, then digits are read up to the
// first other character, so "4 2" gives 4. Without a digit the result is 0. 4294967297 is 2^32 + 1
// and wraps to 1.
TEST(RyIoHelpers, StrToWertReadsLikeTheLibrary) {
    struct Case {
        std::string text;
        std::int32_t value;
    } cases[] = {
        {"  42x", 42}, {"-7", -7}, {"4 2", 4},        {"+", 0}, {"", 0},
        {"+ 12", 12},  {"x1", 0},  {"4294967297", 1},  // 32 bits without overflow check
    };
    for (auto& c : cases) {
        Short s(c.text);
        EXPECT_EQ(StrToWert(s.bytes), c.value) << "'" << c.text << "'";
    }
}

TEST(RyIoHelpers, TextResults) {
    Short out;
    AdrToStr(5, out.bytes);
    EXPECT_EQ(out.Text(), "05");
    // Only the low byte of the address counts: 300 - 256 = 44.
    AdrToStr(300, out.bytes);
    EXPECT_EQ(out.Text(), "44");
    Short abc("abc"), abcdef("abcdef");
    ExtStrC(abc.bytes, 5, '*', out.bytes);
    EXPECT_EQ(out.Text(), "abc**");
    ExtStr(abcdef.bytes, 4, out.bytes);
    EXPECT_EQ(out.Text(), "abcd");
    // The fill goes in front of the sign: three zeros and "-42" make the width of 6.
    WertToStr(-42, 6, '0', out.bytes);
    EXPECT_EQ(out.Text(), "000-42");
    Short padded("  a b  ");
    LTrim(padded.bytes, out.bytes);
    EXPECT_EQ(out.Text(), "a b  ");
    RTrim(padded.bytes, out.bytes);
    EXPECT_EQ(out.Text(), "  a b");
    SetStr(3, 'x', out.bytes);
    EXPECT_EQ(out.Text(), "xxx");
    IIFS(0, abc.bytes, abcdef.bytes, out.bytes);
    EXPECT_EQ(out.Text(), "abcdef");
    EXPECT_EQ(IIFW(1, 7, 9), 7);
    // The division is an integer one: 12 * 96 / 120 gives 9, plus 2 is 11, times 10 columns is
    // 110.
    EXPECT_EQ(Spaltenbreite(10, 12, 96), 10 * (12 * 96 / 120 + 2));
    LWordToString(8, out.bytes, 1234.0);
    EXPECT_EQ(out.Text(), "    1234");
}

TEST(RyIoHelpers, HexAndBcd) {
    // Four digits keep the low 16 bits, so 0x1ABCD loses its leading 1. With two digits 0xABC is
    // expected as "0A", not "BC".
    struct Case {
        std::uint32_t value;
        std::uint8_t count;
        std::string text;
    } hex[] = {{0xABC, 2, "0A"}, {10, 2, "0A"}, {0xABC, 4, "0ABC"}, {0x1ABCD, 4, "ABCD"}};
    for (auto& c : hex) {
        char dest[8] = {};
        HexAsc(c.value, dest, c.count);
        // The result is read by its count, so no terminating zero is expected from HexAsc.
        EXPECT_EQ(std::string(dest, c.count), c.text) << c.value;
    }
    std::uint8_t bytes[] = {0x01, 0xAF, 0x7E};
    char text[7] = {};
    HexBToStr(bytes, text, 3);
    EXPECT_EQ(std::string(text, 6), "01AF7E");
    std::uint8_t back[3] = {};
    // Lower and upper case digits are both accepted, even mixed in one text.
    StrToHexB("01af7E", back, 3);
    EXPECT_EQ(back[1], 0xAF);
    EXPECT_EQ(back[2], 0x7E);
    EXPECT_EQ(Asc1Hex('g'), 0);
    // The second argument is the zero-based start, here past the "x".
    EXPECT_EQ(Asc2Hex("x3F", 1), 0x3F);

    // Bits are numbered from the top: 0x80 is 0 and 1 is 7. With several set the highest wins, as
    // 0xFF shows; 0 also gives 0, so a caller cannot tell it from 0x80.
    struct Bit {
        std::uint8_t in, out;
    } bits[] = {{1, 7}, {0x80, 0}, {0, 0}, {0x10, 3}, {0xFF, 0}};
    for (auto& b : bits)
        EXPECT_EQ(BitNummer(b.in), b.out) << int(b.in);
    EXPECT_EQ(BinBcd(59), 0x59);
    EXPECT_EQ(BcdBin(0x59), 59);
    std::uint8_t word[4];
    // The low byte comes first, whatever the byte order of the machine: 4464 is 0x1170, giving
    // 0x70, 0x11, 1, 0.
    LWordToByte(word, 70000.0);  // 1 * 65536 + 4464
    EXPECT_EQ(word[0], 4464 & 0xFF);
    EXPECT_EQ(word[1], 4464 >> 8);
    EXPECT_EQ(word[2], 1);
    EXPECT_EQ(word[3], 0);
}

TEST(RyIoHelpers, CodePagesAndNames) {
    Short dos("\x81\x84\x8E\x94\x99\x9A\xE1\xF8!");
    Short win;
    Ascii2Win(dos.bytes, win.bytes);
    EXPECT_EQ(win.Text(), "\xFC\xE4\xC4\xF6\xD6\xDC\xDF\xB0!");
    Short again;
    // The way back has to restore the DOS text exactly, so the two tables must stay inverse for
    // these characters.
    Win2Ascii(win.bytes, again.bytes);
    EXPECT_EQ(again.Text(), dos.Text());

    // Names are cut to eight characters: "Anlage 1+2" becomes "Anlage_1&2" and loses its last two.
    // Blanks alone still give a usable name, and the umlaut byte is kept.
    struct Case {
        std::string in, out;
    } names[] = {{"Anlage 1+2", "Anlage_1"},
                 {"a+b", "a&b"},
                 {"   ", "_"},
                 {"\xE4rger", "\xE4rger"},
                 {"a/b.c", "a_b_c"}};
    for (auto& c : names)
        EXPECT_EQ(ryio::ToFileName(c.in), c.out) << c.in;

    // NextField shortens the text it is given, so repeated calls walk through the fields. What
    // stands before the first slash is not returned; without a slash the text stays untouched.
    std::string text = "x/12/ab";
    EXPECT_EQ(ryio::NextField(text, 30), "12");
    EXPECT_EQ(ryio::NextField(text, 30), "ab");
    EXPECT_EQ(ryio::NextField(text, 30), "");
    std::string none = "abc";
    EXPECT_EQ(ryio::NextField(none, 30), "");
    EXPECT_EQ(none, "abc");

    for (std::string code : {"AB", "ABCD", "ABCDEF"}) {
        std::string twice = ryio::CodeScramble(ryio::CodeScramble(code));
        EXPECT_EQ(twice, ryio::Extend(code, 4, '?'));
        EXPECT_NE(ryio::CodeScramble(code), ryio::Extend(code, 4, '?'));
    }
    EXPECT_EQ(ryio::LastPathPart("a/b/c.txt"), "c.txt");
}

}  // namespace

namespace {

TEST(RyIoHelpers, FoldersAndFileLists) {
    platform::test::TempRoot root;
    std::string deep = (root.path() / "a" / "b" / "c").string();
    EXPECT_FALSE(ryio::ForceFolder(""));
    // The whole chain a, b, c is created in one call, and a trailing slash does no harm.
    EXPECT_TRUE(ryio::ForceFolder(deep + "/"));
    EXPECT_TRUE(ryio::FolderExists(deep));
    EXPECT_TRUE(ryio::ForceFolder(deep));  // an existing one counts as done
    std::ofstream((root.path() / "a" / "x.txt").string()) << "x";
    // The folder itself comes first, then subfolders marked "+:" and files marked "-:". The
    // contents of b are not listed, so c is missing here.
    auto list = ryio::ListFiles((root.path() / "a" / "*").string());
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0], (root.path() / "a").string() + "/");
    EXPECT_EQ(list[1], "+:b");
    EXPECT_EQ(list[2], "-:x.txt");
}

}  // namespace
