/*
 * Holds the fixed rules that turn an item's data type and conversion into the OPC type shown to
 * clients, the kind of value stored and the conversion used by default. It also compares addresses
 * apart from their access suffix and translates S5 time words to and from milliseconds, which the
 * record conversions use for 16-bit items. The functions keep no state and depend only on their
 * arguments. The type rules are separate switches over the same data types, so a new type has to
 * be considered in each of them.
 */
#include "platform/text/NoCase.h"
#include "server/Var.h"
#include "xtarvo/XTarvo.h"

namespace quorvix {

// ---- canonical type and address rules ----------------------------------------------------

std::uint16_t CanonicalType(std::int32_t dataType, std::int32_t conversion,
                            std::int32_t& valueKind) {
    using namespace platform::opc;
    // VT_EMPTY says that the pair has no canonical type. valueKind is written only for byte and
    // bit arrays; in the other cases the caller's value stays as it was.
    switch (dataType) {
        case xtarvo::XT_DOUBLE:
            return VT_R8;
        case xtarvo::XT_TEXT:
            // For a text item the conversion can choose a numeric type, so text under kConvIeee is
            // shown as VT_R4.
            switch (conversion) {
                case kConvDefault:
                    return VT_BSTR;
                case kConvIeee:
                    return VT_R4;
                case 5:
                    return VT_UI1;
                case 6:
                    return VT_UI2;
                case 7:
                    return VT_UI4;
                default:
                    return VT_EMPTY;
            }
        case xtarvo::XT_FLOAT:
            return VT_R4;
        case xtarvo::XT_BOOL:
            return VT_BOOL;
        case xtarvo::XT_INT8:
            // The conversion outranks the sign in the data type: XT_INT8 with kConvUnsigned is
            // VT_UI1. BCD digits carry no sign here, so BCD goes with the unsigned types.
            if (conversion == kConvUnsigned || conversion == kConvBcd)
                return VT_UI1;
            if (conversion == kConvDefault || conversion == kConvSigned)
                return VT_I1;
            return VT_EMPTY;
        case xtarvo::XT_UINT8:
            if (conversion == kConvDefault || conversion == kConvUnsigned || conversion == kConvBcd)
                return VT_UI1;
            if (conversion == kConvSigned)
                return VT_I1;
            return VT_EMPTY;
        case xtarvo::XT_INT16:
            if (conversion == kConvDefault || conversion == kConvSigned)
                return VT_I2;
            if (conversion == kConvUnsigned || conversion == kConvBcd || conversion == kConvS5Time)
                return VT_UI2;
            return VT_EMPTY;
        case xtarvo::XT_UINT16:
            if (conversion == kConvDefault || conversion == kConvUnsigned ||
                conversion == kConvBcd || conversion == kConvS5Time)
                return VT_UI2;
            if (conversion == kConvSigned)
                return VT_I2;
            return VT_EMPTY;
        case xtarvo::XT_INT32:
            if (conversion == kConvDefault || conversion == kConvSigned)
                return VT_I4;
            if (conversion == kConvUnsigned || conversion == kConvBcd)
                return VT_UI4;
            // Both float formats fill the 32-bit word, so the item is shown as a real although its
            // data type is an integer.
            if (conversion == kConvIeee || conversion == kConvS5Float)
                return VT_R4;
            return VT_EMPTY;
        case xtarvo::XT_UINT32:
            if (conversion == kConvDefault || conversion == kConvUnsigned || conversion == kConvBcd)
                return VT_UI4;
            if (conversion == kConvSigned)
                return VT_I4;
            if (conversion == kConvIeee || conversion == kConvS5Float)
                return VT_R4;
            return VT_EMPTY;
        case xtarvo::XT_UINT8_ARRAY:
            // A byte array is text by default and becomes an array of numbers only when a signed
            // or unsigned conversion is given. The kind has to change together with the type, or
            // the value would be stored in the wrong member.
            if (conversion == kConvDefault) {
                valueKind = kVarText;
                return VT_BSTR;
            }
            if (conversion == kConvUnsigned || conversion == kConvSigned) {
                valueKind = kVarArray;
                return VT_ARRAY | (conversion == kConvUnsigned ? VT_UI1 : VT_I1);
            }
            return VT_EMPTY;
        case xtarvo::XT_UINT16_ARRAY:
            if (conversion == kConvDefault || conversion == kConvUnsigned)
                return VT_ARRAY | VT_UI2;
            if (conversion == kConvSigned)
                return VT_ARRAY | VT_I2;
            return VT_EMPTY;
        case xtarvo::XT_UINT32_ARRAY:
            if (conversion == kConvDefault || conversion == kConvUnsigned)
                return VT_ARRAY | VT_UI4;
            if (conversion == kConvSigned)
                return VT_ARRAY | VT_I4;
            return VT_EMPTY;
        case xtarvo::XT_BIT_ARRAY:
            valueKind = kVarArray;
            return VT_ARRAY | VT_BOOL;
        default:
            return VT_EMPTY;
    }
}

// Tells which member of a value is in use: number, text or array. A type not listed keeps the kind
// passed in as `current`.
std::int32_t ValueKindOfType(std::int32_t dataType, std::int32_t conversion, std::int32_t current) {
    switch (dataType) {
        case xtarvo::XT_DOUBLE:
        case xtarvo::XT_FLOAT:
        case xtarvo::XT_BOOL:
        case xtarvo::XT_INT8:
        case xtarvo::XT_UINT8:
        case xtarvo::XT_INT16:
        case xtarvo::XT_UINT16:
        case xtarvo::XT_INT32:
        case xtarvo::XT_UINT32:
        case xtarvo::XT_INT64:
            return kVarNumber;
        case xtarvo::XT_TEXT:
            return kVarText;
        case xtarvo::XT_ARRAY12:
        case xtarvo::XT_FLOAT_ARRAY:
        case xtarvo::XT_INT16_ARRAY:
        case xtarvo::XT_UINT16_ARRAY:
        case xtarvo::XT_INT32_ARRAY:
        case xtarvo::XT_UINT32_ARRAY:
        case xtarvo::XT_ARRAY21:
        case xtarvo::XT_BIT_ARRAY:
            return kVarArray;
        case xtarvo::XT_INT8_ARRAY:
        case xtarvo::XT_UINT8_ARRAY:
            // With the defaults below, XT_UINT8_ARRAY gets kConvDefault and so holds text, while
            // XT_INT8_ARRAY gets kConvSigned and so holds an array.
            return conversion != kConvDefault ? kVarArray : kVarText;
        default:
            return current;
    }
}

// Gives each listed type the conversion that keeps its own sign or float format; an unlisted type
// keeps `current`.
std::int32_t DefaultConversion(std::int32_t dataType, std::int32_t current) {
    switch (dataType) {
        case xtarvo::XT_DOUBLE:
        case xtarvo::XT_FLOAT:
        case xtarvo::XT_ARRAY12:
        case xtarvo::XT_FLOAT_ARRAY:
            return kConvIeee;
        case xtarvo::XT_TEXT:
        case xtarvo::XT_BOOL:
        case xtarvo::XT_UINT8_ARRAY:
            return kConvDefault;
        case xtarvo::XT_INT8:
        case xtarvo::XT_INT16:
        case xtarvo::XT_INT32:
        case xtarvo::XT_INT64:
        case xtarvo::XT_INT8_ARRAY:
        case xtarvo::XT_INT16_ARRAY:
        case xtarvo::XT_INT32_ARRAY:
        case xtarvo::XT_ARRAY21:
            return kConvSigned;
        case xtarvo::XT_UINT8:
        case xtarvo::XT_UINT16:
        case xtarvo::XT_UINT32:
        case xtarvo::XT_UINT16_ARRAY:
        case xtarvo::XT_UINT32_ARRAY:
            return kConvUnsigned;
        default:
            return current;
    }
}

// True when exactly one more suffix separates the two, in either order and ignoring case: "DB1,RW"
// and "db1" match. Equal addresses give false, and so do "db1,rw" and "db1,wr", since a suffix is
// removed from one side only.
bool DiffersOnlyByAccessSuffix(const std::string& a, const std::string& b) {
    auto check = [](const std::string& longer, const std::string& shorter) {
        if (!platform::text::EndsWithNoCase(longer, ",rw") &&
            !platform::text::EndsWithNoCase(longer, ",wr"))
            return false;
        // The suffix test has passed, so the text has at least three characters and the
        // subtraction can't wrap.
        return platform::text::EqualsNoCase(longer.substr(0, longer.size() - 3), shorter);
    };
    return check(a, b) || check(b, a);
}

// ---- S5 time --------------------------------------------------------------------------------

std::uint32_t S5TimeToMs(std::uint16_t word) {
    // A nibble above 9 isn't a decimal digit and counts as 0, so 0x00A5 is read as 5 units, or 50
    // ms.
    auto digit = [](unsigned d) { return d > 9 ? 0u : d; };
    const std::uint32_t count =
        digit((word >> 8) & 0xF) * 100 + digit((word >> 4) & 0xF) * 10 + digit(word & 0xF);
    static const std::uint32_t kBase[4] = {10, 100, 1000, 10000};
    // The top four bits select the unit and the lower twelve hold three BCD digits: 0x2015 is 15
    // units of 1000 ms, or 15000 ms. A selector of 4 or more falls back to 10 ms, which also keeps
    // the index inside the table.
    const unsigned upper = word >> 12;
    return count * (upper < 4 ? kBase[upper] : kBase[0]);
}

// Picks the finest unit whose three digits can hold the time, so precision drops as times grow:
// 12345 ms becomes 0x1123, which reads back as 12300 ms.
std::uint16_t MsToS5Time(std::uint32_t ms) {
    // 999 units of 10000 ms are the most the format holds; a longer time is cut to that.
    if (ms > 9990000)
        return 0x3999;
    std::uint32_t base = 0, unit = 10;
    // Each limit is 999 times its unit, so rounding can't carry into a fourth digit. 9995 ms
    // already takes the 100 ms unit and becomes 0x1100, or 10000 ms.
    if (ms <= 9990) {
        base = 0, unit = 10;
    } else if (ms <= 99900) {
        base = 1, unit = 100;
    } else if (ms > 999000) {
        base = 3, unit = 10000;
    } else {
        base = 2, unit = 1000;
    }
    // Rounds to the nearest unit with an exact half going down: 15 ms gives 1 unit of 10 ms, 16 ms
    // gives 2.
    std::uint32_t count = ms / unit;
    if (ms % unit > unit / 2)
        ++count;  // at most 999: each base ends at 999 units
    // Puts each decimal digit in its own nibble, so a count of 150 becomes 0x150, and the unit
    // selector goes above them.
    const std::uint32_t bcd = ((count / 100) % 10) << 8 | ((count / 10) % 10) << 4 | (count % 10);
    return static_cast<std::uint16_t>((base << 12) | bcd);
}

}  // namespace quorvix
