#pragma once
// Small text helpers shared by the whole system: splitting, fields, word search, sorting, and
// durations as the user reads and types them ("1 h 30 min", "1.5 s", "250 ms").

#include <cstdint>
#include <string>
#include <vector>

namespace xbase {

using CStringArray = std::vector<std::string>;

// Empties the array and cuts the text at every separator, left to right. The rest after the
// last separator is appended when the array is not empty or the rest is not empty, so "a,"
// gives "a" and "" and an empty text gives nothing. Answers the element count. An empty
// separator leaves the text in one piece.
int SplitByString(const std::string& text, CStringArray& array, const std::string& separator);
int SplitByChar(const std::string& text, CStringArray& array, char separator);

// Field `index` (0 first) between separators. A null text answers false and leaves `result`;
// too few fields empty `result` and answer false.
bool GetToken(std::string& result, const char* text, int index, char separator);
// The same on a string resource of the program; false (result unchanged) when it is missing.
bool GetResourceToken(std::string& result, unsigned resourceId, int index, char separator);

// Reduces every run of `c` to one; answers the text.
std::string& CollapseChar(std::string& text, char c);
// Appends `c` until the text is `width` long; answers the text.
std::string& PadRight(std::string& text, size_t width, char c);

// Appends `value` in upper-case hex of at least `digits` digits, as "%0*X" writes it. The
// communication servers show every transfer's data this way, tens of values a job, where the
// formatting machinery cost more than the job's own work.
void AppendHex(std::string& text, uint32_t value, int digits);

// Position of `word` in `text`, -1 when absent or the word is empty. Whole-word search only
// matches at the start of the text or of a run of letters and digits, and the character after
// the word must not be a letter or digit.
int FindWord(const std::string& text, const std::string& word, bool matchCase, bool wholeWord);

class CSortStringArray : public CStringArray {
public:
    using CStringArray::CStringArray;
    // Byte-wise, as unsigned characters (the order of code points for UTF-8).
    void Sort();
};

// Writes `ms` as the largest two units that matter and answers the value of that text:
// 5400000 -> "1 h 30 min", 61001 -> "1 min 1 s" (answers 61000), 1500 -> "1.5 s", 0 -> "0 ms".
uint32_t FormatDuration(std::string& result, uint32_t ms);

// Reads a duration as FormatDuration writes it (blanks and case do not matter, "," may stand
// for "."). Answers false with `ms` 0 for any other text and for values beyond 32 bits of
// milliseconds.
bool ParseDuration(const std::string& text, uint32_t& ms);

// The read-rate choices of items, one formatted duration a line.
std::string FormatReadrateList();

}  // namespace xbase
