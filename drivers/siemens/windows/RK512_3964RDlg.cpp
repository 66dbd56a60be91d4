/*
 * Edits the port, baud rate, CPU number, interval and offline mode held in a connection text. The
 * constructor loads the widgets from m_logic, the first show event checks the loaded interval, and
 * OK sends the widgets through ReadControls to m_logic.Ok. A refusal keeps the dialog open;
 * success stores the new text in m_connection and closes it.
 */
#include "drivers/siemens/windows/RK512_3964RDlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QVBoxLayout>

#include "drivers/siemens/windows/DlgWidgets.h"

namespace siemens {

using dlgwidgets::Combo;
using dlgwidgets::Label;
using dlgwidgets::Q;
using dlgwidgets::ShowProblem;

CRK512_3964RDlg::CRK512_3964RDlg(QWidget* parent, const std::string& connection)
    : QDialog(parent), m_logic(connection) {
    setWindowTitle(Q(CRK512_3964RDlgLogic::Caption()));
    auto* top = new QVBoxLayout(this);
    auto* grid = new QGridLayout;
    m_port = Combo(this, m_logic.PortChoices());
    m_baud = Combo(this, CRK512_3964RDlgLogic::BaudChoices());
    m_cpu = Combo(this, CRK512_3964RDlgLogic::CpuChoices());
    m_interval = new QLineEdit(this);
    m_interval->setMinimumWidth(50);
    // The number is shown and typed in m_interval; this spin box is squeezed to 20 pixels to serve
    // as its arrows. A separate edit can hold text the spin box would not accept, such as an
    // interval out of range.
    m_spin = dlgwidgets::Spin(this, static_cast<int>(CRK512_3964RDlgLogic::kMinInterval),
                              static_cast<int>(CRK512_3964RDlgLogic::kMaxInterval));
    m_spin->setButtonSymbols(QAbstractSpinBox::UpDownArrows);
    m_spin->setMaximumWidth(20);
    grid->addWidget(Label("&Port:", m_port), 0, 0);
    grid->addWidget(m_port, 0, 1, 1, 3);
    grid->addWidget(Label("&Baudrate:", m_baud), 1, 0);
    grid->addWidget(m_baud, 1, 1, 1, 3);
    grid->addWidget(Label("&CPU-No.:", m_cpu), 2, 0);
    grid->addWidget(m_cpu, 2, 1, 1, 3);
    grid->addWidget(Label("&Interval:", m_interval), 3, 0);
    grid->addWidget(m_interval, 3, 1);
    grid->addWidget(m_spin, 3, 2);
    // Labels are made without a parent; addLayout below passes the grid's widgets to the dialog,
    // which then deletes them.
    grid->addWidget(new QLabel(Q("[ms]")), 3, 3);
    top->addLayout(grid);
    m_offline = new QCheckBox(Q("&Simulation Mode (without PLC)"), this);
    top->addWidget(m_offline);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    top->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &CRK512_3964RDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CRK512_3964RDlg::reject);
    // The spin buttons step the edit's number.
    connect(m_spin, qOverload<int>(&QSpinBox::valueChanged), this,
            [this](int value) { m_interval->setText(QString::number(value)); });

    const RK512_3964RDlgValues& v = m_logic.Values();
    m_port->setCurrentText(Q(v.port));
    // Baud and CPU are kept as list positions, not texts, so the order of BaudChoices() and
    // CpuChoices() is part of the meaning of the values.
    m_baud->setCurrentIndex(v.baud);
    m_cpu->setCurrentIndex(v.cpu);
    m_interval->setText(Q(v.interval));
    m_offline->setChecked(v.offline);
    // Starts the arrows from the loaded number. The spin box clamps to its range, and without the
    // blocker its signal would overwrite the edit: a text above kMaxInterval would turn into
    // kMaxInterval before the user saw it. Text that is no integer leaves the spin box alone.
    bool ok = false;
    int interval = m_interval->text().toInt(&ok);
    if (ok) {
        QSignalBlocker block(m_spin);
        m_spin->setValue(interval);
    }
}

CRK512_3964RDlg::~CRK512_3964RDlg() = default;

void CRK512_3964RDlg::ReadControls() {
    RK512_3964RDlgValues& v = m_logic.Values();
    v.port = m_port->currentText().toStdString();
    v.baud = m_baud->currentIndex();
    v.cpu = m_cpu->currentIndex();
    v.interval = m_interval->text().toStdString();
    v.offline = m_offline->isChecked();
}

void CRK512_3964RDlg::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    raise();
    activateWindow();
    // Show events come again when the dialog is hidden and shown; the check runs for the first one
    // only. The flag is set before the message, so a show event during it does not report twice.
    if (m_checkedOnce)
        return;
    // An interval out of range in the text is reported at once.
    m_checkedOnce = true;
    RK512_3964RDlgProblem problem;
    if (!m_logic.Check(problem))
        ShowProblem(this, problem.message, CRK512_3964RDlgLogic::Caption(), m_interval);
}

void CRK512_3964RDlg::accept() {
    ReadControls();
    std::string text;
    RK512_3964RDlgProblem problem;
    if (!m_logic.Ok(text, problem)) {
        // Every problem other than the port's is shown at the interval edit. The port is a combo,
        // which ShowProblem cannot focus, so it is focused after the message.
        const bool port = problem.control == RK512_3964RDlgControl::kPort;
        ShowProblem(this, problem.message, CRK512_3964RDlgLogic::Caption(),
                    port ? nullptr : m_interval);
        if (port)
            m_port->setFocus();
        return;
    }
    m_connection = text;
    QDialog::accept();
}

}  // namespace siemens
