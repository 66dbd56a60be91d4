/*
 * Lets the user choose the port and the offline mode stored in a connection text. The constructor
 * hands the text to m_logic and shows the resulting values; OK copies the widgets back into
 * m_logic and asks it to build the new text. Only when Ok succeeds is m_connection set and the
 * dialog closed; until then Connection() is empty.
 */
#include "drivers/siemens/windows/AS511Dlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QVBoxLayout>

#include "drivers/siemens/windows/DlgWidgets.h"

namespace siemens {

using dlgwidgets::Label;
using dlgwidgets::Q;

CAS511Dlg::CAS511Dlg(QWidget* parent, const std::string& connection)
    : QDialog(parent), m_logic(connection) {
    setWindowTitle(Q(CAS511DlgLogic::Caption()));
    auto* top = new QVBoxLayout(this);
    auto* grid = new QGridLayout;
    m_port = new QComboBox(this);
    for (const std::string& choice : m_logic.Choices())
        m_port->addItem(Q(choice));
    grid->addWidget(Label("&Port:", m_port), 0, 0);
    grid->addWidget(m_port, 0, 1);
    top->addLayout(grid);
    m_offline = new QCheckBox(Q("Simualtionmode (without PLC)"), this);
    top->addWidget(m_offline);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    top->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &CAS511Dlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CAS511Dlg::reject);

    const AS511DlgValues& v = m_logic.Values();
    // The combo is not editable, so a port missing from Choices() selects nothing and the first
    // entry stays current.
    m_port->setCurrentText(Q(v.port));
    m_offline->setChecked(v.offline);
}

CAS511Dlg::~CAS511Dlg() = default;

void CAS511Dlg::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // On top of the other windows, where it stands.
    raise();
    activateWindow();
}

void CAS511Dlg::accept() {
    AS511DlgValues& v = m_logic.Values();
    v.port = m_port->currentText().toStdString();
    v.offline = m_offline->isChecked();
    std::string text, problem;
    if (!m_logic.Ok(text, problem)) {
        // ShowProblem can focus only a line edit, so it gets nullptr and the combo is focused
        // afterwards.
        dlgwidgets::ShowProblem(this, problem, CAS511DlgLogic::Caption(), nullptr);
        m_port->setFocus();
        return;
    }
    m_connection = text;
    QDialog::accept();
}

}  // namespace siemens
