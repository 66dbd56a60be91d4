// Byte swaps and the S5 KG float format: bits 31..24 a signed exponent, bits 23..0 a signed
// two's-complement mantissa, value = mantissa / 2^23 x 2^exponent.

#include <bit>
#include <cmath>

#include "libs/dorna/Dorna32.h"

namespace {

constexpr std::uint32_t kKgZero = 0x80000000u;

// The largest magnitudes of each sign: mantissa +/-(2^23 - 1) with exponent 127.
constexpr std::uint32_t kKgLargest = 0x7F7FFFFFu;
constexpr std::uint32_t kKgMostNegative = 0x7F800001u;

std::uint32_t KgFromFloat(float value) {
    if (value == 0.0f || value != value)  // +0, -0 and NaN
        return kKgZero;
    const std::uint32_t b = std::bit_cast<std::uint32_t>(value);
    const std::uint32_t biased = (b >> 23) & 0xFFu;
    // From 2^127 on (infinities too) the exponent would need 128 and wrap to a tiny number:
    // such values saturate at the largest magnitude the format has.
    if (biased >= 254)
        return (b & 0x80000000u) ? kKgMostNegative : kKgLargest;
    // The implicit one at bit 22, the fraction's top 22 bits below it (the lowest is dropped).
    std::uint32_t mantissa = 0x400000u | ((b & 0x7FFFFFu) >> 1);
    int exponent = static_cast<int>(biased) - 126;
    if (biased == 0) {
        // A subnormal float has no implicit one: normalised here, below exponent -128 the
        // mantissa is shifted down instead (what falls off is dropped, as above).
        int e;
        const double fraction = std::frexp(std::fabs(static_cast<double>(value)), &e);
        exponent = e < -128 ? -128 : e;
        mantissa = static_cast<std::uint32_t>(std::ldexp(fraction, 23 + e - exponent));
        if (mantissa == 0)
            return kKgZero;
    }
    if (b & 0x80000000u)
        mantissa = (0u - mantissa) & 0xFFFFFFu;
    return (static_cast<std::uint32_t>(exponent) & 0xFFu) << 24 | mantissa;
}

// By value, so that every word means what the format says: a mantissa of exactly -1
// (0x800000) and the exponent -128 included.
float FloatFromKg(std::uint32_t kg) {
    const std::int32_t mantissa = static_cast<std::int32_t>(kg << 8) >> 8;
    const int exponent = static_cast<std::int8_t>(kg >> 24);
    return static_cast<float>(std::ldexp(static_cast<double>(mantissa), exponent - 23));
}

}  // namespace

std::uint16_t ChangeShortLOHI(std::uint16_t value) {
    return static_cast<std::uint16_t>((value >> 8) | (value << 8));
}

std::uint32_t ChangeLongLOHI(std::uint32_t value) {
    return (value >> 24) | ((value >> 8) & 0xFF00u) | ((value << 8) & 0xFF0000u) | (value << 24);
}

void FloatToMC5(float value, std::uint32_t* kg) {
    if (kg)
        *kg = KgFromFloat(value);
}

std::uint32_t IEEEtoMC5(float value) {
    return KgFromFloat(value);
}

void MC5ToFloat(std::uint32_t kg, float* value) {
    if (value)
        *value = FloatFromKg(kg);
}

float MC5toIEEE(std::uint32_t kg) {
    return FloatFromKg(kg);
}

std::int32_t DLLtyp() {
    return 5;
}
