/*
 * Shows the settings of a Modbus connection text in a Qt dialog and turns the edited settings back
 * into such a text. Present opens the dialog with the text, and m_logic holds the values parsed
 * from it, which the controls and the enabling rules share. The constructor builds the controls
 * and registers them by id, and only then may WriteControls fill them. A click on a mode and OK
 * copy the controls back through ReadControls before enabling, note or result are worked out. The
 * caller's text changes only when the logic accepts the values and the dialog closes with OK.
 */
#include "drivers/modbus/windows/ModbusDlg.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QToolTip>
#include <QVBoxLayout>

#include "driverkit1/SpsServerClass.h"
#include "drivers/modbus/Modbus.h"
#include "drivers/modbus/ModemLines.h"
#include "platform/ui/MessageBoxHook.h"
#include "uikit/ControlHelpers.h"
#include "uikit/MessageBoxPresenter.h"

namespace modbus {

using C = ModbusDlgControl;

namespace {

// Strings on the logic side are UTF-8, and fromStdString reads them as such; toStdString in
// ReadControls is the way back.
QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

// The ampersand in a label marks its shortcut key. With the buddy set, that key moves the focus to
// the control beside the label.
QLabel* Label(const char* text, QWidget* buddy) {
    auto* label = new QLabel(QString::fromUtf8(text));
    label->setBuddy(buddy);
    return label;
}

// The string of a serial line's list, 0 for another control.
int SerialList(ModbusDlgControl control) {
    // The port is a serial setting too, but it falls to the default: its entries come from
    // CModbusDlgLogic::Entries and not from a list string.
    switch (control) {
        case C::kBaud:
            return kBaudList;
        case C::kDataBits:
            return kDataBitsList;
        case C::kParity:
            return kParityList;
        case C::kStopBits:
            return kStopBitsList;
        case C::kFlow:
            return kFlowList;
        default:
            return 0;
    }
}

// One box of the address syntax: the Modbus table and the item addresses that reach it.
QGroupBox* SyntaxBox(const char* title, std::initializer_list<const char*> lines) {
    // The layout makes the labels children of the box, and the box in turn belongs to whatever
    // layout receives it.
    auto* box = new QGroupBox(QString::fromUtf8(title));
    auto* layout = new QVBoxLayout(box);
    for (const char* line : lines)
        layout->addWidget(new QLabel(QString::fromUtf8(line)));
    return box;
}

// A greyed entry's tip belongs to its list: it goes when the list goes, however the list
// closes, and never stays over the dialog.
class CTipWithList : public QObject {
public:
    using QObject::QObject;
    // Only looks on: the event is passed to the base class, which does not consume it, so the list
    // still closes as usual.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Hide)
            QToolTip::hideText();
        return QObject::eventFilter(watched, event);
    }
};

}  // namespace

