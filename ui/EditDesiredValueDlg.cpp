/*
 * Runs a dialog that shows an item's value and stores a replacement typed as text. SetItem must
 * come before exec, because exec calls OnInitDialog, which reads the item and fills the fields. OK
 * leads through accept to OnOK, which either stores the value and lets the dialog close, or shows
 * why it was refused and leaves the dialog open. The item pointer and the two text members carry
 * the state between these steps.
 */
#include "ui/EditDesiredValueDlg.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "base/Format.h"
#include "platform/ui/MessageBoxHook.h"
#include "server/QuorvixDoc.h"
#include "server/Var.h"
#include "ui/DesiredValueCheck.h"
#include "uikit/MessageBoxPresenter.h"
#include "uikit/QtText.h"
#include "xtarvo/XTarvo.h"

namespace quorvix::ui {

namespace {

using uikit::Q;
// These texts are also the keys handed to Translate, so rewording one changes what is looked up.
// Those with %s go to CheckedFormat beside their translation, and their placeholders must keep the
// order of the arguments in OnOK.
const char* const kCaption = "Desired Value of '%s'";
const char* const kNotANumber = "The new value is not a number.";
const char* const kReadOnlyItem = "The item is read only and cannot be written.";
const char* const kOutOfRange =
    "The new value does not fit the item's data type: enter a number from %s to %s.";
const char* const kTooLong = "The new value is longer than the item: enter at most %s characters.";
const char* const kEmptyArray =
    "The new value is empty: an array item takes its elements as numbers separated by commas.";
const char* const kEmptyElement =
    "Element %s of the new value is empty: enter the numbers separated by commas, without a "
    "comma after the last.";
const char* const kElementNotANumber = "Element %s of the new value is not a number.";
// Three placeholders take two values: the count entered, then the item's count twice.
const char* const kWrongCount =
    "The new value has %s elements, the item %s: an array item is written whole, enter %s "
    "numbers separated by commas.";
}  // namespace

// The widgets are children of the dialog, so Qt deletes them with it. The English texts set here
// hold only until OnInitDialog replaces them with translated ones.
CEditDesiredValueDlg::CEditDesiredValueDlg(QWidget* parent) : QDialog(parent) {
    SetTypeName("EditDesiredValue");
    setObjectName("editDesiredValue");
    setWindowTitle("Edit Desired Value");
    auto* layout = new QGridLayout(this);
    m_newLabel = new QLabel("New Value:", this);
    m_newValue = new QLineEdit(this);
    m_newValue->setObjectName("newValue");
    // The buddy gives the edit the focus when the label's shortcut is pressed; the shortcut comes
    // from the "&" in the text set by OnInitDialog.
    m_newLabel->setBuddy(m_newValue);
    m_ok = new QPushButton("OK", this);
    m_ok->setDefault(true);
    m_cancel = new QPushButton("Cancel", this);
    m_currentLabel = new QLabel("Current Value:", this);
    m_currentValue = new QLineEdit(this);
    m_currentValue->setObjectName("currentValue");
    m_currentValue->setEnabled(false);
    m_currentLabel->setBuddy(m_currentValue);
    layout->addWidget(m_newLabel, 0, 0);
    layout->addWidget(m_newValue, 0, 1);
    layout->addWidget(m_ok, 0, 2);
    layout->addWidget(m_currentLabel, 1, 0);
    layout->addWidget(m_currentValue, 1, 1);
    layout->addWidget(m_cancel, 1, 2);
    layout->setColumnStretch(1, 1);
    resize(600, sizeHint().height());
    // accept is virtual, so this connection reaches the override below and the value is checked
    // before the dialog closes.
    connect(m_ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
}

void CEditDesiredValueDlg::SetItem(CVar* item, CQuorvixDoc* document) {
    m_item = item;
    SetDocument(document);
}

bool CEditDesiredValueDlg::OnInitDialog() {
    const std::string name = m_item ? m_item->GetName() : std::string("????");
    setWindowTitle(Q(
        xbase::Format(xbase::CheckedFormat(Translate(kCaption), kCaption).c_str(), name.c_str())));
    m_newLabel->setText(Q(Translate("&New Value:")));
    m_currentLabel->setText(Q(Translate("&Current Value:")));
    m_ok->setText(Q(Translate("OK")));
    m_cancel->setText(Q(Translate("Cancel")));
    // The new text starts as the current value, so pressing OK without typing submits that value
    // again. With no item, both texts keep what the members already hold.
    if (m_item) {
        m_item->FormatValue(m_currentText);
        m_newText = m_currentText;
    }
    m_newValue->setText(Q(m_newText));
    m_currentValue->setText(Q(m_currentText));
    // Focus and selection together let the first key typed replace the whole value.
    m_newValue->setFocus(Qt::OtherFocusReason);
    m_newValue->selectAll();
    return true;
}

bool CEditDesiredValueDlg::OnOK() {
    m_newText = m_newValue->text().toStdString();
    m_currentText = m_currentValue->text().toStdString();
    if (!m_item)
        return true;
    // A read-only item would show the value as desired for ever and never write it; a client's
    // write is refused the same way.
    const bool readOnly = m_item->IsBuiltIn() || m_item->GetAccess() == xtarvo::XA_READ;
    // Converted as a client's write of the text is (a Bool takes -1 as TRUE); a number the
    // type cannot hold would reach the PLC cut to its width (300 as 44 in a byte) and is
    // refused, as a client's write is. A text that is no number stores nothing: a 0 in its
    // place would go to the plant.
    DesiredRange range;
    // For a read-only item StoreDesiredValue is not called at all, and NotANumber merely fills the
    // result. What range carries depends on the result: limits for OutOfRange, the longest length
    // in high for TooLong, the element in low for the two element errors, both counts for
    // WrongCount and a finished message in why for NoValue.
    const DesiredResult result =
        readOnly ? DesiredResult::NotANumber : StoreDesiredValue(*m_item, m_newText, range);
    if (!readOnly && result == DesiredResult::Stored)
        return true;
    // Read-only is tested first because the result says nothing in that case. The last branch
    // takes NotANumber and any result not named above it, so a new result needs its own branch to
    // get its own message.
    std::string message;
    if (readOnly)
        message = Translate(kReadOnlyItem);
    else if (result == DesiredResult::OutOfRange)
        message = xbase::Format(xbase::CheckedFormat(Translate(kOutOfRange), kOutOfRange).c_str(),
                                range.low.c_str(), range.high.c_str());
    else if (result == DesiredResult::TooLong)
        message = xbase::Format(xbase::CheckedFormat(Translate(kTooLong), kTooLong).c_str(),
                                range.high.c_str());
    else if (result == DesiredResult::Empty)
        message = Translate(kEmptyArray);
    else if (result == DesiredResult::EmptyElement)
        message =
            xbase::Format(xbase::CheckedFormat(Translate(kEmptyElement), kEmptyElement).c_str(),
                          range.low.c_str());
    else if (result == DesiredResult::ElementNotANumber)
        message = xbase::Format(
            xbase::CheckedFormat(Translate(kElementNotANumber), kElementNotANumber).c_str(),
            range.low.c_str());
    else if (result == DesiredResult::NoValue)
        message = range.why;
    else if (result == DesiredResult::WrongCount)
        message = xbase::Format(xbase::CheckedFormat(Translate(kWrongCount), kWrongCount).c_str(),
                                range.low.c_str(), range.high.c_str(), range.high.c_str());
    else
        message = Translate(kNotANumber);
    MessageBox(uikit::AsWindow(this), message, windowTitle().toStdString(),
               platform::MB_OK | platform::MB_ICONEXCLAMATION);
    // The refused text stays in the field, selected, so it can be corrected or typed over.
    m_newValue->setFocus(Qt::OtherFocusReason);
    m_newValue->selectAll();
    return false;
}

// Leaving out the base call is what keeps the dialog open after a refusal.
void CEditDesiredValueDlg::accept() {
    if (OnOK())
        QDialog::accept();
}

// The fields are filled anew on each run, so one dialog object can serve several items in turn.
// Opening it with show() would bypass this step.
int CEditDesiredValueDlg::exec() {
    OnInitDialog();
    return QDialog::exec();
}

}  // namespace quorvix::ui
