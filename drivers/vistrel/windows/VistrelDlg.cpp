/*
 * Lets the user edit a connection text as separate fields in a modal Qt dialog. The constructor
 * gives the text to m_logic and shows the values it holds in the widgets; accept copies the
 * widgets back into m_logic, which checks them and builds the new text. A refusal brings up a
 * message box and keeps the dialog open with the field at fault selected. A pass stores the text
 * in m_connection, which RunVistrelDlg hands to its caller.
 */
#include "drivers/vistrel/windows/VistrelDlg.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "platform/ui/MessageBoxHook.h"
#include "uikit/MessageBoxPresenter.h"
#include "uikit/NumberEdit.h"

namespace vistrel {

namespace {

QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

// The label starts without a parent; adding it to the grid gives it to the group box, which then
// deletes it. The buddy is what makes the "&" letter work: Alt+S on "&Server:" puts the focus in
// the server edit.
QLabel* Label(const char* text, QWidget* buddy) {
    auto* label = new QLabel(QString::fromUtf8(text));
    label->setBuddy(buddy);
    return label;
}

}  // namespace

CVistrelDlg::CVistrelDlg(QWidget* parent, const std::string& connection)
    : QDialog(parent), m_logic(connection) {
    setWindowTitle(Q(CVistrelDlgLogic::Caption()));
    setWindowFlag(Qt::WindowStaysOnTopHint, true);
    auto* top = new QVBoxLayout(this);
    auto* group = new QGroupBox(QString::fromUtf8("Vistrel-Netzwerk Server"), this);
    auto* grid = new QGridLayout(group);
    m_server = new QLineEdit(group);
    m_server->setMinimumWidth(160);
    m_port = new QLineEdit(group);
    m_application = new QLineEdit(group);
    // OK checks what the edit holds, so a pause the text holds out of range shows as it stands
    // and is refused, not brought into range.
    m_pause =
        uikit::NumberEdit::Make(group, CVistrelDlgLogic::kPauseMin, CVistrelDlgLogic::kPauseMax);
    grid->addWidget(Label("&Server:", m_server), 0, 0);
    grid->addWidget(m_server, 0, 1, 1, 2);
    grid->addWidget(Label("Port:", m_port), 1, 0);
    grid->addWidget(m_port, 1, 1, 1, 2);
    grid->addWidget(Label("&Anwendung:", m_application), 2, 0);
    grid->addWidget(m_application, 2, 1, 1, 2);
    grid->addWidget(Label("Pausen&zeit:", m_pause.edit), 3, 0);
    grid->addLayout(m_pause.Row(), 3, 1);
    grid->addWidget(new QLabel(QString::fromUtf8("[ms]")), 3, 2);
    top->addWidget(group);
    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton(QString::fromUtf8("OK"), QDialogButtonBox::AcceptRole)->setDefault(true);
    buttons->addButton(QString::fromUtf8("Abbrechen"), QDialogButtonBox::RejectRole);
    top->addWidget(buttons);
    // The slot is the overridden accept, so Enter on the default button goes through the same
    // check as a click on OK.
    connect(buttons, &QDialogButtonBox::accepted, this, &CVistrelDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CVistrelDlg::reject);

    const VistrelDlgValues& v = m_logic.Values();
    m_server->setText(Q(v.server));
    m_port->setText(Q(v.port));
    m_application->setText(Q(v.application));
    m_pause.Show(v.pause);
}

CVistrelDlg::~CVistrelDlg() = default;

// A control without an edit gives nullptr, and accept then leaves the focus where it is.
QLineEdit* CVistrelDlg::Edit(VistrelDlgControl control) const {
    switch (control) {
        case VistrelDlgControl::kServer:
            return m_server;
        case VistrelDlgControl::kPort:
            return m_port;
        case VistrelDlgControl::kApplication:
            return m_application;
        case VistrelDlgControl::kPause:
            return m_pause.edit;
        default:
            return nullptr;
    }
}

void CVistrelDlg::accept() {
    // A reference into m_logic, so the assignments below change the very values that Ok checks.
    VistrelDlgValues& v = m_logic.Values();
    v.server = m_server->text().toStdString();
    v.port = m_port->text().toStdString();
    v.application = m_application->text().toStdString();
    // Taken from the edit's text and not from the spin box's value, so a number out of range
    // reaches the check as typed.
    v.pause = m_pause.edit->text().toStdString();
    std::string text;
    VistrelDlgProblem problem;
    if (!m_logic.Ok(text, problem)) {
        platform::MessageBoxRequest box;
        box.parent = uikit::AsWindow(this);
        box.text = problem.message;
        box.caption = CVistrelDlgLogic::Caption();
        box.type = platform::MB_OK | platform::MB_ICONEXCLAMATION;
        platform::ShowMessageBox(box);
        if (QLineEdit* edit = Edit(problem.control)) {
            edit->setFocus();
            edit->selectAll();
        }
        return;
    }
    m_connection = text;
    QDialog::accept();
}

bool RunVistrelDlg(std::string& connection) {
    CVistrelDlg dlg(nullptr, connection);
    // On Cancel the caller's text stays untouched.
    if (dlg.exec() != QDialog::Accepted)
        return false;
    connection = dlg.Connection();
    return true;
}

}  // namespace vistrel
