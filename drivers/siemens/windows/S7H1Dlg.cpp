/*
 * Shows the S7 connection settings in four groups of widgets and turns them back into a connection
 * text. The constructor builds the widgets and fills them from the logic object's values. From
 * then on a change of a box or the mode, or a press of a default button, first copies the widgets
 * into those values, lets the logic work on them and then refreshes the widgets or their enabling.
 * OK takes the same way in and closes the dialog when the logic accepts the values. The edits are
 * found through a map keyed by control, which must be filled before the first copy in either
 * direction.
 */
#include "drivers/siemens/windows/S7H1Dlg.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "drivers/siemens/windows/DlgWidgets.h"

namespace siemens {

using Box = CS7H1DlgLogic::SimulationBox;

using dlgwidgets::Q;
using dlgwidgets::ShowProblem;

// The logic is built from the connection text before the widgets, since the title, the mode names
// and the start values come from it. m_connection stays empty until OK succeeds, so Connection()
// has nothing to give after Cancel.
CS7H1Dlg::CS7H1Dlg(QWidget* parent, const std::string& connection, bool lanCaption)
    : QDialog(parent), m_logic(connection, lanCaption) {
    setWindowTitle(Q(m_logic.Caption()));
    auto* top = new QVBoxLayout(this);

    auto* link = new QGroupBox(Q("Connection"), this);
    auto* lg = new QGridLayout(link);
    lg->addWidget(new QLabel(Q("IP address:")), 0, 0);
    // AddEdit makes the edit a child of the dialog; adding it to the grid hands it to the group
    // box that owns the layout. The labels created without a parent get theirs the same way.
    lg->addWidget(AddEdit(S7H1DlgControl::kIp, 140), 0, 1, 1, 3);
    m_mode = new QComboBox(link);
    // The position in the list is the stored mode: ReadControls takes currentIndex as
    // connectionMode, so the items must be added in the order of the mode numbers, with none left
    // out.
    for (int i = 0; i < S7H1Settings::kConnectionModes; ++i)
        m_mode->addItem(Q(CS7H1DlgLogic::ConnectionModeText(i)));
    lg->addWidget(new QLabel(Q("Connection:")), 1, 0);
    lg->addWidget(m_mode, 1, 1, 1, 3);
    lg->addWidget(new QLabel(Q("Rack:")), 2, 0);
    lg->addWidget(AddEdit(S7H1DlgControl::kRack, 50), 2, 1);
    lg->addWidget(new QLabel(Q("Slot:")), 2, 2);
    lg->addWidget(AddEdit(S7H1DlgControl::kSlot, 50), 2, 3);
    lg->addWidget(new QLabel(Q("Subnet ID:")), 3, 0);
    lg->addWidget(AddEdit(S7H1DlgControl::kSubnetHigh, 50), 3, 1);
    lg->addWidget(new QLabel(Q("-")), 3, 2);
    lg->addWidget(AddEdit(S7H1DlgControl::kSubnetLow, 50), 3, 3);
    lg->addWidget(new QLabel(Q("Destination MPI address:")), 4, 0);
    lg->addWidget(AddEdit(S7H1DlgControl::kDestMpi, 50), 4, 1);
    top->addWidget(link);

    auto* times = new QGroupBox(Q("Time-outs"), this);
    auto* tg = new QGridLayout(times);
    tg->addWidget(new QLabel(Q("Receive time-out (ms):")), 0, 0);
    tg->addWidget(AddEdit(S7H1DlgControl::kReceiveTimeout, 70), 0, 1);
    tg->addWidget(new QLabel(Q("Transmit time-out (ms):")), 1, 0);
    tg->addWidget(AddEdit(S7H1DlgControl::kSendTimeout, 70), 1, 1);
    tg->addWidget(new QLabel(Q("Loss of connection after (ms):")), 2, 0);
    tg->addWidget(AddEdit(S7H1DlgControl::kConnectTimeout, 70), 2, 1);
    tg->addWidget(new QLabel(Q("Interval (ms):")), 3, 0);
    tg->addWidget(AddEdit(S7H1DlgControl::kInterval, 70), 3, 1);
    m_defaultTimes = new QPushButton(Q("Load &default values"), times);
    tg->addWidget(m_defaultTimes, 4, 0, 1, 2);
    top->addWidget(times);

    auto* blocks = new QGroupBox(Q("Blocks"), this);
    auto* bg = new QGridLayout(blocks);
    bg->addWidget(new QLabel(Q("Largest read block (words):")), 0, 0);
    bg->addWidget(AddEdit(S7H1DlgControl::kReadBlock, 70), 0, 1);
    bg->addWidget(new QLabel(Q("Largest write block (words):")), 1, 0);
    bg->addWidget(AddEdit(S7H1DlgControl::kWriteBlock, 70), 1, 1);
    m_defaultBlocks = new QPushButton(Q("Load default values"), blocks);
    bg->addWidget(m_defaultBlocks, 2, 0, 1, 2);
    top->addWidget(blocks);

    auto* sim = new QGroupBox(Q("Simulation"), this);
    auto* sg = new QGridLayout(sim);
    m_offline = new QCheckBox(Q("&Simulation mode (without PLC)"), sim);
    m_random = new QCheckBox(Q("Simulation mode with random values (without PLC)"), sim);
    m_mapping = new QCheckBox(Q("Simulation mode with PLC -> Map Input-Area to Data Block: "), sim);
    m_mask = new QCheckBox(Q("Map Input-Area-Mask to Data Block: "), sim);
    sg->addWidget(m_offline, 0, 0, 1, 2);
    sg->addWidget(m_random, 1, 0, 1, 2);
    sg->addWidget(m_mapping, 2, 0);
    sg->addWidget(AddEdit(S7H1DlgControl::kInputBlock, 60), 2, 1);
    sg->addWidget(m_mask, 3, 0);
    sg->addWidget(AddEdit(S7H1DlgControl::kMaskBlock, 60), 3, 1);
    sg->addWidget(new QLabel(Q("Data Block size:")), 4, 0);
    sg->addWidget(AddEdit(S7H1DlgControl::kMaskSize, 60), 4, 1);
    top->addWidget(sim);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    top->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &CS7H1Dlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CS7H1Dlg::reject);

