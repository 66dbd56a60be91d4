#pragma once
// printf-style formatting into a std::string. The format is always a literal of the code,
// never built from data; the compiler checks the arguments against it.

#include <cstdarg>
#include <string>

namespace xbase {

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string FormatV(const char* format, va_list args) __attribute__((format(printf, 1, 0)));

// A translated text that should hold one "%d": the number put in place of it, "%%" read as
// "%". A translation is data, so it never reaches printf; one with no "%d", more than one, or
// any other conversion is not trusted, and `english` (a literal with one "%d") is used instead.
std::string FormatOneInt(const std::string& translated, const char* english, int value);

}  // namespace xbase
