#pragma once
// A number field of a settings dialog: an edit that holds the text as it stands, so a stored
// number the dialog does not offer shows as stored and OK can refuse it, and a narrow spin
// beside it that only steps the edit's number within the dialog's range.

#include <string>

class QHBoxLayout;
class QLineEdit;
class QSpinBox;
class QWidget;

namespace uikit {

struct NumberEdit {
    QLineEdit* edit = nullptr;
    QSpinBox* spin = nullptr;

    // Both as children of `parent`; typing moves the spin, stepping writes the edit.
    static NumberEdit Make(QWidget* parent, int lo, int hi);
    // Shows the text as it stands; the spin takes its number, brought into its range.
    void Show(const std::string& text) const;
    // The two side by side, for one grid cell.
    QHBoxLayout* Row() const;
};

}  // namespace uikit
