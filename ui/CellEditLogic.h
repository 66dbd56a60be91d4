#pragma once
// The in-cell edit's plain rules: what a key does and how far the expanding edit grows.

#include <functional>

#include "ui/GridKit.h"

namespace quorvix {

enum class EditKey { Tab, Enter, Escape, Left, Right, Up, Down, Delete, Other };

struct EditKeyState {
    GridCellPos cell;  // the cell being edited
    bool shift = false;
    bool ctrl = false;
    int selStart = 0, selEnd = 0;  // selection; equal when nothing is selected (the caret)
    int length = 0;                // of the text
    bool ctrlEnterKeeps = false;   // the cell's extended style has 0x02
};

struct EditKeyResult {
    enum Kind {
        Pass,          // normal edit handling
        Consume,       // the key is eaten
        Continue,      // the edit ends; editing goes on at `cell`
        Cancel,        // the edit ends without its text
        VerifyDelete,  // the character 0x7F is verified first
    } kind = Pass;
    GridCellPos cell;
};

EditKeyResult EditKeyAction(EditKey key, const EditKeyState& state);

// The expanding edit's new rectangle. `measured` is where the text (with " X X" after it),
// word-wrapped from the edit's left edge plus 2 to the cell area's right edge, reaches;
// `cellRightAt`/`cellBottomAt` give the right (bottom) edge of the column (row) under a
// coordinate. Answers `edit` unchanged when neither edge moves.
GridRect ExpandEditRect(const GridRect& edit, int measuredRight, int measuredBottom,
                        const GridRect& area, const std::function<int(int)>& cellRightAt,
                        const std::function<int(int)>& cellBottomAt);

}  // namespace quorvix
