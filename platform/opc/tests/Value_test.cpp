/*
 * Checks how a Value converts between variant types, builds arrays, packs scalars into 64 bits and
 * turns dates into text and back. Most tests walk a local table whose rows carry a label or text
 * that is streamed into the failure message, so a further case is usually one more row. Results
 * are mostly compared with Value's own equality, which a test here pins down as type sensitive and
 * as treating NaN as equal to itself; the table rows with NaN depend on that. The tests share no
 * state and can run in any order.
 */
#include "platform/opc/Value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

using namespace platform::opc;

namespace {

// One row: `from` is converted to `to`. `expected` is read only when `hr` is S_OK, so failing rows
// leave it empty.
struct Conversion {
    const char* what;
    Value from;
    VarType to;
    HRESULT hr;
    Value expected;
};

}  // namespace

// Two failures are kept apart: OPC_E_RANGE when the source is a number the target cannot hold,
// OPC_E_BADTYPE when there is no number or no such conversion. So "1,70000" to VT_UI2 is a range
// error (70000 > 65535), while "1,,3" is a bad type. One failing element fails the whole array.
// Halves round to the even neighbour: 2.5 gives 2, 3.5 gives 4.
TEST(OpcValue, ChangeTypeFollowsVariantRules) {
    const Conversion cases[] = {
        {"same type", Value::I4(5), VT_I4, S_OK, Value::I4(5)},
        {"widen", Value::I2(-7), VT_I8, S_OK, Value::I8(-7)},
        {"narrow in range", Value::I4(200), VT_UI1, S_OK, Value::Ui1(200)},
        {"narrow out of range", Value::I4(70000), VT_UI2, OPC_E_RANGE, {}},
        {"negative to unsigned", Value::I4(-1), VT_UI4, OPC_E_RANGE, {}},
        {"big unsigned to signed", Value::Ui8(1ULL << 63), VT_I8, OPC_E_RANGE, {}},
        {"half to even down", Value::R8(2.5), VT_I4, S_OK, Value::I4(2)},
        {"half to even up", Value::R8(3.5), VT_I4, S_OK, Value::I4(4)},
        {"NaN to int", Value::R8(NAN), VT_I4, OPC_E_RANGE, {}},
        {"double too big for float", Value::R8(1e300), VT_R4, OPC_E_RANGE, {}},
        {"bool to int", Value::Bool(true), VT_I4, S_OK, Value::I4(1)},
        {"int to bool", Value::I4(-3), VT_BOOL, S_OK, Value::Bool(true)},
        {"text to int", Value::String(" 42 "), VT_I4, S_OK, Value::I4(42)},
        {"text to double", Value::String("2.25"), VT_R8, S_OK, Value::R8(2.25)},
        {"text not a number", Value::String("abc"), VT_I4, OPC_E_BADTYPE, {}},
        {"text bool", Value::String("True"), VT_BOOL, S_OK, Value::Bool(true)},
        {"int to text", Value::I4(-12), VT_BSTR, S_OK, Value::String("-12")},
        {"float to text is short", Value::R4(0.1f), VT_BSTR, S_OK, Value::String("0.1")},
        {"huge unsigned text", Value::String("18446744073709551615"), VT_UI8, S_OK,
         Value::Ui8(18446744073709551615ULL)},
        {"empty converts to nothing", Value(), VT_I4, OPC_E_BADTYPE, {}},
        {"scalar to array", Value::I4(1), VT_ARRAY | VT_I4, OPC_E_BADTYPE, {}},
        {"array elementwise", Value::Array(VT_I4, {Value::I4(1), Value::I4(2)}), VT_ARRAY | VT_R8,
         S_OK, Value::Array(VT_R8, {Value::R8(1), Value::R8(2)})},
        {"array element out of range",
         Value::Array(VT_I4, {Value::I4(1), Value::I4(-2)}),
         VT_ARRAY | VT_UI2,
         OPC_E_RANGE,
         {}},
        // An array's text form: its elements between commas, blanks around them allowed.
        {"text to array", Value::String("11, 12,13"), VT_ARRAY | VT_UI2, S_OK,
         Value::Array(VT_UI2, {Value::Ui2(11), Value::Ui2(12), Value::Ui2(13)})},
        {"text to bit array", Value::String("1,0,true"), VT_ARRAY | VT_BOOL, S_OK,
         Value::Array(VT_BOOL, {Value::Bool(true), Value::Bool(false), Value::Bool(true)})},
        {"text element out of range", Value::String("1,70000"), VT_ARRAY | VT_UI2, OPC_E_RANGE, {}},
        {"text with an empty element", Value::String("1,,3"), VT_ARRAY | VT_UI2, OPC_E_BADTYPE, {}},
        {"empty text", Value::String(""), VT_ARRAY | VT_UI2, OPC_E_BADTYPE, {}},
    };
    for (const auto& c : cases) {
        Value out;
        EXPECT_EQ(c.from.ChangeType(c.to, out), c.hr) << c.what;
        if (c.hr == S_OK) {
            EXPECT_EQ(out, c.expected) << c.what;
        }
    }
}