// m_storedPort is taken from m_logic, so m_logic has to be declared before it in the class. It
// keeps the port as the text gave it, for ReadControls to compare with later.
CModbusDlg::CModbusDlg(QWidget* parent, const std::string& connection)
    : QDialog(parent),
      m_logic(connection),
      m_connection(connection),
      m_storedPort(m_logic.Values().port) {
    // The modem lines are listed once, while the dialog is built; a modem plugged in afterwards
    // does not appear until the dialog is opened again.
    std::vector<std::string> lines;
    ListModemLines(lines);
    m_modemEntries = CModbusDlgLogic::ModemEntries(std::move(lines));
    setWindowTitle(Q(CModbusDlgLogic::Caption()));
    setWindowFlag(Qt::WindowStaysOnTopHint);
    auto* top = new QVBoxLayout(this);
    auto* columns = new QHBoxLayout;
    top->addLayout(columns);

    // General settings.
    auto* general = new QGridLayout;
    int row = 0;
    // Adds label, control and an optional unit as one grid row. row is captured by reference, so
    // the order of the calls below is the order on screen.
    auto addRow = [&](const char* label, QWidget* control, const char* unit = nullptr) {
        general->addWidget(Label(label, control), row, 0);
        general->addWidget(control, row, 1);
        if (unit)
            general->addWidget(new QLabel(QString::fromUtf8(unit)), row, 2);
        ++row;
    };
    addRow("Slave-&Nummer:", AddEdit(C::kSlave));
    addRow("Proto&koll:", AddCombo(C::kProtocol));
    addRow("Bit setzen mit:", AddCombo(C::kCoilWrite));
    addRow("Register setzen mit:", AddCombo(C::kRegisterWrite));
    addRow("Adressierung:", AddCombo(C::kAddressModel));
    addRow("&Adresseingabe:", AddCombo(C::kAddressEntry));
    addRow("&Doppelwort %RD:", AddCombo(C::kWordOrder));
    addRow("Max. Blockgröße:", AddEdit(C::kBlockSize));
    addRow("&Timeout:", AddEdit(C::kTimeout), "[sec]");
    addRow("Pausen&zeit:", AddEdit(C::kPause), "[ms]");
    columns->addLayout(general);

    // Operating mode with the controls of each mode.
    auto* modeBox = new QGroupBox(QStringLiteral("Betriebsart"));
    auto* modes = new QGridLayout(modeBox);
    const char* modeTexts[] = {"&OFFLINE betreiben", "&Modem:", "&Schnittstelle:", "&TCP/IP:"};
    // The index of a button is the number stored in v.mode, so the order of modeTexts must agree
    // with the mode constants.
    for (int m = 0; m < 4; ++m) {
        m_modes[static_cast<size_t>(m)] = new QRadioButton(QString::fromUtf8(modeTexts[m]));
        // clicked comes from the user and not from setChecked, so WriteControls does not set off
        // ReadControls while half the controls are still unfilled. ReadControls goes first because
        // the other two work from the values in m_logic.
        connect(m_modes[static_cast<size_t>(m)], &QRadioButton::clicked, this, [this] {
            ReadControls();
            ApplyEnabling();
            UpdateNote();
        });
    }
    modes->addWidget(m_modes[0], 0, 0, 1, 2);
    modes->addWidget(m_modes[1], 1, 0);
    // Editable, so that it can show a stored line that is not among the entries.
    modes->addWidget(AddCombo(C::kModemLine, true), 1, 1);
    modes->addWidget(m_modes[2], 2, 0);
    modes->addWidget(AddCombo(C::kPort), 2, 1);
    auto* serial = new QGridLayout;
    int srow = 0;
    // The first entry names std::pair in full; the plain braces after it take the same type.
    for (auto [label, control] : {std::pair{"&Baudrate:", C::kBaud},
                                  {"&Datenbits:", C::kDataBits},
                                  {"P&arität:", C::kParity},
                                  {"S&toppbits:", C::kStopBits},
                                  {"&Flusssteuerung:", C::kFlow}}) {
        QComboBox* combo = AddCombo(control);
        serial->addWidget(Label(label, combo), srow, 0);
        serial->addWidget(combo, srow, 1);
        ++srow;
    }
    modes->addLayout(serial, 3, 1);
    modes->addWidget(m_modes[3], 4, 0);
    // One widget around the four fields, so that Control(C::kIp) can enable, disable or focus the
    // address as a unit.
    m_ipControl = new QWidget;
    auto* ip = new QHBoxLayout(m_ipControl);
    ip->setContentsMargins(0, 0, 0, 0);
    for (int i = 0; i < 4; ++i) {
        auto* part = new QSpinBox;
        // The range keeps each part a valid IPv4 octet, so ReadControls needs no check of its own.
        part->setRange(0, 255);
        part->setButtonSymbols(QAbstractSpinBox::NoButtons);
        m_ip[static_cast<size_t>(i)] = part;
        if (i > 0)
            ip->addWidget(new QLabel(QStringLiteral(".")));
        ip->addWidget(part);
    }
    modes->addWidget(m_ipControl, 4, 1);
    QLineEdit* port = AddEdit(C::kTcpPort);
    auto* portRow = new QHBoxLayout;
    portRow->addWidget(Label("&Port:", port));
    portRow->addWidget(port);
    modes->addLayout(portRow, 5, 1);
    columns->addWidget(modeBox);

    // Which item addresses reach which Modbus table.
    auto* syntax = new QGroupBox(QStringLiteral("Adressierungssyntax"));
    auto* boxes = new QGridLayout(syntax);
    boxes->addWidget(SyntaxBox("01 (0x01) Coils (Bit)",
                               {"%IX0......%IX32767, %IX7FFF", "%QX0....%QX32767, %QX7FFF"}),
                     0, 0);
    boxes->addWidget(
        SyntaxBox("02 (0x02) Discrect Input (Bit, readonly)", {"%DI0......%DI32767, %DI7FFF"}), 0,
        1);
    boxes->addWidget(SyntaxBox("03 (0x03) Holding Register (DWord, Word)",
                               {"%RD0...%RD32766, %RD7FFE", "%RW0...%RW32767, %RW7FFF"}),
                     1, 0);
    boxes->addWidget(SyntaxBox(" 04 (0x04) Input Register (DWord, Word , readonly)",
                               {"%ID0......%ID32766, %ID7FFE", "%IW0......%IW32767, %IW7FFF"}),
                     1, 1);
    top->addWidget(syntax);

    // Has to exist before the protocol list is connected below, since UpdateNote writes to it.
    m_note = new QLabel(this);
    m_note->setWordWrap(true);
    m_note->setStyleSheet(QStringLiteral("color: #b00000"));
    m_note->hide();
    top->addWidget(m_note);
    // This also fires inside WriteControls when the stored protocol is not the entry already
    // selected. No mode button is checked at that point of construction, so UpdateNote leaves the
    // stored mode as it is.
    connect(m_combos.at(C::kProtocol), &QComboBox::currentIndexChanged, this,
            [this] { UpdateNote(); });

    auto* buttons = new QDialogButtonBox(this);
    // The role, not the text, decides whether a button raises accepted or rejected.
    buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
    buttons->addButton(QStringLiteral("Abbrechen"), QDialogButtonBox::RejectRole);
    top->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &CModbusDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CModbusDlg::reject);

    // The controls must be filled first: UpdateNote reads the protocol and the mode back from
    // them.
    WriteControls();
    ApplyEnabling();
    UpdateNote();
    // From here on a port shown is one picked.
    QComboBox* serialPort = m_combos.at(C::kPort);
    // Connected only after WriteControls, whose own selection must not count as a choice.
    // activated also reports picking the entry already shown, which leaves the index unchanged.
    // Without a stored port and in TCP/IP mode, for example, the first entry is shown but
    // ReadControls keeps v.port empty until this flag is set.
    connect(serialPort, &QComboBox::activated, this, [this] { m_portChosen = true; });
    connect(serialPort, &QComboBox::currentIndexChanged, this, [this] { m_portChosen = true; });
}

