#include "driverkit1/ItemTexts.h"

#include <cctype>

namespace driverkit1 {

std::string SqueezeItemText(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == ' ' || c == '\t' || c == ',')
            continue;
        out.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    }
    return out;
}

std::int32_t FindSpecialText(SpecialTextLoader load, ItemTextCompactor compact,
                             const std::string& compacted) {
    std::string text;
    for (std::int32_t k = 1; load(k, text); ++k)
        if (compact(text) == compacted)
            return k;
    return 0;
}

std::string JoinSpecialTexts(SpecialTextLoader load) {
    std::string joined;
    std::string item;
    for (std::int32_t k = 1; load(k, item); ++k) {
        if (k > 1)
            joined += "\n";
        joined += item;
    }
    return joined;
}

}  // namespace driverkit1
