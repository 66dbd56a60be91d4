#pragma once
// Number formats of PLC words that items convert from and to: BCD digits and the Simatic S5
// float (an 8-bit exponent over a 24-bit two's-complement mantissa). The S5 time word has
// its own pair (S5TimeToMs, MsToS5Time) beside the items.

#include <cstdint>
#include <optional>

namespace quorvix {

// Four BCD digits (each digit above 9 taken as 9) to 0..9999.
std::uint32_t BcdWordToNumber(std::uint16_t word);
// `digits` BCD digits (at most 8) to a number; each digit above 9 taken as 9.
std::uint32_t BcdToNumber(std::uint32_t bcd, int digits);
// The number in `digits` BCD digits: all nines at the top of the range, 0 at or below 0.
std::uint32_t NumberToBcd(std::int64_t number, int digits);

// The S5 float word as a number.
double S5FloatToDouble(std::uint32_t word);
// The number as an S5 float word; nothing for a number the format cannot hold (not finite, or
// an exponent outside -128..127). Numbers too small for an IEEE single give 0.
std::optional<std::uint32_t> DoubleToS5Float(double value);

// Desired numbers as PLC integers: half away from zero, then truncated toward zero; NaN is 0
// and the ends of 64 bits saturate. Narrower words take the low bits of the result.
std::int64_t RoundedNumber(double value);

}  // namespace quorvix
