/*
 * Checks how VariantChangeType converts single values, texts and whole arrays, and how the
 * SAFEARRAY calls guard bounds, locks and sizes. The scalar and text tests run tables of cases
 * through one loop; AsNumber reads a scalar result back as a double, so that one column can hold
 * the expected value for different types. Vector builds input for the array test through the same
 * VariantChangeType, so a change in scalar conversion can show up there too.
 */
#include "platform/com/Variant.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "platform/com/SafeArray.h"

using namespace platform;

namespace {

struct ScalarCase {
    const char* what;
    Variant from;
    VARTYPE to;
    HRESULT hr;
    double expect;  // the result read back as a number
};

// vt says which union member is valid. A type not listed gives NaN, which equals nothing, so the
// comparison in the loop fails instead of passing by chance.
double AsNumber(const VARIANT& v) {
    switch (v.vt) {
        case VT_I1:
            return v.cVal;
        case VT_UI1:
            return v.bVal;
        case VT_I2:
            return v.iVal;
        case VT_UI2:
            return v.uiVal;
        case VT_I4:
            return v.lVal;
        case VT_UI4:
            return v.ulVal;
        case VT_I8:
            return static_cast<double>(v.llVal);
        case VT_UI8:
            return static_cast<double>(v.ullVal);
        case VT_R4:
            return v.fltVal;
        case VT_R8:
            return v.dblVal;
        case VT_BOOL:
            return v.boolVal;
        default:
            return NAN;
    }
}

// Each number is made an R8 and converted to vt, so 2.25 becomes text for VT_BSTR and 1 becomes -1
// for VT_BOOL. Nothing here frees the array; callers pass it to Variant::Array.
SAFEARRAY* Vector(VARTYPE vt, std::initializer_list<double> values) {
    SAFEARRAY* a = SafeArrayCreateVector(vt, 0, static_cast<uint32_t>(values.size()));
    int32_t i = 0;
    for (double d : values) {
        Variant r8 = Variant::R8(d);
        Variant e;
        EXPECT_EQ(VariantChangeType(&e, &r8, 0, vt), S_OK);
        // A BSTR is passed as the pointer itself, other types by address. The union's members
        // share one address, so &e.llVal serves whatever the element size.
        if (vt == VT_BSTR)
            SafeArrayPutElement(a, &i, e.bstrVal);
        else
            SafeArrayPutElement(a, &i, &e.llVal);
        ++i;
    }
    return a;
}

}  // namespace

TEST(Variant, ScalarConversions) {
    // Rounding goes to the even neighbour, so 2.5 gives 2 and 3.5 gives 4. A true is stored as -1
    // and wraps to 255 in VT_UI1, while the I4 value -1 is refused for VT_UI2 as overflow.
    const ScalarCase cases[] = {
        {"i4 to r8", Variant::I4(-7), VT_R8, S_OK, -7},
        {"r8 to i4 rounds half to even (2.5)", Variant::R8(2.5), VT_I4, S_OK, 2},
        {"r8 to i4 rounds half to even (3.5)", Variant::R8(3.5), VT_I4, S_OK, 4},
        {"r8 to i2 negative", Variant::R8(-1.6), VT_I2, S_OK, -2},
        {"r8 to ui1 overflow", Variant::R8(256), VT_UI1, DISP_E_OVERFLOW, 0},
        {"i4 to ui2 negative overflow", Variant::I4(-1), VT_UI2, DISP_E_OVERFLOW, 0},
        {"i4 to i1 in range", Variant::I4(-128), VT_I1, S_OK, -128},
        {"ui4 max to i4 overflow", Variant::Ui4(0xFFFFFFFFu), VT_I4, DISP_E_OVERFLOW, 0},
        {"ui4 max to i8", Variant::Ui4(0xFFFFFFFFu), VT_I8, S_OK, 4294967295.0},
        {"r8 huge to r4 overflow", Variant::R8(1e300), VT_R4, DISP_E_OVERFLOW, 0},
        {"NaN to i4 overflow", Variant::R8(NAN), VT_I4, DISP_E_OVERFLOW, 0},
        {"true to i4 is -1", Variant::Bool(true), VT_I4, S_OK, -1},
        {"true to r8 is -1", Variant::Bool(true), VT_R8, S_OK, -1},
        {"true to ui1 wraps to 255", Variant::Bool(true), VT_UI1, S_OK, 255},
        {"false to i2 is 0", Variant::Bool(false), VT_I2, S_OK, 0},
        {"2 to bool is true (-1)", Variant::I4(2), VT_BOOL, S_OK, -1},
        {"0.0 to bool is false", Variant::R8(0), VT_BOOL, S_OK, 0},
        {"text number to r8", Variant::Text(" 12.5 "), VT_R8, S_OK, 12.5},
        {"text to i4", Variant::Text("-42"), VT_I4, S_OK, -42},
        {"text with exponent to i4", Variant::Text("1e3"), VT_I4, S_OK, 1000},
        {"text True to bool", Variant::Text("true"), VT_BOOL, S_OK, -1},
        {"text -1 to bool", Variant::Text("-1"), VT_BOOL, S_OK, -1},
        {"text not a number", Variant::Text("12abc"), VT_I4, DISP_E_TYPEMISMATCH, 0},
        {"empty text", Variant::Text(""), VT_R8, DISP_E_TYPEMISMATCH, 0},
        {"text out of range", Variant::Text("70000"), VT_I2, DISP_E_OVERFLOW, 0},
        {"empty to i4 is 0", Variant(), VT_I4, S_OK, 0},
        {"array to scalar", Variant::Array(SafeArrayCreateVector(VT_I4, 0, 2)), VT_I4,
         DISP_E_TYPEMISMATCH, 0},
        {"scalar to array", Variant::I4(1), VT_ARRAY | VT_I4, DISP_E_TYPEMISMATCH, 0},
    };
    for (const ScalarCase& c : cases) {
        Variant out = Variant::I2(99);
        EXPECT_EQ(VariantChangeType(&out, &c.from, 0, c.to), c.hr) << c.what;
        if (c.hr == S_OK) {
            EXPECT_EQ(out.vt, c.to) << c.what;
            EXPECT_EQ(AsNumber(out), c.expect) << c.what;
        } else {
            EXPECT_EQ(out.vt, VT_I2) << c.what << ": a failed conversion leaves dest alone";
            EXPECT_EQ(out.iVal, 99) << c.what;
        }
    }
}

