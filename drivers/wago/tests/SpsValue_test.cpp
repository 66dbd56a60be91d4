/*
 * Checks the conversion between item values and register images on channels alone, with no link or
 * worker. A read goes through SetValueFromImage and then GetValue; a write is asked for with
 * SetWriteValue and then laid into an image by PutValueIntoImage. Each register has its high byte
 * first, and a double word has its low register first. The images begin at the register that holds
 * the item's first byte.
 */
#include <gtest/gtest.h>

#include <vector>

#include "WagoFixture.h"
#include "platform/com/Bstr.h"

namespace wago::test {
namespace {

// Half a day off the 45000.0 given to SetWriteValue, so a time read back shows which call it came
// from.
const xbase::CXDateTime kTime = [] {
    xbase::CXDateTime t;
    t.SetTime(45000.5);
    return t;
}();

// Sets u32 only. Rows of type XT_UINT16 use it too, which relies on u16 sharing storage with the
// low half of u32.
XValue Scalar(uint32_t v) {
    XValue x{};
    x.u32 = v;
    return x;
}

// Borrows the vector's storage: the vector must outlive the value and must not grow while the
// value is in use.
template <typename T>
XValue Array(std::vector<T>& elements) {
    XValue x{};
    x.array = XArray{static_cast<int32_t>(elements.size()), 0, elements.data()};
    return x;
}

// The read value of a scalar item.
uint32_t ReadScalar(CSpsChannel& c) {
    int32_t type = 0;
    XValue v{};
    platform::DATE t = 0;
    // EXPECT, because a fatal ASSERT works only in functions that return void.
    EXPECT_EQ(c.GetValue(type, v, t), 1);
    // Bool items fall through to u8, where their 0 or 1 is found.
    return type == XT_UINT32 ? v.u32 : type == XT_UINT16 ? v.u16 : v.u8;
}

struct ImageCase {
    const char* address;
    std::vector<uint8_t> image;  // from the item's register on
    uint32_t read;
};

TEST(WagoValue, ScalarsComeFromRegisterBytesHighByteFirstDoubleWordsLowWordFirst) {
    // %RD4096 over 12 34 56 78 has 0x1234 as its low word and 0x5678 as its high word, hence
    // 0x56781234. Bit 16 of a double is therefore bit 0 of the second register, in the fourth
    // byte. %IX24 is bit 0 of byte 3, an odd byte and so the first one in the image of register 1.
    const ImageCase cases[] = {
        {"%RW4096", {0x12, 0x34}, 0x1234},
        {"%RD4096", {0x12, 0x34, 0x56, 0x78}, 0x56781234},
        {"%MD1", {0x00, 0x01, 0x00, 0x02}, 0x00020001},
        // Bit 0 of the double word is bit 0 of the lower register.
        {"%RD4100.0", {0x00, 0x01, 0x00, 0x00}, 1},
        {"%RD4100.0", {0x01, 0x00, 0xFF, 0xFF}, 0},
        {"%RD4100.16", {0x00, 0x00, 0x00, 0x01}, 1},
        {"%MW3.15", {0x80, 0x00}, 1},
        {"%MW3.0", {0x80, 0x00}, 0},
        // Bytes: an even byte address is the register's low byte, an odd one its high byte.
        {"%IX16", {0x00, 0x01}, 1},  // byte 2, bit 0
        {"%IX17", {0x00, 0x02}, 1},  // byte 2, bit 1
        {"%IX17", {0x02, 0x00}, 0},
        {"%IX24", {0x01, 0x00}, 1},  // byte 3, bit 0
        {"%IX24", {0x00, 0x01}, 0},
    };
    for (const ImageCase& c : cases) {
        SCOPED_TRACE(c.address);
        auto channel = Parse(c.address);
        ASSERT_NE(channel, nullptr);
        ASSERT_TRUE(channel->SetValueFromImage(c.image.data(), c.image.size(), kTime));
        EXPECT_EQ(ReadScalar(*channel), c.read);
    }
}

struct WriteCase {
    const char* address;
    int32_t type;
    uint32_t value;
    std::vector<uint8_t> before;
    std::vector<uint8_t> after;
};

TEST(WagoValue, WritesChangeOnlyTheirPartOfTheImage) {
    // The bit rows start from images with other bits set, which must survive. %QX25 is byte 3, bit
    // 1, the high byte of its register: setting it turns 00 into 02, clearing it turns FF into FD.
    const WriteCase cases[] = {
        {"%RW4096,rw", XT_UINT16, 0xBEEF, {0, 0}, {0xBE, 0xEF}},
        {"%RD4096,rw", XT_UINT32, 0x11223344, {0, 0, 0, 0}, {0x33, 0x44, 0x11, 0x22}},
        // A bit of a double word: bit 0 of register 4100, the rest kept.
        {"%RD4100.0,rw", XT_BOOL, 1, {0xAA, 0xAA, 0x55, 0x55}, {0xAA, 0xAB, 0x55, 0x55}},
        {"%RD4100.0,rw", XT_BOOL, 0, {0xFF, 0xFF, 0xFF, 0xFF}, {0xFF, 0xFE, 0xFF, 0xFF}},
        {"%MW3.15,rw", XT_BOOL, 1, {0x00, 0x0F}, {0x80, 0x0F}},
        // Bits of bytes: the even byte is the low one.
        {"%QX17,rw", XT_BOOL, 1, {0xF0, 0x00}, {0xF0, 0x02}},
        {"%QX25,rw", XT_BOOL, 1, {0x00, 0xF0}, {0x02, 0xF0}},
        {"%QX25,rw", XT_BOOL, 0, {0xFF, 0xFF}, {0xFD, 0xFF}},
    };
    for (const WriteCase& c : cases) {
        SCOPED_TRACE(c.address);
        auto channel = Parse(c.address);
        ASSERT_NE(channel, nullptr);
        XValue v{};
        if (c.type == XT_BOOL)
            v.b = static_cast<uint8_t>(c.value);
        else
            v = Scalar(c.value);
        ASSERT_EQ(channel->SetWriteValue(c.type, v, 45000.0), 1);
        std::vector<uint8_t> image = c.before;
        // The call changes the image it is given, so that image must already hold the registers'
        // present content.
        ASSERT_TRUE(channel->PutValueIntoImage(image.data(), image.size(), kTime));
        EXPECT_EQ(image, c.after);
        // What was written reads back as the value.
        ASSERT_TRUE(channel->SetValueFromImage(image.data(), image.size(), kTime));
        EXPECT_EQ(ReadScalar(*channel), c.value);
    }
}

TEST(WagoValue, ArraysGoRegisterByRegister) {
    {
        auto words = Parse("%RW4096-2,rw");
        std::vector<uint16_t> w{0x1234, 0x5678};
        ASSERT_EQ(words->SetWriteValue(XT_UINT16_ARRAY, Array(w), 45000.0), 1);
        std::vector<uint8_t> image(4);
        ASSERT_TRUE(words->PutValueIntoImage(image.data(), image.size(), kTime));
        EXPECT_EQ(image, (std::vector<uint8_t>{0x12, 0x34, 0x56, 0x78}));
    }
    {
        auto doubles = Parse("%RD4096-2,rw");
        std::vector<uint32_t> d{0x11223344, 0x55667788};
        ASSERT_EQ(doubles->SetWriteValue(XT_UINT32_ARRAY, Array(d), 45000.0), 1);
        std::vector<uint8_t> image(8);
        ASSERT_TRUE(doubles->PutValueIntoImage(image.data(), image.size(), kTime));
        EXPECT_EQ(image, (std::vector<uint8_t>{0x33, 0x44, 0x11, 0x22, 0x77, 0x88, 0x55, 0x66}));
    }
    {
        // Bytes 1 to 3: the high byte of register 0, then both bytes of register 1.
        auto bytes = Parse("%QX8-3,rw");
        std::vector<uint8_t> b{0xA1, 0xB2, 0xC3};
        ASSERT_EQ(bytes->SetWriteValue(XT_UINT8_ARRAY, Array(b), 45000.0), 1);
        // 0x99 is byte 0, the low half of register 0, outside the item and to be kept. Byte 2
        // (0xB2) lands behind byte 3 (0xC3), because the high byte comes first.
        std::vector<uint8_t> image{0x00, 0x99, 0x00, 0x00};
        ASSERT_TRUE(bytes->PutValueIntoImage(image.data(), image.size(), kTime));
        EXPECT_EQ(image, (std::vector<uint8_t>{0xA1, 0x99, 0xC3, 0xB2}));
        ASSERT_TRUE(bytes->SetValueFromImage(image.data(), image.size(), kTime));
        int32_t type = 0;
        XValue v{};
        platform::DATE t = 0;
        ASSERT_EQ(bytes->GetValue(type, v, t), 1);
        EXPECT_EQ(type, XT_UINT8_ARRAY);
        ASSERT_EQ(v.array.count, 3);
        const auto* got = static_cast<const uint8_t*>(v.array.elements);
        EXPECT_EQ(std::vector<uint8_t>(got, got + 3), b);
        EXPECT_EQ(t, kTime.GetDate());
        // The caller owns the array GetValue hands out and frees it, here after the elements were
        // copied for the comparison.
        platform::CoTaskMemFree(v.array.elements);
    }
}

TEST(WagoValue, ValuesTheItemCannotHoldAreRefusedAndShortImagesChangeNothing) {
    auto word = Parse("%RW4096,rw");
    auto words = Parse("%RW4096-2,rw");
    std::vector<uint16_t> w{1, 2};
    XValue text{};
    text.text = platform::BstrFromUtf8("12");
    EXPECT_EQ(word->SetWriteValue(XT_UINT16_ARRAY, Array(w), 45000.0), 0);
    EXPECT_EQ(words->SetWriteValue(XT_UINT16, Scalar(7), 45000.0), 0);
    EXPECT_EQ(word->SetWriteValue(XT_TEXT, text, 45000.0), 0);
    EXPECT_EQ(word->SetWriteValue(XT_INT64, Scalar(7), 45000.0), 0);
    platform::SysFreeString(text.text);
    XValue d{};
    d.dbl = -3.9;  // toward zero, then as the register holds it
    // -3.9 is cut to -3, which is 0xFFFD in sixteen bits.
    EXPECT_EQ(word->SetWriteValue(XT_DOUBLE, d, 45000.0), 1);
    std::vector<uint8_t> image(2);
    ASSERT_TRUE(word->PutValueIntoImage(image.data(), image.size(), kTime));
    EXPECT_EQ(image, (std::vector<uint8_t>{0xFF, 0xFD}));

    // A double word needs two registers; an array item with fewer read elements hands out none.
    auto dword = Parse("%RD4096");
    // Two bytes where the item needs four: the call fails and the value stays 0.
    std::vector<uint8_t> shortImage{1, 2};
    EXPECT_FALSE(dword->SetValueFromImage(shortImage.data(), shortImage.size(), kTime));
    EXPECT_EQ(ReadScalar(*dword), 0u);
    int32_t type = 0;
    XValue v{};
    platform::DATE t = 0;
    // This item has had no read and its one write was refused, so the array comes back empty and
    // there is nothing to free.
    words->GetValue(type, v, t);
    EXPECT_EQ(v.array.count, 0);
    EXPECT_EQ(v.array.elements, nullptr);
}

TEST(WagoValue, TheFirstReadBecomesTheWriteValueUntilAWriteIsAsked) {
    // A bit item's neighbours and a fresh writable item keep what the PLC holds.
    auto item = Parse("%RW4096,rw");
    std::vector<uint8_t> image{0x01, 0x02};
    ASSERT_TRUE(item->SetValueFromImage(image.data(), image.size(), kTime));
    // Starts as zeros, so equal bytes prove that the item put out what it had read, without any
    // SetWriteValue.
    std::vector<uint8_t> out(2);
    ASSERT_TRUE(item->PutValueIntoImage(out.data(), out.size(), kTime));
    EXPECT_EQ(out, image);
}

}  // namespace
}  // namespace wago::test