TEST(OpcValue, NaNIsNoChange) {
    // IEEE comparison calls NaN unequal to itself, so Value's equality has to treat it specially;
    // otherwise a value that stays NaN would look changed at each comparison.
    EXPECT_EQ(Value::R8(NAN), Value::R8(NAN));
    // The type is part of equality: the same number as double and as float differs.
    EXPECT_NE(Value::R8(1), Value::R4(1));
}

TEST(OpcValue, ArrayRefusesElementsThatDoNotConvert) {
    // 300 does not fit in 0..255; the whole array is given up as an empty Value instead of being
    // cut or losing an element.
    EXPECT_TRUE(Value::Array(VT_UI1, {Value::I4(300)}).IsEmpty());
    // VT_ARRAY alone names no element type, so even a list without elements makes no array.
    EXPECT_TRUE(Value::Array(VT_ARRAY, {}).IsEmpty());
}

// Arrays built from their contents hold the same elements as arrays built value by value.
TEST(OpcValue, TypedArraysEqualArraysOfValues) {
    const struct {
        const char* what;
        Value typed, values;
    } cases[] = {
        {"i2", Value::SignedArray(VT_I2, {1, -2}),
         Value::Array(VT_I2, {Value::I2(1), Value::I2(-2)})},
        {"bool", Value::SignedArray(VT_BOOL, {1, 0}),
         Value::Array(VT_BOOL, {Value::Bool(true), Value::Bool(false)})},
        {"ui4", Value::UnsignedArray(VT_UI4, {4000000000u}),
         Value::Array(VT_UI4, {Value::Ui4(4000000000u)})},
        {"r4 rounds to float", Value::RealArray(VT_R4, {0.1}),
         Value::Array(VT_R4, {Value::R4(0.1f)})},
        {"r8 NaN", Value::RealArray(VT_R8, {NAN}), Value::Array(VT_R8, {Value::R8(NAN)})},
        {"texts", Value::StringArray({"a", ""}),
         Value::Array(VT_BSTR, {Value::String("a"), Value::String("")})},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.typed, c.values) << c.what;
        // This must stop the test on a mismatch, since the loop below indexes both arrays by the
        // size of the first.
        ASSERT_EQ(c.typed.Size(), c.values.Size()) << c.what;
        for (std::size_t i = 0; i < c.typed.Size(); ++i)
            EXPECT_EQ(c.typed.Element(i), c.values.Element(i)) << c.what << " " << i;
    }
    // An element type of another class makes no array.
    EXPECT_TRUE(Value::SignedArray(VT_UI2, {1}).IsEmpty());
    EXPECT_TRUE(Value::UnsignedArray(VT_I4, {1}).IsEmpty());
    EXPECT_TRUE(Value::RealArray(VT_BSTR, {1}).IsEmpty());
    // A shared beginning is not enough for equality; the lengths count too.
    EXPECT_NE(Value::SignedArray(VT_I2, {1}), Value::SignedArray(VT_I2, {1, 2}));
    EXPECT_EQ(Value::I4(1).Size(), 0u);
    // What a kept value costs: the elements at their own size, long texts by their capacity.
    EXPECT_EQ(Value::I4(1).HeapBytes(), 0u);
    // A text this short fits inside the string object itself, so nothing is allocated.
    EXPECT_EQ(Value::String("short").HeapBytes(), 0u);
    EXPECT_GE(Value::String(std::string(100, 'x')).HeapBytes(), 100u);
    // The bound is 24 bytes: eight for each element, although VT_I2 is two bytes wide.
    EXPECT_GE(Value::SignedArray(VT_I2, {1, 2, 3}).HeapBytes(), 3 * sizeof(std::int64_t));
    EXPECT_GE(Value::StringArray({std::string(40, 'y')}).HeapBytes(), sizeof(std::string) + 40);
}

