/*
 * Turns a tool bar command id into an icon built from pixel art compiled into the program. The
 * pictures are constant XPM string arrays private to this unit, and a single switch picks one and
 * has Qt parse it into a pixmap. No state is kept between calls.
 */
#include "ui/ToolBarImages.h"

#include <QPixmap>

#include "ui/MainCommands.h"

namespace quorvix::ui {

namespace {

// XPM images; each row is one line of pixels, the colours listed above the rows.
// clang-format off
const char* const kCutImage[] = {
    "16 15 3 1",
    "  c None",
    ". c #000000",
    "r c #C00000",
    "    .      .    ",
    "    .      .    ",
    "     .    .     ",
    "     .    .     ",
    "      .  .      ",
    "      .  .      ",
    "       ..       ",
    "       ..       ",
    "      r  r      ",
    "    rr    rr    ",
    "   r  r  r  r   ",
    "   r  r  r  r   ",
    "   r  r  r  r   ",
    "    rr    rr    ",
    "                "
};

// The first string gives width, height, number of colours and characters per pixel, and the parser
// relies on it: here 4 colour lines, then 15 rows of 16 characters, 20 strings in all. Adding a
// colour or row means changing these counts too.
const char* const kCopyImage[] = {
    "16 15 4 1",
    "  c None",
    ". c #000000",
    "g c #808080",
    "w c #FFFFFF",
    " .........      ",
    " .wwwwwww.      ",
    " .wgggggw.      ",
    " .wwwwwww.      ",
    " .wgg.......... ",
    " .www.wwwwwwww. ",
    " .wgg.wggggggw. ",
    " .www.wwwwwwww. ",
    " .wgg.wggggggw. ",
    " .www.wwwwwwww. ",
    " .....wggggggw. ",
    "     .wwwwwwww. ",
    "     .wggggggw. ",
    "     .wwwwwwww. ",
    "     .......... "
};

// With 5 colours the pixel rows begin at index 6. Colour letters hold for their own array only.
const char* const kPasteImage[] = {
    "16 15 5 1",
    "  c None",
    ". c #000000",
    "b c #B07030",
    "g c #808080",
    "w c #FFFFFF",
    "    .....       ",
    " ....ggg....    ",
    " .bb.....bb.    ",
    " .bbbbbbbbb.    ",
    " .bbbbbbbbb.    ",
    " .bbbb......... ",
    " .bbbb.wwwwwww. ",
    " .bbbb.wgggggw. ",
    " .bbbb.wwwwwww. ",
    " .bbbb.wgggggw. ",
    " .bbbb.wwwwwww. ",
    " .bbbb.wgggggw. ",
    " .bbbb.wwwwwww. ",
    " .bbbb.wgggggw. ",
    " .............. "
};

// Pixels of colour None stay transparent, so the tool bar's background shows around the arrow and
// the table.
const char* const kInsertItemImage[] = {
    "16 15 5 1",
    "  c None",
    ". c #000000",
    "e c #008000",
    "n c #3070D0",
    "w c #FFFFFF",
    "                ",
    "     ...........",
    "     .wwwwwwwww.",
    "     .wwwwwwwww.",
    "     .wwwwwwwww.",
    "  e  ...........",
    "  ee .nnnnnnnnn.",
    "eeeee.nnnnnnnnn.",
    "  ee .nnnnnnnnn.",
    "  e  ...........",
    "     .wwwwwwwww.",
    "     .wwwwwwwww.",
    "     .wwwwwwwww.",
    "     ...........",
    "                "
};
// clang-format on

}  // namespace

// Each call parses the image afresh, and QPixmap needs a running QGuiApplication, so call this
// only after the application object exists. A new command needs both an array and a case here;
// otherwise it falls to the empty icon, which isNull() detects.
QIcon ToolBarImage(unsigned id) {
    switch (id) {
        case kCmdEditCut:
            return QIcon(QPixmap(kCutImage));
        case kCmdEditCopy:
            return QIcon(QPixmap(kCopyImage));
        case kCmdEditPaste:
            return QIcon(QPixmap(kPasteImage));
        case kCmdItemInsert:
            return QIcon(QPixmap(kInsertItemImage));
        default:
            return QIcon();
    }
}

}  // namespace quorvix::ui
