/*
 * Presents a connection text as editable fields and composes a new text from them on OK. The
 * constructor parses the text into m_values, builds the widgets and has WriteControls fill them;
 * accept runs ReadControls, which checks a copy of the values before m_values and m_connection are
 * replaced. After Cancel or a refused OK, Connection() still returns the text the dialog was
 * given. Present runs the dialog modally for the server class once InstallConfigDlg has registered
 * it.
 */
#include "drivers/drovex/windows/ConfigDlg.h"

#include <QApplication>
#include <QButtonGroup>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QThread>
#include <QVBoxLayout>

#include "drivers/drovex/Drovex.h"
#include "platform/ui/MessageBoxHook.h"
#include "uikit/MessageBoxPresenter.h"

namespace drovex {

namespace {

QString Q(const char* s) {
    return QString::fromUtf8(s);
}

// The label has no parent here; the layout it is added to gives it one. An '&' in the text turns
// the next letter into a shortcut that moves the focus to the buddy.
QLabel* Label(const char* text, QWidget* buddy) {
    auto* label = new QLabel(Q(text));
    label->setBuddy(buddy);
    return label;
}

// A number of the edit; false when it holds none.
bool Number(const QLineEdit* edit, uint32_t& value) {
    bool ok = false;
    unsigned long v = edit->text().trimmed().toULong(&ok);
    // Capped before narrowing: where unsigned long has 64 bits, 4294967296 becomes 4294967295
    // instead of wrapping to 0.
    if (ok)
        value = static_cast<uint32_t>(std::min<unsigned long>(v, 0xFFFFFFFFul));
    return ok;
}

}  // namespace

CConfigDlg::CConfigDlg(QWidget* parent, const std::string& connection)
    : QDialog(parent), m_values(ParseConfigConnection(connection)), m_connection(connection) {
    setWindowTitle(Q("Anschluß für Drovex"));
    setWindowFlag(Qt::WindowStaysOnTopHint);
    auto* top = new QVBoxLayout(this);

    auto* head = new QHBoxLayout;
    m_path = new QLineEdit(this);
    m_path->setMinimumWidth(260);
    head->addWidget(Label("&Datei:", m_path));
    head->addWidget(m_path, 1);
    top->addLayout(head);

    m_binary = new QRadioButton(Q("Binärdatei im Vistrel4-Format"), this);
    m_text = new QRadioButton(Q("Textdatei mit konstanten Zeilenlängen"), this);
    // The button ids double as the values of m_values.format: 0 for binary, 1 for text.
    auto* format = new QButtonGroup(this);
    format->addButton(m_binary, 0);
    format->addButton(m_text, 1);
    top->addWidget(m_binary);
    top->addWidget(m_text);

    m_lineBox =
        new QGroupBox(Q("Zeilenbeschreibung (Ort und Länge der Zahl in einer Zeile)"), this);
    // Both edits are children of the box, so enabling or disabling the box covers them together.
    auto* grid = new QGridLayout(m_lineBox);
    m_start = new QLineEdit(m_lineBox);
    m_length = new QLineEdit(m_lineBox);
    m_start->setMaximumWidth(70);
    m_length->setMaximumWidth(70);
    grid->addWidget(Label("&Start-Position:", m_start), 0, 0);
    grid->addWidget(m_start, 0, 1);
    // The worker counts the first character as position 0.
    grid->addWidget(new QLabel(Q("[z.B. erstes Zeichen => Start-Position = 0]")), 0, 2);
    grid->addWidget(Label("max. Zeichenlänge:", m_length), 1, 0);
    grid->addWidget(m_length, 1, 1);
    top->addWidget(m_lineBox);

    auto* foot = new QHBoxLayout;
    m_pause = new QLineEdit(this);
    m_pause->setMaximumWidth(70);
    foot->addWidget(Label("&Pausenzeit:", m_pause));
    foot->addWidget(m_pause);
    foot->addWidget(new QLabel(Q("[ms]")));
    foot->addStretch(1);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(Q("OK"));
    buttons->button(QDialogButtonBox::Cancel)->setText(Q("Abbrechen"));
    foot->addWidget(buttons);
    top->addLayout(foot);
    connect(buttons, &QDialogButtonBox::accepted, this, &CConfigDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CConfigDlg::reject);
    // Either format: the line description follows the choice.
    connect(format, &QButtonGroup::idClicked, this, [this](int id) {
        m_values.format = id;
        m_lineBox->setEnabled(LineFieldsEnabled(m_values));
    });
    // Has to come last, since it writes to the widgets created above.
    WriteControls();
}

CConfigDlg::~CConfigDlg() = default;

void CConfigDlg::WriteControls() {
    m_path->setText(QString::fromStdString(m_values.path));
    (m_values.format == 1 ? m_text : m_binary)->setChecked(true);
    m_start->setText(QString::number(m_values.start));
    m_length->setText(QString::number(m_values.length));
    m_pause->setText(QString::number(m_values.pause));
    // setChecked emits no idClicked, so the handler that follows the format does not run here and
    // the box needs its state set directly.
    m_lineBox->setEnabled(LineFieldsEnabled(m_values));
}

bool CConfigDlg::ReadControls() {
    // In binary format the line fields are not read, and start and length keep the numbers from
    // m_values.
    ConfigValues v = m_values;
    v.path = m_path->text().toStdString();
    v.format = m_text->isChecked() ? 1 : 0;
    std::string problem;
    QLineEdit* fault = nullptr;
    // A later failure replaces an earlier one: with pause and start both unreadable, message and
    // focus go to start. The range check runs only when each field read gave a number; fault is
    // then null and the focus is not moved.
    if (!Number(m_pause, v.pause))
        fault = m_pause, problem = "Pausenzeit: 5 bis 20000";
    if (v.format == 1 && !Number(m_length, v.length))
        fault = m_length, problem = "max. Zeichenlänge: 0 bis 1000";
    if (v.format == 1 && !Number(m_start, v.start))
        fault = m_start, problem = "Start-Position: 0 bis 1000";
    if (problem.empty())
        problem = CheckConfigValues(v);
    if (!problem.empty()) {
        platform::MessageBoxRequest box;
        box.parent = uikit::AsWindow(this);
        box.text = problem;
        box.caption = "TarvoDrovex";
        box.type = platform::MB_OK | platform::MB_ICONEXCLAMATION;
        platform::ShowMessageBox(box);
        if (fault)
            fault->setFocus();
        return false;
    }
    m_values = v;
    return true;
}

void CConfigDlg::accept() {
    if (!ReadControls())
        return;  // stays open
    // Composed before the dialog closes, because Present reads Connection() as soon as exec
    // returns.
    m_connection = ComposeConfigConnection(m_values);
    QDialog::accept();
}

namespace {

bool Present(std::string& connection) {
    QCoreApplication* app = QCoreApplication::instance();
    // Widgets may be used only on the application's own thread and while the application lives.
    // Otherwise the answer is the same as for Cancel, with the text unchanged.
    if (!app || QCoreApplication::closingDown() || QThread::currentThread() != app->thread())
        return false;
    CConfigDlg dlg(nullptr, connection);
    if (dlg.exec() != QDialog::Accepted)
        return false;
    connection = dlg.Connection();
    return true;
}

}  // namespace

void InstallConfigDlg() {
    CDrovex::SetSettingsDialog(&Present);
}

}  // namespace drovex