// Holders of many values keep scalars packed; what comes back reads as what went in.
TEST(OpcValue, ScalarsPackAndUnpackUnchanged) {
    const struct {
        const char* what;
        Value v;
    } cases[] = {
        {"empty", Value()},
        {"bool", Value::Bool(true)},
        {"i1 min", Value::I1(INT8_MIN)},
        {"i2", Value::I2(-2)},
        {"i4 zero", Value::I4(0)},
        {"i8 min", Value::I8(INT64_MIN)},
        {"ui1", Value::Ui1(255)},
        {"ui2", Value::Ui2(65535)},
        {"ui4", Value::Ui4(4000000000u)},
        {"ui8 max", Value::Ui8(UINT64_MAX)},
        {"r4", Value::R4(0.1f)},
        {"r8 negative zero", Value::R8(-0.0)},
        {"r8 NaN", Value::R8(NAN)},
        {"r8 -INF", Value::R8(-INFINITY)},
        {"date", Value::Date(46000.5)},
        // Elements keep what their array held, also outside the element type's own range.
        {"bool element 5", Value::SignedArray(VT_BOOL, {5}).Element(0)},
        {"i1 element 1000", Value::SignedArray(VT_I1, {1000}).Element(0)},
    };
    for (const auto& c : cases) {
        std::uint64_t bits = 0;
        ASSERT_TRUE(c.v.PackScalar(bits)) << c.what;
        // The bits do not tell their type, so whoever keeps them must keep the type beside them
        // and hand both back.
        const Value back = Value::UnpackScalar(c.v.Type(), bits);
        EXPECT_EQ(back.Type(), c.v.Type()) << c.what;
        EXPECT_EQ(back, c.v) << c.what;
        EXPECT_EQ(back.GetInt(), c.v.GetInt()) << c.what;
        EXPECT_EQ(back.GetUInt(), c.v.GetUInt()) << c.what;
        // -0.0 equals 0.0 in a floating-point comparison, so a lost sign would pass the equality
        // check; signbit shows it.
        EXPECT_EQ(std::signbit(back.GetDouble()), std::signbit(c.v.GetDouble())) << c.what;
        Value text, backText;
        // Both sides must agree on whether a text form exists. Where neither has one, the
        // untouched texts are compared below.
        EXPECT_EQ(c.v.ChangeType(VT_BSTR, text) == S_OK, back.ChangeType(VT_BSTR, backText) == S_OK)
            << c.what;
        EXPECT_EQ(backText, text) << c.what;
    }
    // Texts and arrays are not packed.
    std::uint64_t bits = 0;
    // Refusal goes by type, not by size: an empty text and an array without elements are refused
    // too.
    EXPECT_FALSE(Value::String("").PackScalar(bits));
    EXPECT_FALSE(Value::SignedArray(VT_I2, {}).PackScalar(bits));
    EXPECT_FALSE(Value::StringArray({"a"}).PackScalar(bits));
}

TEST(OpcValue, OleDatesRoundTrip) {
    TimePoint t;
    ASSERT_TRUE(ParseDateTime("1899-12-30T00:00:00Z", t));
    EXPECT_DOUBLE_EQ(OleDateFromTime(t), 0.0);
    // Day -1 is 29 December and six hours are 0.25 of a day, written as -1.25; plain subtraction
    // of the two times would give -0.75.
    ASSERT_TRUE(ParseDateTime("1899-12-29T06:00:00Z", t));
    EXPECT_DOUBLE_EQ(OleDateFromTime(t), -1.25);  // the fraction counts forward from midnight
    EXPECT_EQ(FormatDateTime(TimeFromOleDate(-1.25)), "1899-12-29T06:00:00.000Z");
    // A double near 46000 days resolves to a little under a microsecond, so the way back must
    // round to the millisecond; cutting off could yield .122.
    ASSERT_TRUE(ParseDateTime("2026-12-14T13:58:36.123Z", t));
    EXPECT_EQ(FormatDateTime(TimeFromOleDate(OleDateFromTime(t))), "2026-12-14T13:58:36.123Z");
}

