/*
 * Edits the H1 connection settings: the PLC's Ethernet address, a pair of TSAPs each for the
 * RECEIVE and FETCH jobs, the times and the offline mode. Text edits are created by AddEdit and
 * found again in m_edits by their control id; one field list drives both ReadControls and
 * WriteControls. OK reads the controls and lets m_logic.Ok build the text, which reaches
 * m_connection only on success.
 */
#include "drivers/siemens/windows/S5H1Dlg.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QVBoxLayout>

#include "drivers/siemens/windows/DlgWidgets.h"

namespace siemens {

using dlgwidgets::Label;
using dlgwidgets::Q;
using dlgwidgets::Spin;

CS5H1Dlg::CS5H1Dlg(QWidget* parent, const std::string& connection)
    : QDialog(parent), m_logic(connection) {
    setWindowTitle(Q(CS5H1DlgLogic::Caption()));
    auto* top = new QVBoxLayout(this);
    top->addWidget(new QLabel(Q("Enter the settings for the  H1-CP.")));

    auto* address = new QGridLayout;
    // AddEdit creates and registers the edit while Label's arguments are evaluated; the next
    // statement finds the same edit for its cell. In the other order Edit() would return nullptr,
    // as the map would have no entry yet.
    address->addWidget(Label("&Ethernet-Address:",
                             AddEdit(S5H1DlgControl::kAddress, CS5H1DlgLogic::kAddressLength)),
                       0, 0);
    address->addWidget(Edit(S5H1DlgControl::kAddress), 0, 1);
    address->addWidget(new QLabel(Q("[Port: 102]")), 0, 2);
    top->addLayout(address);

    auto* jobs = new QGroupBox(Q("Job data in PLC"), this);
    auto* jg = new QVBoxLayout(jobs);
    // One row for each job: the box title, the ids of its three edits and two label texts. The
    // mnemonics differ between the rows (O and P, then W and N), so each shortcut leads to one
    // edit.
    struct Job {
        const char* title;
        S5H1DlgControl pc, own, partner;
        const char* ownLabel;
        const char* partnerLabel;
    } kJobs[] = {
        {"1. RECEIVE = passive, priorityt = 2, R/W = yes, datagramm = no",
         S5H1DlgControl::kReceivePcAddress, S5H1DlgControl::kReceiveOwnTsap,
         S5H1DlgControl::kReceivePartnerTsap, "&Own TSAP-ID:", "&Partner TSAP-ID:"},
        {"2. FETCH = passive, priority = 2, R/W = yes, datagramm = no",
         S5H1DlgControl::kFetchPcAddress, S5H1DlgControl::kFetchOwnTsap,
         S5H1DlgControl::kFetchPartnerTsap, "O&wn TSAP-ID:", "Part&ner TSAP-ID:"},
    };
    for (const Job& job : kJobs) {
        auto* box = new QGroupBox(Q(job.title), jobs);
        auto* g = new QGridLayout(box);
        g->addWidget(new QLabel(Q("Ethernet-Address PC:")), 0, 0);
        // The PC address is read-only and missing from the field list: WriteControls fills it, and
        // ReadControls leaves it out of the values.
        g->addWidget(AddEdit(job.pc, CS5H1DlgLogic::kAddressLength, true), 0, 1);
        g->addWidget(Label(job.ownLabel, AddEdit(job.own, S5H1Settings::kMaxTsap)), 1, 0);
        g->addWidget(Edit(job.own), 1, 1);
        g->addWidget(Label(job.partnerLabel, AddEdit(job.partner, S5H1Settings::kMaxTsap)), 2, 0);
        g->addWidget(Edit(job.partner), 2, 1);
        jg->addWidget(box);
    }
    top->addWidget(jobs);

    auto* times = new QGridLayout;
    // The spin boxes clamp to these limits. A loaded value outside them is shown as the nearest
    // limit, and that limit is what OK reads back.
    m_timeout = Spin(this, CS5H1DlgLogic::kMinTimeout, CS5H1DlgLogic::kMaxTimeout);
    m_interval = Spin(this, CS5H1DlgLogic::kMinInterval, CS5H1DlgLogic::kMaxInterval);
    times->addWidget(Label("&Timeout after:", m_timeout), 0, 0);
    times->addWidget(m_timeout, 0, 1);
    times->addWidget(new QLabel(Q("s")), 0, 2);
    times->addWidget(Label("&Interval time:", m_interval), 1, 0);
    times->addWidget(m_interval, 1, 1);
    times->addWidget(new QLabel(Q("ms")), 1, 2);
    top->addLayout(times);

    m_offline = new QCheckBox(Q("&Simulation mode (without PLC)"), this);
    top->addWidget(m_offline);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    top->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &CS5H1Dlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CS5H1Dlg::reject);
    // Must come after all the widgets exist: WriteControls uses m_edits.at, which throws for a
    // control that was not added.
    WriteControls();
}

