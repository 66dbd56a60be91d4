// Items taking value records of a communication server and building write values, without a
// server: the conversion tables.

#include <gtest/gtest.h>

#include <cstring>

#include "platform/com/Bstr.h"
#include "server/Var.h"
#include "xtarvo/XTarvo.h"

using namespace quorvix;
using namespace xtarvo;

namespace {

// Owns one CVar for the length of a scope and gives it back through ReleaseShared, not delete.
// Don't copy an Item: both copies would release the same CVar. Kind, type and conversion are set
// directly, without an address that would derive them.
struct Item {
    CVar* v = new CVar;
    Item(std::int32_t kind, std::int32_t type, std::int32_t conversion) {
        v->SetValueKind(kind);
        v->SetDataType(type);
        v->SetConversion(conversion);
    }
    ~Item() { v->ReleaseShared(); }
    CVar* operator->() const { return v; }
};

// Puts the raw bits into the widest integer member; the cases with 8-bit and 16-bit types rely on
// their value being in the low bytes.
XValue Word(std::uint32_t bits) {
    XValue x{};
    x.u32 = bits;
    return x;
}

}  // namespace

// Conversion 2 reads the bits as signed, so 0xFB is 251 - 256 = -5. Conversion 3 reads decimal
// digits, one for each four bits, and a digit above 9 counts as 9: 0x4C gives 49. Conversion 9
// gives seconds, 0x2123 being 123 steps of one second. Conversion 4 takes the bits as a float.
// Conversion 8 is the S5 float, a signed 24-bit fraction below an exponent byte: 0x07640000 is
// 0.78125 times 2 to the 7th, which is 100.
TEST(SetValueFromRecord, NumbersByTypeAndConversion) {
    struct Case {
        std::int32_t type, conversion;
        std::uint32_t bits;
        double number;
    } cases[] = {
        {4, 0, 1, 1},
        {5, 0, 0xFB, 251},
        {5, 2, 0xFB, -5},
        {6, 3, 0x42, 42},
        {6, 3, 0x4C, 49},
        {7, 2, 0xFFFE, -2},
        {7, 0, 0xFFFE, 65534},
        {8, 3, 0x1234, 1234},
        {8, 9, 0x2123, 123},
        {8, 9, 0x00AF, 0},
        {9, 2, 0xFFFFFFFF, -1},
        {10, 0, 0xFFFFFFFF, 4294967295.0},
        {10, 3, 0x12345678, 12345678},
        {10, 4, 0x3FC00000, 1.5},
        {10, 8, 0x07640000, 100},
        {9, 8, 0x01C00000, -1},
    };
    for (const Case& c : cases) {
        Item item(kVarNumber, c.type, c.conversion);
        ASSERT_TRUE(item->SetValueFromRecord(c.type, Word(c.bits), 45000.5)) << c.type;
        EXPECT_DOUBLE_EQ(item->GetValues().current.number, c.number)
            << c.type << "/" << c.conversion << "/" << std::hex << c.bits;
        // The time handed in with the record is kept as it is, not replaced by the time of
        // arrival.
        EXPECT_EQ(item->GetValues().current.time.GetDate(), 45000.5);
        EXPECT_TRUE(item->HasFlagsA(kVarValueUpdated));
    }
}

// For a text item the type of the record decides how the text is made, not the item's own data
// type 2: type 7 prints a signed number, type 6 is a single character, type 1 prints with six
// decimals.
TEST(SetValueFromRecord, TextsAndRefusedTypes) {
    Item text(kVarText, 2, 0);
    XValue x{};
    x.u16 = static_cast<std::uint16_t>(-7);
    ASSERT_TRUE(text->SetValueFromRecord(7, x, 1));
    EXPECT_EQ(text->GetValues().current.text, "-7");
    x = {};
    x.u8 = 0xE4;  // a Windows-1252 character
    ASSERT_TRUE(text->SetValueFromRecord(6, x, 1));
    EXPECT_EQ(text->GetValues().current.text, "\xC3\xA4");
    x = {};
    x.u8 = 1;
    ASSERT_TRUE(text->SetValueFromRecord(4, x, 1));
    EXPECT_EQ(text->GetValues().current.text, "1");
    x = {};
    x.dbl = 2.5;
    ASSERT_TRUE(text->SetValueFromRecord(1, x, 1));
    EXPECT_EQ(text->GetValues().current.text, "2.500000");

    // Types the value kind does not take change nothing.
    Item number(kVarNumber, 18, 0);
    // Seeds a known value and clears the mark, so a refused record that touched either would show.
    number->SetCurrentNumber(4, true);
    number->ClearFlagsA(kVarValueUpdated);
    XValue array{};
    EXPECT_FALSE(number->SetValueFromRecord(18, array, 1));
    EXPECT_FALSE(number->SetValueFromRecord(13, array, 1));
    EXPECT_EQ(number->GetValues().current.number, 4);
    EXPECT_FALSE(number->HasFlagsA(kVarValueUpdated));
    Item arrays(kVarArray, 18, 0);
    EXPECT_FALSE(arrays->SetValueFromRecord(8, Word(1), 1));
    EXPECT_FALSE(text->SetValueFromRecord(18, array, 1));
}

