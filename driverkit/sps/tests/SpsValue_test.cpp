// Values of PLC channels: what SetWriteValue stores, how it is put into and taken out of a
// block (word and byte order), and what GetValue hands the client.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "driverkit/sps/SpsResources.h"
#include "driverkit/sps/tests/SpsFixture.h"
#include "xtarvo/XTarvo.h"

using namespace driverkit;
using namespace driverkit::test;
using Encode = CSpsChannel::Encode;

namespace {

// Sends client values through a channel and a block of PLC words and back: SetWriteValue stores
// the value, EncodeValue puts it into the words, DecodeValue takes it out of them and GetValue
// hands it to the client with the time of the read. The words are plain vectors, so no worker or
// PLC takes part, and each call is told how many words it may use and which word comes first. The
// round trips show that the two directions agree; the tests with fixed words pin the layout
// itself, which a matching mistake in both directions would hide. The others cover conversion,
// clipping, values outside the block and the marks of written bits.
class SpsValue : public ::testing::Test {
protected:
    void SetUp() override { AddSpsResources(); }

    // Write value -> block -> read value, in a block of 16 words that starts at word 0.
    XValue RoundTrip(const char* address, int32_t type, const XValue& in, int32_t& outType) {
        auto c = Parse(link, address);
        EXPECT_NE(c, nullptr) << address;
        XValue out{};
        if (!c)
            return out;
        // The time of the write differs from the time of the read below, so the check of the stamp
        // also shows which of the two GetValue returns.
        EXPECT_TRUE(c->SetWriteValue(type, in, 45000.25)) << address;
        std::vector<uint16_t> block(16, 0);
        c->EncodeValue(block.data(), 16, 0, Encode::kValue);
        xbase::CXDateTime time;
        time.SetTime(45000.5);
        c->DecodeValue(block.data(), 16, 0, time);
        platform::DATE stamp = 0;
        // For an array type the record holds elements that the caller has to release with
        // FreeXValue.
        EXPECT_TRUE(c->GetValue(outType, out, stamp));
        EXPECT_EQ(stamp, 45000.5);
        return out;
    }

    // As a member of the fixture it outlives the channels, which are locals of the test bodies.
    // Its family is the default, S7 over TCP.
    CTestSpsLink link;
};

// The record points into the vector and copies nothing, so the vector must outlive it and must not
// grow meanwhile. The non-const reference keeps temporaries out.
template <typename T>
XValue ArrayOf(std::vector<T>& elements) {
    XValue v{};
    v.array = XArray{static_cast<int32_t>(elements.size()), 0, elements.data()};
    return v;
}

template <typename T>
std::vector<T> Elements(const XValue& v) {
    const T* p = static_cast<const T*>(v.array.elements);
    return std::vector<T>(p, p + v.array.count);
}

}  // namespace

TEST_F(SpsValue, EveryScalarTypeRoundTrips) {
    struct Scalar {
        const char* address;
        int32_t type;
        XValue value;
    };
    XValue b{}, i8{}, u8{}, i16{}, u16{}, i32{}, u32{}, i64{}, f{};
    b.b = 1, i8.i8 = -5, u8.u8 = 0xAB, i16.i16 = -1234, u16.u16 = 0xBEEF, i32.i32 = -123456;
    u32.u32 = 0xDEADBEEF, i64.i64 = -0x123456789AB, f.flt = 3.25f;
    // The odd addresses MW3, MD3 and MQ3 begin in the low half of a word, so their bytes are
    // spread over one word more than at an even address.
    const Scalar scalars[] = {
        {"M0.3", XT_BOOL, b},       {"MB1,CHAR", XT_INT8, i8},      {"MB1", XT_UINT8, u8},
        {"MW2,INT", XT_INT16, i16}, {"MW3", XT_UINT16, u16},        {"MD2,INT", XT_INT32, i32},
        {"MD2", XT_UINT32, u32},    {"MD3", XT_UINT32, u32},        {"MQ2", XT_INT64, i64},
        {"MD4,REAL", XT_FLOAT, f},  {"DB1.DBD2,REAL", XT_FLOAT, f}, {"MQ3", XT_INT64, i64},
    };
    for (const Scalar& s : scalars) {
        int32_t type = 0;
        XValue out = RoundTrip(s.address, s.type, s.value, type);
        EXPECT_EQ(type, s.type) << s.address;
        // Relies on the numeric order of the type codes: the 16-bit types come before the 32-bit
        // ones and after the bytes. The 64-bit type is therefore asked for first, and the float by
        // name.
        size_t bytes = s.type == XT_INT64                         ? 8
                       : s.type >= XT_INT32 || s.type == XT_FLOAT ? 4
                       : s.type >= XT_INT16                       ? 2
                                                                  : 1;
        EXPECT_EQ(std::memcmp(&out, &s.value, bytes), 0) << s.address;
    }
}

