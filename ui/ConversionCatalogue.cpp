/*
 * Holds the fixed tables of conversions and display formats and turns them into the texts that the
 * drop lists take. Build translates each table once into one string per list; afterwards
 * ConversionList only maps a data type to a list index and returns the finished string. The
 * tables, kLists and the numbers in ListOf depend on each other by position, so a list that is
 * inserted or moved needs a change in both kLists and ListOf.
 */
#include "ui/ConversionCatalogue.h"

#include "base/Format.h"
#include "base/StringHelpers.h"
#include "base/XCore.h"

namespace quorvix {

namespace {

struct Line {
    int code;
    const char* shortName;
    const char* longText;
    int width;  // 0: the long text is no format
};

struct List {
    const Line* lines;
    int count;
};

// Conversion codes: 0 boolean, bit or text; 1 unsigned; 2 signed; 3 BCD; 4 IEEE float; 5, 6, 7
// a text read as BYTE, WORD, DWORD; 8 S5 float; 9 S5 timer.
constexpr Line kBoolean[] = {{0, "BIT", "Boolean", 0}};
constexpr Line kBitArray[] = {{0, "[BIT]", "Array (Boolean 1-Bit)", 0}};
// This list serves data types 2, 15 and 16. The entries appear in table order and not by code, so
// the order here is what the user sees.
constexpr Line kTextAndBytes[] = {
    {0, "[TEXT]", "String (8-Bit Charset)", 0}, {1, "[BYTE]", "Array (unsigned %d-Bit)", 8},
    {2, "[CHAR]", "Array (signed %d-Bit)", 8},  {3, "[BCD]", "Array (BCD coded %d-Bit)", 8},
    {5, "BYTE", "unsigned %d-Bit", 8},          {6, "WORD", "unsigned %d-Bit", 16},
    {7, "DWORD", "unsigned %d-Bit", 32},        {4, "FLOAT-32", "float %d-Bit, IEEE 754 based", 32},
};
constexpr Line kArray16[] = {
    {1, "[WORD]", "Array (unsigned %d-Bit)", 16},
    {2, "[SHORT]", "Array (signed %d-Bit)", 16},
    {3, "[BCD-16]", "Array (BCD coded %d-Bit)", 16},
    {9, "[S5-TIMER-16]", "Array (TIMER %d-Bit, Simatic S5 based)", 16},
};
constexpr Line kArray32[] = {
    {1, "[DWORD]", "Array (unsigned %d-Bit)", 32},
    {2, "[LONG]", "Array (signed %d-Bit)", 32},
    {3, "[BCD-32]", "Array (BCD coded %d-Bit)", 32},
    {4, "[FLOAT-32]", "Array (float %d-Bit, IEEE 754 based)", 32},
    {8, "[S5-FLOAT-32]", "Array (float %d-Bit, Simatic S5 based)", 32},
};
constexpr Line kArray64[] = {
    {2, "[INT-64]", "Array (signed %d-Bit)", 64},
    {3, "[BCD-64]", "Array (BCD coded %d-Bit)", 64},
    {4, "[FLOAT-64]", "Array (float %d-Bit, IEEE 754 based)", 64},
};
constexpr Line kScalar8[] = {
    {1, "BYTE", "unsigned %d-Bit", 8},
    {2, "CHAR", "signed %d-Bit", 8},
    {3, "BCD", "BCD coded %d-Bit", 8},
};
constexpr Line kScalar16[] = {
    {1, "WORD", "unsigned %d-Bit", 16},
    {2, "SHORT", "signed %d-Bit", 16},
    {3, "BCD-16", "BCD coded %d-Bit", 16},
    {9, "S5-TIMER-16", "TIMER %d-Bit, Simatic S5 based", 16},
};
constexpr Line kScalar32[] = {
    {1, "DWORD", "unsigned %d-Bit", 32},
    {2, "LONG", "signed %d-Bit", 32},
    {3, "BCD-32", "BCD coded %d-Bit", 32},
    {4, "FLOAT-32", "float %d-Bit, IEEE 754 based", 32},
    {8, "S5-FLOAT-32", "float %d-Bit, Simatic S5", 32},  // this one says no " based"
};
constexpr Line kScalar64[] = {
    {2, "INT-64", "signed %d-Bit", 64},
    {3, "BCD-64", "BCD coded %d-Bit", 64},
    {4, "FLOAT-64", "float %d-Bit, IEEE 754 based", 64},
};
constexpr Line kFormatLines[] = {
    {0, "DEC", "decimal", 0},
    {1, "HEX", "hexadecimal", 0},
    {2, "BIN", "binary", 0},
};

// Taking the length from the array type keeps the count right when a line is added to a table.
template <size_t N>
constexpr List Of(const Line (&lines)[N]) {
    return {lines, static_cast<int>(N)};
}

// In building order.
constexpr List kLists[CConversionCatalogue::kConversionLists] = {
    Of(kBoolean), Of(kBitArray), Of(kTextAndBytes), Of(kArray16),  Of(kArray32),
    Of(kArray64), Of(kScalar8),  Of(kScalar16),     Of(kScalar32), Of(kScalar64),
};

// The list index of an item data type; -1 for none.
int ListOf(int dataType) {
    // The result is a position in kLists: type 17 gives 3, which is kArray16, and type 7 gives 7,
    // which is kScalar16.
    switch (dataType) {
        case 4:
            return 0;
        case 22:
            return 1;
        case 2:
        case 15:
        case 16:
            return 2;
        case 17:
        case 18:
            return 3;
        case 14:
        case 19:
        case 20:
            return 4;
        case 12:
        case 21:
            return 5;
        case 5:
        case 6:
            return 6;
        case 7:
        case 8:
            return 7;
        case 3:
        case 9:
        case 10:
            return 8;
        case 1:
        case 11:
            return 9;
        default:
            return -1;
    }
}

// Makes one line per entry, with tabs between the three columns. Untranslated, the first entry of
// kScalar16 becomes code 1, "WORD" and "unsigned 16-Bit". The code is not translated, so it stays
// the same in every language.
std::string BuildList(const List& list, xbase::CXCore& translator) {
    std::string text;
    for (int i = 0; i < list.count; ++i) {
        const Line& l = list.lines[i];
        std::string shortName = translator.Translate(l.shortName, kGridContext);
        std::string longText = translator.Translate(l.longText, kGridContext);
        // The width is filled in after translating, so one translated text such as "unsigned
        // %d-Bit" serves all widths. A width of 0 must skip this step because the text has no
        // place for a number.
        if (l.width != 0)
            longText = xbase::FormatOneInt(longText, l.longText, l.width);
        text += xbase::Format("%d\t%s\t%s\n", l.code, shortName.c_str(), longText.c_str());
    }
    return text;
}

}  // namespace

void CConversionCatalogue::Build(xbase::CXCore& translator) {
    // A second call changes nothing, even with a translator for another language.
    if (m_built)
        return;
    // The conversion lists fill slots 0 to 9; read rates and formats follow in 10 and 11.
    for (int i = 0; i < kConversionLists; ++i)
        m_texts[static_cast<size_t>(i)] = BuildList(kLists[i], translator);
    // A drop list takes only entries that a line feed ends: the last one needs its own.
    m_texts[kReadrates] = xbase::FormatReadrateList() + "\n";
    m_texts[kFormats] = BuildList(Of(kFormatLines), translator);
    m_built = true;
}

const std::string& CConversionCatalogue::ConversionList(int dataType) const {
    // The function returns a reference, so the empty text for unknown types has to outlive the
    // call. Before Build the known types give empty texts too.
    static const std::string none;
    const int list = ListOf(dataType);
    return list < 0 ? none : m_texts[static_cast<size_t>(list)];
}

}  // namespace quorvix
