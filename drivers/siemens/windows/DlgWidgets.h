#pragma once
// Small pieces the Qt dialogs of the Siemens classes build their controls from.

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QString>
#include <QWidget>
#include <string>
#include <vector>

#include "platform/ui/MessageBoxHook.h"
#include "uikit/MessageBoxPresenter.h"

namespace siemens::dlgwidgets {

inline QString Q(const std::string& s) {
    return QString::fromStdString(s);
}
inline QString Q(const char* s) {
    return QString::fromUtf8(s);
}
// A label whose mnemonic moves the focus to its control.
inline QLabel* Label(const char* text, QWidget* buddy) {
    auto* label = new QLabel(Q(text));
    label->setBuddy(buddy);
    return label;
}
// A drop list of the texts given.
inline QComboBox* Combo(QWidget* parent, const std::vector<std::string>& choices) {
    auto* combo = new QComboBox(parent);
    for (const std::string& choice : choices)
        combo->addItem(Q(choice));
    return combo;
}
inline QSpinBox* Spin(QWidget* parent, int lo, int hi) {
    auto* spin = new QSpinBox(parent);
    spin->setRange(lo, hi);
    return spin;
}

// Puts the focus in an edit with its text selected, when there is one.
inline void FocusEdit(QLineEdit* edit) {
    if (edit) {
        edit->setFocus();
        edit->selectAll();
    }
}

// Why the settings are refused: the message in an exclamation box with OK over the dialog, then
// the focus in the edit at fault.
inline void ShowProblem(QWidget* dlg, const std::string& message, const std::string& caption,
                        QLineEdit* edit) {
    platform::MessageBoxRequest box;
    box.parent = uikit::AsWindow(dlg);
    box.text = message;
    box.caption = caption;
    box.type = platform::MB_OK | platform::MB_ICONEXCLAMATION;
    platform::ShowMessageBox(box);
    FocusEdit(edit);
}

}  // namespace siemens::dlgwidgets
