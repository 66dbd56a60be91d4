#pragma once
// The drop-list cells' plain rules: reading a cell's label into list entries, matching a cell's
// number to a line, and where the open list lies.

#include <string>
#include <vector>

#include "ui/GridKit.h"

namespace quorvix {

// One list entry: the text the list shows and the number stored with it.
struct DropEntry {
    std::string text;
    int number = 0;
    bool operator==(const DropEntry&) const = default;
};

// One line of a three-column label: number, short text, long text.
struct DropLine {
    int number = 0;
    std::string shortText;
    std::string longText;
};

// The entries of a plain label: each ended by "\n" (text after the last "\n" is no entry),
// numbered by position.
std::vector<DropEntry> SplitDropLabel(const std::string& label);
// The lines of a three-column label ("number\tshort\tlong\n"); a line without two tabs, or
// not ended by "\n", is skipped.
std::vector<DropLine> ParseDropLines(const std::string& label);
// The long texts of a three-column label, each with its line's number.
std::vector<DropEntry> ThreeColumnEntries(const std::string& label);
// The short text of the line whose number equals the cell text read as a number; empty for an
// empty text or when no line matches.
std::string ShortTextOf(const std::string& label, const std::string& cellText);
// A decimal number as the C library reads it: leading blanks, a sign, digits; 0 otherwise.
int ReadDecimal(const std::string& text);
// Position of the entry carrying `number`; -1 when none does.
int EntryWithNumber(const std::vector<DropEntry>& entries, int number);
// The entry a plain numbered list opens on: the one whose text is the cell's text, else, when
// the cell's text is a whole decimal number, the one carrying that number; -1 when none. A cell
// showing "1 s" thus opens on "1 s", never on the entry numbered 1.
int EntryForCellText(const std::vector<DropEntry>& entries, const std::string& cellText);

// Height of one entry from the font's height: negative heights are points (converted with the
// screen's vertical resolution), no font (0) gives 12.
int EntryHeight(int fontHeight, int dpiY);
// The list's least width from its widest entry in pixels: that plus 8, so no entry is cut.
int MinListWidth(int widestPixels);

// Where the list of `entries` lies below `cell`, shifted right by `shift`, showing at most 15
// entries plus 6 pixels of frame; moved up and left into `client` rather than cut (never above
// or left of 0), then at least `minWidth` wide.
GridRect DropListRect(const GridRect& cell, int entries, int entryHeight, const GridRect& client,
                      int shift, int minWidth);

inline constexpr int kMaxVisibleEntries = 15;

}  // namespace quorvix
