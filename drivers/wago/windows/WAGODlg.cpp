/*
 * Turns a connection text into widgets and back into text. The constructor splits the text with
 * ReadWagoConnection and fills the widgets; accept() collects what they hold, has
 * ComposeWagoConnection check and join it, and closes the dialog only when no problem is reported.
 * Until then m_connection keeps the text passed in, so a cancelled or refused edit does not show
 * in Connection(). Present() runs such a dialog modally for the driver class, once
 * InstallWagoDlgPresenter() has registered it, and replaces the caller's text only after OK.
 */
#include "drivers/wago/windows/WAGODlg.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QThread>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "driverkit1/SpsServerClass.h"
#include "platform/ui/MessageBoxHook.h"
#include "uikit/MessageBoxPresenter.h"

namespace wago {

namespace {

QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

// The buddy is what makes the '&' shortcut in the text work: it moves the focus to that widget.
// The label has no parent until a layout takes it.
QLabel* Label(const char* text, QWidget* buddy) {
    auto* label = new QLabel(QString::fromUtf8(text));
    label->setBuddy(buddy);
    return label;
}

// An up-down control on an edit: its arrows, and the arrow keys in the edit, step the edit's
// number within the range (a text that is no number steps from the range's end).
class UpDown : public QObject {
public:
    // The edit is the parent, so it deletes this object and the caller need not keep the pointer.
    UpDown(QLineEdit* buddy, int lo, int hi) : QObject(buddy), m_buddy(buddy), m_lo(lo), m_hi(hi) {
        buddy->installEventFilter(this);
    }
    void Step(int by) {
        bool ok = false;
        long long v = m_buddy->text().trimmed().toLongLong(&ok);
        // Starts one step outside the range so that the step lands on its end: for 1 to 100000, up
        // gives 0 + 1 = 1 and down gives 100001 - 1 = 100000.
        if (!ok)
            v = by > 0 ? m_lo - 1 : m_hi + 1;
        // Also brings a number from outside back in: 0 stepped down is -1 and becomes 1.
        v = std::clamp<long long>(v + by, m_lo, m_hi);
        m_buddy->setText(QString::number(v));
    }
    // The two arrows, stacked.
    QWidget* Arrows(std::array<QToolButton*, 2>& buttons, QWidget* parent) {
        auto* box = new QWidget(parent);
        auto* column = new QVBoxLayout(box);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        // Index 0 is the up arrow and 1 the down arrow; TimeoutArrow() and PauseArrow() rely on
        // this order.
        for (int i = 0; i < 2; ++i) {
            auto* b = new QToolButton(box);
            b->setArrowType(i == 0 ? Qt::UpArrow : Qt::DownArrow);
            b->setAutoRepeat(true);
            // A click leaves the focus where it is, so the arrow keys go on working in the edit.
            b->setFocusPolicy(Qt::NoFocus);
            b->setFixedSize(16, 11);
            connect(b, &QToolButton::clicked, this, [this, i] { Step(i == 0 ? 1 : -1); });
            column->addWidget(b);
            buttons[static_cast<std::size_t>(i)] = b;
        }
        return box;
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == m_buddy && event->type() == QEvent::KeyPress) {
            int key = static_cast<QKeyEvent*>(event)->key();
            // Returning true consumes the key, so the edit does not see it; other events pass on
            // unchanged.
            if (key == Qt::Key_Up || key == Qt::Key_Down) {
                Step(key == Qt::Key_Up ? 1 : -1);
                return true;
            }
        }
        return false;
    }

private:
    QLineEdit* m_buddy;
    int m_lo, m_hi;
};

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
        // The validator keeps letters out, but 300 has no more digits than 255 and counts as
        // unfinished input, so it can still be typed. The range is therefore checked again in
        // accept().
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
    // These two get no validator: any text, even an empty one, can stand here until accept() has
    // it checked.
    for (QLineEdit* e : {m_timeout, m_pause}) {
        e->setAlignment(Qt::AlignRight);
        e->setFixedWidth(80);
    }
    auto* timeoutUpDown =
        new UpDown(m_timeout, static_cast<int>(kWagoMinTimeout), static_cast<int>(kWagoMaxTimeout));
    auto* pauseUpDown =
        new UpDown(m_pause, static_cast<int>(kWagoMinPause), static_cast<int>(kWagoMaxPause));
    grid->addWidget(Label("&Zeitüberschreitung nach:", m_timeout), 0, 0);
    grid->addWidget(m_timeout, 0, 1);
    grid->addWidget(timeoutUpDown->Arrows(m_timeoutArrows, timing), 0, 2);
    grid->addWidget(new QLabel("[ms]", timing), 0, 3);
    grid->addWidget(Label("Pa&usenzeit:", m_pause), 1, 0);
    grid->addWidget(m_pause, 1, 1);
    grid->addWidget(pauseUpDown->Arrows(m_pauseArrows, timing), 1, 2);
    grid->addWidget(new QLabel("[ms]", timing), 1, 3);
    grid->setHorizontalSpacing(4);
    // The empty column 4 takes the spare width, which keeps edits, arrows and units together.
    grid->setColumnStretch(4, 1);
    box->addWidget(timing);