CModbusDlg::~CModbusDlg() = default;

// The dialog owns the field as its parent; m_edits only keeps a pointer, under which Edit,
// ReadControls and WriteControls find it.
QLineEdit* CModbusDlg::AddEdit(ModbusDlgControl control) {
    auto* edit = new QLineEdit(this);
    m_edits[control] = edit;
    return edit;
}

// Creates the list for a control, fills it and registers it in m_combos. The position of an entry
// is the value the logic works with, so entries must stay in the order of their source.
QComboBox* CModbusDlg::AddCombo(ModbusDlgControl control, bool editable) {
    auto* combo = new QComboBox(this);
    combo->setEditable(editable);
    // The serial lists come from their strings (5002 to 5007), the others from the logic.
    if (const int list = SerialList(control)) {
        uikit::FillComboBox(*combo, ModbusListString(list), -1);
        // An entry the serial port cannot take is shown, greyed with the server's reason, and
        // cannot be chosen.
        auto* model = qobject_cast<QStandardItemModel*>(combo->model());
        // An impossible entry is greyed and not removed, because removing it would shift the index
        // of the ones after it. If the model is of another kind, the cast gives null and the loop
        // does not run.
        for (int i = 0; model && i < combo->count(); ++i) {
            const std::string why = CModbusDlgLogic::EntryProblem(control, i);
            if (why.empty())
                continue;
            model->item(i)->setEnabled(false);
            combo->setItemData(i, Q(why), Qt::ToolTipRole);
        }
        // The filter sits on the popup window that holds the list, and as a child of the combo it
        // is deleted with it.
        combo->view()->window()->installEventFilter(new CTipWithList(combo));
    } else {
        for (const std::string& entry : CModbusDlgLogic::Entries(control))
            combo->addItem(Q(entry));
    }
    m_combos[control] = combo;
    return combo;
}