TEST_F(SpsValue, EveryArrayTypeRoundTrips) {
    std::vector<uint8_t> bytes{1, 0xFE, 3};
    std::vector<uint16_t> words{0x1234, 0xFFFF, 7};
    std::vector<uint32_t> doubles{0x89ABCDEF, 1, 0x80000000};
    std::vector<float> floats{1.5f, -2.0f, 1e10f};
    // The client's form of a bit array has one byte for each bit, hence the element size of 1 in
    // the rows below.
    std::vector<uint8_t> bits{1, 0, 1, 1, 0, 0, 0, 1, 1, 1};
    // The bit rows are chosen to cross a border: M1.5[10] runs from byte 1 into byte 2, MW1.14[10]
    // leaves its first word after two bits, and MD0.30[10] its first double word after two.
    struct Array {
        const char* address;
        int32_t type;
        XValue value;
        size_t elementSize;
    } arrays[] = {
        {"MB1[3]", XT_UINT8_ARRAY, ArrayOf(bytes), 1},
        {"MB1[3],CHAR", XT_INT8_ARRAY, ArrayOf(bytes), 1},
        {"MW1[3]", XT_UINT16_ARRAY, ArrayOf(words), 2},
        {"MW2[3],INT", XT_INT16_ARRAY, ArrayOf(words), 2},
        {"MD2[3]", XT_UINT32_ARRAY, ArrayOf(doubles), 4},
        {"MD1[3],INT", XT_INT32_ARRAY, ArrayOf(doubles), 4},
        {"MD2[3],REAL", XT_FLOAT_ARRAY, ArrayOf(floats), 4},
        {"M1.5[10]", XT_BIT_ARRAY, ArrayOf(bits), 1},
        {"MW1.14[10]", XT_BIT_ARRAY, ArrayOf(bits), 1},
        {"MD0.30[10]", XT_BIT_ARRAY, ArrayOf(bits), 1},
    };
    for (Array& a : arrays) {
        int32_t type = 0;
        XValue out = RoundTrip(a.address, a.type, a.value, type);
        EXPECT_EQ(type, a.type) << a.address;
        // Has to hold before the comparison, whose length is taken from the count that was read.
        ASSERT_EQ(out.array.count, a.value.array.count) << a.address;
        EXPECT_EQ(std::memcmp(out.array.elements, a.value.array.elements,
                              a.elementSize * static_cast<size_t>(out.array.count)),
                  0)
            << a.address;
        // Comes after the comparison, since it releases the elements; the type says what the
        // record holds.
        FreeXValue(type, out);
    }
}

