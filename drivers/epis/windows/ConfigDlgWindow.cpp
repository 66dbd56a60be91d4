/*
 * Shows the settings dialog for a connection string and hands back the edited string. The
 * constructor has CConfigDlg split the string into a port selection and a pause, and accept has it
 * check the widgets' contents and build the new string. Present runs the dialog modally and passes
 * the result to the caller, once InstallConfigDlgPresenter has registered it with driverkit1.
 */
#include "drivers/epis/windows/ConfigDlgWindow.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>
#include <string>

#include "driverkit1/SpsServerClass.h"
#include "drivers/epis/ConfigDlg.h"
#include "drivers/epis/EpisClass.h"
#include "platform/ui/MessageBoxHook.h"
#include "uikit/MessageBoxPresenter.h"
#include "uikit/NumberEdit.h"

namespace epis {

CConfigDlgWindow::CConfigDlgWindow(QWidget* parent, const std::string& connection)
    : QDialog(parent), m_connection(connection) {
    setWindowTitle(QStringLiteral("EPIS EMD-ActiveX"));
    setWindowFlag(Qt::WindowStaysOnTopHint, true);
    // Needed only for the starting values; accept works from the widgets through the static OnOK.
    const CConfigDlg logic(connection);

    m_port = new QComboBox(this);
    // Entries keep the order of kEntries, because the row index itself is what GetSelection
    // supplies and OnOK receives. Sorting the box would select the wrong port.
    for (const char* entry : CConfigDlg::kEntries)
        m_port->addItem(QString::fromUtf8(entry));
    m_port->setCurrentIndex(logic.GetSelection());

    // The spin only steps the edit's number; OK checks what the edit holds.
    const uikit::NumberEdit pause =
        uikit::NumberEdit::Make(this, CConfigDlg::kMinPause, CConfigDlg::kMaxPause);
    pause.Show(std::to_string(logic.GetPause()));
    m_pause = pause.edit;
    m_spin = pause.spin;

    auto* portLabel = new QLabel(QStringLiteral("&Schnittstelle:"), this);
    portLabel->setBuddy(m_port);
    auto* pauseLabel = new QLabel(QStringLiteral("Pausenzeit:"), this);
    pauseLabel->setBuddy(m_pause);
    auto* grid = new QGridLayout;
    grid->addWidget(portLabel, 0, 0);
    // Spans columns 1 to 3, the width of the edit, the spin and the unit label below.
    grid->addWidget(m_port, 0, 1, 1, 3);
    grid->addWidget(pauseLabel, 1, 0);
    grid->addWidget(m_pause, 1, 1);
    grid->addWidget(m_spin, 1, 2);
    grid->addWidget(new QLabel(QStringLiteral("[ms]"), this), 1, 3);

    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole)->setDefault(true);
    buttons->addButton(QStringLiteral("Abbrechen"), QDialogButtonBox::RejectRole);
    // QDialog::accept is virtual, so this connection still reaches the override below and its
    // check.
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addWidget(buttons);
}

CConfigDlgWindow::~CConfigDlgWindow() = default;

// Closes the dialog only if OnOK takes the input. Otherwise it shows OnOK's message and returns
// without calling the base class, so the dialog stays open with the pause text selected for
// retyping.
void CConfigDlgWindow::accept() {
    std::string text, message;
    if (!CConfigDlg::OnOK(m_port->currentIndex(), m_pause->text().trimmed().toStdString(), text,
                          message)) {
        platform::MessageBoxRequest box;
        box.parent = uikit::AsWindow(this);
        box.text = message;
        box.caption = windowTitle().toStdString();
        box.type = platform::MB_OK | platform::MB_ICONEXCLAMATION;
        platform::ShowMessageBox(box);
        m_pause->setFocus();
        m_pause->selectAll();
        return;
    }
    // Stored only after the check has passed, so Connection() keeps the original string after a
    // refused input or a cancel. It must be set before the base call ends exec().
    m_connection = text;
    QDialog::accept();
}

namespace {

// Every call reaches this single-threaded server on the main thread, which runs the windows.
bool Present(int dialogId, std::string& connection) {
    if (dialogId != kConfigDialogId)
        return false;
    CConfigDlgWindow dlg(nullptr, connection);
    if (dlg.exec() != QDialog::Accepted)
        return false;
    connection = dlg.Connection();
    return true;
}

}  // namespace

void InstallConfigDlgPresenter() {
    // Until this has run, Present is not reachable from driverkit1, so call it before a settings
    // dialog is requested.
    driverkit1::SetClassDlgPresenter(&Present);
}

}  // namespace epis
