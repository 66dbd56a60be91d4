#pragma once
// CEditDesiredValueDlg (dialog 315): gives an item a new desired value while the online display
// runs. It shows the item's current value, takes the new one as text and stores it by the
// item's value kind; a number item's text that is no number or that the item's data type cannot
// hold, a text longer than its item, an empty text for an array item or one with another number
// of elements than the item, and any value for a read-only item, are refused with a message and
// the dialog stays.

#include <QDialog>
#include <string>

#include "base/XCore.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace quorvix {
class CQuorvixDoc;
class CVar;
}  // namespace quorvix

namespace quorvix::ui {

class CEditDesiredValueDlg : public QDialog, public xbase::CXCore {
public:
    explicit CEditDesiredValueDlg(QWidget* parent = nullptr);

    // Before running it: the item and the document whose catalogue translates the texts.
    void SetItem(CVar* item, CQuorvixDoc* document);
    // Caption, labels, buttons and both texts; the new value selected.
    bool OnInitDialog();
    // Stores the new value; false (the dialog stays) when the item refuses it.
    bool OnOK();

    void accept() override;
    int exec() override;

    QLineEdit* NewValueEdit() const { return m_newValue; }
    QLineEdit* CurrentValueEdit() const { return m_currentValue; }
    QLabel* NewValueLabel() const { return m_newLabel; }
    QLabel* CurrentValueLabel() const { return m_currentLabel; }
    QPushButton* OkButton() const { return m_ok; }
    QPushButton* CancelButton() const { return m_cancel; }

private:
    CVar* m_item = nullptr;
    std::string m_currentText;
    std::string m_newText;
    QLabel* m_newLabel;
    QLineEdit* m_newValue;
    QPushButton* m_ok;
    QPushButton* m_cancel;
    QLabel* m_currentLabel;
    QLineEdit* m_currentValue;
};

}  // namespace quorvix::ui