TEST_F(SpsValue, WritesClipArraysToTheCountAndRefuseTypesWithoutARule) {
    std::vector<uint16_t> ten(10, 0x5555);
    auto c = Parse(link, "MW0[4],RW");
    // Ten elements go to an item of four: the first four are stored and the rest dropped without
    // an error. Signed words are also accepted by an item of unsigned words.
    EXPECT_TRUE(c->SetWriteValue(XT_INT16_ARRAY, ArrayOf(ten), 1.0));
    std::vector<uint16_t> block(8, 0);
    c->EncodeValue(block.data(), 8, 0, Encode::kValue);
    EXPECT_EQ(block, (std::vector<uint16_t>{0x5555, 0x5555, 0x5555, 0x5555, 0, 0, 0, 0}));

    // An unknown type stores nothing, not even the time, and says so.
    XValue v{};
    v.i64 = 77;
    // Refusal is the return value false; what the channel held before stays.
    EXPECT_FALSE(c->SetWriteValue(XT_ARRAY12, v, 2.0));
    EXPECT_FALSE(c->SetWriteValue(99, v, 2.0));
    // An array without elements stores none.
    XValue empty{};
    empty.array = XArray{5, 0, nullptr};
    // The record claims five elements but has no pointer. That is accepted and leaves an array of
    // length 0, so the 0x5555 words from above are gone.
    EXPECT_TRUE(c->SetWriteValue(XT_UINT16_ARRAY, empty, 3.0));
    // A new pattern in the block tells the outcomes apart: 0x5555 would be the old value and 0 a
    // cleared one, while 0x1111 means that nothing was written.
    std::fill(block.begin(), block.end(), 0x1111);
    c->EncodeValue(block.data(), 8, 0, Encode::kValue);
    EXPECT_EQ(block[0], 0x1111);
}

TEST_F(SpsValue, DoublesAreTruncatedSafelyIntoTheChannelWidth) {
    // The fraction is dropped toward zero and the integer is then cut to the width of the item:
    // 300 is 0x12C and leaves 0x2C, and -2.5 becomes -2. Beyond 64 bits the value stops at the
    // nearest limit, and a NaN gives 0. Bits are not truncated first but compared with zero, so
    // 0.25 counts as true.
    struct D {
        const char* address;
        double value;
        uint64_t stored;
    } cases[] = {
        {"MW0", 1234.9, 1234},
        {"MW0", -1.0, 0xFFFF},
        {"MB0", 300.0, 300 & 0xFF},
        {"MD0", -2.5, 0xFFFFFFFE},
        {"MW0", std::nan(""), 0},
        {"MQ0", 1e30, 0x7FFFFFFFFFFFFFFFull},
        {"MQ0", -1e30, 0x8000000000000000ull},
        {"M0.1", 0.25, 1},
        {"M0.1", 0.0, 0},
        {"SetMode (0=Offline, 1=Online)", 2.0, 1},
    };
    for (const D& d : cases) {
        auto c = Parse(link, d.address);
        XValue v{};
        v.dbl = d.value;
        EXPECT_TRUE(c->SetWriteValue(XT_DOUBLE, v, 1.0)) << d.address;
        EXPECT_EQ(c->GetWriteScalar(), d.stored) << d.address << " " << d.value;
    }
}

TEST_F(SpsValue, ABitTakesAnyValueAsTrueOrFalse) {
    auto c = Parse(link, "M0.0,RW");
    XValue v{};
    v.u16 = 256;  // low byte 0: still true
    EXPECT_TRUE(c->SetWriteValue(XT_UINT16, v, 1.0));
    EXPECT_EQ(c->GetWriteScalar(), 1u);
    v = XValue{};
    // Negative zero has its sign bit set, so a test of the raw bits would call it true; the value
    // has to be compared as a float.
    v.flt = -0.0f;
    EXPECT_TRUE(c->SetWriteValue(XT_FLOAT, v, 1.0));
    EXPECT_EQ(c->GetWriteScalar(), 0u);
}

TEST_F(SpsValue, ReadsBeforeTheFirstValueGiveEmptyArraysAndAZeroedRecord) {
    auto c = Parse(link, "MW0[4]");
    int32_t type = 0;
    XValue out;
    // Filled with a pattern so that any byte GetValue leaves alone shows up in the checks.
    std::memset(&out, 0xCD, sizeof out);
    platform::DATE time = -1;
    EXPECT_TRUE(c->GetValue(type, out, time));
    EXPECT_EQ(type, XT_UINT16_ARRAY);
    EXPECT_EQ(out.array.count, 0);
    EXPECT_EQ(out.array.elements, nullptr);
    auto s = Parse(link, "MD0,REAL");
    std::memset(&out, 0xCD, sizeof out);
    EXPECT_TRUE(s->GetValue(type, out, time));
    EXPECT_EQ(out.flt, 0.0f);
    // Byte 15 lies far behind the four bytes of the float: the whole record is cleared and not
    // just the member in use.
    EXPECT_EQ(out.raw[15], 0);
}