CS5H1Dlg::~CS5H1Dlg() = default;

QLineEdit* CS5H1Dlg::AddEdit(S5H1DlgControl control, int maxLength, bool readOnly) {
    auto* edit = new QLineEdit(this);
    edit->setMaxLength(maxLength);
    edit->setReadOnly(readOnly);
    // The map only borrows the pointer; the edit belongs to its Qt parent. Each id is to be added
    // once, since a second call would replace the entry and leave the first edit out of reach.
    m_edits[control] = edit;
    return edit;
}

QLineEdit* CS5H1Dlg::Edit(S5H1DlgControl control) const {
    // An id without an edit, such as kNone, gives nullptr, which FocusEdit accepts.
    auto it = m_edits.find(control);
    return it == m_edits.end() ? nullptr : it->second;
}

// The text controls and their place in the values.
// clang-format off
#define S5H1DLG_TEXT_FIELDS(X)                                                       \
    X(kAddress, address) X(kReceiveOwnTsap, receiveOwn)                             \
    X(kReceivePartnerTsap, receivePartner) X(kFetchOwnTsap, fetchOwn)               \
    X(kFetchPartnerTsap, fetchPartner)
// clang-format on

void CS5H1Dlg::ReadControls() {
    S5H1Settings& v = m_logic.Values();
#define X(control, field) v.field = m_edits.at(S5H1DlgControl::control)->text().toStdString();
    S5H1DLG_TEXT_FIELDS(X)
#undef X
    v.timeout = m_timeout->value();
    v.interval = m_interval->value();
    v.offline = m_offline->isChecked();
}

void CS5H1Dlg::WriteControls() {
    const S5H1Settings& v = m_logic.Values();
#define X(control, field) m_edits.at(S5H1DlgControl::control)->setText(Q(v.field));
    S5H1DLG_TEXT_FIELDS(X)
#undef X
    m_edits.at(S5H1DlgControl::kReceivePcAddress)->setText(Q(CS5H1DlgLogic::PcAddress()));
    // Both jobs show the same address, as it comes from PcAddress() and not from the settings.
    m_edits.at(S5H1DlgControl::kFetchPcAddress)->setText(Q(CS5H1DlgLogic::PcAddress()));
    m_timeout->setValue(v.timeout);
    m_interval->setValue(v.interval);
    m_offline->setChecked(v.offline);
}

#undef S5H1DLG_TEXT_FIELDS

void CS5H1Dlg::accept() {
    ReadControls();
    std::string text;
    S5H1DlgControl problem = S5H1DlgControl::kNone;
    if (!m_logic.Ok(text, problem)) {
        // Ok reports only which control is at fault, with no message, so the refusal is a beep and
        // the focus in that edit with its text selected.
        QApplication::beep();
        dlgwidgets::FocusEdit(Edit(problem));
        return;
    }
    m_connection = text;
    QDialog::accept();
}

}  // namespace siemens