    // Runs after the last AddEdit, because it looks up the edits with at(), which throws for a
    // control not yet in the map. The handlers are connected afterwards, so filling the widgets
    // cannot start them.
    WriteControls();

    // The three simulation boxes go through the logic, which may answer a click by changing other
    // values; the full write that follows brings such changes to the screen.
    connect(m_offline, &QCheckBox::toggled, this,
            [this](bool on) { OnSimulationBox(Box::kOffline, on); });
    connect(m_random, &QCheckBox::toggled, this,
            [this](bool on) { OnSimulationBox(Box::kRandom, on); });
    connect(m_mapping, &QCheckBox::toggled, this,
            [this](bool on) { OnSimulationBox(Box::kInputMapping, on); });
    // The mask box and the mode list change which fields can be edited, so reading the widgets and
    // renewing the enabling is enough and no text is written back.
    connect(m_mask, &QCheckBox::toggled, this, [this](bool) {
        ReadControls();
        ApplyEnabling();
    });
    connect(m_mode, &QComboBox::currentIndexChanged, this, [this](int) {
        ReadControls();
        ApplyEnabling();
    });
    // The read comes first because WriteControls overwrites the whole dialog: without it, text
    // typed since the last read would be replaced by the older stored values.
    connect(m_defaultTimes, &QPushButton::clicked, this, [this] {
        ReadControls();
        m_logic.LoadDefaultTimes();
        WriteControls();
    });
    connect(m_defaultBlocks, &QPushButton::clicked, this, [this] {
        ReadControls();
        m_logic.LoadDefaultBlocks();
        WriteControls();
    });
}

CS7H1Dlg::~CS7H1Dlg() = default;

// Creates an edit and records it under its control. A control in S7H1DLG_TEXT_FIELDS needs one
// call of this in the constructor, otherwise at() throws on the first write. The map holds plain
// pointers; Qt deletes the edits with their parent.
QLineEdit* CS7H1Dlg::AddEdit(S7H1DlgControl control, int width) {
    auto* edit = new QLineEdit(this);
    edit->setMinimumWidth(width);
    m_edits[control] = edit;
    return edit;
}

// Gives nullptr for a control that has no edit, unlike the at() lookups of the copying methods, so
// accept can pass on whatever control a problem names.
QLineEdit* CS7H1Dlg::Edit(S7H1DlgControl control) const {
    auto it = m_edits.find(control);
    return it == m_edits.end() ? nullptr : it->second;
}

QCheckBox* CS7H1Dlg::SimulationBox(Box box) const {
    switch (box) {
        case Box::kOffline:
            return m_offline;
        case Box::kRandom:
            return m_random;
        case Box::kInputMapping:
            return m_mapping;
    }
    return nullptr;
}

