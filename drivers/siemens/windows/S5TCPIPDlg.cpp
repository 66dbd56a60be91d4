/*
 * Edits an S5 TCP/IP connection: the address, the kind of module, TSAPs for the connection and
 * optional ones for writing, the times and two switches. The constructor builds the groups and
 * then fills them from m_logic; OK copies everything back and has m_logic.Ok check it and build
 * the text. Text edits live in m_edits by control id, and one field list serves both directions,
 * while the radio buttons and check boxes are copied by hand.
 */
#include "drivers/siemens/windows/S5TCPIPDlg.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QVBoxLayout>

#include "drivers/siemens/windows/DlgWidgets.h"

namespace siemens {

using dlgwidgets::Label;
using dlgwidgets::Q;
using dlgwidgets::ShowProblem;

CS5TCPIPDlg::CS5TCPIPDlg(QWidget* parent, const std::string& connection)
    : QDialog(parent), m_logic(connection) {
    setWindowTitle(Q(CS5TCPIPDlgLogic::Caption()));
    auto* top = new QVBoxLayout(this);

    auto* plc = new QGroupBox(Q("PLC"), this);
    auto* pg = new QGridLayout(plc);
    // Each edit is made by AddEdit inside the Label call and placed by Edit() in the statement
    // after it; that order matters, as Edit() finds only registered edits.
    pg->addWidget(Label("IP address:", AddEdit(S5TCPIPDlgControl::kIp, 140)), 0, 0);
    pg->addWidget(Edit(S5TCPIPDlgControl::kIp), 0, 1);
    // The port is a plain label and is not read back into the values.
    pg->addWidget(new QLabel(Q(CS5TCPIPDlgLogic::PortText())), 0, 2);
    // Both radio buttons have the group box as parent, so Qt makes them exclusive: checking one
    // clears the other. Neither is checked until WriteControls runs.
    m_lanModule = new QRadioButton(Q("Use S5-LAN-&Module (OrderNo. 9359-LAN)"), plc);
    m_processor =
        new QRadioButton(Q("Use &Siemens CP 153 TCP, CP 1430 TCP or similar modules"), plc);
    pg->addWidget(m_lanModule, 1, 0, 1, 3);
    pg->addWidget(new QLabel(Q("Set in S5-LAN module the S5-server-port to 102.\nFor setting use "
                               "software S5-LAN-Manager.")),
                  2, 0, 1, 3);
    pg->addWidget(m_processor, 3, 0, 1, 3);
    pg->addWidget(
        Label("Own TSAP:", AddEdit(S5TCPIPDlgControl::kOwnTsap, 90, S5TCPIPSettings::kMaxTsap)), 4,
        0);
    pg->addWidget(Edit(S5TCPIPDlgControl::kOwnTsap), 4, 1);
    pg->addWidget(Label("Partner TSAP:",
                        AddEdit(S5TCPIPDlgControl::kPartnerTsap, 90, S5TCPIPSettings::kMaxTsap)),
                  5, 0);
    pg->addWidget(Edit(S5TCPIPDlgControl::kPartnerTsap), 5, 1);
    top->addWidget(plc);

    auto* write = new QGroupBox(Q("Optional TSAP for writing"), this);
    auto* wg = new QGridLayout(write);
    // These edits carry the same labels as the pair above but their own ids, so problems and
    // values of the two pairs stay apart.
    wg->addWidget(Label("Own TSAP:",
                        AddEdit(S5TCPIPDlgControl::kWriteOwnTsap, 90, S5TCPIPSettings::kMaxTsap)),
                  0, 0);
    wg->addWidget(Edit(S5TCPIPDlgControl::kWriteOwnTsap), 0, 1);
    wg->addWidget(Label("Partner TSAP:", AddEdit(S5TCPIPDlgControl::kWritePartnerTsap, 90,
                                                 S5TCPIPSettings::kMaxTsap)),
                  1, 0);
    wg->addWidget(Edit(S5TCPIPDlgControl::kWritePartnerTsap), 1, 1);
    top->addWidget(write);

    auto* times = new QGridLayout;
    times->addWidget(Label("&Timeout after:", AddEdit(S5TCPIPDlgControl::kTimeout, 50)), 0, 0);
    times->addWidget(Edit(S5TCPIPDlgControl::kTimeout), 0, 1);
    times->addWidget(new QLabel(Q("s")), 0, 2);
    times->addWidget(Label("&Interval:", AddEdit(S5TCPIPDlgControl::kInterval, 50)), 1, 0);
    times->addWidget(Edit(S5TCPIPDlgControl::kInterval), 1, 1);
    times->addWidget(new QLabel(Q("ms")), 1, 2);
    top->addLayout(times);

    m_offline = new QCheckBox(Q("&Simualtion mode (without PLC)"), this);
    m_swap = new QCheckBox(Q("Swap WORDs of DWORD - convert into Intel-Format"), this);
    top->addWidget(m_offline);
    top->addWidget(m_swap);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    top->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &CS5TCPIPDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CS5TCPIPDlg::reject);
    // Needs every edit, radio button and check box to exist, so it stays at the end.
    WriteControls();
}