// Answers null for a control that is not an edit field; accept uses this to tell the two kinds
// apart.
QLineEdit* CModbusDlg::Edit(ModbusDlgControl control) const {
    auto it = m_edits.find(control);
    return it == m_edits.end() ? nullptr : it->second;
}

QComboBox* CModbusDlg::Combo(ModbusDlgControl control) const {
    auto it = m_combos.find(control);
    return it == m_combos.end() ? nullptr : it->second;
}

// The address parts are in neither map, so kIp is answered first. A control that was not added
// gives null, which ApplyEnabling does not check for: the ones it names must have been built.
QWidget* CModbusDlg::Control(ModbusDlgControl control) const {
    if (control == C::kIp)
        return m_ipControl;
    if (QLineEdit* e = Edit(control))
        return e;
    return Combo(control);
}

// clang-format off
#define MODBUSDLG_EDITS(X) \
    X(kSlave, slave) X(kBlockSize, blockSize) X(kTimeout, timeout) X(kPause, pause) \
    X(kTcpPort, tcpPort)
// Pairs each list with the field that holds its index. ReadControls and WriteControls both expand
// it, so a new row is carried in both directions, but it needs its AddCombo call, or at() throws.
// The modem line and the port are absent because they are kept as text, not as an index.
#define MODBUSDLG_LISTS(X) \
    X(kProtocol, protocol) X(kCoilWrite, coilWrite) X(kRegisterWrite, registerWrite) \
    X(kAddressModel, addressModel) X(kAddressEntry, addressEntry) X(kWordOrder, wordOrder) \
    X(kBaud, baud) X(kDataBits, dataBits) X(kParity, parity) X(kStopBits, stopBits) X(kFlow, flow)
// clang-format on

void CModbusDlg::ReadControls() {
    // Copies straight into the logic's values without judging them. A mode click may therefore
    // store half-typed numbers; they are checked when accept calls Ok.
    ModbusDlgValues& v = m_logic.Values();
#define X(control, field) v.field = m_edits.at(C::control)->text().toStdString();
    MODBUSDLG_EDITS(X)
#undef X
#define X(control, field) v.field = m_combos.at(C::control)->currentIndex();
    MODBUSDLG_LISTS(X)
#undef X
    for (int m = 0; m < 4; ++m)
        if (m_modes[static_cast<size_t>(m)]->isChecked())
            v.mode = m;
    // The text and not the index, since the field may hold a line that is not in the list.
    v.modemLine = m_combos.at(C::kModemLine)->currentText().toStdString();
    // A port the text left empty shows as the first entry: it stays empty unless one is picked
    // or the serial mode, which needs one, takes the port shown.
    if (m_portChosen || !m_storedPort.empty() || v.mode == kModeCom)
        v.port = m_combos.at(C::kPort)->currentText().toStdString();
    else
        v.port.clear();
    for (int i = 0; i < 4; ++i)
        v.ip[static_cast<size_t>(i)] = m_ip[static_cast<size_t>(i)]->value();
}

