#pragma once
// The tool bar's own images, drawn for Quorvix (16 x 15, as the tool bar shows them), for the
// commands the style has no image of their own for: Cut, Copy and Paste, and the item view's
// Insert Item (the style's right arrow is already Redo's).

#include <QIcon>

namespace quorvix::ui {

// The image of a tool bar command; a null icon for the commands that take the style's.
QIcon ToolBarImage(unsigned id);

}  // namespace quorvix::ui