// PLC bytes 00 01 02 ... in the block: each word holds the lower address in its high half.
TEST_F(SpsValue, WordAndByteOrderMatrix) {
    std::vector<uint16_t> block;
    // Word 1 becomes 0x0203 and word 2 0x0405, so each hex digit pair in an expected value names
    // the PLC byte it came from.
    for (int i = 0; i < 8; ++i)
        block.push_back(static_cast<uint16_t>((2 * i) << 8 | (2 * i + 1)));
    CTestSpsLink s5(SpsFamily::kS5);
    // MW3 joins the low half of word 1 with the high half of word 2: 0x0304. For an even double
    // word the flag true puts the first word on top (0x02030405), false the second (0x04050203). A
    // 64-bit value has its low double word first. Bits count from the low end of the assembled
    // value, so MD2.2 looks at 0x0405 with the flag true, where it is set, and at 0x0203 with
    // false, where it is not.
    struct Order {
        CSpsLink* link;
        const char* address;
        bool wordOrder;
        uint64_t value;
    } cases[] = {
        {&link, "MB2", true, 0x02},
        {&link, "MB3", true, 0x03},
        {&link, "MW2", true, 0x0203},
        {&link, "MW3", true, 0x0304},
        {&link, "MD2", true, 0x02030405},
        {&link, "MD2", false, 0x04050203},
        {&link, "MD3", true, 0x03040506},
        {&link, "MD3", false, 0x03040506},  // odd: PLC byte order whatever the flag
        {&link, "MQ0", true, 0x0405060700010203ull},
        {&link, "MQ1", true, 0x0506070801020304ull},
        {&link, "TD1", true, 0x06070405},  // timers: low word first
        {&s5, "DB1.DL1", true, 0x02},
        {&s5, "DB1.DR1", true, 0x03},
        {&s5, "DB1.DW1", true, 0x0203},
        {&s5, "DB1.DD1", true, 0x02030405},
        {&s5, "DB1.DD1", false, 0x04050203},
        {&link, "M3.0", true, 1},
        {&link, "M3.1", true, 1},
        {&link, "M3.2", true, 0},
        {&link, "MW2.8", true, 0},
        {&link, "MW2.9", true, 1},
        {&link, "MD2.0", true, 1},   // 0x...05
        {&link, "MD2.0", false, 1},  // 0x...03
        {&link, "MD2.1", false, 1},
        {&link, "MD2.2", true, 1},
        {&link, "MD2.2", false, 0},
    };
    xbase::CXDateTime time;
    for (const Order& o : cases) {
        auto c = Parse(*o.link, o.address);
        ASSERT_NE(c, nullptr) << o.address;
        // Has to be set before decoding; the encoding further down uses the same setting.
        c->SetWordOrder(o.wordOrder);
        c->DecodeValue(block.data(), 8, 0, time);
        EXPECT_EQ(c->GetReadScalar(), o.value) << o.address << " order " << o.wordOrder;
        // Encoding the value read gives the same words back.
        XValue v{};
        // Every width is written from a 64-bit integer, which the channel cuts down to its own
        // size.
        v.i64 = static_cast<int64_t>(o.value);
        ASSERT_TRUE(c->SetWriteValue(XT_INT64, v, 1.0));
        // Encodes over a copy of the full block, not over zeros, so a change to a neighbouring
        // byte would show as well.
        std::vector<uint16_t> copy = block;
        c->EncodeValue(copy.data(), 8, 0, Encode::kValue);
        EXPECT_EQ(copy, block) << o.address;
    }
}

