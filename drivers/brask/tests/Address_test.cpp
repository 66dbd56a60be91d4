// The soft-PLC item addresses: parse, canonical text, the following address, the limits, and
// where each item's value lies in the bytes of a block.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "driverkit/XCollector.h"
#include "drivers/brask/Quillex.h"
#include "drivers/brask/SpsChannel.h"
#include "platform/com/Bstr.h"
#include "testkit/TempRoot.h"
#include "xtarvo/XTarvo.h"

using namespace platform;
using namespace xtarvo;
using brask::CQuillex;
using brask::CSpsChannel;

namespace {

// Holds a new T and gives back its one reference at the end of the scope, through Release rather
// than delete. Copying a holder would release the object twice.
template <class T>
struct Object {
    T* p = new T;
    ~Object() { p->Release(); }
    T* operator->() { return p; }
};

class AddressTest : public ::testing::Test {
protected:
    void SetUp() override { brask::AddBraskStrings(); }

    // The caller owns the channel. A null from CreateChannel stays null through the cast, so the
    // tests check the pointer before using it.
    std::unique_ptr<CSpsChannel> Parse(const std::string& text) {
        return std::unique_ptr<CSpsChannel>(static_cast<CSpsChannel*>(link->CreateChannel(text)));
    }

    testkit::TempRoot root;
    Object<CQuillex> link;
};

// One address and what the link makes of it. The access codes are 1 read, 2 rw, 3 w and 4 w+;
// count is the array length, or -1 for a single value.
struct Parsed {
    const char* text;
    const char* canonical;  // null: refused
    int32_t access, type, count;
};

// Runs one text through Request and CreateChannel, which both get it as typed, not in its
// canonical form. A failing ASSERT leaves only this function, so the remaining cases still run.
void Check(CQuillex& link, const Parsed& c) {
    SCOPED_TRACE(c.text);
    Bstr text(c.text);
    // No accepted case expects these start values: access 9 lies outside 1 to 4, and 7 is neither
    // VARIANT_TRUE nor VARIANT_FALSE. A Request that answers S_OK without filling them therefore
    // fails.
    XItemInfo info{9, 9, 9};
    VARIANT_BOOL ok = 7;
    ASSERT_EQ(link.Request(text.InOut(), &info, &ok), S_OK);
    if (!c.canonical) {
        EXPECT_EQ(ok, VARIANT_FALSE);
        EXPECT_EQ(text.Utf8(), c.text);  // a refused text stays as it was
        return;
    }
    EXPECT_EQ(ok, VARIANT_TRUE);
    EXPECT_EQ(text.Utf8(), c.canonical);
    EXPECT_EQ(info.access, c.access);
    EXPECT_EQ(info.type, c.type);
    std::unique_ptr<driverkit::CXChannel> channel(link.CreateChannel(c.text));
    ASSERT_TRUE(channel);
    EXPECT_EQ(channel->GetSize(), c.count);
}

TEST_F(AddressTest, TextsParseToTheirCanonicalFormAccessAndType) {
    const Parsed cases[] = {
        {"mw 10", "MW10", 1, XT_UINT16, -1},
        {"db10,dw4,rw", "DB10,DW4,rw", 2, XT_UINT16, -1},
        {"IW2", "EW2", 1, XT_UINT16, -1},
        {"EW2", "EW2", 1, XT_UINT16, -1},
        {"MB3.7", "M3.7", 1, XT_BOOL, -1},
        {"I0.1", "E0.1", 1, XT_BOOL, -1},
        {"DB5,DW10.3", "DB5,D10.3", 1, XT_BOOL, -1},
        {"DB5,D10.3", "DB5,D10.3", 1, XT_BOOL, -1},
        {"DB1,D0.15", "DB1,D0.15", 1, XT_BOOL, -1},
        {"MW0.15", "MW0.15", 1, XT_BOOL, -1},
        {"MD4.31", "MD4.31", 1, XT_BOOL, -1},
        {"DB7,DL2,W+", "DB7,DL2,w+", 4, XT_UINT8, -1},
        {"DB7,DR2,w", "DB7,DR2,w", 3, XT_UINT8, -1},
        {"DB5,DBW4", "DB5,DW4", 1, XT_UINT16, -1},
        {"DB5,DBD4,wr", "DB5,DD4,rw", 2, XT_UINT32, -1},
        {"DX5,DW0", "DX5,DW0", 1, XT_UINT16, -1},
        {"QD8-4", "AD8-4", 1, XT_UINT32_ARRAY, 4},
        {"QB1", "AB1", 1, XT_UINT8, -1},
        {"Q5", "AB5", 1, XT_UINT8, -1},
        {"MB0-255", "MB0-255", 1, XT_UINT8_ARRAY, 255},  // no worker yet: up to 255
        {"DB5,DW4-3,rw", "DB5,DW4-3,rw", 2, XT_UINT16_ARRAY, 3},
        {"ZW5", "ZW5", 1, XT_UINT16, -1},
        {"TW3,rw", "TW3", 2, XT_UINT16, -1},  // counters and timers show the address alone
        {"MW10R", "MW10", 1, XT_UINT16, -1},
        {"MW10,RWX", "MW10,rw", 2, XT_UINT16, -1},
        {"MW10,w", "MW10,w", 3, XT_UINT16, -1},
        // Limits.
        {"DB255,DW0", "DB255,DW0", 1, XT_UINT16, -1},
        {"DB0,DW0", "DB0,DW0", 1, XT_UINT16, -1},
        {"DB1,DW65535", "DB1,DW65535", 1, XT_UINT16, -1},
        {"MW65534", "MW65534", 1, XT_UINT16, -1},
        {"MD65532", "MD65532", 1, XT_UINT32, -1},
        {"MB65535", "MB65535", 1, XT_UINT8, -1},
        // Refused.
        {"", nullptr, 0, 0, 0},
        {"<?xml version=\"1.0\"?><request><properites/></request>", nullptr, 0, 0, 0},
        {"DB10,DBB4", nullptr, 0, 0, 0},
        {"DB10,DB4", nullptr, 0, 0, 0},
        {"DB256,DW0", nullptr, 0, 0, 0},
        {"MW65535", nullptr, 0, 0, 0},
        {"MD65533", nullptr, 0, 0, 0},
        {"MB65536", nullptr, 0, 0, 0},
        {"M99999999999999999999", nullptr, 0, 0, 0},
        {"M0.8", nullptr, 0, 0, 0},
        {"DB1,D0.16", nullptr, 0, 0, 0},
        {"DB1,D0", nullptr, 0, 0, 0},
        {"M0.0-4", nullptr, 0, 0, 0},
        {"MW10,X", nullptr, 0, 0, 0},
        {"MB0-256", nullptr, 0, 0, 0},
        {"MB0-0", nullptr, 0, 0, 0},
        {"MW", nullptr, 0, 0, 0},
        {"DB5,DW", nullptr, 0, 0, 0},
        {"X10", nullptr, 0, 0, 0},
    };
    for (const Parsed& c : cases)
        Check(*link.p, c);
}

// Start gives the link a worker, whose buffer length of 16 replaces the general limit of 255 until
// Stop. The limit counts elements rather than bytes: MD1-16 passes with 64 bytes, MB0-17 is
// refused with 17.
TEST_F(AddressTest, ArraysAreLimitedToTheWorkersBufferOnceTheLinkHasOne) {
    VARIANT_BOOL ok = VARIANT_FALSE;
    ASSERT_EQ(link->Start(&ok), S_OK);
    ASSERT_EQ(ok, VARIANT_TRUE);
    Check(*link.p, {"MB0-16", "MB0-16", 1, XT_UINT8_ARRAY, 16});
    Check(*link.p, {"MD1-16", "MD1-16", 1, XT_UINT32_ARRAY, 16});
    Check(*link.p, {"MB0-17", nullptr, 0, 0, 0});
    EXPECT_EQ(link->GetMaxArrayLength(), 16);
    ASSERT_EQ(link->Stop(), S_OK);
    EXPECT_EQ(link->GetMaxArrayLength(), 255);
}

// The loop runs from -1 to 10 so that codes outside the list are asked too. Codes 7 and 8 count as
// supported, yet with a lowest address of 1 and a highest of 0 their range is empty.
TEST_F(AddressTest, TheLinkAnswersTheLimitsOfTheSoftPlc) {
    // Area codes 0 M, 1 E, 2 A, 3 DB, 4 DX, 5 Z, 6 T, 7 DL, 8 DR, 9 byte in a block.
    for (int32_t area = -1; area <= 10; ++area) {
        SCOPED_TRACE(area);
        bool block = area == 3 || area == 4;
        bool plain = area >= 0 && area <= 6;
        EXPECT_EQ(link->IsAreaSupported(area), area >= 0 && area <= 8);
        EXPECT_EQ(link->GetMinAddress(area, 2), plain ? 0 : 1);
        EXPECT_EQ(link->GetMinBlockNumber(area), block ? 0 : 1);
        EXPECT_EQ(link->GetMaxBlockNumber(area), block ? 255 : 0);
        EXPECT_EQ(link->GetAddressUnit(area), block ? 1 : 0);
        EXPECT_EQ(link->GetMaxAddress(area, CSpsChannel::kByte), plain ? 65535 : 0);
        // In byte areas the value must end by byte 65535, which leaves 65534 for a word and 65532
        // for a double word. Data blocks count in words and keep 65535 for both; they are plain as
        // well, so block is tested first.
        EXPECT_EQ(link->GetMaxAddress(area, CSpsChannel::kWord), block ? 65535 : plain ? 65534 : 0);
        EXPECT_EQ(link->GetMaxAddress(area, CSpsChannel::kDouble), block   ? 65535
                                                                   : plain ? 65532
                                                                           : 0);
    }
}

// A single word or double word moves on by its own size in units of its address: MW by 2 bytes, MD
// by 4, DD by 2 words. After bit 7 of a flag byte or bit 15 of a data word, the next unit starts
// at bit 0. Text that is empty or does not parse comes back unchanged, still with VARIANT_TRUE.
TEST_F(AddressTest, NormalizeItemTextAnswersTheFollowingAddress) {
    const std::pair<const char*, const char*> cases[] = {
        {"M10.7", "M11.0"},
        {"M10.3", "M10.4"},
        {"MW10", "MW12"},
        {"MD10", "MD14"},
        {"mw10,rw", "MW12,rw"},
        {"DB5,DW10", "DB5,DW11"},
        {"DB5,DD10", "DB5,DD12"},
        {"DB5,DL10", "DB5,DR11"},
        {"DB5,DR10", "DB5,DL10"},
        {"DB5,DL10-4", "DB5,DL12-4"},
        {"DB5,DL10-3", "DB5,DR12-3"},
        {"DB5,DW10-3", "DB5,DW12-3"},
        {"DB1,D0.15", "DB1,D1.0"},
        {"MB0-4", "MB4-4"},
        {"MW65534", "MW0"},
        {"DB5,DW65535", "DB7,DW0"},
        {"DB255,DW65535", "DB0,DW0"},
        {"ZW4", "ZW6"},
        {"", ""},
        {"nonsense", "nonsense"},
    };
    for (const auto& [in, out] : cases) {
        Bstr text(in);
        VARIANT_BOOL ok = VARIANT_FALSE;
        ASSERT_EQ(link->NormalizeItemText(text.InOut(), &ok), S_OK);
        EXPECT_EQ(ok, VARIANT_TRUE);
        EXPECT_EQ(text.Utf8(), out) << in;
    }
}

// Decode gets the bytes from the block's first word on, so MW11 in a block from word 5 starts at
// offset 11 - 2 * 5 = 1. A data double word has its high half in the first word, with each word
// low byte first: 34 12 78 56 is 0x12345678. Bit 11 of a data word is thus bit 3 of the second
// byte, while bit 8 of a flag word is bit 0 of the first. DR0-3 takes the consecutive offsets 1, 2
// and 3.
TEST_F(AddressTest, ValuesComeFromTheirOwnBytesOfTheBlock) {
    struct Case {
        const char* address;
        int32_t first;  // the block's first word
        std::vector<uint8_t> bytes;
        std::vector<uint32_t> values;
    };
    const Case cases[] = {
        {"DB1,DW0", 0, {0x34, 0x12}, {0x1234}},  // data words: low byte first
        {"MW0", 0, {0x12, 0x34}, {0x1234}},      // flag words: high byte first
        {"EW2", 1, {0x12, 0x34}, {0x1234}},
        {"MW11", 5, {0xAA, 0x12, 0x34, 0xBB}, {0x1234}},  // bytes 11 and 12
        {"MD0", 0, {0x12, 0x34, 0x56, 0x78}, {0x12345678}},
        {"MD1", 0, {0xAA, 0x12, 0x34, 0x56, 0x78, 0xBB}, {0x12345678}},
        {"DB1,DD0", 0, {0x34, 0x12, 0x78, 0x56}, {0x12345678}},
        {"DB1,DL0", 0, {0x11, 0x22}, {0x11}},
        {"DB1,DR0", 0, {0x11, 0x22}, {0x22}},
        {"MB1", 0, {0x11, 0x22}, {0x22}},
        {"DB1,D0.3", 0, {0x08, 0x00}, {1}},
        {"DB1,D0.11", 0, {0x00, 0x08}, {1}},
        {"MW0.8", 0, {0x01, 0x00}, {1}},
        {"M1.0", 0, {0x01, 0x00}, {0}},
        {"MB10-3", 5, {0x01, 0x02, 0x03, 0x04}, {1, 2, 3}},
        {"MB11-3", 5, {0x01, 0x02, 0x03, 0x04}, {2, 3, 4}},
        {"MW10-2", 5, {0x12, 0x34, 0x56, 0x78}, {0x1234, 0x5678}},
        {"DB1,DW0-2", 0, {0x34, 0x12, 0x78, 0x56}, {0x1234, 0x5678}},
        {"DB1,DL0-3", 0, {0x01, 0x02, 0x03, 0x04}, {1, 2, 3}},
        {"DB1,DR0-3", 0, {0x01, 0x02, 0x03, 0x04}, {2, 3, 4}},
        {"MD0-2", 0, {1, 2, 3, 4, 5, 6, 7, 8}, {0x01020304, 0x05060708}},
    };
    xbase::CXDateTime time = xbase::CXDateTime::GetNow();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        auto channel = Parse(c.address);
        ASSERT_TRUE(channel);
        EXPECT_GE(channel->GetWord(), c.first);
        // Two bytes per word: MW11 spans words 5 and 6, so Decode needs 2 * (6 - 5 + 1) = 4 bytes.
        EXPECT_LE(2 * (channel->GetLastWord() - c.first + 1), static_cast<int>(c.bytes.size()));
        channel->Decode(c.bytes.data(), c.first, time);
        EXPECT_EQ(channel->GetReadValues(), c.values);
    }
}

