/*
 * Checks the parsing and printing of the three kinds of item text: data points, stations and
 * blocks. Each table parses a text, prints the result back in canonical form and compares the
 * parsed fields. Data points always give a result, while stations and blocks may give none, or one
 * that is marked invalid. The last part changes the numbers of parsed values and prints them
 * again.
 */
#include "drivers/rybus/ItemText.h"

#include <gtest/gtest.h>

namespace rybus {
namespace {

// The end of a range is exclusive: 1-10 gives first 1 and count 9, and 5-1 falls back to a single
// point. For DpD the count picks the type: 1 gives 4, 8 gives 6, 9 and 16 give 8, 18 and 32 give
// 10. Access is 1 for r, 2 for rw, 3 for w; a missing suffix leaves 0, yet prints as rw.
TEST(ItemText, DataPoints) {
    struct Case {
        const char* text;
        const char* printed;
        std::uint32_t first, count;
        int access, type;
    } cases[] = {
        {"dpd 1-10, RW", "DpD 1-10, rw", 1, 9, 2, 8},
        {"DpD 3-3, r", "DpD 3, r", 3, 1, 1, 4},
        {"DpD 12, r", "DpD 12, r", 12, 1, 1, 4},
        {"DpD 0-8, rw", "DpD 0-8, rw", 0, 8, 2, 6},
        {"DpD16 32, w", "DpD16 32, w", 32, 16, 3, 8},
        {"DpD32 1, r", "DpD32 1, r", 1, 32, 1, 10},
        {"DpD8 4, R", "DpD8 4, r", 4, 8, 1, 6},
        {"DpA 3, rw", "DpA 3, rw", 3, 1, 2, 7},
        {"DpD5, r", "DpD 0, rw", 0, 1, 0, 0},  // no blank: no number, no suffix; 5 names no group
        {"DpD 7", "DpD 7, rw", 7, 1, 0, 4},
        {"DpD 2-20, w", "DpD 2-20, w", 2, 18, 3, 10},
        {"DpD 0-100, r", "DpD 0-32, r", 0, 32, 1, 10},  // cut to 32
        {"DpD 5-1, r", "DpD 5, r", 5, 1, 1, 4},
        {"DpD2 5, r", "DpD 5, r", 5, 1, 1, 0},  // a digit that names no group: no type
        {"DpX 5, r", "DpD 5, r", 5, 1, 1, 0},
        {"Dp", "DpD 0, rw", 0, 1, 0, 0},
        {"DpD 99999999999999, r", "DpD 4294967295, r", 0xFFFFFFFF, 1, 1, 4},
    };
    for (const Case& c : cases) {
        DataPointText p = ParseDataPoint(c.text);
        EXPECT_EQ(FormatDataPoint(p), c.printed) << c.text;
        EXPECT_EQ(p.first, c.first) << c.text;
        EXPECT_EQ(p.count, c.count) << c.text;
        EXPECT_EQ(p.access, c.access) << c.text;
        EXPECT_EQ(p.type, c.type) << c.text;
    }
}

// Numbers run from 1 to 64; 65 becomes 0 and invalid. A name after Ust still parses and prints,
// cut to 31 characters in all, but has no valid number.
TEST(ItemText, Stations) {
    struct Case {
        const char* text;
        bool parses;
        const char* printed;
        int number;
        bool valid;
    } cases[] = {
        {"ust05", true, "Ust5", 5, true},
        {"Ust 7", true, "Ust7", 7, true},
        {"UST64", true, "Ust64", 64, true},
        {"Ust65", true, "Ust0", 0, false},
        {"Ust0", true, "Ust0", 0, false},
        {"UstKessel", true, "UstKessel", 0, false},
        {"Ust", true, "Ust0", 0, false},
        {"Station5", false, "", 0, false},
        {"Ustabcdefghijklmnopqrstuvwxyz0123456789", true, "Ustabcdefghijklmnopqrstuvwxyz01", 0,
         false},
    };
    for (const Case& c : cases) {
        auto s = ParseStation(c.text);
        ASSERT_EQ(s.has_value(), c.parses) << c.text;
        // Station5 gives no value, so there is nothing to dereference below.
        if (!s)
            continue;
        EXPECT_EQ(FormatStation(*s), c.printed) << c.text;
        EXPECT_EQ(s->number, c.number) << c.text;
        EXPECT_EQ(s->valid, c.valid) << c.text;
    }
}

// An out-of-range number keeps the block but prints as 0 and is invalid, as WU17 does. SZ ignores
// its number and prints 201. Without a suffix, access is 2 here, not 0 as for data points.
TEST(ItemText, Blocks) {
    struct Case {
        const char* text;
        const char* printed;
        bool valid;
        int access;
    } cases[] = {
        {"WU3", "WU3", true, 2},     {"wu16", "WU16", true, 2},  {"WU0", "WU0", false, 2},
        {"WU17", "WU0", false, 2},   {"DK1, r", "DK1", true, 1}, {"dk16, w", "DK16", true, 3},
        {"DK2, rw", "DK2", true, 2}, {"DK2", "DK2", true, 2},    {"SK0", "SK0", false, 2},
        {"SK 4", "SK4", true, 2},    {"SZ7", "SZ201", true, 2},  {"sz", "SZ201", true, 2},
    };
    for (const Case& c : cases) {
        auto b = ParseBlock(c.text);
        ASSERT_TRUE(b) << c.text;
        EXPECT_EQ(FormatBlock(*b), c.printed) << c.text;
        EXPECT_EQ(b->valid, c.valid) << c.text;
        EXPECT_EQ(b->access, c.access) << c.text;
    }
    // Another kind of item gives no block at all, unlike WU0, which gives an invalid one.
    EXPECT_FALSE(ParseBlock("DpD 1, r"));
    EXPECT_FALSE(ParseBlock("Status"));

    // Renumbering: WU3 becomes WU5; 17 leaves it invalid until a valid number comes.
    BlockText wu = *ParseBlock("WU3");
    SetBlockNumber(wu, 5);
    EXPECT_EQ(FormatBlock(wu), "WU5");
    SetBlockNumber(wu, 17);
    EXPECT_FALSE(wu.valid);
    SetBlockNumber(wu, 6);
    EXPECT_TRUE(wu.valid);
    EXPECT_EQ(FormatBlock(wu), "WU6");
    StationText st = *ParseStation("Ust3");
    SetStationNumber(st, 9);
    EXPECT_EQ(FormatStation(st), "Ust9");
}

}  // namespace
}  // namespace rybus