// Fills the controls from the parsed values. It uses at(), so every control in the two tables, the
// modem list and the port list must have been added before.
void CModbusDlg::WriteControls() {
    const ModbusDlgValues& v = m_logic.Values();
#define X(control, field) m_edits.at(C::control)->setText(Q(v.field));
    MODBUSDLG_EDITS(X)
#undef X
#define X(control, field) m_combos.at(C::control)->setCurrentIndex(v.field);
    MODBUSDLG_LISTS(X)
#undef X
    if (v.mode >= 0 && v.mode < 4)
        m_modes[static_cast<size_t>(v.mode)]->setChecked(true);
    QComboBox* modem = m_combos.at(C::kModemLine);
    // Emptied first, so that a repeated call would not list the lines twice.
    modem->clear();
    for (const std::string& entry : m_modemEntries)
        modem->addItem(Q(entry));
    // A stored line that is not there now (the modem unplugged) stays in the edit field, so OK
    // does not lose it.
    const int line = CModbusDlgLogic::ModemEntryIndex(m_modemEntries, v.modemLine);
    if (line >= 0)
        modem->setCurrentIndex(line);
    else
        modem->setEditText(Q(v.modemLine));
    // A port outside the list stays as the text had it.
    QComboBox* port = m_combos.at(C::kPort);
    // Inserted before the selection below, so that findText finds it, at index 0. An empty port
    // also selects index 0, which is why ReadControls does not simply trust the port shown.
    if (!v.port.empty() && port->findText(Q(v.port)) < 0)
        port->insertItem(0, Q(v.port));
    port->setCurrentIndex(v.port.empty() ? 0 : port->findText(Q(v.port)));
    for (int i = 0; i < 4; ++i)
        m_ip[static_cast<size_t>(i)]->setValue(v.ip[static_cast<size_t>(i)]);
}

#undef MODBUSDLG_EDITS
#undef MODBUSDLG_LISTS

// Touches only the controls that depend on the mode; the general settings stay enabled. It asks
// m_logic and not the buttons, so after a click ReadControls must have run.
void CModbusDlg::ApplyEnabling() {
    for (C c : {C::kModemLine, C::kPort, C::kBaud, C::kDataBits, C::kParity, C::kStopBits, C::kFlow,
                C::kIp, C::kTcpPort})
        Control(c)->setEnabled(m_logic.IsEnabled(c));
}

// Takes over just the protocol and the mode, since a change of protocol arrives here without
// ReadControls. If no button is checked, the mode stays as it was. An empty note hides the label.
void CModbusDlg::UpdateNote() {
    ModbusDlgValues& v = m_logic.Values();
    v.protocol = m_combos.at(C::kProtocol)->currentIndex();
    for (int m = 0; m < 4; ++m)
        if (m_modes[static_cast<size_t>(m)]->isChecked())
            v.mode = m;
    const std::string note = m_logic.Note();
    m_note->setText(Q(note));
    m_note->setVisible(!note.empty());
}

// Replaces the dialog's own accept, so OK closes it only if the logic can form a connection text.
// Otherwise the message is shown, the dialog stays open with the input kept, and m_connection is
// unchanged.
void CModbusDlg::accept() {
    ReadControls();
    ApplyEnabling();
    std::string text;
    ModbusDlgProblem problem;
    if (!m_logic.Ok(text, problem)) {
        platform::MessageBoxRequest box;
        box.parent = uikit::AsWindow(this);
        box.text = problem.message;
        box.caption = CModbusDlgLogic::Caption();
        box.type = platform::MB_OK | platform::MB_ICONEXCLAMATION;
        platform::ShowMessageBox(box);
        // Puts the user at the control that caused the refusal. An edit field also has its content
        // selected, so typing replaces it; other controls only take the focus.
        if (QLineEdit* edit = Edit(problem.control)) {
            edit->setFocus();
            edit->selectAll();
        } else if (QWidget* control = Control(problem.control)) {
            control->setFocus();
        }
        return;
    }
    // Stored before the base class closes the dialog, because Present reads Connection() as soon
    // as exec returns.
    m_connection = text;
    QDialog::accept();
}

namespace {

// Answers false both for a dialog id that is not this one and for a cancelled dialog, and leaves
// connection untouched in either case.
bool Present(int dialogId, std::string& connection) {
    if (dialogId != kModbusDialogId)
        return false;
    CModbusDlg dlg(nullptr, connection);
    if (dlg.exec() != QDialog::Accepted)
        return false;
    connection = dlg.Connection();
    return true;
}

}  // namespace

// Hands Present to the driver kit, which knows this dialog only through that function. It has to
// run before the settings dialog is first asked for.
void InstallModbusDlgPresenter() {
    driverkit1::SetClassDlgPresenter(&Present);
}

}  // namespace modbus