// Each block starts with the bytes as a read left them, and Encode may touch just the item's part.
// Setting bit 3 turns 0xF0 into 0xF0 | 0x08 = 0xF8, clearing it turns 0xFF into 0xF7. MW11 lies
// across two words and leaves the outer bytes alone.
TEST_F(AddressTest, WritesChangeOnlyTheItemsOwnBytesAndBits) {
    struct Case {
        const char* address;
        int32_t first;
        XValue value;
        int32_t type;
        std::vector<uint8_t> before, after;
    };
    auto u16 = [](uint16_t v) {
        XValue x{};
        x.u16 = v;
        return x;
    };
    auto b = [](uint8_t v) {
        XValue x{};
        x.b = v;
        return x;
    };
    const Case cases[] = {
        // Bit 3 of data word 10 keeps the other 15 bits as they were read.
        {"DB1,D10.3,rw", 10, b(1), XT_BOOL, {0xF0, 0xAB}, {0xF8, 0xAB}},
        {"DB1,D10.3,rw", 10, b(0), XT_BOOL, {0xFF, 0xFF}, {0xF7, 0xFF}},
        {"MW0.8,rw", 0, b(1), XT_BOOL, {0x00, 0x5A}, {0x01, 0x5A}},
        {"MW11,rw", 5, u16(0x1234), XT_UINT16, {0xAA, 0xBB, 0xCC, 0xDD}, {0xAA, 0x12, 0x34, 0xDD}},
        {"DB1,DW0,rw", 0, u16(0x1234), XT_UINT16, {0, 0}, {0x34, 0x12}},
        {"DB1,DR0,rw", 0, u16(0x99), XT_UINT8, {0x11, 0x22}, {0x11, 0x99}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        auto channel = Parse(c.address);
        ASSERT_TRUE(channel);
        ASSERT_EQ(channel->SetWriteValue(c.type, c.value, 0), 1);
        std::vector<uint8_t> block = c.before;
        channel->Encode(block.data(), c.first, CSpsChannel::Coding::kValue);
        EXPECT_EQ(block, c.after);
    }
}

// CSpsWorker::DoWrite reads a block first unless all its bytes are marked 0xFF. A plain write
// marks its own bits, so M10.1 gives 0x02; write-plus marks in full each word it touches, so
// MW11,w+ fills words 5 and 6 and needs no read.
TEST_F(AddressTest, MarksShowWhichBytesAWriteCovers) {
    const std::pair<const char*, std::vector<uint8_t>> cases[] = {
        {"MB10,rw", {0xFF, 0x00, 0x00, 0x00}},  {"MB11,rw", {0x00, 0xFF, 0x00, 0x00}},
        {"MB10,w+", {0xFF, 0xFF, 0x00, 0x00}},  {"MW10,rw", {0xFF, 0xFF, 0x00, 0x00}},
        {"MW11,rw", {0x00, 0xFF, 0xFF, 0x00}},  {"MW11,w+", {0xFF, 0xFF, 0xFF, 0xFF}},
        {"M10.1,rw", {0x02, 0x00, 0x00, 0x00}}, {"M10.1,w+", {0xFF, 0xFF, 0x00, 0x00}},
    };
    for (const auto& [address, marks] : cases) {
        auto channel = Parse(address);
        ASSERT_TRUE(channel) << address;
        std::vector<uint8_t> block(4, 0);
        channel->Encode(block.data(), 5, CSpsChannel::Coding::kMark);
        EXPECT_EQ(block, marks) << address;
    }
}

// Doubles are converted to the item's type: 70000.9 loses its fraction and keeps the low 16 bits,
// 70000 - 65536 = 4464, and -1.0 becomes 0xFF in a byte. A bit takes 0.5 as 1, where cutting the
// fraction would give 0. 1e300 is refused, and so are the other types listed, even with the value
// 0.
TEST_F(AddressTest, WriteValuesOfATypeTheItemCannotTakeAreRefused) {
    struct Case {
        const char* address;
        int32_t type;
        double dbl;
        int taken;
        uint32_t stored;
    };
    const Case cases[] = {
        {"MW10,rw", XT_DOUBLE, 70000.9, 1, 70000 & 0xFFFF},
        {"MB10,rw", XT_DOUBLE, -1.0, 1, 0xFF},
        {"M10.0,rw", XT_DOUBLE, 0.5, 1, 1},
        {"MW10,rw", XT_DOUBLE, 1e300, 0, 0},
        {"MW10,rw", XT_TEXT, 0, 0, 0},
        {"MW10,rw", XT_INT16, 0, 0, 0},
        {"MW10,rw", XT_FLOAT, 0, 0, 0},
        {"MW10,rw", XT_UINT16_ARRAY, 0, 0, 0},  // no array into a single word
        {"MW10-2,rw", XT_UINT16, 0, 0, 0},      // nor a single word into an array
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address + std::string(" type ") + std::to_string(c.type));
        auto channel = Parse(c.address);
        ASSERT_TRUE(channel);
        XValue v{};
        v.dbl = c.dbl;
        if (c.type == XT_UINT16_ARRAY)
            v.array.count = 0;
        EXPECT_EQ(channel->SetWriteValue(c.type, v, 0), c.taken);
        if (!c.taken)
            continue;
        // One word is enough, as the accepted cases all lie in word 5, which is flag bytes 10 and
        // 11.
        std::vector<uint8_t> block(2, 0);
        channel->Encode(block.data(), 5, CSpsChannel::Coding::kValue);
        xbase::CXDateTime now;
        channel->Decode(block.data(), 5, now);
        EXPECT_EQ(channel->GetReadValues().at(0), c.stored);
    }
}

