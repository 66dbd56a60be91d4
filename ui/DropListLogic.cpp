/*
 * Parses newline-separated labels into list entries, matches a cell's text to an entry and works
 * out the open list's size and place. Three-column labels pass through SplitDropLabel, then
 * ParseDropLines, whose lines feed both the list and the short-text lookup. Nothing is kept
 * between calls, so each lookup parses the label again.
 */
#include "ui/DropListLogic.h"

#include <algorithm>
#include <cctype>
#include <climits>

namespace quorvix {

std::vector<DropEntry> SplitDropLabel(const std::string& label) {
    std::vector<DropEntry> entries;
    size_t begin = 0;
    // The number is the count of entries before the new one: "a\nb\nc" gives a as 0 and b as 1,
    // while c has no closing newline and is dropped. An empty line still makes an entry and takes
    // a number.
    for (size_t end; (end = label.find('\n', begin)) != std::string::npos; begin = end + 1)
        entries.push_back({label.substr(begin, end - begin), static_cast<int>(entries.size())});
    return entries;
}

std::vector<DropLine> ParseDropLines(const std::string& label) {
    std::vector<DropLine> lines;
    for (const DropEntry& e : SplitDropLabel(label)) {
        const size_t t1 = e.text.find('\t');
        // A missing first tab is passed on as npos, so the one test below drops lines with no tab
        // and lines with one. Tabs after the second stay in the long text.
        const size_t t2 = t1 == std::string::npos ? t1 : e.text.find('\t', t1 + 1);
        if (t2 == std::string::npos)
            continue;
        lines.push_back({ReadDecimal(e.text.substr(0, t1)), e.text.substr(t1 + 1, t2 - t1 - 1),
                         e.text.substr(t2 + 1)});
    }
    return lines;
}

std::vector<DropEntry> ThreeColumnEntries(const std::string& label) {
    std::vector<DropEntry> entries;
    for (const DropLine& l : ParseDropLines(label))
        entries.push_back({l.longText, l.number});
    return entries;
}

std::string ShortTextOf(const std::string& label, const std::string& cellText) {
    // Without this test an empty cell would read as 0 and pick up the line numbered 0.
    if (cellText.empty())
        return std::string();
    const int number = ReadDecimal(cellText);
    for (const DropLine& l : ParseDropLines(label))
        if (l.number == number)
            return l.shortText;
    return std::string();
}

int ReadDecimal(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+'))
        negative = text[i++] == '-';
    long long value = 0;
    // Capping after each digit keeps any length of input from overflowing. The cap is one above
    // INT_MAX so that "-2147483648" still reaches INT_MIN; the final clamp brings "99999999999" to
    // INT_MAX.
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i)
        value = std::min<long long>(value * 10 + (text[i] - '0'), 1LL + INT_MAX);
    value = negative ? -value : value;
    return static_cast<int>(std::clamp<long long>(value, INT_MIN, INT_MAX));
}

int EntryWithNumber(const std::vector<DropEntry>& entries, int number) {
    for (size_t i = 0; i < entries.size(); ++i)
        if (entries[i].number == number)
            return static_cast<int>(i);
    return -1;
}

int EntryForCellText(const std::vector<DropEntry>& entries, const std::string& cellText) {
    // Exact text wins over the number, so an entry whose text is itself a number is found by what
    // it shows.
    for (size_t i = 0; i < entries.size(); ++i)
        if (entries[i].text == cellText)
            return static_cast<int>(i);
    const size_t first = cellText.find_first_not_of(' ');
    size_t digits = first == std::string::npos ? 0 : first;
    if (digits < cellText.size() && (cellText[digits] == '-' || cellText[digits] == '+'))
        ++digits;
    // For a text of blanks only, npos + 1 wraps to 0, so the test below returns -1. For " +2 " the
    // digits start at 2 and end before 3, and number 2 is looked up.
    const size_t end = cellText.find_last_not_of(' ') + 1;
    if (digits >= end || !std::all_of(cellText.begin() + static_cast<long>(digits),
                                      cellText.begin() + static_cast<long>(end), [](char c) {
                                          return std::isdigit(static_cast<unsigned char>(c));
                                      }))
        return -1;
    return EntryWithNumber(entries, ReadDecimal(cellText));
}

int EntryHeight(int fontHeight, int dpiY) {
    if (fontHeight == 0)
        return 12;
    // 9 points at 96 dpi give 9 * 96 / 72 = 12 pixels; the division drops fractions.
    return fontHeight < 0 ? -fontHeight * dpiY / 72 : fontHeight;
}

int MinListWidth(int widestPixels) {
    return widestPixels + 8;
}

GridRect DropListRect(const GridRect& cell, int entries, int entryHeight, const GridRect& client,
                      int shift, int minWidth) {
    GridRect r{cell.left + shift, cell.bottom, cell.right + shift,
               cell.bottom + std::min(entries, kMaxVisibleEntries) * entryHeight + 6};
    // The top moves up by the overhang, so the height is kept until the top reaches 0. With the
    // client's bottom at 300, a list from 200 to 446 becomes 54 to 300 and covers its cell.
    if (r.bottom > client.bottom) {
        const int by = r.bottom - client.bottom;
        r.bottom = client.bottom;
        r.top = std::max(r.top - by, 0);
    }
    if (r.right > client.right) {
        const int by = r.right - client.right;
        r.right = client.right;
        r.left = std::max(r.left - by, 0);
    }
    // Applied last, so the least width takes precedence over the client's right edge.
    if (r.Width() < minWidth)
        r.right = r.left + minWidth;
    return r;
}

}  // namespace quorvix
