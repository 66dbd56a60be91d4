#pragma once
// printf-style formatting into a std::string. The format is a literal of the code, or a
// translation that CheckedFormat let through; never built from other data.

#include <cstdarg>
#include <string>

namespace xbase {

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string FormatV(const char* format, va_list args) __attribute__((format(printf, 1, 0)));

// A translated text that should hold one "%d": the number put in place of it, "%%" read as
// "%". A translation is data, so it never reaches printf; one with no "%d", more than one, or
// any other conversion is not trusted, and `english` (a literal with one "%d") is used instead.
std::string FormatOneInt(const std::string& translated, const char* english, int value);

// The format to use for a translated text: the translation when it holds exactly the
// conversions of its English key, in order ("%s", "%d", "%02d" compare by their type and length
// modifier, "%%" is none), else the key. A "%s" where the key has "%d" would crash the
// formatting, so a translation that differs is not trusted.
std::string CheckedFormat(const std::string& translated, const char* english);

}  // namespace xbase
