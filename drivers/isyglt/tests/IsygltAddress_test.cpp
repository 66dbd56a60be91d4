// Item addresses: parsing against the area table, the canonical text, data types, area codes
// and the address that follows.
#include <gtest/gtest.h>

#include <string>

#include "IsygltFixture.h"
#include "xtarvo/XTarvo.h"

namespace isyglt {
namespace {

using namespace xtarvo;

// Exercises CSpsChannel, which parses an item address into area, byte, bit, type and access, and
// the link that creates channels and steps addresses. A channel must parse a text successfully
// before its bus addresses, bit position or write bytes are used. The tests pin the rules that tie
// these together: bits count from 1, words and double words go high byte first, an item may not
// run past byte 255, and only some areas can be written. Each row of a table is one address with
// the expected outcome.
struct Valid {
    const char* text;
    const char* canonical;
    int32_t type;
    int32_t areaCode;
    int32_t access;
};

TEST(IsygltAddress, ValidTextsGiveTheirCanonicalTextTypeAndArea) {
    const Valid cases[] = {
        {"mw 10 , rw", "MW10,rw", XT_UINT16, 0, XA_READ_WRITE},
        {"MW10RWX", "MW10,rw", XT_UINT16, 0, XA_READ_WRITE},
        {"MW10WR", "MW10,rw", XT_UINT16, 0, XA_READ_WRITE},
        {"M0", "M0", XT_UINT8, 0, XA_READ},
        {"M0R", "M0", XT_UINT8, 0, XA_READ},
        {"SM0,w", "SM0,w", XT_UINT8, 1, XA_WRITE},
        {"MW254", "MW254", XT_UINT16, 0, XA_READ},
        {"MD252", "MD252", XT_UINT32, 0, XA_READ},
        {"MW3.16", "MW3.16", XT_BOOL, 0, XA_READ},
        {"MD3.32", "MD3.32", XT_BOOL, 0, XA_READ},
        {"E3.5", "E3.5", XT_BOOL, 6, XA_READ},
        {"AE7.2", "AE7.2", XT_UINT8, 16, XA_READ},
        {"AE7.8", "AE7.8", XT_UINT8, 22, XA_READ},
        {"AA0.8", "AA0.8", XT_UINT8, 14, XA_READ},
        {"AA0.1", "AA0.1", XT_UINT8, 7, XA_READ},
        {"NAD4,w", "NAD4,w", XT_UINT32, 2, XA_WRITE},
        {"NEW4", "NEW4", XT_UINT16, 3, XA_READ},
        {"NE4", "NE4", XT_UINT8, 3, XA_READ},
        {"NA4", "NA4", XT_UINT8, 2, XA_READ},
        {"SVW2", "SVW2", XT_UINT16, 4, XA_READ},
        {"A12.4,rw", "A12.4,rw", XT_BOOL, 5, XA_READ_WRITE},
        {"SMD0,rw", "SMD0,rw", XT_UINT32, 1, XA_READ_WRITE},
    };
    for (const Valid& v : cases) {
        SCOPED_TRACE(v.text);
        CSpsChannel c;
        ASSERT_TRUE(c.ParseAddress(v.text));
        std::string text;
        c.FormatAddress(text);
        EXPECT_EQ(text, v.canonical);
        EXPECT_EQ(c.GetType(), v.type);
        EXPECT_EQ(c.GetAreaCode(), v.areaCode);
        EXPECT_EQ(c.GetAccess(), v.access);
        EXPECT_EQ(c.GetSize(), -1);
    }
}

// MW255 and MD253 are refused because their last byte would lie beyond 255, and M3.0 because bits
// start at 1. M0 and MW0 can be read but not written.
TEST(IsygltAddress, InvalidTextsAreRefused) {
    const char* const cases[] = {
        "",      "   ",  "M0,w", "MW0,rw", "E5,w",         "SV3,rw", "AE1,rw", "SVD0,w", "MW255",
        "MD253", "M3.0", "M3.9", "MW3.17", "MD3.33",       "X5",     "M",      "M-1",    "MZ",
        "AE7",   "AA3",  "M256", "M3.",    "M99999999999", "M3Q",    "E5.1W",
    };
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        CSpsChannel c;
        EXPECT_FALSE(c.ParseAddress(text));
        // The preset text shows that FormatAddress clears its argument after a failed parse
        // instead of leaving it alone.
        std::string formatted = "unchanged";
        c.FormatAddress(formatted);
        EXPECT_EQ(formatted, "");
    }
}

TEST(IsygltAddress, BytesOfAnItemAreConsecutiveBusAddresses) {
    CSpsChannel md;
    ASSERT_TRUE(md.ParseAddress("MD10"));
    ASSERT_EQ(md.ByteCount(), 4);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(md.BusAddress(i), 10 + i);
    CSpsChannel e;
    ASSERT_TRUE(e.ParseAddress("E5"));
    // The area code is the high byte and the item's byte the low one: E has code 6, so E5 becomes
    // 0x0605.
    EXPECT_EQ(e.BusAddress(0), 0x0605);
    // A bit of a word item lives in the byte holding it: bit 15 in the first byte.
    CSpsChannel bit;
    ASSERT_TRUE(bit.ParseAddress("MW3.16"));
    EXPECT_EQ(bit.BusAddress(bit.BitByte()), 3);
    EXPECT_EQ(bit.BitMask(), 0x80);
    // Bit number 2 is bit 1 of the lowest byte, and that byte comes last: 3 + 3 = 6, mask 0x02.
    // Parsing again replaces the channel's earlier address.
    ASSERT_TRUE(bit.ParseAddress("MD3.2"));
    EXPECT_EQ(bit.BusAddress(bit.BitByte()), 6);
    EXPECT_EQ(bit.BitMask(), 0x02);
}

// The step is the item's size, or one bit for bit items, carrying into the next item: MW3.16 goes
// to MW5.1. Past the end it wraps to 0, or to 1 with write access, since byte 0 of M cannot be
// written. A text that does not parse is left as it is.
TEST(IsygltAddress, TheLinkStepsToTheFollowingAddress) {
    const std::pair<const char*, const char*> cases[] = {
        {"M255", "M0"},
        {"E3.8", "E4.1"},
        {"MW254,rw", "MW1,rw"},
        {"AE7.8", "AE8.1"},
        {"M255,w", "M1,w"},
        {"MW3.16", "MW5.1"},
        {"MD252", "MD0"},
        {"mw 10 , rw", "MW12,rw"},
        {"M3.5", "M3.6"},
        {"X5", "X5"},
        {"", ""},
    };
    test::CTestLink* link = new test::CTestLink();
    for (const auto& [text, next] : cases) {
        SCOPED_TRACE(text);
        std::string t = text;
        link->FormatItemText(t);
        EXPECT_EQ(t, next);
    }
    EXPECT_EQ(link->GetMaxArrayLength(), 255);
    EXPECT_EQ(link->CreateChannel("X5"), nullptr);
    // The caller owns the channel and deletes it, while the link is given up through Release.
    driverkit::CXChannel* c = link->CreateChannel("m 7");
    ASSERT_NE(c, nullptr);
    std::string t;
    c->FormatAddress(t);
    EXPECT_EQ(t, "M7");
    delete c;
    link->Release();
}

TEST(IsygltAddress, WriteValuesAreCutToTheItem) {
    struct Case {
        const char* text;
        // Type of the value handed in, which may differ from the item's own; it decides which
        // member of the XValue is read.
        int32_t type;
        XValue value;
        uint8_t first;  // first byte to write
    };
    auto dbl = [](double d) {
        XValue v{};
        v.dbl = d;
        return v;
    };
    auto u16 = [](uint16_t w) {
        XValue v{};
        v.u16 = w;
        return v;
    };
    const Case cases[] = {
        {"MW4,rw", XT_UINT16, u16(0x1234), 0x12},
        {"MW4,rw", XT_DOUBLE, dbl(70000.0), 0xFF},
        {"M4,rw", XT_DOUBLE, dbl(300.7), 0xFF},
        {"M4,rw", XT_DOUBLE, dbl(12.9), 12},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.text);
        CSpsChannel c;
        ASSERT_TRUE(c.ParseAddress(k.text));
        EXPECT_EQ(c.SetWriteValue(k.type, k.value, 45000.0), 1);
        // Values too large stop at the item's maximum instead of wrapping: 70000 gives 0xFFFF,
        // where its low 16 bits would start with 0x11. Fractions are dropped, so 12.9 writes 12.
        EXPECT_EQ(c.WriteByte(0), k.first);
    }
    CSpsChannel bit;
    ASSERT_TRUE(bit.ParseAddress("A12.4,rw"));
    // A bit is set by any value other than zero; cutting 0.5 to a whole number first would clear
    // it.
    EXPECT_EQ(bit.SetWriteValue(XT_DOUBLE, dbl(0.5), 45000.0), 1);
    EXPECT_TRUE(bit.WriteBit());
    EXPECT_EQ(bit.SetWriteValue(XT_TEXT, XValue{}, 45000.0), 0);
}

}  // namespace
}  // namespace isyglt