TEST(OpcValue, DateTimeTexts) {
    TimePoint a, b;
    // The offset is subtracted to reach UTC: 14:00 at +01:00 is 13:00Z. Fractions of one, three or
    // seven digits mean the same half second.
    ASSERT_TRUE(ParseDateTime("2026-12-14T14:00:00.5+01:00", a));
    ASSERT_TRUE(ParseDateTime("2026-12-14T13:00:00.500Z", b));
    EXPECT_EQ(a, b);
    ASSERT_TRUE(ParseDateTime("2026-12-14T13:00:00.5000000", a));  // no zone: UTC
    EXPECT_EQ(a, b);
    // Refused in turn: no text, no time of day, month 13, an unknown zone letter, a point without
    // digits, no date at all, and a zone hour of one digit.
    for (const char* bad : {"", "2026-12-14", "2026-13-01T00:00:00Z", "2026-12-14T13:00:00X",
                            "2026-12-14T13:00:00.Z", "garbage", "2026-12-14T13:00:00+1:00"}) {
        EXPECT_FALSE(ParseDateTime(bad, a)) << bad;
    }
}

// Clients may send any four-digit year; TimePoint (nanoseconds) holds only 1678..2262, so dates
// go to and from text over milliseconds, and what no form can hold is refused.
TEST(OpcValue, DatesOutsideTheTimePointWindow) {
    // Accepted texts must come back letter for letter, so those rows are written in the output
    // form, with three fraction digits and Z.
    struct Case {
        const char* text;
        HRESULT hr;  // text -> VT_DATE
    } cases[] = {
        {"0100-01-01T00:00:00.000Z", S_OK},
        {"1600-02-29T12:00:00.000Z", S_OK},
        {"2262-04-12T00:00:00.000Z", S_OK},
        {"3000-01-01T00:00:00.000Z", S_OK},
        {"9999-12-31T23:59:59.999Z", S_OK},
        {"0099-12-31T23:59:59.999Z", OPC_E_RANGE},
        {"-9999-01-01T00:00:00.000Z", OPC_E_RANGE},
        {"9999-12-31T23:59:59-01:00", OPC_E_RANGE},  // year 10000 in UTC
        {"3000-01-01", OPC_E_BADTYPE},
    };
    for (const auto& c : cases) {
        Value date, text;
        ASSERT_EQ(Value::String(c.text).ChangeType(VT_DATE, date), c.hr) << c.text;
        if (c.hr != S_OK)
            continue;
        ASSERT_EQ(date.ChangeType(VT_BSTR, text), S_OK) << c.text;
        EXPECT_EQ(text.GetString(), c.text);
    }

    // TimePoint texts are refused outside its window instead of wrapping round.
    TimePoint t;
    EXPECT_TRUE(ParseDateTime("2262-04-11T00:00:00Z", t));
    EXPECT_EQ(FormatDateTime(t), "2262-04-11T00:00:00.000Z");
    EXPECT_TRUE(ParseDateTime("1678-01-01T00:00:00Z", t));
    EXPECT_EQ(FormatDateTime(t), "1678-01-01T00:00:00.000Z");
    // Signed 64-bit nanoseconds around 1970 end at about 23:47 on 2262-04-11 and begin at about
    // 00:12 on 1677-09-21, so the first and third texts miss the window by some 13 minutes.
    for (const char* far : {"2262-04-12T00:00:00Z", "3000-01-01T00:00:00Z", "1677-09-21T00:00:00Z",
                            "0001-01-01T00:00:00Z", "-9999-01-01T00:00:00Z"}) {
        EXPECT_FALSE(ParseDateTime(far, t)) << far;
    }

    // OLE dates a TimePoint cannot hold, or that are no dates at all.
    Value text;
    // This is noon on 9999-12-31, a valid OLE date beyond a TimePoint. The fallback is the 1970
    // epoch without an error, so a caller cannot tell it from a real 1970-01-01.
    EXPECT_EQ(FormatDateTime(TimeFromOleDate(2958465.5)), "1970-01-01T00:00:00.000Z");
    // The last two lie one day outside the range on either side: 2958466 would be 10000-01-01, and
    // -657435 the day before 0100-01-01.
    for (double bad : {std::nan(""), HUGE_VAL, 1e9, 2958466.0, -657435.0}) {
        EXPECT_EQ(FormatDateTime(TimeFromOleDate(bad)), "1970-01-01T00:00:00.000Z") << bad;
        EXPECT_EQ(Value::Date(bad).ChangeType(VT_BSTR, text), OPC_E_RANGE) << bad;
    }
    // The date that fell back to 1970 above keeps its real text here, because this conversion does
    // not pass through TimePoint.
    ASSERT_EQ(Value::Date(2958465.5).ChangeType(VT_BSTR, text), S_OK);
    EXPECT_EQ(text.GetString(), "9999-12-31T12:00:00.000Z");
}
