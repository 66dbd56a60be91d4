#pragma once
// How the first-generation servers read item texts: the compact form addresses and special
// item texts are compared in, the special item a text names, the list of special items, and
// the prefix of an address grammar a text begins with.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace driverkit1 {

// Special item k's text (k from 1); false past the server's last one.
using SpecialTextLoader = bool (*)(std::int32_t k, std::string& text);
using ItemTextCompactor = std::string (*)(const std::string& text);

// Blanks, tabs and commas removed, upper case.
std::string SqueezeItemText(const std::string& text);
// The first special item whose text, made compact, is `compacted`; 0 when none is.
std::int32_t FindSpecialText(SpecialTextLoader load, ItemTextCompactor compact,
                             const std::string& compacted);
// The special item texts, one a line.
std::string JoinSpecialTexts(SpecialTextLoader load);

// The part of an item text after the characters that make the first `compactLength`
// characters of its compact form, as it was written (leading blanks dropped): what a refusal
// quotes, so the engineer finds it in the text as typed.
std::string WrittenRest(const std::string& text, std::size_t compactLength);

// Reasons for refusing an address, in the words every first-generation server gives: the rest
// of the text from the compact form's `compactLength` as an access suffix, quoted as written;
// a '.' after an address of an area whose elements (`what`: "coils") are numbered one by one.
std::string NoAccessSuffix(const std::string& text, std::size_t compactLength);
std::string TakesNoDot(const char* prefix, const char* what);

// The first entry of the table whose `text` the item text begins with; null when none.
template <class Entry, std::size_t N>
const Entry* FindPrefix(const std::string& text, const Entry (&table)[N]) {
    for (const Entry& e : table)
        if (text.compare(0, std::strlen(e.text), e.text) == 0)
            return &e;
    return nullptr;
}

}  // namespace driverkit1
