/*
 * Edits the address, port, timeouts, interval and two switches of an S5 LAN connection. All five
 * entries are plain text edits, registered in m_edits by control id and copied in both directions
 * through one field list. No entry is checked here: m_logic.Ok judges the texts and either builds
 * the connection text or names the problem and its control.
 */
#include "drivers/siemens/windows/S5LanDlg.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "drivers/siemens/windows/DlgWidgets.h"

namespace siemens {

using dlgwidgets::Label;
using dlgwidgets::Q;
using dlgwidgets::ShowProblem;

CS5LanDlg::CS5LanDlg(QWidget* parent, const std::string& connection)
    : QDialog(parent), m_logic(connection) {
    setWindowTitle(Q(CS5LanDlgLogic::Caption()));
    auto* top = new QVBoxLayout(this);
    auto* grid = new QGridLayout;
    // Label's argument creates the edit, and Edit() on the next line places that same edit. The
    // number passed is its minimum width in pixels, not a limit on the text.
    grid->addWidget(Label("&IP-Adresse:", AddEdit(S5LanDlgControl::kIp, 140)), 0, 0);
    grid->addWidget(Edit(S5LanDlgControl::kIp), 0, 1);
    grid->addWidget(Label("Port:", AddEdit(S5LanDlgControl::kPort, 60)), 1, 0);
    grid->addWidget(Edit(S5LanDlgControl::kPort), 1, 1);
    grid->addWidget(Label("&Connect-Timeout:", AddEdit(S5LanDlgControl::kConnectTimeout, 50)), 2,
                    0);
    grid->addWidget(Edit(S5LanDlgControl::kConnectTimeout), 2, 1);
    grid->addWidget(new QLabel(Q("s")), 2, 2);
    grid->addWidget(Label("&Rx/Tx-Timeout:", AddEdit(S5LanDlgControl::kTimeout, 50)), 3, 0);
    grid->addWidget(Edit(S5LanDlgControl::kTimeout), 3, 1);
    grid->addWidget(new QLabel(Q("s")), 3, 2);
    grid->addWidget(Label("&Interval:", AddEdit(S5LanDlgControl::kInterval, 50)), 4, 0);
    grid->addWidget(Edit(S5LanDlgControl::kInterval), 4, 1);
    grid->addWidget(new QLabel(Q("ms")), 4, 2);
    top->addLayout(grid);
    m_offline = new QCheckBox(Q("&Simulation mode (without PLC)"), this);
    m_swap = new QCheckBox(Q("Swap WORDs of DWORD - convert into Intel-Format"), this);
    top->addWidget(m_offline);
    top->addWidget(m_swap);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    top->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &CS5LanDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CS5LanDlg::reject);
    // Runs last, because it needs every edit of the field list in m_edits as well as both check
    // boxes.
    WriteControls();
}

CS5LanDlg::~CS5LanDlg() = default;

QLineEdit* CS5LanDlg::AddEdit(S5LanDlgControl control, int width) {
    auto* edit = new QLineEdit(this);
    edit->setMinimumWidth(width);
    // Edit() and the field list reach the widget through this entry; the dialog, as Qt parent,
    // deletes it.
    m_edits[control] = edit;
    return edit;
}

QLineEdit* CS5LanDlg::Edit(S5LanDlgControl control) const {
    auto it = m_edits.find(control);
    // Returns nullptr for an id that has no edit; ShowProblem then shows its message without
    // moving the focus.
    return it == m_edits.end() ? nullptr : it->second;
}

// clang-format off
#define S5LANDLG_TEXT_FIELDS(X)                                                        \
    X(kIp, ip) X(kPort, port) X(kConnectTimeout, connectTimeout) X(kTimeout, timeout) \
    X(kInterval, interval)
// clang-format on

void CS5LanDlg::ReadControls() {
    S5LanDlgValues& v = m_logic.Values();
// For X(kPort, port) this becomes v.port = the text of the kPort edit. Numbers stay text as typed,
// so an empty or non-numeric entry reaches Ok unchanged.
#define X(control, field) v.field = m_edits.at(S5LanDlgControl::control)->text().toStdString();
    S5LANDLG_TEXT_FIELDS(X)
#undef X
    v.offline = m_offline->isChecked();
    v.swap = m_swap->isChecked();
}

void CS5LanDlg::WriteControls() {
    const S5LanDlgValues& v = m_logic.Values();
// The same list in the other direction, so a field added to it is both shown and read. at() throws
// if the constructor made no edit for it.
#define X(control, field) m_edits.at(S5LanDlgControl::control)->setText(Q(v.field));
    S5LANDLG_TEXT_FIELDS(X)
#undef X
    m_offline->setChecked(v.offline);
    m_swap->setChecked(v.swap);
}

#undef S5LANDLG_TEXT_FIELDS

void CS5LanDlg::accept() {
    ReadControls();
    std::string text;
    S5LanDlgProblem problem;
    // On refusal the typed texts stay in the widgets for correction, and m_connection keeps its
    // former value.
    if (!m_logic.Ok(text, problem)) {
        ShowProblem(this, problem.message, CS5LanDlgLogic::Caption(), Edit(problem.control));
        return;
    }
    m_connection = text;
    QDialog::accept();
}

}  // namespace siemens
