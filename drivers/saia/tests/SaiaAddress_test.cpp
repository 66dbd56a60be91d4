// TarvoSAIA's item addresses: the media table and its limits, the built-in items, canonical
// texts, the address that follows, and the values moved between items and images.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "SaiaFixture.h"
#include "drivers/saia/Media.h"
#include "drivers/saia/SpsChannel.h"
#include "platform/com/Bstr.h"
#include "xtarvo/XTarvo.h"

namespace saia::test {
namespace {

using namespace xtarvo;

// Each row is parsed into a fresh channel, and the parsed fields and the text formatted back from
// them are compared with the row. Rows marked false end after Parse, so they need no expected
// fields.
TEST(SaiaAddress, TheMediaTableItsLimitsAndTheBuiltInItems) {
    AddressLink link;
    struct Case {
        const char* text;
        bool ok;
        // Block stays -1 for media without a block number. Address stays -1 where the item names
        // no single element, as with DB5, X12 and the built-in items, whose special index is above
        // 0.
        int32_t special = 0, medium = 0, kind = 0, type = 0, access = 0, block = 0, address = 0;
        const char* canonical = "";
    };
    // Limits are tested on both sides: R268435455 parses and R268435456 does not, DB32767[7999]
    // parses while DB32768 and DB1[8000] do not. Other rows fix the tolerated spellings: letter
    // case and blanks do not matter, the comma before the access may be missing, and "wr" comes
    // back as "rw".
    const Case cases[] = {
        {"R0", true, 0, kRegisters, kValue, XT_UINT32, XA_READ, -1, 0, "R0"},
        {"R268435455", true, 0, kRegisters, kValue, XT_UINT32, XA_READ, -1, 268435455,
         "R268435455"},
        {"R268435456", false},
        {"R99999999999", false},
        {"r100", true, 0, kRegisters, kValue, XT_UINT32, XA_READ, -1, 100, "R100"},
        {"R 100, RW", true, 0, kRegisters, kValue, XT_UINT32, XA_READ_WRITE, -1, 100, "R100,rw"},
        {"r100rw", true, 0, kRegisters, kValue, XT_UINT32, XA_READ_WRITE, -1, 100, "R100,rw"},
        {"T3,wr", true, 0, kTimers, kValue, XT_UINT32, XA_READ_WRITE, -1, 3, "T3,rw"},
        {"C4,w+", true, 0, kCounters, kValue, XT_UINT32, XA_WRITE_PLUS, -1, 4, "C4,w+"},
        {"DB32767[7999]", true, 0, kDataBlocks, kValue, XT_UINT32, XA_READ, 32767, 7999,
         "DB32767[7999]"},
        {"DB32768", false},
        {"DB1[8000]", false},
        {"DB1[", false},
        {"db5[3]w", true, 0, kDataBlocks, kValue, XT_UINT32, XA_WRITE, 5, 3, "DB5[3],w"},
        {"DB5", true, 0, kDataBlocks, kWholeBlock, XT_UINT32_ARRAY, XA_READ, 5, -1, "DB5"},
        {"DB5[3", true, 0, kDataBlocks, kValue, XT_UINT32, XA_READ, 5, 3, "DB5[3]"},
        {"X12", true, 0, kTexts, kText, XT_TEXT, XA_READ, 12, -1, "X12"},
        {"x7", true, 0, kTexts, kText, XT_TEXT, XA_READ, 7, -1, "X7"},
        {"X12[0]", true, 0, kTexts, kValue, XT_UINT32, XA_READ, 12, 0, "X12[0]"},
        {"I5,W", true, 0, kInputs, kBit, XT_BOOL, XA_WRITE, -1, 5, "I5,w"},
        {"O7,rw", true, 0, kOutputs, kBit, XT_BOOL, XA_READ_WRITE, -1, 7, "O7,rw"},
        {"F0", true, 0, kFlags, kBit, XT_BOOL, XA_READ, -1, 0, "F0"},
        {"R5X", false},
        {"R5RX", true, 0, kRegisters, kValue, XT_UINT32, XA_READ, -1, 5, "R5"},
        {"D5", false},
        {"R", false},
        {"R-5", false},
        {"", false},
        {" , ", false},
        {"<?xml", false},
        {"PLC-Status", true, 1, kNoMedium, kBit, XT_BOOL, XA_READ, -1, -1, "PLC-Status"},
        {"PLC-Info", true, 2, kNoMedium, kBit, XT_BOOL, XA_READ, -1, -1, "PLC-Info"},
        {"plc - info", true, 2, kNoMedium, kBit, XT_BOOL, XA_READ, -1, -1, "PLC-Info"},
        {"PLC-Info,rw", false},
        {"setmode(0=offline1=online)", true, 3, kNoMedium, kBit, XT_BOOL, XA_WRITE, -1, -1,
         "SetMode (0=Offline, 1=Online)"},
        {"LogWriteJobs (0=NO, 1=YES)", true, 4, kNoMedium, kBit, XT_BOOL, XA_WRITE, -1, -1,
         "LogWriteJobs (0=NO, 1=YES)"},
        {"LogReadJobs (0=NO, 1=YES)", true, 5, kNoMedium, kBit, XT_BOOL, XA_WRITE, -1, -1,
         "LogReadJobs (0=NO, 1=YES)"},
        {"LogCommunication (0=NO, 1=YES)", true, 6, kNoMedium, kBit, XT_BOOL, XA_WRITE, -1, -1,
         "LogCommunication (0=NO, 1=YES)"},
        {"LogLowLevelAPI (0=NO, 1=YES)", true, 7, kNoMedium, kBit, XT_BOOL, XA_WRITE, -1, -1,
         "LogLowLevelAPI (0=NO, 1=YES)"},
    };
    for (const Case& c : cases) {
        CSpsChannel channel;
        // ASSERT ends the whole test at the first wrong verdict, because the field checks below
        // mean nothing after an unexpected parse result. The EXPECT checks let the remaining rows
        // run.
        ASSERT_EQ(channel.Parse(link, c.text), c.ok) << c.text;
        if (!c.ok)
            continue;
        EXPECT_EQ(channel.GetSpecialIndex(), c.special) << c.text;
        EXPECT_EQ(channel.GetMedium(), c.medium) << c.text;
        EXPECT_EQ(channel.GetKind(), c.kind) << c.text;
        EXPECT_EQ(channel.GetType(), c.type) << c.text;
        EXPECT_EQ(channel.GetAccess(), c.access) << c.text;
        EXPECT_EQ(channel.GetBlockNumber(), c.block) << c.text;
        EXPECT_EQ(channel.GetAddress(), c.address) << c.text;
        std::string text;
        channel.FormatAddress(text);
        EXPECT_EQ(text, c.canonical) << c.text;
    }
}

// The successor keeps the access suffix and wraps at the medium's limit: R268435455,rw gives
// R0,rw, and DB10[7999] gives DB10[0] in the same block. A whole block moves to its first element,
// while texts and their characters stay put. Built-in items follow their special index, and the
// last one, index 7, leads to R0 with its own write access.
TEST(SaiaAddress, TheAddressThatFollows) {
    AddressLink link;
    struct Case {
        const char* text;
        const char* next;
    };
    const Case cases[] = {
        {"R100", "R101"},
        {"R268435455,rw", "R0,rw"},
        {"F7,w", "F8,w"},
        {"DB10[7999]", "DB10[0]"},
        {"DB10", "DB10[0]"},
        {"DB10[3],rw", "DB10[4],rw"},
        {"X7[2]", "X7[2]"},
        {"X7", "X7"},
        {"PLC-Status", "PLC-Info"},
        {"PLC-Info", "SetMode (0=Offline, 1=Online)"},
        {"LogLowLevelAPI (0=NO, 1=YES)", "R0,w"},
        {"", ""},
        {"D5", "D5"},  // no address: left as it was
    };
    for (const Case& c : cases) {
        std::string text = c.text;
        // FormatItemText replaces the string it is given, so the row's text is copied first and an
        // unusable address can be seen to come back unchanged.
        link.FormatItemText(text);
        EXPECT_EQ(text, c.next) << c.text;
    }
}

TEST(SaiaAddress, OrderAndBlockSharing) {
    AddressLink link;
    // The lambda returns a value, so it can only use EXPECT: gtest's ASSERT macros need a function
    // returning void.
    auto make = [&](const char* text) {
        auto* c = new CSpsChannel;
        EXPECT_TRUE(c->Parse(link, text)) << text;
        return std::unique_ptr<CSpsChannel>(c);
    };
    auto r10 = make("R10"), r11 = make("R11,rw"), f0 = make("F0"), db5 = make("DB5[1]"),
         db6 = make("DB6[0]"), r12w = make("R12,w");
    // A negative result sorts the left item first. The different access of R10 and R11,rw does not
    // disturb the order by address.
    EXPECT_LT(r10->CompareAddress(*r11), 0);
    // R11 sorts before F0 although 11 is greater than 0, so the address counts only within one
    // medium.
    EXPECT_LT(r11->CompareAddress(*f0), 0);   // medium first
    EXPECT_LT(db5->CompareAddress(*db6), 0);  // then block number
    EXPECT_EQ(r10->CompareAddress(*r10), 0);
    // Read and read-write items may share a read block; a different medium or data block number
    // keeps items apart.
    EXPECT_TRUE(r10->IsSameBlock(*r11));
    EXPECT_FALSE(r10->IsSameBlock(*f0));
    EXPECT_FALSE(db5->IsSameBlock(*db6));
    EXPECT_TRUE(r10->IsSameBlock(*r12w));  // a write item not yet read once still reads
    // With its first read marked done, the write-only item no longer joins R10's block, though
    // medium and addresses are unchanged.
    r12w->SetInitialReadDone(true);
    EXPECT_FALSE(r10->IsSameBlock(*r12w));
}

// Covers both directions: SetValue takes elements from an image into the channel, and
// GetWriteValue puts a pending write into one. An image holds one uint32_t per element, also for
// the characters of a text.
TEST(SaiaAddress, ValuesFromAndIntoImages) {
    AddressLink link;
    const xbase::CXDateTime now = xbase::CXDateTime::GetNow();
    auto parsed = [&](const char* text) {
        CSpsChannel c;
        EXPECT_TRUE(c.Parse(link, text));
        return c;
    };

    const std::vector<uint32_t> image{'a', 'b', 0, 'z', 5};
    CSpsChannel bit = parsed("F1");
    // The pointer is to the item's own element, not the image's start, and the count is what
    // remains from there. The element is 'z', yet the flag reads 1, because any nonzero element
    // counts as a set bit.
    bit.SetValue(&image[3], 2, now);
    EXPECT_EQ(bit.GetReadValue(), 1u);
    CSpsChannel value = parsed("R4");
    value.SetValue(&image[4], 1, now);
    EXPECT_EQ(value.GetReadValue(), 5u);
    CSpsChannel text = parsed("X1");
    text.SetValue(image.data(), image.size(), now);
    EXPECT_EQ(text.GetReadText(), "ab");           // up to the first 0
    const std::vector<uint32_t> latin{0xE4, 'x'};  // a byte that is no UTF-8
    text.SetValue(latin.data(), latin.size(), now);
    // Image characters are taken as Latin-1, so the single element 0xE4 becomes the two UTF-8
    // bytes C3 A4. The x after them is no hex digit, so it ends the escape and stands for itself.
    EXPECT_EQ(text.GetReadText(), "\xC3\xA4x");
    CSpsChannel block = parsed("DB3");
    block.SetValue(image.data(), image.size(), now);
    // The block keeps all five elements, including the 0 at which the text above stopped.
    EXPECT_EQ(block.GetReadArray(), image);

    // Pending writes into the image.
    struct WriteCase {
        const char* address;
        int32_t type;
        XValue value;
        int32_t accepted;
        std::vector<uint32_t> image;  // after GetWriteValue into three elements of 9
    };
    // Each value fills the one member that its row's type names. Doubles lose their fraction on
    // the way to a register, so 7.9 becomes 7, and -1.0 wraps to 0xFFFFFFFF. For a flag only zero
    // or nonzero matters, so 7.9 becomes 1.
    XValue d7{};
    d7.dbl = 7.9;
    XValue dNeg{};
    dNeg.dbl = -1.0;
    XValue d0{};
    d0.dbl = 0.0;
    XValue b1{};
    b1.b = 1;
    XValue u16{};
    u16.u16 = 0xFFFF;
    XValue u32{};
    u32.u32 = 0x12345678;
    const WriteCase writes[] = {
        {"R1,rw", XT_DOUBLE, d7, 1, {7, 9, 9}},
        {"R1,rw", XT_DOUBLE, dNeg, 1, {0xFFFFFFFF, 9, 9}},
        {"F1,rw", XT_DOUBLE, d7, 1, {1, 9, 9}},
        {"F1,rw", XT_DOUBLE, d0, 1, {0, 9, 9}},
        {"DB1,rw", XT_DOUBLE, d7, 0, {9, 9, 9}},  // a whole block takes no number
        {"O1,rw", XT_BOOL, b1, 1, {1, 9, 9}},
        {"R1,rw", XT_UINT16, u16, 1, {0xFFFF, 9, 9}},
        {"DB2[0],rw", XT_UINT32, u32, 1, {0x12345678, 9, 9}},
    };
    for (const WriteCase& w : writes) {
        CSpsChannel c = parsed(w.address);
        EXPECT_EQ(c.SetWriteValue(w.type, w.value, 45000.5), w.accepted) << w.address;
        if (w.accepted) {
            // 45000.5 is an OLE date, noon of day 45000, and an accepted value carries it as its
            // write time. A refused value must leave the write time without a valid status.
            EXPECT_DOUBLE_EQ(c.GetWriteTime().GetDate(), 45000.5) << w.address;
        } else {
            EXPECT_NE(c.GetWriteTime().GetStatus(), platform::COleDateTime::valid);
        }
        // The nines show which elements were written: a single item may change only the first, and
        // the refused DB1 write must leave all three alone.
        std::vector<uint32_t> out(3, 9);
        c.GetWriteValue(out.data(), out.size(), now);
        EXPECT_EQ(out, w.image) << w.address;
    }

    // A text is meant for elements 0 onwards.
    CSpsChannel textWrite = parsed("X3,rw");
    XValue t{};
    // The Bstr owns the string and t.text only borrows it, so hello has to stay alive while
    // SetWriteValue reads it.
    platform::Bstr hello("hey");
    t.text = hello.get();
    EXPECT_EQ(textWrite.SetWriteValue(XT_TEXT, t, 45000.0), 1);
    std::vector<uint32_t> out(5, 9);
    // The result is the number of elements filled, one per character. No closing 0 is added, so
    // elements 3 and 4 keep their nines.
    EXPECT_EQ(textWrite.GetWriteValue(out.data(), out.size(), now), 3u);
    EXPECT_EQ(out, (std::vector<uint32_t>{'h', 'e', 'y', 9, 9}));
}

// GetValue hands out type, value and time together, with 1 for success. The same three variables
// serve every call, so memory handed out in v must be freed before the next call overwrites it.
TEST(SaiaAddress, ValuesAsTheLinkReadsThem) {
    AddressLink link;
    const xbase::CXDateTime now = xbase::CXDateTime::GetNow();
    const std::vector<uint32_t> image{'o', 'k', 0, 0xFFFFFFFF, 1};

    CSpsChannel value;
    ASSERT_TRUE(value.Parse(link, "R3"));
    value.SetValue(&image[3], 1, now);
    int32_t type = 0;
    XValue v{};
    platform::DATE time = 0;
    EXPECT_EQ(value.GetValue(type, v, time), 1);
    EXPECT_EQ(type, XT_UINT32);
    EXPECT_EQ(v.u32, 0xFFFFFFFFu);
    // The time handed out is the one given to SetValue, not the moment of the GetValue call.
    EXPECT_DOUBLE_EQ(time, now.GetDate());

    CSpsChannel text;
    ASSERT_TRUE(text.Parse(link, "X9"));
    text.SetValue(image.data(), image.size(), now);
    EXPECT_EQ(text.GetValue(type, v, time), 1);
    EXPECT_EQ(type, XT_TEXT);
    EXPECT_EQ(platform::Utf8FromBstr(v.text), "ok");
    // The caller owns the BSTR that GetValue returns, so it is freed here, after the conversion
    // above has read it.
    platform::SysFreeString(v.text);

    CSpsChannel block;
    ASSERT_TRUE(block.Parse(link, "DB9"));
    // A block that was never read still succeeds, with count 0 and a null pointer, so this first
    // result leaves nothing to free.
    EXPECT_EQ(block.GetValue(type, v, time), 1);
    EXPECT_EQ(type, XT_UINT32_ARRAY);
    EXPECT_EQ(v.array.count, 0);  // nothing read yet
    EXPECT_EQ(v.array.elements, nullptr);
    block.SetValue(image.data(), image.size(), now);
    EXPECT_EQ(block.GetValue(type, v, time), 1);
    // ASSERT guards the index below: with fewer than four elements, reading element 3 would run
    // past the array.
    ASSERT_EQ(v.array.count, 5);
    EXPECT_EQ(static_cast<uint32_t*>(v.array.elements)[3], 0xFFFFFFFFu);
    // The elements are a COM task allocation owned by the caller, unlike the vector that
    // GetReadArray refers to.
    platform::CoTaskMemFree(v.array.elements);

    CSpsChannel bit;
    ASSERT_TRUE(bit.Parse(link, "I4"));
    bit.SetValue(&image[4], 1, now);
    EXPECT_EQ(bit.GetValue(type, v, time), 1);
    EXPECT_EQ(type, XT_BOOL);
    EXPECT_EQ(v.b, 1);
}

}  // namespace
}  // namespace saia::test
