/*
 * Cuts a connection text into fields at its commas, strips spaces and tabs from them, and turns
 * single fields into numbers.
 */
#include "drivers/siemens/ConnectionFields.h"

#include <cstdlib>

namespace siemens {

std::vector<std::string> SplitConnectionText(const std::string& text) {
    std::vector<std::string> fields;
    if (text.empty())
        return fields;
    std::size_t start = 0;
    for (;;) {
        std::size_t comma = text.find(',', start);
        // Without a further comma the count is huge and substr stops at the text's end, so "a,,b,"
        // gives four fields, the second and fourth empty.
        fields.push_back(text.substr(start, comma - start));
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    return fields;
}

std::string TrimField(const std::string& s) {
    std::size_t first = s.find_first_not_of(" \t");
    if (first == std::string::npos)
        return std::string();
    return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

std::vector<std::string> TrimmedFields(const std::string& text) {
    std::vector<std::string> fields = SplitConnectionText(text);
    for (std::string& f : fields)
        f = TrimField(f);
    return fields;
}

long WholeNumber(const std::string& field) {
    // Nine digits reach 999999999 at most, which fits a 32-bit long, so strtol cannot overflow.
    if (field.empty() || field.size() > 9)
        return -1;
    char* end = nullptr;
    long value = std::strtol(field.c_str(), &end, 10);
    return *end == '\0' && value >= 0 ? value : -1;
}

long LeadingNumber(const std::string& field) {
    return std::strtol(field.c_str(), nullptr, 10);
}

}  // namespace siemens