TEST(Variant, TextsFromValues) {
    struct {
        Variant from;
        uint16_t flags;
        const char* text;
    } cases[] = {
        {Variant::I4(-5), 0, "-5"},           {Variant::Ui4(4000000000u), 0, "4000000000"},
        {Variant::R8(0.1), 0, "0.1"},         {Variant::R8(2.5), 0, "2.5"},
        {Variant::R4(1.1f), 0, "1.1"},        {Variant::Bool(true), 0, "-1"},
        {Variant::Bool(false), 0, "0"},       {Variant::Bool(true), VARIANT_ALPHABOOL, "True"},
        {Variant::Text("Grüße"), 0, "Grüße"}, {Variant(), 0, ""},
    };
    // R4 has to be written at float precision: 1.1f widened to double is about 1.10000002, yet the
    // text must be 1.1. A true gives -1 unless VARIANT_ALPHABOOL asks for the word.
    for (auto& c : cases) {
        Variant out;
        ASSERT_EQ(VariantChangeType(&out, &c.from, c.flags, VT_BSTR), S_OK) << c.text;
        EXPECT_EQ(out.Utf8(), c.text);
    }
}

TEST(Variant, ChangeInPlaceAndCopyAreDeep) {
    Variant v = Variant::Text("17");
    // Source and destination are the same variant, so the text must be read before it is released
    // to make room for the number.
    ASSERT_EQ(VariantChangeType(&v, &v, 0, VT_I4), S_OK);
    EXPECT_EQ(v.vt, VT_I4);
    EXPECT_EQ(v.lVal, 17);

    Variant text = Variant::Text("abc");
    Variant copy(text);
    // Different pointers mean that each variant has its own text, so clearing one cannot take it
    // from the other.
    EXPECT_NE(copy.bstrVal, text.bstrVal);
    text.Clear();
    EXPECT_EQ(copy.Utf8(), "abc");

    VARIANT bad;
    VariantInit(&bad);
    // With an unknown type there is no way to tell what the value owns, so both clearing and
    // copying have to refuse it.
    bad.vt = 0x0FFE;
    EXPECT_EQ(VariantClear(&bad), DISP_E_BADVARTYPE);
    Variant dest;
    EXPECT_EQ(VariantCopy(&dest, &bad), DISP_E_BADVARTYPE);
}

