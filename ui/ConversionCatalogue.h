#pragma once
// The item grid's vocabulary of conversions, read rates and display formats: ten conversion
// lists (the one an item offers follows its data type), the read-rate list and the format
// list. Conversion and format lists are lines "code\tshort\tlong\n" for a three-column drop
// list; the read-rate list is duration texts, each ended by a line feed. Built once, in the grid's
// language at that time.

#include <array>
#include <string>

namespace xbase {
class CXCore;
}

namespace quorvix {

class CConversionCatalogue {
public:
    // Builds the texts through `translator` (context "Var:Grid") unless they are built already.
    void Build(xbase::CXCore& translator);
    bool IsBuilt() const { return m_built; }

    // The conversion list for an item data type; empty for 13 and types outside 1 to 22.
    const std::string& ConversionList(int dataType) const;
    const std::string& ReadrateList() const { return m_texts[kReadrates]; }
    const std::string& FormatList() const { return m_texts[kFormats]; }

    static constexpr int kConversionLists = 10;
    static constexpr int kTextCount = 12;
    // The texts in building order: the ten conversion lists, read rates, formats.
    const std::string& Text(int index) const { return m_texts[static_cast<size_t>(index)]; }

private:
    static constexpr int kReadrates = 10;
    static constexpr int kFormats = 11;
    std::array<std::string, kTextCount> m_texts;
    bool m_built = false;
};

inline constexpr const char* kGridContext = "Var:Grid";

}  // namespace quorvix
