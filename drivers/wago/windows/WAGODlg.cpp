#include "drivers/wago/windows/WAGODlg.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QThread>
#include <QVBoxLayout>

#include "driverkit1/SpsServerClass.h"
#include "platform/ui/MessageBoxHook.h"
#include "uikit/MessageBoxPresenter.h"

namespace wago {

namespace {

QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

QLabel* Label(const char* text, QWidget* buddy) {
    auto* label = new QLabel(QString::fromUtf8(text));
    label->setBuddy(buddy);
    return label;
}

}  // namespace

CWAGODlg::CWAGODlg(QWidget* parent, const std::string& connection)
    : QDialog(parent), m_fields(ReadWagoConnection(connection)), m_connection(connection) {
    setWindowTitle(QString::fromUtf8("Anschluß für WAGO-Ethernet TCP/IP FPC"));
    // Above other windows, as the server has no window of its own to lie on.
    setWindowFlag(Qt::WindowStaysOnTopHint);
    auto* box = new QVBoxLayout(this);

    // The address control: four fields of 0 to 255, a blank one counts as 0.
    auto* address = new QHBoxLayout;
    address->setSpacing(2);
    for (std::size_t i = 0; i < 4; ++i) {
        auto* field = new QLineEdit(QString::number(m_fields.address[i]), this);
        field->setValidator(new QIntValidator(0, 255, field));
        field->setMaxLength(3);
        field->setAlignment(Qt::AlignCenter);
        field->setFixedWidth(40);
        connect(field, &QLineEdit::textEdited, this, [this] { m_addressEdited = true; });
        m_address[i] = field;
        if (i > 0)
            address->addWidget(new QLabel(".", this));
        address->addWidget(field);
    }
    address->addStretch(1);
    auto* addressRow = new QHBoxLayout;
    addressRow->addWidget(Label("&IP-Adresse:", m_address[0]));
    addressRow->addLayout(address, 1);
    box->addLayout(addressRow);

    auto* timing = new QGroupBox(QString::fromUtf8("Zeitverhalten"), this);
    auto* grid = new QGridLayout(timing);
    m_timeout = new QLineEdit(Q(m_fields.timeout), timing);
    m_pause = new QLineEdit(Q(m_fields.pause), timing);
    for (QLineEdit* e : {m_timeout, m_pause}) {
        e->setAlignment(Qt::AlignRight);
        e->setFixedWidth(80);
    }
    grid->addWidget(Label("&Zeitüberschreitung nach:", m_timeout), 0, 0);
    grid->addWidget(m_timeout, 0, 1);
    grid->addWidget(new QLabel("[ms]", timing), 0, 2);
    grid->addWidget(Label("Pa&usenzeit:", m_pause), 1, 0);
    grid->addWidget(m_pause, 1, 1);
    grid->addWidget(new QLabel("[ms]", timing), 1, 2);
    grid->setColumnStretch(3, 1);
    box->addWidget(timing);

    m_simulation = new QCheckBox(QString::fromUtf8("Simulationsbetrieb (ohne SPS)"), this);
    m_simulation->setChecked(m_fields.simulation);
    box->addWidget(m_simulation);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setDefault(true);
    buttons->button(QDialogButtonBox::Cancel)->setText("Abbrechen");
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    box->addWidget(buttons);
}

CWAGODlg::~CWAGODlg() = default;

void CWAGODlg::accept() {
    WagoDlgFields fields = m_fields;
    fields.timeout = m_timeout->text().toStdString();
    fields.pause = m_pause->text().toStdString();
    fields.simulation = m_simulation->isChecked();
    std::array<std::string, 4> address;
    for (std::size_t i = 0; i < 4; ++i)
        address[i] = m_address[i]->text().toStdString();
    std::string connection;
    WagoDlgProblem problem = ComposeWagoConnection(fields, address, m_addressEdited, connection);
    if (problem != WagoDlgProblem::None) {
        // The dialog stays open with the field to correct.
        platform::MessageBoxRequest request;
        request.parent = uikit::AsWindow(this);
        request.text = WagoDlgRangeMessage(problem);
        request.caption = windowTitle().toStdString();
        request.type = platform::MB_OK | platform::MB_ICONEXCLAMATION;
        platform::ShowMessageBox(request);
        QLineEdit* edit = problem == WagoDlgProblem::Timeout ? m_timeout : m_pause;
        edit->setFocus();
        edit->selectAll();
        return;
    }
    m_connection = connection;
    QDialog::accept();
}

namespace {

// Every call of the single-threaded server runs on the main thread, which is Qt's.
bool Present(int dialogId, std::string& connection) {
    QCoreApplication* app = QCoreApplication::instance();
    if (dialogId != CWAGODlg::kDialogId || app == nullptr || QCoreApplication::closingDown() ||
        QThread::currentThread() != app->thread())
        return false;
    CWAGODlg dlg(nullptr, connection);
    if (dlg.exec() != QDialog::Accepted)
        return false;
    connection = dlg.Connection();
    return true;
}

}  // namespace

void InstallWagoDlgPresenter() {
    driverkit1::SetClassDlgPresenter(&Present);
}

}  // namespace wago
