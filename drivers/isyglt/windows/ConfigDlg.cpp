/*
 * Edits an ISYGLT connection text in a Qt dialog and hands back a newly composed text once OK
 * accepts the entries. The constructor parses the text into IsygltDlgFields and fills the widgets;
 * Fields() gathers them again for accept(), which checks them before it replaces m_connection.
 * Numbers travel as text in both directions, so one out of range reaches the check unaltered.
 * Present() runs the dialog modally for the server class and is reached through the pointer that
 * InstallConfigDlgPresenter() registers.
 */
#include "drivers/isyglt/windows/ConfigDlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QThread>
#include <QVBoxLayout>

#include "driverkit1/SpsServerClass.h"
#include "platform/ui/MessageBoxHook.h"
#include "uikit/MessageBoxPresenter.h"
#include "uikit/NumberEdit.h"

namespace isyglt {

namespace {

// The '&' in the text marks a shortcut letter that moves the focus to the buddy. The label is made
// without a parent; it gets the dialog as its parent, and so its owner, when the grid joins the
// dialog's layout.
QLabel* Label(const char* text, QWidget* buddy) {
    auto* label = new QLabel(QString::fromUtf8(text));
    label->setBuddy(buddy);
    return label;
}

}  // namespace

CConfigDlg::CConfigDlg(QWidget* parent, const std::string& connection)
    : QDialog(parent), m_connection(connection) {
    setWindowTitle(QString::fromUtf8("Anschluß für ISYGLT"));
    // Present() passes no parent, so no owner window would keep the dialog in front.
    setWindowFlag(Qt::WindowStaysOnTopHint);
    auto* box = new QVBoxLayout(this);
    auto* grid = new QGridLayout;
    m_port = new QComboBox(this);
    // The order of the entries matters: IsygltPortEntry() answers with an index into this list.
    for (const std::string& entry : IsygltPortEntries())
        m_port->addItem(QString::fromStdString(entry));
    m_baud = new QComboBox(this);
    // The position is the stored value: baudIndex 0, 1 and 2 mean 9600, 19200 and 38400, so a new
    // rate must keep the order in step with the dialog logic.
    m_baud->addItems({"9.600 Baud", "19.200 Baud", "38.400 Baud"});
    m_pause = uikit::NumberEdit::Make(this, 1, static_cast<int>(kIsygltMaxPause));
    m_ack = uikit::NumberEdit::Make(this, 1, static_cast<int>(kIsygltMaxAck));
    m_value = uikit::NumberEdit::Make(this, 1, static_cast<int>(kIsygltMaxValue));
    m_observer = new QCheckBox(QString::fromUtf8("Protokoll&anzeige zulassen"), this);
    m_defaults = new QPushButton(QString::fromUtf8("Standard&werte laden"), this);

    grid->addWidget(Label("&Schnittstelle:", m_port), 0, 0);
    grid->addWidget(m_port, 0, 1);
    grid->addWidget(Label("&Baudrate:", m_baud), 1, 0);
    grid->addWidget(m_baud, 1, 1);
    grid->addWidget(Label("&Pausenzeit:", m_pause.edit), 2, 0);
    grid->addLayout(m_pause.Row(), 2, 1);
    grid->addWidget(new QLabel("[ms]", this), 2, 2);
    grid->addWidget(m_observer, 3, 0, 1, 2);
    grid->addWidget(m_defaults, 3, 2);
    grid->addWidget(Label("&Timeout [ACK]:", m_ack.edit), 4, 0);
    grid->addLayout(m_ack.Row(), 4, 1);
    grid->addWidget(new QLabel("[ms]", this), 4, 2);
    grid->addWidget(Label("&Timeout [VALUE]:", m_value.edit), 5, 0);
    grid->addLayout(m_value.Row(), 5, 1);
    grid->addWidget(new QLabel("[ms]", this), 5, 2);
    box->addLayout(grid);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setDefault(true);
    buttons->button(QDialogButtonBox::Cancel)->setText("Abbrechen");
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // The chosen port survives a click because Show() does not touch the port list.
    connect(m_defaults, &QPushButton::clicked, this, [this] {
        IsygltDlgFields fields = Fields();
        LoadIsygltDefaults(fields);
        Show(fields);
    });
    box->addWidget(buttons);

    // A port the list does not have shows as "keine".
    IsygltDlgFields fields = ReadIsygltConnection(connection);
    Show(fields);
    m_port->setCurrentIndex(IsygltPortEntry(fields.port));
}

CConfigDlg::~CConfigDlg() = default;

// Sets everything except the port, which the constructor selects by itself. A baudIndex of -1
// leaves the baud list with no selection.
void CConfigDlg::Show(const IsygltDlgFields& fields) {
    m_baud->setCurrentIndex(fields.baudIndex);
    m_pause.Show(fields.pause);
    m_observer->setChecked(fields.observer);
    m_ack.Show(fields.ackTimeout);
    m_value.Show(fields.valueTimeout);
}

// The port is taken as the list displays it, so a text that came in as "COM2" goes out as "COM2:".
IsygltDlgFields CConfigDlg::Fields() const {
    IsygltDlgFields fields;
    fields.port = m_port->currentText().toStdString();
    fields.baudIndex = m_baud->currentIndex();
    fields.pause = m_pause.edit->text().toStdString();
    fields.observer = m_observer->isChecked();
    fields.ackTimeout = m_ack.edit->text().toStdString();
    fields.valueTimeout = m_value.edit->text().toStdString();
    return fields;
}

// The OK button arrives here through the virtual call. Returning without QDialog::accept() is what
// keeps the dialog open and m_connection unchanged.
void CConfigDlg::accept() {
    IsygltDlgFields fields = Fields();
    IsygltDlgProblem problem = CheckIsygltFields(fields);
    if (problem != IsygltDlgProblem::None) {
        // The dialog stays open with the field to correct.
        platform::MessageBoxRequest request;
        request.parent = uikit::AsWindow(this);
        request.text = IsygltRangeMessage(problem);
        request.caption = windowTitle().toStdString();
        request.type = platform::MB_OK | platform::MB_ICONEXCLAMATION;
        platform::ShowMessageBox(request);
        if (problem == IsygltDlgProblem::Baud) {
            m_baud->setFocus();
            return;
        }
        // Baud has returned above, so what is neither Pause nor AckTimeout lands on the value
        // time-out; a new kind of problem needs its own branch.
        QLineEdit* edit = problem == IsygltDlgProblem::Pause        ? m_pause.edit
                          : problem == IsygltDlgProblem::AckTimeout ? m_ack.edit
                                                                    : m_value.edit;
        edit->setFocus();
        edit->selectAll();
        return;
    }
    // Stored before QDialog::accept(), so that a slot on accepted() already reads the new text.
    m_connection = ComposeIsygltConnection(fields);
    QDialog::accept();
}

namespace {

// Every call of the single-threaded server runs on the main thread, which is Qt's.
bool Present(int dialogId, std::string& connection) {
    QCoreApplication* app = QCoreApplication::instance();
    // Widgets may be used only on the application's own thread and while it lives. With false the
    // caller's connection text stays as it was.
    if (dialogId != CConfigDlg::kDialogId || app == nullptr || QCoreApplication::closingDown() ||
        QThread::currentThread() != app->thread())
        return false;
    CConfigDlg dlg(nullptr, connection);
    if (dlg.exec() != QDialog::Accepted)
        return false;
    connection = dlg.Connection();
    return true;
}

}  // namespace

void InstallConfigDlgPresenter() {
    driverkit1::SetClassDlgPresenter(&Present);
}

}  // namespace isyglt