TEST_F(SpsValue, BitArraysMatchTheirScalarBitsWhateverTheWordOrder) {
    std::vector<uint16_t> block{0x0102, 0x0304, 0x0506, 0x0708};
    xbase::CXDateTime time;
    // The flag really moves the bits: MD0.1 is taken from 0x0304 with true and is 0, and from
    // 0x0102 with false and is 1.
    for (bool order : {true, false}) {
        auto bits = Parse(link, "MD0.0[32]");
        bits->SetWordOrder(order);
        bits->DecodeValue(block.data(), 4, 0, time);
        for (int b = 0; b < 32; ++b) {
            auto one = Parse(link, ("MD0." + std::to_string(b)).c_str());
            one->SetWordOrder(order);
            one->DecodeValue(block.data(), 4, 0, time);
            // The array keeps one byte for each bit, so index b is compared directly with the
            // scalar item of bit b.
            EXPECT_EQ(bits->GetReadBytes()[static_cast<size_t>(b)], one->GetReadScalar())
                << b << " order " << order;
        }
    }
}

TEST_F(SpsValue, NothingOutsideTheBlockIsTouched) {
    // Four double words from byte 10 cover words 5 to 12, but the block below has only words 5 to
    // 10, so the last element lies outside it.
    auto c = Parse(link, "MD10[4],RW");
    std::vector<uint32_t> values{1, 2, 3, 4};
    c->SetWriteValue(XT_UINT32_ARRAY, ArrayOf(values), 1.0);
    std::vector<uint16_t> block(6, 0xAAAA);
    block.push_back(0xBBBB);  // beyond the words handed over
    c->EncodeValue(block.data(), 6, 5, Encode::kValue);
    EXPECT_EQ(block[6], 0xBBBB);
    c->DecodeValue(block.data(), 6, 5, xbase::CXDateTime());
    // An array that lies only partly in the block is not taken at all, although three of its
    // elements would have been there.
    EXPECT_TRUE(c->GetReadDoubles().empty());
}

TEST_F(SpsValue, MarksCoverExactlyTheWrittenBitsOrWholeWordsForWritePlus) {
    // Byte 2 is the high half of word 1, so M2.3 marks bit 11, 0x0800. MB3 is the low half of the
    // same word, and MW3 takes that half and the high half of word 2. With W+ each word touched is
    // marked in full.
    struct Mark {
        const char* address;
        std::vector<uint16_t> marked;
    } cases[] = {
        {"M2.3,W", {0, 0x0800, 0}}, {"M2.3,W+", {0, 0xFFFF, 0}},    {"MB3,W", {0, 0x00FF, 0}},
        {"MB3,W+", {0, 0xFFFF, 0}}, {"MW3,W", {0, 0x00FF, 0xFF00}}, {"MW3,W+", {0, 0xFFFF, 0xFFFF}},
        {"MW2,W", {0, 0xFFFF, 0}},
    };
    for (const Mark& m : cases) {
        auto c = Parse(link, m.address);
        // The value written is zero, so the marks can only come from the address and the access
        // and not from the data.
        XValue v{};
        c->SetWriteValue(XT_UINT16, v, 1.0);
        std::vector<uint16_t> scratch(3, 0);
        c->EncodeValue(scratch.data(), 3, 0, Encode::kMark);
        EXPECT_EQ(scratch, m.marked) << m.address;
    }
    // An array marks only the elements its write value holds.
    auto a = Parse(link, "MW0[3],W");
    // Two values for an item of three: the third word stays unmarked, as there is nothing to write
    // to it.
    std::vector<uint16_t> two{5, 6};
    a->SetWriteValue(XT_UINT16_ARRAY, ArrayOf(two), 1.0);
    std::vector<uint16_t> scratch(3, 0);
    a->EncodeValue(scratch.data(), 3, 0, Encode::kMark);
    EXPECT_EQ(scratch, (std::vector<uint16_t>{0xFFFF, 0xFFFF, 0}));
}
