/*
 * Turns address texts into channels through a link and checks the parsed fields, the canonical
 * text printed back, the refusals, the step to the next address, and the order and blocks of
 * channels. The tests work on channel objects directly and never start the link. Number base and
 * unit are state of the shared link, so a test sets them before it creates the channel they should
 * apply to.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "SpsFixture.h"
#include "xtarvo/XTarvo.h"

namespace driverkit1::test {
namespace {

class SpsAddressTest : public ::testing::Test {
protected:
    // Sets the number base on the link at each call, so an earlier SetDecimal does not reach a
    // channel made here. The caller owns the channel; a refused text gives an empty pointer.
    std::unique_ptr<CSpsChannel> Parse(const std::string& text, bool decimal = true) {
        link.SetDecimal(decimal);
        auto* c = link.CreateChannel(text);
        return std::unique_ptr<CSpsChannel>(static_cast<CSpsChannel*>(c));
    }
    // Works on its own copy and leaves the link's base and unit as the test set them.
    std::string Next(std::string text) {
        link.FormatItemText(text);
        return text;
    }

    // Declared before the link so that the special item texts are in the string table when the
    // link is constructed, and members are destroyed in reverse order.
    ModbusTexts texts;
    TestSpsLink link;
};

TEST_F(SpsAddressTest, ParsesAndPrintsCanonicalText) {
    struct Case {
        const char* text;
        bool decimal;
        const char* canonical;
        int32_t area, sizeClass, start, count, access, type;
    };
    const Case cases[] = {
        {"%rw 1 0 0 , w", true, "%RW100,w", 0, 1, 100, -1, 3, 8},
        {"%RW100,W", true, "%RW100,w", 0, 1, 100, -1, 3, 8},
        {"%R7", true, "%RW7", 0, 1, 7, -1, 1, 8},
        {"%RD20-4,RW", true, "%RD20-4,rw", 0, 2, 20, 4, 2, 20},
        {"%rw5-3,wr", true, "%RW5-3,rw", 0, 1, 5, 3, 2, 18},
        {"%QX7,W", true, "%QX7,w", 2, 0, 7, -1, 3, 4},
        {"%Q7,w+", true, "%QX7,w+", 2, 0, 7, -1, 4, 4},
        {"%IX3", true, "%IX3", 1, 0, 3, -1, 1, 4},
        {"%I3,r", true, "%IX3", 1, 0, 3, -1, 1, 4},
        {"%IX3-8", true, "%IX3-8", 1, 0, 3, 8, 1, 18},
        {"%IW5,W", true, "%IW5", 3, 1, 5, -1, 3, 8},
        {"%ID6,rw", true, "%ID6", 3, 2, 6, -1, 2, 10},
        {"%DI9,w", true, "%DI9", 4, 0, 9, -1, 3, 4},
        {"%RW0", true, "%RW0", 0, 1, 0, -1, 1, 8},
        {"%RW65535", true, "%RW65535", 0, 1, 65535, -1, 1, 8},
        {"%RD10", false, "%RD10", 0, 2, 0x10, -1, 1, 10},
        {"%RWD10", false, "%RWD10", 0, 1, 0xD10, -1, 1, 8},
        {"%rwff,w", false, "%RWFF,w", 0, 1, 0xFF, -1, 3, 8},
        {"%RW1A-10", false, "%RW1A-10", 0, 1, 0x1A, 10, 1, 18},
    };
    link.SetDecimal(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto ch = Parse(c.text, c.decimal);
        ASSERT_TRUE(ch);
        std::string text;
        ch->FormatAddress(text);
        EXPECT_EQ(text, c.canonical);
        EXPECT_EQ(ch->GetSpecialIndex(), 0);
        EXPECT_EQ(ch->GetArea(), c.area);
        EXPECT_EQ(ch->GetSizeClass(), c.sizeClass);
        EXPECT_EQ(ch->GetStartAddress(), c.start);
        EXPECT_EQ(ch->GetCount(), c.count);
        EXPECT_EQ(ch->GetAccess(), c.access);
        EXPECT_EQ(ch->GetType(), c.type);
    }
}

// The limit is inclusive: 1024 elements pass and 1025 do not. No worker is attached here, so the
// link's own limit applies.
TEST_F(SpsAddressTest, CountAboveTheLimitIsRefusedUnlessTheWorkerAllowsIt) {
    EXPECT_TRUE(Parse("%RW0-1024"));
    EXPECT_FALSE(Parse("%RW0-1025"));
}

// "%RD65535" fails although "%RW65535" is valid, because a double needs two registers and the link
// ends doubles at 65534. 4294967296 is 2^32, which would wrap to the valid address 0 in 32 bits.
// "GetModemStatu" shows that the beginning of a special text is no match.
TEST_F(SpsAddressTest, RefusesInvalidTexts) {
    const char* const bad[] = {
        "",           "  , ",           "%RW10-0",       "%RW10X",
        "%RW",        "%RWX",           "RW10",          "%X10",
        "%RW65536",   "%RD65535",       "%RW-5",         "%RW10-",
        "%RW10--2",   "%RW99999999999", "%RW4294967296", "%RW10-99999999999",
        "%RW10-1025", "%RW 1 0 , Q",    "GetModemStatu",
    };
    for (const char* text : bad) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(Parse(text));
    }
    // Hexadecimal digits are no decimal address.
    EXPECT_FALSE(Parse("%RWFF", true));
}

TEST_F(SpsAddressTest, UnsupportedAreaIsRefused) {
    BareSpsLink base;
    EXPECT_EQ(base.CreateChannel("%RW1"), nullptr);
}

// Matching ignores case, blanks and commas, and the canonical text is printed whatever the
// spelling was. Indexes count from 1, since 0 means a register address.
TEST_F(SpsAddressTest, SpecialItemsMatchTheirTexts) {
    struct Case {
        const char* text;
        int32_t index, type, access;
        const char* canonical;
    };
    const Case cases[] = {
        {"devicemode(0=offline1=modem2=com)", 1, 4, 2, "DeviceMode (0=Offline, 1=Modem, 2=COM)"},
        {"getmodemstatus", 2, 2, 1, "GetModemStatus"},
        {"Get Modem,Status", 2, 2, 1, "GetModemStatus"},
        {"PHONENUMBER", 3, 2, 2, "PhoneNumber"},
        {"SetModemMode (0=Disconnect, 1=Connect)", 4, 4, 3,
         "SetModemMode (0=Disconnect, 1=Connect)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto ch = Parse(c.text);
        ASSERT_TRUE(ch);
        EXPECT_EQ(ch->GetSpecialIndex(), c.index);
        EXPECT_EQ(ch->GetType(), c.type);
        EXPECT_EQ(ch->GetAccess(), c.access);
        std::string text;
        ch->FormatAddress(text);
        EXPECT_EQ(text, c.canonical);
    }
    std::string list;
    link.LoadSpecialItems(list);
    EXPECT_EQ(list,
              "DeviceMode (0=Offline, 1=Modem, 2=COM)\nGetModemStatus\nPhoneNumber\n"
              "SetModemMode (0=Disconnect, 1=Connect)");
}

// The step is the size of one element, not of the whole array: "%RD20-4" goes to 22. A step beyond
// the last valid start wraps to 0: 65533 + 2 = 65535 is above 65534, the limit for doubles. An
// empty text begins the special items, and the last of them leads on to the registers.
TEST_F(SpsAddressTest, NextAddressSteps) {
    const std::pair<const char*, const char*> cases[] = {
        {"%RW100", "%RW101"},
        {"%RD100", "%RD102"},
        {"%RW100,w", "%RW101,w"},
        {"%RD20-4,rw", "%RD22-4,rw"},
        {"%IX7", "%IX8"},
        {"%RW65535", "%RW0"},
        {"%RD65534", "%RD0"},
        {"%RD65533", "%RD0"},
        {"", "DeviceMode (0=Offline, 1=Modem, 2=COM)"},
        {"DeviceMode (0=Offline, 1=Modem, 2=COM)", "GetModemStatus"},
        {"getmodemstatus", "PhoneNumber"},
        {"SetModemMode (0=Disconnect, 1=Connect)", "%RD0"},
        {"%RW10X", "%RW10X"},  // invalid texts stay
    };
    for (const auto& [text, next] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(Next(text), next);
    }
}

TEST_F(SpsAddressTest, NextAddressIsDecimalAndWithoutUnit) {
    link.SetDecimal(false);
    link.SetUnit(7);
    EXPECT_EQ(Next("%RW100"), "%RW101");
}

// A channel keeps the unit the link had when it was created, so the later SetUnit(2) affects only
// d. That is why c in area 3 still sorts before d in area 0.
TEST_F(SpsAddressTest, OrderAndBlocks) {
    link.SetUnit(1);
    auto a = Parse("%RW10");
    auto b = Parse("%RW11");
    auto c = Parse("%IW0");
    link.SetUnit(2);
    auto d = Parse("%RW0");
    EXPECT_LT(a->CompareAddress(*b), 0);
    EXPECT_GT(b->CompareAddress(*a), 0);
    EXPECT_EQ(a->CompareAddress(*a), 0);
    EXPECT_LT(a->CompareAddress(*c), 0);  // area before start
    EXPECT_LT(c->CompareAddress(*d), 0);  // unit before area
    EXPECT_TRUE(a->IsSameBlock(*b));
    EXPECT_FALSE(a->IsSameBlock(*c));
    EXPECT_FALSE(a->IsSameBlock(*d));

    // A write-only item read once leaves the block of those still read.
    link.SetUnit(1);
    auto w = Parse("%RW12,w");
    EXPECT_TRUE(a->IsSameBlock(*w));
    w->SetInitialReadDone(true);
    EXPECT_FALSE(a->IsSameBlock(*w));
}

// The end address is exclusive and counts registers, not elements: "%RD10-3" ends at 10 + 3 * 2 =
// 16, and a bit takes one address.
TEST_F(SpsAddressTest, EndAddresses) {
    const std::pair<const char*, int32_t> cases[] = {
        {"%RW10", 11},   {"%RD10", 12},   {"%IX10", 11},
        {"%RW10-6", 16}, {"%RD10-3", 16}, {"%IX10-4", 14},
    };
    for (const auto& [text, end] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(Parse(text)->GetEndAddress(), end);
    }
}

}  // namespace
}  // namespace driverkit1::test
