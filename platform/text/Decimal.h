#pragma once
// A decimal number text as VARIANT conversions read it: blanks and tabs around it and a leading
// "+" allowed, an integer first (signed, then unsigned 64 bits), else a finite real.

#include <cstdint>
#include <string_view>

namespace platform::text {

struct DecimalNumber {
    enum Kind { Signed, Unsigned, Real } kind = Signed;
    std::int64_t i = 0;
    std::uint64_t u = 0;
    double d = 0;

    double AsDouble() const {
        return kind == Signed     ? static_cast<double>(i)
               : kind == Unsigned ? static_cast<double>(u)
                                  : d;
    }
};

// False for anything else (empty, other characters, infinities, NaN).
bool ParseDecimal(std::string_view text, DecimalNumber& out);

// The same as a double.
inline bool ParseDecimal(std::string_view text, double& out) {
    DecimalNumber n;
    if (!ParseDecimal(text, n))
        return false;
    out = n.AsDouble();
    return true;
}

}  // namespace platform::text
