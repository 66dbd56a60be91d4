/*
 * Converts between PLC number formats and native numbers: BCD digits, and a 32-bit float with a
 * signed exponent byte above a 24-bit two's complement mantissa. Values out of range are clamped
 * for BCD and integers, while the float encoder returns nullopt.
 */
#include "server/PlcNumbers.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace quorvix {

std::uint32_t BcdToNumber(std::uint32_t bcd, int digits) {
    std::uint32_t number = 0;
    // Goes from the highest digit down; a nibble above 9 counts as 9, so 0x1A3 with 3 digits gives
    // 193. More than 8 digits would shift past the word.
    for (int k = digits - 1; k >= 0; --k) {
        std::uint32_t d = (bcd >> (4 * k)) & 0xF;
        number = number * 10 + (d > 9 ? 9 : d);
    }
    return number;
}

std::uint32_t BcdWordToNumber(std::uint16_t word) {
    return BcdToNumber(word, 4);
}

std::uint32_t NumberToBcd(std::int64_t number, int digits) {
    std::int64_t top = 1;
    for (int k = 0; k < digits; ++k)
        top *= 10;
    std::uint32_t bcd = 0;
    // Saturates at all nines: with 4 digits top is 10000, so 9999 and 12000 both give 0x9999,
    // while 1234 gives 0x1234.
    if (number >= top - 1) {
        for (int k = 0; k < digits; ++k)
            bcd = bcd << 4 | 9;
        return bcd;
    }
    if (number <= 0)
        return 0;
    for (int k = 0; k < digits; ++k, number /= 10)
        bcd |= static_cast<std::uint32_t>(number % 10) << (4 * k);
    return bcd;
}

// For 0x01400000 the exponent is 1 and the mantissa 0x400000 is 0.5, so the result is 0.5 * 2 =
// 1.0.
double S5FloatToDouble(std::uint32_t word) {
    const int exponent = static_cast<std::int8_t>(word >> 24);
    std::uint32_t mantissa = word & 0xFFFFFF;
    const bool negative = (mantissa & 0x800000) != 0;
    // The magnitude of the mantissa -1.0 (0x800000) needs bit 23 too; it is not 0.
    if (negative)
        mantissa = 0x1000000 - mantissa;
    const double fraction = static_cast<double>(mantissa) / 8388608.0;  // bit 22 is 1/2
    return std::ldexp(negative ? -fraction : fraction, exponent);
}

std::optional<std::uint32_t> DoubleToS5Float(double value) {
    if (!std::isfinite(value))
        return std::nullopt;
    const float f = static_cast<float>(value);
    if (!std::isfinite(f))
        return std::nullopt;
    std::uint32_t bits = 0;
    std::memcpy(&bits, &f, sizeof bits);
    const int field = static_cast<int>((bits >> 23) & 0xFF);
    // Zero and denormal floats have exponent field 0; both become 0.
    if (field == 0)
        return 0u;
    const std::uint32_t fraction = bits & 0x7FFFFF;
    std::uint32_t mantissa = (fraction >> 1) + (fraction & 1) + 0x400000;
    int exponent = field - 126;
    // Rounding up the dropped lowest bit can carry into bit 23, the sign; halving the mantissa and
    // raising the exponent by one keeps the value.
    if (mantissa == 0x800000) {
        mantissa = 0x400000;
        exponent = field - 125;
    }
    if (exponent < -128 || exponent > 127)
        return std::nullopt;
    // For -1.0 the mantissa 0x400000 becomes 0xC00000, and with exponent 1 the word is 0x01C00000.
    if (bits & 0x80000000u)
        mantissa = (0x1000000 - mantissa) & 0xFFFFFF;
    return static_cast<std::uint32_t>(static_cast<std::uint8_t>(exponent)) << 24 | mantissa;
}

std::int64_t RoundedNumber(double value) {
    if (std::isnan(value))
        return 0;
    // Halves go away from zero: 2.5 gives 3 and -2.5 gives -3.
    const double r = value >= 0 ? value + 0.5 : value - 0.5;
    // Casting a double beyond the int64 range is undefined, so both ends are clamped before the
    // cast.
    if (r >= 9.2233720368547758e18)
        return std::numeric_limits<std::int64_t>::max();
    if (r <= -9.2233720368547758e18)
        return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(r);
}

}  // namespace quorvix
