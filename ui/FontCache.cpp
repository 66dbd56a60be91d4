/*
 * Finds a font by comparing whole descriptions and builds one only on a miss. The cache owns the
 * fonts; each sits in its own allocation, so pointers handed out stay valid while the list grows.
 */
#include "ui/FontCache.h"

#include <cstdlib>

namespace quorvix {

const QFont* CFontCache::GetFont(int height, int width, int escapement, int orientation, int weight,
                                 uint8_t italic, uint8_t underline, uint8_t strikeOut,
                                 uint8_t charSet, uint8_t outPrecision, uint8_t clipPrecision,
                                 uint8_t quality, uint8_t pitchAndFamily,
                                 const std::string& faceName) {
    return GetFontIndirect(LogFont{height, width, escapement, orientation, weight, italic,
                                   underline, strikeOut, charSet, outPrecision, clipPrecision,
                                   quality, pitchAndFamily, faceName});
}

const QFont* CFontCache::GetFontIndirect(const LogFont& description) {
    // Fields that MakeFont ignores, such as width, count too, so fonts that look alike can have
    // separate entries.
    for (const auto& e : m_fonts)
        if (e->description == description)
            return &e->font;
    m_fonts.push_back(std::make_unique<Entry>(Entry{description, MakeFont(description)}));
    return &m_fonts.back()->font;
}

QFont CFontCache::MakeFont(const LogFont& d) {
    QFont font(QString::fromStdString(d.faceName));
    // The sign is dropped: -12 and 12 both give 12 pixels. Zero keeps Qt's default size.
    if (d.height != 0)
        font.setPixelSize(std::abs(d.height));
    if (d.weight > 0)
        font.setWeight(static_cast<QFont::Weight>(d.weight < 1000 ? d.weight : 1000));
    font.setItalic(d.italic != 0);
    font.setUnderline(d.underline != 0);
    font.setStrikeOut(d.strikeOut != 0);
    return font;
}

}  // namespace quorvix
