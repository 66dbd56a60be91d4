/*
 * Formats printf-style text and guards the use of translations as formats. Format hands its
 * arguments to FormatV, which sizes the result itself. For translations there are two ways:
 * FormatOneInt fills in the number without printf, while CheckedFormat compares conversion lists
 * and picks the string that may go to printf.
 */
#include "base/Format.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

namespace xbase {

std::string FormatV(const char* format, va_list args) {
    va_list copy;
    // The first vsnprintf uses up its argument list, so it works on a copy and `args` stays fresh
    // for a second pass.
    va_copy(copy, args);
    char small[256];
    int n = std::vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    if (n < 0)
        return std::string();
    // At n = 255 text and terminator just fill the buffer; from 256 on the result was cut and is
    // formatted again at full size.
    if (static_cast<size_t>(n) < sizeof small)
        return std::string(small, n);
    std::string out(static_cast<size_t>(n), '\0');
    // The extra byte is the string's own terminator, which vsnprintf overwrites with another null.
    std::vsnprintf(out.data(), out.size() + 1, format, args);
    return out;
}

std::string Format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string out = FormatV(format, args);
    va_end(args);
    return out;
}

namespace {
// The text with "%%" -> "%" and its one "%d" replaced; false when it is not such a text.
bool FillOneInt(const std::string& format, int value, std::string& out) {
    out.clear();
    bool filled = false;
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%') {
            out += format[i];
            continue;
        }
        // A '%' at the very end gives '\0' here and so fails like an unknown conversion.
        char next = i + 1 < format.size() ? format[i + 1] : '\0';
        if (next == '%') {
            out += '%';
        } else if (next == 'd' && !filled) {
            out += std::to_string(value);
            filled = true;
        } else {
            return false;
        }
        ++i;
    }
    return filled;
}
}  // namespace

std::string FormatOneInt(const std::string& translated, const char* english, int value) {
    std::string out;
    // FillOneInt empties `out` first, so nothing of a half-filled translation gets into the
    // English text.
    if (FillOneInt(translated, value, out) || FillOneInt(english, value, out))
        return out;
    return english;
}

namespace {

// The conversions of a format, each as its length modifier and type ("s", "ld"); false when
// it holds one that is never trusted (positional, '*', "%n") or ends inside one.
bool Conversions(const std::string& format, std::string& out) {
    // Example: "%02d of %ld%%" gives "d;ld;". Flags, width and precision are skipped because they
    // do not change the argument's type.
    out.clear();
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%')
            continue;
        if (++i >= format.size())
            return false;
        if (format[i] == '%')
            continue;
        while (i < format.size() && std::strchr("-+ #0", format[i]))
            ++i;
        while (i < format.size() &&
               (std::isdigit(static_cast<unsigned char>(format[i])) || format[i] == '.'))
            ++i;
        std::string conversion;
        while (i < format.size() && std::strchr("hlLqjzt", format[i]))
            conversion += format[i++];
        // '*', '$' and 'n' are not in this list, which is how those forms are refused.
        if (i >= format.size() || !std::strchr("diouxXeEfFgGaAcsp", format[i]))
            return false;
        out += conversion + format[i] + ';';
    }
    return true;
}

}  // namespace

std::string CheckedFormat(const std::string& translated, const char* english) {
    std::string theirs, ours;
    if (Conversions(translated, theirs) && Conversions(english, ours) && theirs == ours)
        return translated;
    return english;
}

}  // namespace xbase
