#pragma once

// Escaping for the markup the programs write: XML-DA replies, workbook files, HTML device logs.

namespace platform::text {

// The entity of a character that XML and HTML reserve alike: & < > and ". nullptr for any
// other character. The apostrophe is the caller's: XML writes "&apos;", HTML "&#39;", and
// element text needs no escape for it at all.
constexpr const char* MarkupEntity(char c) noexcept {
    switch (c) {
        case '&':
            return "&amp;";
        case '<':
            return "&lt;";
        case '>':
            return "&gt;";
        case '"':
            return "&quot;";
        default:
            return nullptr;
    }
}

}  // namespace platform::text