TEST(Variant, ArraysConvertElementByElement) {
    Variant r8 = Variant::Array(Vector(VT_R8, {1.5, -2, 300}));
    Variant i2;
    ASSERT_EQ(VariantChangeType(&i2, &r8, 0, VT_ARRAY | VT_I2), S_OK);
    ASSERT_EQ(i2.vt, VT_ARRAY | VT_I2);
    ASSERT_EQ(SafeArrayCount(i2.parray), 3u);
    const int16_t* p = static_cast<const int16_t*>(i2.parray->pvData);
    EXPECT_EQ(p[0], 2);
    EXPECT_EQ(p[1], -2);
    EXPECT_EQ(p[2], 300);

    Variant ui1;
    // -2 and 300 lie outside 0..255. One such element fails the whole conversion, and ui1 stays
    // empty, so no half-filled array gets out.
    EXPECT_EQ(VariantChangeType(&ui1, &r8, 0, VT_ARRAY | VT_UI1), DISP_E_OVERFLOW);
    EXPECT_EQ(ui1.vt, VT_EMPTY);

    Variant texts = Variant::Array(Vector(VT_BSTR, {1, 2.25}));
    Variant r4;
    ASSERT_EQ(VariantChangeType(&r4, &texts, 0, VT_ARRAY | VT_R4), S_OK);
    EXPECT_FLOAT_EQ(static_cast<const float*>(r4.parray->pvData)[1], 2.25f);

    Variant bools = Variant::Array(Vector(VT_BOOL, {1, 0}));
    EXPECT_EQ(static_cast<const int16_t*>(bools.parray->pvData)[0], VARIANT_TRUE);
    Variant i4;
    ASSERT_EQ(VariantChangeType(&i4, &bools, 0, VT_ARRAY | VT_I4), S_OK);
    EXPECT_EQ(static_cast<const int32_t*>(i4.parray->pvData)[0], -1);

    // A VT_VARIANT element carries its own type, so each number stays an R8 instead of being
    // converted.
    Variant variants;
    ASSERT_EQ(VariantChangeType(&variants, &r8, 0, VT_ARRAY | VT_VARIANT), S_OK);
    int32_t idx = 2;
    Variant element;
    ASSERT_EQ(SafeArrayGetElement(variants.parray, &idx, &element), S_OK);
    EXPECT_EQ(element.vt, VT_R8);
    EXPECT_EQ(element.dblVal, 300);
}

TEST(SafeArray, BoundsElementsAndLimits) {
    // Two elements from lower bound 5 make 5 and 6 the valid indexes; 4 and 7 below are one step
    // outside. Dimensions count from 1, so asking for the second fails on this vector.
    SAFEARRAY* a = SafeArrayCreateVector(VT_BSTR, 5, 2);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(SafeArrayGetDim(a), 1u);
    int32_t lo = 0, hi = 0;
    EXPECT_EQ(SafeArrayGetLBound(a, 1, &lo), S_OK);
    EXPECT_EQ(SafeArrayGetUBound(a, 1, &hi), S_OK);
    EXPECT_EQ(lo, 5);
    EXPECT_EQ(hi, 6);
    EXPECT_EQ(SafeArrayGetLBound(a, 2, &lo), DISP_E_BADINDEX);
    Bstr text("x");
    int32_t i = 6;
    EXPECT_EQ(SafeArrayPutElement(a, &i, text.get()), S_OK);
    i = 7;
    EXPECT_EQ(SafeArrayPutElement(a, &i, text.get()), DISP_E_BADINDEX);
    i = 4;
    BSTR out = nullptr;
    EXPECT_EQ(SafeArrayGetElement(a, &i, &out), DISP_E_BADINDEX);
    i = 6;
    ASSERT_EQ(SafeArrayGetElement(a, &i, &out), S_OK);
    EXPECT_EQ(Utf8FromBstr(out), "x");
    SysFreeString(out);

    void* data = nullptr;
    // Access locks the array, and SafeArrayDestroy refuses while the lock is held; the refused
    // call leaves the array intact, so it can be unlocked and destroyed afterwards.
    ASSERT_EQ(SafeArrayAccessData(a, &data), S_OK);
    EXPECT_EQ(SafeArrayDestroy(a), DISP_E_ARRAYISLOCKED);
    EXPECT_EQ(SafeArrayUnaccessData(a), S_OK);
    EXPECT_EQ(SafeArrayDestroy(a), S_OK);

    EXPECT_EQ(SafeArrayCreateVector(VT_EMPTY, 0, 1), nullptr);
    // 0x40000000 elements of 8 bytes are 8 GiB, which is 0 in 32-bit arithmetic, so a size held in
    // 32 bits would slip under the limit.
    EXPECT_EQ(SafeArrayCreateVector(VT_R8, 0, 0x40000000u), nullptr);  // beyond 256 MiB
    // Each bound is a count and a lower bound: 2 from 0 and 3 from 1, so 2 * 3 = 6 elements.
    SAFEARRAYBOUND two[2] = {{2, 0}, {3, 1}};
    SAFEARRAY* m = SafeArrayCreate(VT_I4, 2, two);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(SafeArrayCount(m), 6u);
    EXPECT_EQ(SafeArrayGetElement(m, &i, &lo), DISP_E_BADINDEX);  // only vectors by index
    SafeArrayDestroy(m);
}