CS5TCPIPDlg::~CS5TCPIPDlg() = default;

QLineEdit* CS5TCPIPDlg::AddEdit(S5TCPIPDlgControl control, int width, int maxLength) {
    auto* edit = new QLineEdit(this);
    edit->setMinimumWidth(width);
    // Only the TSAP edits pass a limit here; the others keep Qt's default length and leave the
    // check of their text to m_logic.Ok.
    if (maxLength > 0)
        edit->setMaxLength(maxLength);
    m_edits[control] = edit;
    return edit;
}

QLineEdit* CS5TCPIPDlg::Edit(S5TCPIPDlgControl control) const {
    // Looks the id up without adding an entry, as operator[] would; an unknown id gives nullptr.
    auto it = m_edits.find(control);
    return it == m_edits.end() ? nullptr : it->second;
}

// The text controls and their place in the values.
// clang-format off
#define S5TCPIPDLG_TEXT_FIELDS(X)                                                    \
    X(kIp, ip) X(kOwnTsap, ownTsap) X(kPartnerTsap, partnerTsap)                    \
    X(kWriteOwnTsap, writeOwnTsap) X(kWritePartnerTsap, writePartnerTsap)           \
    X(kTimeout, timeout) X(kInterval, interval)
// clang-format on

void CS5TCPIPDlg::ReadControls() {
    // Besides the texts, the module kind is taken from one radio button: 1 when m_processor is
    // checked, otherwise 0. m_lanModule need not be asked.
    S5TCPIPDlgValues& v = m_logic.Values();
#define X(control, field) v.field = m_edits.at(S5TCPIPDlgControl::control)->text().toStdString();
    S5TCPIPDLG_TEXT_FIELDS(X)
#undef X
    v.moduleKind = m_processor->isChecked() ? 1 : 0;
    v.offline = m_offline->isChecked();
    v.swap = m_swap->isChecked();
}

void CS5TCPIPDlg::WriteControls() {
    const S5TCPIPDlgValues& v = m_logic.Values();
// X(kWriteOwnTsap, writeOwnTsap) puts v.writeOwnTsap into the edit of that id. setText cuts a text
// longer than the edit's limit, so a later OK reads the shortened one.
#define X(control, field) m_edits.at(S5TCPIPDlgControl::control)->setText(Q(v.field));
    S5TCPIPDLG_TEXT_FIELDS(X)
#undef X
    (v.moduleKind == 1 ? m_processor : m_lanModule)->setChecked(true);
    // The module kind above selects m_processor for 1 and m_lanModule for any other number. A
    // loaded 2 would therefore show the LAN module and be read back as 0.
    m_offline->setChecked(v.offline);
    m_swap->setChecked(v.swap);
}

#undef S5TCPIPDLG_TEXT_FIELDS

void CS5TCPIPDlg::accept() {
    ReadControls();
    std::string text;
    S5TCPIPDlgProblem problem;
    // Ok sees the values just read, so each press of OK judges the current entries afresh. A
    // refusal shows the message, focuses the edit named by problem.control and keeps the dialog
    // open.
    if (!m_logic.Ok(text, problem)) {
        ShowProblem(this, problem.message, CS5TCPIPDlgLogic::Caption(), Edit(problem.control));
        return;
    }
    // Stored before the base accept closes the dialog, so the caller finds the new text in
    // Connection() once the dialog reports acceptance.
    m_connection = text;
    QDialog::accept();
}

}  // namespace siemens