// The desired value follows the device only for a writable item with no client value waiting. The
// records bring 5, 6 and 7, but the desired value stays 5 once the client mark, and later the
// pending write, stands in the way.
TEST(SetValueFromRecord, DesiredFollowsOnlyWithoutAClientWrite) {
    Item item(kVarNumber, 8, 0);
    item->AddFlagsA(kVarDeviceBound);
    item->SetAccess(2);
    ASSERT_TRUE(item->SetValueFromRecord(8, Word(5), 1));
    EXPECT_EQ(item->GetValues().desired.number, 5);
    EXPECT_TRUE(item->HasFlagsA(kVarDesiredUpdated));

    item->AddFlagsA(kVarClientWritten);
    ASSERT_TRUE(item->SetValueFromRecord(8, Word(6), 1));
    EXPECT_EQ(item->GetValues().desired.number, 5);
    item->ClearFlagsA(kVarClientWritten);
    item->SetWritePending(1);
    ASSERT_TRUE(item->SetValueFromRecord(8, Word(7), 1));
    EXPECT_EQ(item->GetValues().desired.number, 5);
    // Read-only items keep no desired value of the device.
    Item reader(kVarNumber, 8, 0);
    reader->AddFlagsA(kVarDeviceBound);
    reader->SetAccess(1);
    ASSERT_TRUE(reader->SetValueFromRecord(8, Word(9), 1));
    EXPECT_EQ(reader->GetValues().desired.number, 0);
}

TEST(FillWriteValue, TextsArraysAndWhatCannotBeMade) {
    Item text(kVarText, 16, 0);
    text->ModifyValues(
        [](CVarValues& v) { v.desired.text = "\xC3\xA4x"; });  // to the PLC's code page
    std::int32_t type = 0;
    XValue x{};
    double time = 0;
    ASSERT_TRUE(text->FillWriteValue(type, x, time));
    // The text is three bytes in UTF-8 but two in the PLC's code page; the count of 3 includes the
    // closing zero, which the comparison below covers too.
    ASSERT_EQ(x.array.count, 3);
    EXPECT_EQ(std::memcmp(x.array.elements, "\xE4x", 3), 0);
    // FillWriteValue allocates what the value points to, and the caller frees it by the type it
    // was given.
    FreeXValue(type, x);

    Item joined(kVarArray, 2, 0);
    // Data type 2 is a text, so an array item joins its numbers with commas, each with six
    // decimals.
    joined->ModifyValues([](CVarValues& v) { v.desired.array = {1, 2.5}; });
    ASSERT_TRUE(joined->FillWriteValue(type, x, time));
    EXPECT_EQ(platform::Utf8FromBstr(x.text), "1.000000,2.500000");
    FreeXValue(type, x);

    Item empty(kVarArray, 18, 0);
    // An empty array is a valid write with count 0 and no memory behind it, unlike the refusals
    // below.
    ASSERT_TRUE(empty->FillWriteValue(type, x, time));
    EXPECT_EQ(x.array.count, 0);
    EXPECT_EQ(x.array.elements, nullptr);

    Item s5(kVarArray, 20, 8);
    // One element that does not fit refuses the whole array, and no half-filled memory is left for
    // the caller.
    s5->ModifyValues([](CVarValues& v) { v.desired.array = {1.0, 1e300}; });
    EXPECT_FALSE(s5->FillWriteValue(type, x, time));  // no S5 float holds 1e300
    EXPECT_EQ(x.array.elements, nullptr);

    // Kind and data type have to agree: a number does not go into an array type, nor an array into
    // the single word of type 8, and data type 0 gives nothing to write.
    struct Refused {
        std::int32_t kind, type;
    } refused[] = {
        {kVarNumber, 18}, {kVarNumber, 13}, {kVarText, 18}, {kVarArray, 8}, {kVarNumber, 0}};
    for (const Refused& r : refused) {
        Item item(r.kind, r.type, 0);
        EXPECT_FALSE(item->FillWriteValue(type, x, time)) << r.kind << "/" << r.type;
    }
}
