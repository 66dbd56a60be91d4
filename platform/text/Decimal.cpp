/*
 * Trims the text, then tries it as a signed integer, an unsigned one and a real, taking the first
 * reading that uses up all of it. On failure the output is left untouched.
 */
#include "platform/text/Decimal.h"

#include <charconv>
#include <cmath>

namespace platform::text {

bool ParseDecimal(std::string_view text, DecimalNumber& out) {
    size_t b = 0, e = text.size();
    while (b < e && (text[b] == ' ' || text[b] == '\t'))
        ++b;
    while (e > b && (text[e - 1] == ' ' || text[e - 1] == '\t'))
        --e;
    // from_chars does not accept a leading plus.
    if (b < e && text[b] == '+')
        ++b;
    if (b == e)
        return false;
    const char* first = text.data() + b;
    const char* last = text.data() + e;
    std::int64_t i = 0;
    auto ri = std::from_chars(first, last, i);
    // "12.5" stops at the point and so falls through to the real.
    if (ri.ec == std::errc() && ri.ptr == last) {
        out.kind = DecimalNumber::Signed;
        out.i = i;
        return true;
    }
    std::uint64_t u = 0;
    auto ru = std::from_chars(first, last, u);
    if (ru.ec == std::errc() && ru.ptr == last) {
        out.kind = DecimalNumber::Unsigned;
        out.u = u;
        return true;
    }
    double d = 0;
    auto rd = std::from_chars(first, last, d, std::chars_format::general);
    // from_chars also reads "inf" and "nan", which isfinite turns away.
    if (rd.ec != std::errc() || rd.ptr != last || !std::isfinite(d))
        return false;
    out.kind = DecimalNumber::Real;
    out.d = d;
    return true;
}

}  // namespace platform::text
