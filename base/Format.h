#pragma once
// printf-style formatting into a std::string. The format is always a literal of the code,
// never built from data; the compiler checks the arguments against it.

#include <cstdarg>
#include <string>

namespace xbase {

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string FormatV(const char* format, va_list args) __attribute__((format(printf, 1, 0)));

}  // namespace xbase
