/*
 * Lets the user choose PLC type, port, baud rate, two MPI addresses and an interval, and builds a
 * connection text from them. The constructor lays out the widgets and copies the logic's values
 * into them once; nothing is written back to the widgets from the logic afterwards. The three
 * numbers live in line edits, with narrow spin boxes beside them that only push their value into
 * the edit. OK reads the widgets into the logic, which either returns the text or names the
 * control at fault.
 */
#include "drivers/siemens/windows/S7MPIDlg.h"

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

// The caption is kept as a member because accept needs it again as the title of its messages.
CS7MPIDlg::CS7MPIDlg(QWidget* parent, const std::string& connection, bool lite)
    : QDialog(parent), m_logic(connection), m_caption(CS7MPIDlgLogic::Caption(lite)) {
    setWindowTitle(Q(m_caption));
    auto* top = new QVBoxLayout(this);
    auto* grid = new QGridLayout;
    // Type and baud rate are stored as list positions, so the order of these choices must match
    // what the logic expects; the port is stored as text.
    m_type = Combo(this, CS7MPIDlgLogic::PlcTypeChoices());
    m_port = Combo(this, m_logic.PortChoices());
    m_baud = Combo(this, CS7MPIDlgLogic::BaudChoices());
    grid->addWidget(Label("&PLC-Type:", m_type), 0, 0);
    grid->addWidget(m_type, 0, 1, 1, 3);
    grid->addWidget(Label("P&ort:", m_port), 1, 0);
    grid->addWidget(m_port, 1, 1, 1, 3);
    grid->addWidget(Label("&Baudrate:", m_baud), 2, 0);
    grid->addWidget(m_baud, 2, 1, 1, 3);
    // An edit with its spin buttons and unit, the spin stepping the edit's number.
    auto addNumber = [&](int row, const char* label, const char* unit, int lo, int hi,
                         QLineEdit*& edit, QSpinBox*& spin) {
        // edit and spin are references to the members, so this assignment sets m_partner, m_own or
        // m_interval.
        edit = new QLineEdit(this);
        edit->setMinimumWidth(50);
        spin = dlgwidgets::Spin(this, lo, hi);
        spin->setButtonSymbols(QAbstractSpinBox::UpDownArrows);
        spin->setMaximumWidth(20);
        grid->addWidget(Label(label, edit), row, 0);
        grid->addWidget(edit, row, 1);
        grid->addWidget(spin, row, 2);
        grid->addWidget(new QLabel(Q(unit)), row, 3);
        // The handler outlives this call, so it captures a copy of the pointer and not the
        // reference parameter. The link runs from spin to edit; typing in the edit does not move
        // the spin.
        QLineEdit* target = edit;
        connect(spin, qOverload<int>(&QSpinBox::valueChanged), this,
                [target](int value) { target->setText(QString::number(value)); });
    };
    const auto max = static_cast<int>(CS7MPIDlgLogic::kMaxAddress);
    addNumber(3, "P&artner MPI-Address:", "[PLC]", 0, max, m_partner, m_partnerSpin);
    addNumber(4, "O&wn MPI-Address:", "[PC]", 0, max, m_own, m_ownSpin);
    addNumber(5, "&Interval:", "[ms]", static_cast<int>(CS7MPIDlgLogic::kMinInterval),
              static_cast<int>(CS7MPIDlgLogic::kMaxInterval), m_interval, m_intervalSpin);
    top->addLayout(grid);
    m_offline = new QCheckBox(Q("&Simulation mode (without PLC)"), this);
    top->addWidget(m_offline);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    top->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &CS7MPIDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CS7MPIDlg::reject);

    // Set after the ranges and handlers are in place, so the loop below has to hold back the spin
    // signals itself.
    const S7MPIDlgValues& v = m_logic.Values();
    m_type->setCurrentIndex(v.plcType);
    m_port->setCurrentText(Q(v.port));
    m_baud->setCurrentIndex(v.baud);
    m_offline->setChecked(v.offline);
    struct Start {
        QLineEdit* edit;
        QSpinBox* spin;
        const std::string& text;
    } starts[] = {{m_partner, m_partnerSpin, v.partner},
                  {m_own, m_ownSpin, v.own},
                  {m_interval, m_intervalSpin, v.interval}};
    // Puts the stored text in the edit unchanged and brings the spin to the same number. A text
    // that is not a whole number leaves the spin at its initial value.
    for (const auto& s : starts) {
        s.edit->setText(Q(s.text));
        bool ok = false;
        int value = s.edit->text().toInt(&ok);
        if (ok) {
            // Without the block the spin would write its value over the stored text: "007" would
            // turn into "7", and a number outside the range would be replaced by the clamped one
            // before the user saw it.
            QSignalBlocker block(s.spin);
            s.spin->setValue(value);
        }
    }
}

CS7MPIDlg::~CS7MPIDlg() = default;

// The edits and their spins have separate enumerators, so a spin's control, like kPort, gives
// nullptr here.
QLineEdit* CS7MPIDlg::Edit(S7MPIDlgControl control) const {
    switch (control) {
        case S7MPIDlgControl::kPartner:
            return m_partner;
        case S7MPIDlgControl::kOwn:
            return m_own;
        case S7MPIDlgControl::kInterval:
            return m_interval;
        default:
            return nullptr;
    }
}

QSpinBox* CS7MPIDlg::Spin(S7MPIDlgControl control) const {
    switch (control) {
        case S7MPIDlgControl::kPartnerSpin:
            return m_partnerSpin;
        case S7MPIDlgControl::kOwnSpin:
            return m_ownSpin;
        case S7MPIDlgControl::kIntervalSpin:
            return m_intervalSpin;
        default:
            return nullptr;
    }
}

// The spins are not read, as their steps have already reached the edits. A typed number may
// therefore lie outside the spin's range; Ok decides about it.
void CS7MPIDlg::ReadControls() {
    S7MPIDlgValues& v = m_logic.Values();
    v.plcType = m_type->currentIndex();
    v.port = m_port->currentText().toStdString();
    v.baud = m_baud->currentIndex();
    v.partner = m_partner->text().toStdString();
    v.own = m_own->text().toStdString();
    v.interval = m_interval->text().toStdString();
    v.offline = m_offline->isChecked();
}

void CS7MPIDlg::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Brought to the top, neither moved nor resized.
    raise();
    // raise() changes the stacking order alone; this call also asks for the keyboard focus.
    activateWindow();
}

void CS7MPIDlg::accept() {
    ReadControls();
    std::string text;
    S7MPIDlgProblem problem;
    if (!m_logic.Ok(text, problem)) {
        ShowProblem(this, problem.message, m_caption, Edit(problem.control));
        // Edit() has no line edit for the port, so the focus is set on the combo box here.
        if (problem.control == S7MPIDlgControl::kPort)
            m_port->setFocus();
        return;
    }
    m_connection = text;
    QDialog::accept();
}

}  // namespace siemens
