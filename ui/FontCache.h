#pragma once
// The grid's font cache: one font object per distinct description, kept until the cache goes,
// so set-up and the cell-look callback can ask for a font on every paint.

#include <QFont>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quorvix {

// A font as the grid's callers describe it (the fields of the system's font record).
struct LogFont {
    int height = 0;  // negative: character height in pixels; positive: cell height
    int width = 0;
    int escapement = 0;
    int orientation = 0;
    int weight = 0;  // 0 default, 100..900
    uint8_t italic = 0;
    uint8_t underline = 0;
    uint8_t strikeOut = 0;
    uint8_t charSet = 0;
    uint8_t outPrecision = 0;
    uint8_t clipPrecision = 0;
    uint8_t quality = 0;
    uint8_t pitchAndFamily = 0;
    std::string faceName;
    bool operator==(const LogFont&) const = default;
};

class CFontCache {
public:
    const QFont* GetFont(int height, int width, int escapement, int orientation, int weight,
                         uint8_t italic, uint8_t underline, uint8_t strikeOut, uint8_t charSet,
                         uint8_t outPrecision, uint8_t clipPrecision, uint8_t quality,
                         uint8_t pitchAndFamily, const std::string& faceName);
    // The cached font of an equal description, made and cached when there is none.
    const QFont* GetFontIndirect(const LogFont& description);
    size_t Count() const { return m_fonts.size(); }

    static QFont MakeFont(const LogFont& description);

private:
    struct Entry {
        LogFont description;
        QFont font;
    };
    std::vector<std::unique_ptr<Entry>> m_fonts;
};

}  // namespace quorvix
