/*
 * Reduces item texts to a compact form for matching, and finds the way back from that form to the
 * text as typed. Matching and refusals must agree on which characters are dropped, so both use the
 * same test. Special items are walked by number from 1 until the loader answers false.
 */
#include "driverkit1/ItemTexts.h"

#include <cctype>

#include "base/Format.h"
#include "driverkit/XChannel.h"

namespace driverkit1 {

namespace {

bool Squeezed(char c) {
    return c == ' ' || c == '\t' || c == ',';
}

}  // namespace

std::string SqueezeItemText(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (Squeezed(c))
            continue;
        out.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    }
    return out;
}

std::string WrittenRest(const std::string& text, std::size_t compactLength) {
    std::size_t at = 0;
    // Counts only the characters the compact form keeps. For "%R 10 x" and length 4 it stops
    // behind "%R 10", and the blank skipped below leaves "x".
    for (std::size_t kept = 0; at < text.size() && kept < compactLength; ++at)
        kept += Squeezed(text[at]) ? 0 : 1;
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t'))
        ++at;
    return text.substr(at);
}

std::string NoAccessSuffix(const std::string& text, std::size_t compactLength) {
    return driverkit::NoAccessSuffixText(WrittenRest(text, compactLength));
}

std::string TakesNoDot(const char* prefix, const char* what) {
    return xbase::Format("%s numbers the %s one by one and takes no '.'", prefix, what);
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