// The text controls and their place in the values.
// clang-format off
#define S7H1DLG_TEXT_FIELDS(X)                                                       \
    X(kIp, ip) X(kRack, rack) X(kSlot, slot) X(kSubnetHigh, subnetHigh)              \
    X(kSubnetLow, subnetLow) X(kDestMpi, destMpi) X(kReceiveTimeout, receiveTimeout) \
    X(kSendTimeout, sendTimeout) X(kConnectTimeout, connectTimeout)                  \
    X(kInterval, interval) X(kReadBlock, readBlock) X(kWriteBlock, writeBlock)       \
    X(kInputBlock, inputBlock) X(kMaskBlock, maskBlock) X(kMaskSize, maskSize)
// clang-format on

void CS7H1Dlg::ReadControls() {
    S7H1DlgValues& v = m_logic.Values();
// Expands once per pair of the list: X(kRack, rack) becomes v.rack = the text of the kRack edit.
// The text is taken as typed; judging it is left to Ok.
#define X(control, field) v.field = m_edits.at(S7H1DlgControl::control)->text().toStdString();
    S7H1DLG_TEXT_FIELDS(X)
#undef X
    v.connectionMode = m_mode->currentIndex();
    v.offline = m_offline->isChecked();
    v.random = m_random->isChecked();
    v.inputMapping = m_mapping->isChecked();
    v.mask = m_mask->isChecked();
}

// Copies the logic's values to the widgets. With signals live, setChecked on the first box would
// enter OnSimulationBox, whose ReadControls would store the boxes not yet written over the values
// being copied here.
void CS7H1Dlg::WriteControls() {
    const S7H1DlgValues& v = m_logic.Values();
    // Writing the controls must not start their own handlers.
    QSignalBlocker b1(m_mode), b2(m_offline), b3(m_random), b4(m_mapping), b5(m_mask);
#define X(control, field) m_edits.at(S7H1DlgControl::control)->setText(Q(v.field));
    S7H1DLG_TEXT_FIELDS(X)
#undef X
    m_mode->setCurrentIndex(v.connectionMode);
    m_offline->setChecked(v.offline);
    m_random->setChecked(v.random);
    m_mapping->setChecked(v.inputMapping);
    m_mask->setChecked(v.mask);
    // The blocked signals also keep the mode and mask handlers from renewing the enabling, so it
    // is done here by hand.
    ApplyEnabling();
}

#undef S7H1DLG_TEXT_FIELDS

// Follows the logic's flags, which depend on its stored values, so those must be current before
// the call. A disabled edit keeps its text, and ReadControls still reads it.
void CS7H1Dlg::ApplyEnabling() {
    S7H1DlgEnabling e = m_logic.Enabling();
    m_edits.at(S7H1DlgControl::kRack)->setEnabled(e.rackSlot);
    m_edits.at(S7H1DlgControl::kSlot)->setEnabled(e.rackSlot);
    m_edits.at(S7H1DlgControl::kSubnetHigh)->setEnabled(e.subnetMpi);
    m_edits.at(S7H1DlgControl::kSubnetLow)->setEnabled(e.subnetMpi);
    m_edits.at(S7H1DlgControl::kDestMpi)->setEnabled(e.subnetMpi);
    m_edits.at(S7H1DlgControl::kInputBlock)->setEnabled(e.inputBlock);
    // The mask box shares the flag of the input block edit, while its own two fields have a
    // separate one.
    m_mask->setEnabled(e.inputBlock);
    m_edits.at(S7H1DlgControl::kMaskBlock)->setEnabled(e.maskFields);
    m_edits.at(S7H1DlgControl::kMaskSize)->setEnabled(e.maskFields);
}

void CS7H1Dlg::OnSimulationBox(Box box, bool checked) {
    ReadControls();
    m_logic.SetSimulation(box, checked);
    WriteControls();
}

// A refused value shows the message with the edit concerned and returns without the base call, so
// the dialog stays open and m_connection keeps its former content.
void CS7H1Dlg::accept() {
    ReadControls();
    std::string text;
    S7H1DlgProblem problem;
    if (!m_logic.Ok(text, problem)) {
        ShowProblem(this, problem.message, m_logic.Caption(), Edit(problem.control));
        return;
    }
    // Stored before the base call, which ends exec() and lets the caller fetch the text.
    m_connection = text;
    QDialog::accept();
}

}  // namespace siemens
