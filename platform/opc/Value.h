#pragma once
// The toolkit's value of a tag: a tagged union of the VARIANT types that OPC XML-DA carries
// (bool, i1..i8, ui1..ui8, r4, r8, string, date and one-dimensional arrays of them).
// Type codes are VARTYPE numbers, so the type maps one to one onto VARIANT once platform/com
// offers it; until then the toolkit and its binding exchange values in this form.

#include <chrono>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "platform/opc/OpcResult.h"

namespace platform::opc {

using VarType = std::uint16_t;
constexpr VarType VT_EMPTY = 0;
constexpr VarType VT_I2 = 2;
constexpr VarType VT_I4 = 3;
constexpr VarType VT_R4 = 4;
constexpr VarType VT_R8 = 5;
constexpr VarType VT_DATE = 7;
constexpr VarType VT_BSTR = 8;
constexpr VarType VT_BOOL = 11;
constexpr VarType VT_I1 = 16;
constexpr VarType VT_UI1 = 17;
constexpr VarType VT_UI2 = 18;
constexpr VarType VT_UI4 = 19;
constexpr VarType VT_I8 = 20;
constexpr VarType VT_UI8 = 21;
constexpr VarType VT_ARRAY = 0x2000;

// True for the scalar types above (not VT_EMPTY, not arrays).
bool IsScalarType(VarType vt);

using TimePoint = std::chrono::system_clock::time_point;

class Value {
public:
    Value() = default;  // VT_EMPTY

    static Value Bool(bool v);
    static Value I1(std::int8_t v);
    static Value I2(std::int16_t v);
    static Value I4(std::int32_t v);
    static Value I8(std::int64_t v);
    static Value Ui1(std::uint8_t v);
    static Value Ui2(std::uint16_t v);
    static Value Ui4(std::uint32_t v);
    static Value Ui8(std::uint64_t v);
    static Value R4(float v);
    static Value R8(double v);
    static Value String(std::string v);
    static Value Date(double oleDate);
    // An array of the scalar element type; elements of another type are converted, and
    // one that cannot be converted leaves an empty value.
    static Value Array(VarType elementType, const std::vector<Value>& elements);
    // Arrays built from their elements' contents without a value each: signed types and bool
    // (0 or 1) as 64-bit integers, unsigned types as unsigned, r4, r8 and dates as doubles
    // (r4 elements rounded to float). An element type of another class leaves an empty value.
    static Value SignedArray(VarType elementType, std::vector<std::int64_t> elements);
    static Value UnsignedArray(VarType elementType, std::vector<std::uint64_t> elements);
    static Value RealArray(VarType elementType, std::vector<double> elements);
    static Value StringArray(std::vector<std::string> elements);

    VarType Type() const { return vt_; }
    bool IsEmpty() const { return vt_ == VT_EMPTY; }
    bool IsArray() const { return (vt_ & VT_ARRAY) != 0; }
    VarType ElementType() const { return static_cast<VarType>(vt_ & ~VT_ARRAY); }

    // Scalar contents; numbers answer for any numeric type, a bool as 0 or 1.
    bool GetBool() const;
    std::int64_t GetInt() const;
    std::uint64_t GetUInt() const;
    double GetDouble() const;  // also the OLE date of VT_DATE
    const std::string& GetString() const { return s_; }
    // Elements of an array (0 for a scalar); Element builds the scalar at i < Size().
    std::size_t Size() const;
    Value Element(std::size_t i) const;
    // What the value holds on the heap beyond its own size (a long text, an array's elements).
    std::size_t HeapBytes() const;
    // An empty value or a scalar other than text as 64 bits beside its type, and back, for
    // holders of many values; false (bits unset) for texts and arrays.
    bool PackScalar(std::uint64_t& bits) const;
    static Value UnpackScalar(VarType vt, std::uint64_t bits);

    // VARIANT-style conversion: S_OK, OPC_E_BADTYPE (no conversion between the types) or
    // OPC_E_RANGE (the value does not fit). Fractions round half to even like VARIANT; a bool
    // converts to 1 or 0 (clients of XML-DA expect 1, not VARIANT_TRUE).
    HRESULT ChangeType(VarType to, Value& out) const;

    // Same type and same contents; NaN equals NaN, so a NaN value is not a change each time.
    bool operator==(const Value& other) const;
    bool operator!=(const Value& other) const { return !(*this == other); }

private:
    // An array's elements, held by the class of the element type.
    using Elements = std::variant<std::vector<std::int64_t>, std::vector<std::uint64_t>,
                                  std::vector<double>, std::vector<std::string>>;

    static Value Scalar(VarType vt, std::int64_t i, std::uint64_t u, double d);
    // An empty array of the scalar element type, its storage chosen by the type's class.
    static Value EmptyArray(VarType elementType);
    // Appends a scalar of the element type.
    void Append(const Value& element);

    VarType vt_ = VT_EMPTY;
    std::int64_t i_ = 0;   // signed types and bool (0 or 1)
    std::uint64_t u_ = 0;  // unsigned types
    double d_ = 0;         // r4, r8, date
    std::string s_;
    Elements a_;
};

// OLE dates: days since 1899-12-30 as a double (the fraction is the time of day).
// TimePoint holds the years 1678 to 2262 only; TimeFromOleDate answers the Unix epoch for a date
// it cannot hold. Value::ChangeType converts dates to and from text over all of years 100-9999.
double OleDateFromTime(TimePoint t);
TimePoint TimeFromOleDate(double oleDate);

// xsd:dateTime texts: "2026-12-14T13:58:36.123Z" (UTC, milliseconds).
std::string FormatDateTime(TimePoint t);
// Parses xsd:dateTime with optional fraction and zone ("Z" or +hh:mm); without a zone the text
// is taken as UTC. False for anything else and for dates a TimePoint cannot hold.
bool ParseDateTime(const std::string& text, TimePoint& out);

}  // namespace platform::opc
