/*
 * Checks the conversion between client values and register words in a channel, which a test link
 * creates from an address text. For writes, SetWriteValue stores the client's value and
 * GetWriteWords turns it into words; for reads, SetValueFromWords stores a block and GetValue
 * hands it out with its type and time. The address decides between bit, word, double word, array
 * and text, and the word order passed with each block decides which half of a double word comes
 * first. Arrays and texts that GetValue hands out are new allocations which the caller frees.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "SpsFixture.h"
#include "platform/com/Bstr.h"
#include "xtarvo/XTarvo.h"

namespace driverkit1::test {
namespace {

using namespace xtarvo;

class SpsValueTest : public ::testing::Test {
protected:
    // The caller owns the new channel. The static cast is unchecked, so it holds only as long as
    // the link creates CSpsChannel objects.
    std::unique_ptr<CSpsChannel> Parse(const std::string& text) {
        return std::unique_ptr<CSpsChannel>(static_cast<CSpsChannel*>(link.CreateChannel(text)));
    }
    static xbase::CXDateTime Time(double date) {
        xbase::CXDateTime t;
        t.SetTime(date);
        return t;
    }

    // Declared before the link, so the texts are set up before the link is constructed and go away
    // after it.
    ModbusTexts texts;
    TestSpsLink link;
};

TEST_F(SpsValueTest, ScalarWritesReachTheWords) {
    struct Case {
        const char* address;
        int32_t type;
        XValue value;
        int wordOrder;
        std::vector<uint16_t> words;
    };
    // Each of these helpers zeroes a value and fills one member. A case must pair it with the type
    // that reads the same member; XT_BOOL goes with u8.
    auto dbl = [](double d) {
        XValue v{};
        v.dbl = d;
        return v;
    };
    auto u32 = [](uint32_t n) {
        XValue v{};
        v.u32 = n;
        return v;
    };
    auto u16 = [](uint16_t n) {
        XValue v{};
        v.u16 = n;
        return v;
    };
    auto u8 = [](uint8_t n) {
        XValue v{};
        v.u8 = n;
        return v;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Doubles lose their fraction and are then held within -32768 to 65535 for a word: -1.5
    // becomes -1, or 0xFFFF, and -1e9 becomes 0x8000. NaN gives 0. Double words work alike, so
    // -2.7 becomes -2, or 0xFFFFFFFE. An integer that is too wide is cut to its low word instead.
    // For a bit, anything but zero is 1, even 0.25.
    const Case cases[] = {
        {"%RW1,w", XT_UINT16, u16(0xBEEF), 0, {0xBEEF}},
        {"%RW1,w", XT_UINT8, u8(0x7F), 0, {0x7F}},
        {"%RW1,w", XT_UINT32, u32(0x12345678), 0, {0x5678}},
        {"%RW1,w", XT_DOUBLE, dbl(1234.9), 0, {1234}},
        {"%RW1,w", XT_DOUBLE, dbl(-1.5), 0, {0xFFFF}},
        {"%RW1,w", XT_DOUBLE, dbl(1e9), 0, {0xFFFF}},
        {"%RW1,w", XT_DOUBLE, dbl(-1e9), 0, {0x8000}},
        {"%RW1,w", XT_DOUBLE, dbl(nan), 0, {0}},
        {"%RD1,w", XT_UINT32, u32(0x12345678), 0, {0x5678, 0x1234}},
        {"%RD1,w", XT_UINT32, u32(0x12345678), 1, {0x1234, 0x5678}},
        {"%RD1,w", XT_DOUBLE, dbl(4294967295.0), 1, {0xFFFF, 0xFFFF}},
        {"%RD1,w", XT_DOUBLE, dbl(1e300), 1, {0xFFFF, 0xFFFF}},
        {"%RD1,w", XT_DOUBLE, dbl(-1e300), 1, {0x8000, 0x0000}},
        {"%RD1,w", XT_DOUBLE, dbl(-2.7), 1, {0xFFFF, 0xFFFE}},
        {"%QX1,w", XT_BOOL, u8(5), 0, {1}},
        {"%QX1,w", XT_DOUBLE, dbl(0.25), 0, {1}},
        {"%QX1,w", XT_DOUBLE, dbl(0.0), 0, {0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.address) + " type " + std::to_string(c.type));
        auto ch = Parse(c.address);
        ASSERT_TRUE(ch);
        EXPECT_TRUE(ch->SetWriteValue(c.type, c.value, 45000.5));
        EXPECT_DOUBLE_EQ(ch->GetWriteTime().GetDate(), 45000.5);
        // The buffer is larger than any case needs, and its filler value shows up in the
        // comparison if a counted word was not written.
        std::vector<uint16_t> words(4, 0xAAAA);
        ASSERT_EQ(ch->GetWriteWords(words.data(), words.size(), Time(45001.0), c.wordOrder),
                  c.words.size());
        words.resize(c.words.size());
        EXPECT_EQ(words, c.words);
        // The write time first holds the time of the request; fetching the words replaces it with
        // the time passed to GetWriteWords.
        EXPECT_DOUBLE_EQ(ch->GetWriteTime().GetDate(), 45001.0);
    }
}

TEST_F(SpsValueTest, DoubleIntoATextItemIsRefusedAndOtherTypesKeepTheValue) {
    auto ch = Parse("PhoneNumber");
    XValue v{};
    v.dbl = 3.0;
    EXPECT_FALSE(ch->SetWriteValue(XT_DOUBLE, v, 45000.0));
    // A refused value must not leave a valid write time behind.
    EXPECT_NE(ch->GetWriteTime().GetStatus(), platform::COleDateTime::valid);

    auto w = Parse("%RW1,w");
    v.u16 = 7;
    w->SetWriteValue(XT_UINT16, v, 45000.0);
    v.flt = 9.5f;
    // A true result does not mean that the value was taken: the float is accepted, yet the channel
    // still holds the 7 written before.
    EXPECT_TRUE(w->SetWriteValue(XT_FLOAT, v, 45000.0));
    EXPECT_EQ(w->GetWriteScalar(), 7u);
}

TEST_F(SpsValueTest, TextWriteCopiesTheRequest) {
    auto ch = Parse("phonenumber");
    XValue v{};
    v.text = platform::BstrFromUtf8("0049 30 123");
    EXPECT_TRUE(ch->SetWriteValue(XT_TEXT, v, 45000.0));
    // The request's text is freed before the check, so the channel must hold its own copy.
    platform::SysFreeString(v.text);
    EXPECT_EQ(ch->GetWriteText(), "0049 30 123");
}

TEST_F(SpsValueTest, ScalarReadsFromTheWords) {
    struct Case {
        const char* address;
        std::vector<uint16_t> words;
        int wordOrder;
        int32_t type;
        uint32_t value;
    };
    // With order 1 the first word is the high half, so 0x1234, 0x5678 reads as 0x12345678; with
    // order 0 it reads as 0x56781234. Single words ignore the order, and a bit is 1 for any
    // nonzero word, such as 0x0040.
    const Case cases[] = {
        {"%RW1", {0xBEEF}, 0, XT_UINT16, 0xBEEF},
        {"%IW1", {0x0102}, 1, XT_UINT16, 0x0102},
        {"%RD1", {0x1234, 0x5678}, 1, XT_UINT32, 0x12345678},
        {"%RD1", {0x1234, 0x5678}, 0, XT_UINT32, 0x56781234},
        {"%ID1", {0xFFFF, 0x0001}, 1, XT_UINT32, 0xFFFF0001},
        {"%IX1", {0x0040}, 0, XT_BOOL, 1},
        {"%DI1", {0}, 0, XT_BOOL, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        auto ch = Parse(c.address);
        int32_t type = 0;
        XValue v{};
        double time = 1.0;
        // Asking for the value before anything was read must not make the read time valid.
        ch->GetValue(type, v, time);
        EXPECT_NE(ch->GetReadTime().GetStatus(), platform::COleDateTime::valid);
        ASSERT_TRUE(
            ch->SetValueFromWords(c.words.data(), c.words.size(), Time(45002.25), c.wordOrder));
        EXPECT_TRUE(ch->GetValue(type, v, time));
        EXPECT_EQ(type, c.type);
        EXPECT_DOUBLE_EQ(time, 45002.25);
        uint32_t got = type == XT_UINT32 ? v.u32 : type == XT_UINT16 ? v.u16 : v.u8;
        EXPECT_EQ(got, c.value);
    }
}

TEST_F(SpsValueTest, ShortBlocksChangeNothing) {
    // Two double words need four words, so a block of three is too short in both directions. A
    // null block is refused even with the right count, and a text item takes no words at all.
    auto ch = Parse("%RD1-2");
    const uint16_t words[3] = {1, 2, 3};
    EXPECT_FALSE(ch->SetValueFromWords(words, 3, Time(45000.0), 0));
    EXPECT_FALSE(ch->SetValueFromWords(nullptr, 4, Time(45000.0), 0));
    uint16_t out[3];
    EXPECT_EQ(ch->GetWriteWords(out, 3, Time(45000.0), 0), 0u);
    auto special = Parse("GetModemStatus");
    EXPECT_FALSE(special->SetValueFromWords(words, 3, Time(45000.0), 0));
}

TEST_F(SpsValueTest, ArraysBothWays) {
    // Words: read into the channel, then handed out as a task-allocator block.
    auto ch = Parse("%RW10-3,rw");
    const uint16_t words[] = {0x1111, 0x2222, 0x3333, 0x4444};
    // The block has one word more than the item; the surplus 0x4444 must not appear in the array
    // handed out.
    ASSERT_TRUE(ch->SetValueFromWords(words, 4, Time(45000.0), 0));
    int32_t type = 0;
    XValue v{};
    double time = 0;
    ASSERT_TRUE(ch->GetValue(type, v, time));
    EXPECT_EQ(type, XT_UINT16_ARRAY);
    ASSERT_EQ(v.array.count, 3);
    const auto* got = static_cast<const uint16_t*>(v.array.elements);
    EXPECT_EQ(std::vector<uint16_t>(got, got + 3), std::vector<uint16_t>(words, words + 3));
    platform::CoTaskMemFree(v.array.elements);

    // A write with more elements than the item keeps the item's count; fewer writes nothing.
    uint16_t request[] = {7, 8, 9, 10};
    XValue w{};
    w.array = XArray{4, 0, request};
    EXPECT_TRUE(ch->SetWriteValue(XT_UINT16_ARRAY, w, 45000.0));
    uint16_t out[4] = {};
    ASSERT_EQ(ch->GetWriteWords(out, 4, Time(45000.0), 0), 3u);
    EXPECT_EQ(std::vector<uint16_t>(out, out + 3), (std::vector<uint16_t>{7, 8, 9}));
    w.array = XArray{2, 0, request};
    ch->SetWriteValue(XT_INT16_ARRAY, w, 45000.0);
    // Two elements are too few for an item of three. Nothing is sent, not even the 7, 8, 9 from
    // the write before.
    EXPECT_EQ(ch->GetWriteWords(out, 4, Time(45000.0), 0), 0u);
    w.array = XArray{-5, 0, nullptr};
    // A negative count with a null pointer is accepted by the call but, like a short array, leaves
    // nothing to send.
    EXPECT_TRUE(ch->SetWriteValue(XT_UINT16_ARRAY, w, 45000.0));
    EXPECT_EQ(ch->GetWriteWords(out, 4, Time(45000.0), 0), 0u);

    // Double words by word order.
    auto d = Parse("%RD10-2,rw");
    const uint16_t pairs[] = {0x1234, 0x5678, 0x9ABC, 0xDEF0};
    ASSERT_TRUE(d->SetValueFromWords(pairs, 4, Time(45000.0), 1));
    ASSERT_TRUE(d->GetValue(type, v, time));
    EXPECT_EQ(type, XT_UINT32_ARRAY);
    ASSERT_EQ(v.array.count, 2);
    const auto* dw = static_cast<const uint32_t*>(v.array.elements);
    EXPECT_EQ(dw[0], 0x12345678u);
    EXPECT_EQ(dw[1], 0x9ABCDEF0u);
    platform::CoTaskMemFree(v.array.elements);
    uint32_t dreq[] = {0x11112222, 0x33334444};
    w.array = XArray{2, 0, dreq};
    d->SetWriteValue(XT_UINT32_ARRAY, w, 45000.0);
    ASSERT_EQ(d->GetWriteWords(out, 4, Time(45000.0), 0), 4u);
    // With order 0 the low half goes first within each double word, while the elements keep their
    // sequence: 0x11112222 is sent as 0x2222, 0x1111.
    EXPECT_EQ(std::vector<uint16_t>(out, out + 4),
              (std::vector<uint16_t>{0x2222, 0x1111, 0x4444, 0x3333}));
}

TEST_F(SpsValueTest, ArraysNotYetReadGiveAnEmptyBlock) {
    for (const char* address : {"%RW10-3", "%RD10-3"}) {
        SCOPED_TRACE(address);
        auto ch = Parse(address);
        int32_t type = 0;
        XValue v{};
        double time = 0;
        // GetValue succeeds before the first read too, so callers must look at the count; here
        // there is no block to free.
        EXPECT_TRUE(ch->GetValue(type, v, time));
        EXPECT_EQ(v.array.count, 0);
        EXPECT_EQ(v.array.elements, nullptr);
    }
}

TEST_F(SpsValueTest, TextItemsGiveANewText) {
    auto ch = Parse("GetModemStatus");
    ch->SetReadText("OK", Time(45000.0));
    int32_t type = 0;
    XValue v{};
    double time = 0;
    ASSERT_TRUE(ch->GetValue(type, v, time));
    EXPECT_EQ(type, XT_TEXT);
    EXPECT_EQ(platform::Utf8FromBstr(v.text), "OK");
    // A text is freed with SysFreeString, whereas array elements go back through CoTaskMemFree.
    platform::SysFreeString(v.text);
}

}  // namespace
}  // namespace driverkit1::test