TEST_F(AddressTest, ArrayValuesGoOutAndComeBackThroughTaskMemory) {
    auto channel = Parse("MW10-3,rw");
    ASSERT_TRUE(channel);
    uint16_t in[3] = {0x1234, 0x5678, 0x9ABC};
    XValue v{};
    v.array.count = 3;
    v.array.elements = in;
    ASSERT_EQ(channel->SetWriteValue(XT_UINT16_ARRAY, v, 0), 1);
    std::vector<uint8_t> block(6, 0);
    channel->Encode(block.data(), 5, CSpsChannel::Coding::kValue);
    EXPECT_EQ(block, (std::vector<uint8_t>{0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC}));
    channel->Decode(block.data(), 5, xbase::CXDateTime::GetNow());
    int32_t type = 0;
    XValue out{};
    DATE time = 0;
    ASSERT_EQ(channel->GetValue(type, out, time), 1);
    EXPECT_EQ(type, XT_UINT16_ARRAY);
    // Checked with ASSERT so that memcmp does not read past a shorter array.
    ASSERT_EQ(out.array.count, 3);
    EXPECT_EQ(std::memcmp(out.array.elements, in, sizeof in), 0);
    // GetValue hands the element memory to its caller, who frees it with CoTaskMemFree.
    CoTaskMemFree(out.array.elements);
    // A null element block with a count is no value.
    v.array.elements = nullptr;
    EXPECT_EQ(channel->SetWriteValue(XT_UINT16_ARRAY, v, 0), 0);
}

}  // namespace
