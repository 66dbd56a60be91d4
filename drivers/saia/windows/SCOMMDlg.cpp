/*
 * Shows the connection settings in a Qt dialog and hands the edited text back to the driver class
 * through an installed presenter function. Values pass between the widgets and the logic object in
 * two steps, one reading the controls and one filling them, and the logic object does the checking
 * and builds the text. The caller's connection changes only when the dialog is accepted.
 */
#include "drivers/saia/windows/SCOMMDlg.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QThread>
#include <QVBoxLayout>

#include "driverkit1/SpsServerClass.h"
#include "drivers/saia/SCOMM.h"
#include "platform/ui/MessageBoxHook.h"
#include "uikit/MessageBoxPresenter.h"

namespace saia {

namespace {

QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

}  // namespace

CSCOMMDlg::CSCOMMDlg(QWidget* parent, const std::string& connection)
    : QDialog(parent), m_logic(connection) {
    setWindowTitle(Q(CSCOMMDlgLogic::Caption()));
    setWindowFlag(Qt::WindowStaysOnTopHint);
    auto* top = new QVBoxLayout(this);
    m_channel = new QPushButton(Q("S-Comm Anschluss..."), this);
    m_text = new QLineEdit(this);
    m_text->setMinimumWidth(320);
    m_pause = new QSpinBox(this);
    m_pause->setRange(CSCOMMDlgLogic::kMinPause, CSCOMMDlgLogic::kMaxPause);
    m_simulation = new QCheckBox(Q("Simulationsbetrieb (ohne SPS)"), this);
    top->addWidget(m_channel);
    top->addWidget(m_text);
    auto* grid = new QGridLayout;
    auto* label = new QLabel(Q("&Pausenzeit:"), this);
    label->setBuddy(m_pause);
    grid->addWidget(label, 0, 0);
    grid->addWidget(m_pause, 0, 1);
    // The unit is a label and not a suffix of the spin box, so the box's edit holds the number
    // alone, as ReadControls needs it.
    grid->addWidget(new QLabel(Q("[ms]"), this), 0, 2);
    top->addLayout(grid);
    top->addWidget(m_simulation);
    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton(Q("OK"), QDialogButtonBox::AcceptRole);
    buttons->addButton(Q("Abbrechen"), QDialogButtonBox::RejectRole);
    top->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &CSCOMMDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CSCOMMDlg::reject);
    connect(m_channel, &QPushButton::clicked, this, [this] { OnChannel(); });
    WriteControls();
}

CSCOMMDlg::~CSCOMMDlg() = default;

// Finds the line edit inside the spin box, which Qt exposes only to subclasses; ReadControls copes
// with null.
QLineEdit* CSCOMMDlg::PauseEdit() const {
    return m_pause->findChild<QLineEdit*>();
}

void CSCOMMDlg::ReadControls() {
    SCOMMDlgValues& v = m_logic.Values();
    v.connection = m_text->text().toStdString();
    // The typed text, not the spin's clamped value: a pause out of range is refused on OK.
    v.pause = PauseEdit() ? PauseEdit()->text().toStdString() : std::to_string(m_pause->value());
    v.simulation = m_simulation->isChecked();
}

void CSCOMMDlg::WriteControls() {
    const SCOMMDlgValues& v = m_logic.Values();
    m_text->setText(Q(v.connection));
    // Text that is no number becomes 0, and the spin box clamps what lies outside its range.
    m_pause->setValue(std::atoi(v.pause.c_str()));
    m_simulation->setChecked(v.simulation);
}

void CSCOMMDlg::OnChannel() {
    // Typed but unconfirmed edits go to the logic first, or WriteControls would overwrite them
    // with older values.
    ReadControls();
    if (m_logic.ChannelDialog(static_cast<scomm::WindowId>(winId())))
        WriteControls();
}

// A refused pause returns before QDialog::accept, so the dialog stays open with the input intact
// and m_connection unset.
void CSCOMMDlg::accept() {
    ReadControls();
    std::string text;
    if (!m_logic.Ok(text)) {
        platform::MessageBoxRequest box;
        box.parent = uikit::AsWindow(this);
        box.text = CSCOMMDlgLogic::RangeMessage();
        box.caption = CSCOMMDlgLogic::Caption();
        box.type = platform::MB_OK | platform::MB_ICONEXCLAMATION;
        platform::ShowMessageBox(box);
        m_pause->setFocus();
        return;
    }
    m_connection = text;
    QDialog::accept();
}

namespace {

// Returns true only after OK; on every other path the caller's connection stays as it was. The
// null test on app must come before app->thread().
bool Present(int dialogId, std::string& connection) {
    QCoreApplication* app = QCoreApplication::instance();
    // The class's calls come on the main thread; anywhere else there is no dialog.
    if (dialogId != kSettingsDialogId || app == nullptr || QCoreApplication::closingDown() ||
        QThread::currentThread() != app->thread())
        return false;
    CSCOMMDlg dlg(nullptr, connection);
    if (dlg.exec() != QDialog::Accepted)
        return false;
    connection = dlg.Connection();
    return true;
}

}  // namespace

// Present is a plain function, so the registered pointer stays valid for as long as this module is
// loaded.
void InstallSaiaDlgPresenter() {
    driverkit1::SetClassDlgPresenter(&Present);
}

}  // namespace saia
