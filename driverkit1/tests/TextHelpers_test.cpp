// The first generation's text, number and list helpers.

#include "driverkit1/TextHelpers.h"

#include <gtest/gtest.h>

#include "platform/resources/Resources.h"

namespace driverkit1 {
namespace {

TEST(TextHelpers, ListLookupsAndFields) {
    const std::string modes = "OFFLINE\nMODEM\nCOM\nTCP/IP";
    // An entry must match whole and in the same case: "com" doesn't find "COM", nor "TCP" the
    // entry "TCP/IP".
    struct Case {
        const char* entry;
        int index;
    } cases[] = {{"COM", 2}, {"com", -1}, {"OFFLINE", 0}, {"TCP/IP", 3}, {"TCP", -1}, {"", -1}};
    for (const Case& c : cases)
        EXPECT_EQ(FindListIndex(modes, c.entry, '\n'), c.index) << c.entry;
    // An empty list has no entries at all, so even the empty text isn't found; "a,,b" does have an
    // empty entry, at index 1.
    EXPECT_EQ(FindListIndex("", "", '\n'), -1);
    EXPECT_EQ(FindListIndex("a,,b", "", ','), 1);
    platform::ProgramResources().AddString(5010, modes);
    EXPECT_EQ(FindListIndexRes(5010, "MODEM", '\n'), 1);
    // No string is added under 5011 here, and a missing list gives the same -1 as a missing entry.
    EXPECT_EQ(FindListIndexRes(5011, "MODEM", '\n'), -1);

    EXPECT_EQ(GetSubString("1,COM2,9600", 1, ','), "COM2");
    EXPECT_EQ(GetSubString("1,COM2,9600", 3, ','), "");
    std::string text = "a,b";
    // "a,b" has fields 0 and 1, so writing field 3 first adds an empty field 2.
    EXPECT_TRUE(SetToken(&text, 3, "x", ','));
    EXPECT_EQ(text, "a,b,,x");
    EXPECT_TRUE(SetToken(&text, 0, "z", ','));
    EXPECT_EQ(text, "z,b,,x");
    EXPECT_FALSE(SetToken(&text, -1, "x", ','));
    EXPECT_FALSE(SetToken(nullptr, 0, "x", ','));
    EXPECT_FALSE(SetToken(&text, 0, nullptr, ','));

    CStringArray parts;
    // Either character separates, and the closing one leaves an empty last part: three separators
    // make four parts.
    EXPECT_EQ(SplitByChars("a;b,c;", parts, ";,"), 4);
    EXPECT_EQ(parts, (CStringArray{"a", "b", "c", ""}));
}

TEST(TextHelpers, NumbersAsText) {
    // Letters keep their digit value even in base 10: "1A" is 1 * 10 + 10 = 20.
    struct Case {
        const char* text;
        int base, value;
    } ints[] = {
        {"7FFF", 16, 32767}, {"1A", 10, 20}, {"ff", 16, 255}, {"", 10, 0}, {"123", 10, 123}};
    for (const Case& c : ints)
        EXPECT_EQ(TextToInt(c.text, c.base), c.value) << c.text;
    // No check: overflow wraps instead of being undefined.
    EXPECT_EQ(TextToInt("FFFFFFFF", 16), -1);

    struct Fixed {
        double value;
        int decimals;
        const char* text;
    } fixed[] = {{0.5, 2, "0.50"}, {-3, 0, "-3"},   {1234.5678, 1, "1234.6"},
                 {0, 3, "0.000"},  {2e300, 2, "0"}, {-2e300, 2, "0"}};
    for (const Fixed& f : fixed)
        EXPECT_EQ(DoubleToString(f.value, f.decimals), f.text) << f.value;
    // The table above has to run before this string exists, because it expects "0" for 2e300. Once
    // the string is there, the same value gives its text.
    platform::ProgramResources().AddString(kTooLargeTextId, "+++");
    EXPECT_EQ(DoubleToString(2e300, 2), "+++");
    EXPECT_EQ(IntToString(-12), "-12");
    EXPECT_EQ(LongToString(70000), "70000");
    EXPECT_EQ(NumberText(2.5), "2.5");

    // 3725 s is 1 h, 2 min and 5 s. The unit forces leading fields that would be zero: 5 s becomes
    // "0:05.0" with "min", and 125 s becomes "0:02:05.0" with "h". Zero decimals still show one
    // digit.
    struct Hours {
        double seconds;
        int decimals;
        const char* unit;
        const char* text;
    } hours[] = {
        {3725, 0, "", "1:02:05.0"}, {3600, 0, "", "1:00.0"}, {65.25, 2, "", "1:05.25"},
        {5, 0, "", "5.0"},          {5, 0, "min", "0:05.0"}, {125, 0, "h", "0:02:05.0"},
    };
    for (const Hours& h : hours)
        EXPECT_EQ(FormatHours(h.seconds, h.decimals, h.unit), h.text) << h.seconds << h.unit;
}

TEST(TextHelpers, ChecksOfTexts) {
    // The empty text counts as an identifier. Quoted texts may have blanks around them or a T in
    // front, and an escaped quote doesn't end them. Numbers may have a blank after the sign, but
    // need digits on both sides of a point and after the e.
    struct Case {
        const char* text;
        bool identifier, quoted, number;
    } cases[] = {
        {"_a1", true, false, false},       {"1a", false, false, false},
        {"", true, false, false},          {"a-b", false, false, false},
        {"  'abc'  ", false, true, false}, {"T\"x\"", false, true, false},
        {"'a\\'b'", false, true, false},   {"'abc", false, false, false},
        {"'a' x", false, false, false},    {"-12.5e+3", false, false, true},
        {"+ 7", false, false, true},       {"1.", false, false, false},
        {".5", false, false, false},       {"1e", false, false, false},
        {"42", false, false, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsIdentifier(c.text), c.identifier) << c.text;
        EXPECT_EQ(IsQuotedText(c.text), c.quoted) << c.text;
        EXPECT_EQ(IsNumber(c.text), c.number) << c.text;
    }
    // The end of the first text is compared with the second: "abd" ends in "bd", which is above
    // "bc" and gives 1, while "bb" is below it and gives -1.
    EXPECT_EQ(CompareEnd("abc", "bc"), 0);
    EXPECT_EQ(CompareEnd("b", "abc"), 1);
    EXPECT_EQ(CompareEnd("abd", "bc"), 1);
    EXPECT_EQ(CompareEnd("abb", "bc"), -1);
    EXPECT_EQ(CountChar("a,b,,c", ','), 3);
}

TEST(TextHelpers, EditsOfTexts) {
    std::string text = "abc";
    InsertChars(text, 1, '-', 2);
    EXPECT_EQ(text, "a--bc");
    // A position past the end appends, here at 99 in a text of five characters.
    InsertText(text, 99, "xy", 2);
    EXPECT_EQ(text, "a--bcxyxy");
    // The second text is a set of characters, not a word: each '-' and each 'y' goes, and the x
    // before it stays.
    RemoveCharsInSet(text, "-y");
    EXPECT_EQ(text, "abcxx");
    text = "Größe Ärger über Öl";
    ReplaceUmlauts(text);
    EXPECT_EQ(text, "Groesse Aerger ueber Oel");

    text = "A\r\nB\x7F\x01";
    ControlCharsToNames(text);
    EXPECT_EQ(text, "A<CR><LF>B<DEL><SOH>");
    NamesToControlChars(text);
    EXPECT_EQ(text, "A\r\nB\x7F\x01");
    // This form replaces the old content. <NUL> adds nothing, while an unknown name and one
    // without its closing bracket stay as they are.
    NamesToControlChars(text, "<NUL>x<ESC><XX><CR");
    EXPECT_EQ(text, "x\x1B<XX><CR");

    const std::uint8_t bytes[] = {0x0A, 0xFF, 0x00};
    BytesToHex(text, bytes, 3);
    EXPECT_EQ(text, "0AFF00");

    CStringArray a{"b", "C", "a"};
    // A comparison by character code would put "C" before "a".
    SortNoCase(a);
    EXPECT_EQ(a, (CStringArray{"a", "b", "C"}));
}

}  // namespace
}  // namespace driverkit1
