/*
 * Couples a text edit with a narrow spin box through two signal connections, so that a step
 * rewrites the text and typing moves the spin.
 */
#include "uikit/NumberEdit.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QSpinBox>
#include <cstdlib>

namespace uikit {

NumberEdit NumberEdit::Make(QWidget* parent, int lo, int hi) {
    NumberEdit field;
    field.edit = new QLineEdit(parent);
    field.edit->setAlignment(Qt::AlignRight);
    field.spin = new QSpinBox(parent);
    field.spin->setRange(lo, hi);
    field.spin->setFixedWidth(18);
    QLineEdit* edit = field.edit;
    QSpinBox* spin = field.spin;
    QObject::connect(spin, &QSpinBox::valueChanged, edit,
                     [edit](int value) { edit->setText(QString::number(value)); });
    QObject::connect(edit, &QLineEdit::textEdited, spin, [spin](const QString& text) {
        // Without the blocker a clamped value would overwrite the typing: in a range of 1 to 10,
        // typing 50 would turn into 10.
        const QSignalBlocker quiet(spin);
        spin->setValue(text.trimmed().toInt());
    });
    return field;
}

// In a range of 1 to 100, "500" moves the spin to 100, and the edit still ends with "500".
void NumberEdit::Show(const std::string& text) const {
    // The spin first: stepping into its range must not rewrite the edit.
    spin->setValue(std::atoi(text.c_str()));
    edit->setText(QString::fromStdString(text));
}

QHBoxLayout* NumberEdit::Row() const {
    auto* row = new QHBoxLayout;
    row->setSpacing(0);
    row->addWidget(edit);
    row->addWidget(spin);
    return row;
}

}  // namespace uikit