    m_simulation = new QCheckBox(QString::fromUtf8("Simulationsbetrieb (ohne SPS)"), this);
    m_simulation->setChecked(m_fields.simulation);
    box->addWidget(m_simulation);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setDefault(true);
    buttons->button(QDialogButtonBox::Cancel)->setText("Abbrechen");
    // accept is virtual, so this reaches CWAGODlg::accept and its checks, not the base version
    // directly.
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    box->addWidget(buttons);
}

CWAGODlg::~CWAGODlg() = default;

void CWAGODlg::accept() {
    // Works on a copy, so a refused attempt leaves m_fields as read and the next OK starts from
    // the same state.
    WagoDlgFields fields = m_fields;
    fields.timeout = m_timeout->text().toStdString();
    fields.pause = m_pause->text().toStdString();
    fields.simulation = m_simulation->isChecked();
    std::array<std::string, 4> address;
    for (std::size_t i = 0; i < 4; ++i)
        address[i] = m_address[i]->text().toStdString();
    std::string connection;
    std::size_t badField = 0;
    WagoDlgProblem problem =
        ComposeWagoConnection(fields, address, m_addressEdited, connection, &badField);
    if (problem != WagoDlgProblem::None) {
        // The dialog stays open with the field to correct.
        platform::MessageBoxRequest request;
        request.parent = uikit::AsWindow(this);
        request.text = WagoDlgRangeMessage(problem);
        request.caption = windowTitle().toStdString();
        request.type = platform::MB_OK | platform::MB_ICONEXCLAMATION;
        platform::ShowMessageBox(request);
        // A problem other than Timeout or Pause is taken as an address problem, and badField picks
        // the box: 256 in the last one gives index 3.
        QLineEdit* edit = problem == WagoDlgProblem::Timeout ? m_timeout
                          : problem == WagoDlgProblem::Pause ? m_pause
                                                             : m_address[badField];
        edit->setFocus();
        edit->selectAll();
        return;
    }
    // Stored before the base class ends exec(), so Connection() is up to date when the caller
    // continues.
    m_connection = connection;
    QDialog::accept();
}

namespace {

// Every call of the single-threaded server runs on the main thread, which is Qt's.
bool Present(int dialogId, std::string& connection) {
    QCoreApplication* app = QCoreApplication::instance();
    // Widgets need a live application and its own thread. If either is lacking, or the id is
    // another dialog's, the text stays untouched.
    if (dialogId != CWAGODlg::kDialogId || app == nullptr || QCoreApplication::closingDown() ||
        QThread::currentThread() != app->thread())
        return false;
    CWAGODlg dlg(nullptr, connection);
    // exec() blocks in its own event loop. Cancel returns false just like a dialog that could not
    // be shown, so the caller cannot tell them apart.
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
