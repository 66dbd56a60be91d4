#pragma once
// VARIANT: the tagged automation value of OPC values, with the conversions that clients use
// (numbers, booleans as -1 and 0, texts, arrays). Text is BSTR, arrays are SAFEARRAY.
// Conversions follow the automation rules: fractions round half to even into integers, a
// value out of the target's range is DISP_E_OVERFLOW, and a pair of types without a
// conversion (or a text that is no number) is DISP_E_TYPEMISMATCH.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/com/Bstr.h"
#include "platform/com/HResult.h"
#include "platform/com/SafeArray.h"
#include "platform/time/OleDate.h"

namespace platform {

constexpr VARTYPE VT_EMPTY = 0;
constexpr VARTYPE VT_NULL = 1;
constexpr VARTYPE VT_I2 = 2;
constexpr VARTYPE VT_I4 = 3;
constexpr VARTYPE VT_R4 = 4;
constexpr VARTYPE VT_R8 = 5;
constexpr VARTYPE VT_DATE = 7;
constexpr VARTYPE VT_BSTR = 8;
constexpr VARTYPE VT_ERROR = 10;
constexpr VARTYPE VT_BOOL = 11;
constexpr VARTYPE VT_VARIANT = 12;
constexpr VARTYPE VT_I1 = 16;
constexpr VARTYPE VT_UI1 = 17;
constexpr VARTYPE VT_UI2 = 18;
constexpr VARTYPE VT_UI4 = 19;
constexpr VARTYPE VT_I8 = 20;
constexpr VARTYPE VT_UI8 = 21;
constexpr VARTYPE VT_INT = 22;
constexpr VARTYPE VT_UINT = 23;
constexpr VARTYPE VT_ARRAY = 0x2000;
constexpr VARTYPE VT_BYREF = 0x4000;
constexpr VARTYPE VT_TYPEMASK = 0x0FFF;

constexpr HRESULT DISP_E_TYPEMISMATCH = MakeHResult(0x80020005);
constexpr HRESULT DISP_E_BADVARTYPE = MakeHResult(0x80020008);
constexpr HRESULT DISP_E_OVERFLOW = MakeHResult(0x8002000A);

// VariantChangeType flag: booleans become "True" and "False" instead of "-1" and "0".
constexpr std::uint16_t VARIANT_ALPHABOOL = 0x02;

struct VARIANT {
    VARTYPE vt;
    std::uint16_t wReserved1;
    std::uint16_t wReserved2;
    std::uint16_t wReserved3;
    union {
        std::int64_t llVal;
        std::uint64_t ullVal;
        std::int32_t lVal;
        std::uint32_t ulVal;
        std::int32_t intVal;
        std::uint32_t uintVal;
        std::int16_t iVal;
        std::uint16_t uiVal;
        std::int8_t cVal;
        std::uint8_t bVal;
        float fltVal;
        double dblVal;
        VARIANT_BOOL boolVal;
        HRESULT scode;
        DATE date;
        BSTR bstrVal;
        SAFEARRAY* parray;
    };
};

static_assert(sizeof(VARIANT) == 16, "VARIANT is 16 bytes on 64-bit");

void VariantInit(VARIANT* v);
// Frees what the value owns and leaves VT_EMPTY. DISP_E_BADVARTYPE for an unknown type
// (the value is then left alone).
HRESULT VariantClear(VARIANT* v);
// Clears dest, then deep-copies source (texts and arrays are duplicated).
HRESULT VariantCopy(VARIANT* dest, const VARIANT* source);
// Converts source to vt into dest (dest may be source). On failure dest is left unchanged.
// Arrays convert element by element into an array of the target element type.
HRESULT VariantChangeType(VARIANT* dest, const VARIANT* source, std::uint16_t flags, VARTYPE vt);

// Owns one VARIANT: copies deep, clears at the end of the scope.
class Variant : public VARIANT {
public:
    Variant() { VariantInit(this); }
    Variant(const Variant& other) : Variant() { VariantCopy(this, &other); }
    explicit Variant(const VARIANT& other) : Variant() { VariantCopy(this, &other); }
    Variant& operator=(const Variant& other) {
        if (this != &other)
            VariantCopy(this, &other);
        return *this;
    }
    Variant(Variant&& other) noexcept : VARIANT(other) { VariantInit(&other); }
    Variant& operator=(Variant&& other) noexcept;
    ~Variant() { VariantClear(this); }

    static Variant I1(std::int8_t v);
    static Variant Ui1(std::uint8_t v);
    static Variant I2(std::int16_t v);
    static Variant Ui2(std::uint16_t v);
    static Variant I4(std::int32_t v);
    static Variant Ui4(std::uint32_t v);
    static Variant I8(std::int64_t v);
    static Variant Ui8(std::uint64_t v);
    static Variant R4(float v);
    static Variant R8(double v);
    static Variant Bool(bool v);
    static Variant Date(DATE v);
    static Variant Text(std::string_view utf8);
    // Takes over the array (which it then owns).
    static Variant Array(SAFEARRAY* array);

    void Clear() { VariantClear(this); }
    // The held array, given up by this value (which becomes empty).
    SAFEARRAY* DetachArray();
    // The text of a VT_BSTR value, empty for any other type.
    std::string Utf8() const;
};

}  // namespace platform
