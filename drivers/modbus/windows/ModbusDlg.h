#pragma once
// CModbusDlg: the Modbus settings dialog (dialog 203) on Qt. Its logic is CModbusDlgLogic; the
// dialog moves the values between it and the widgets and enables the controls of the mode
// chosen.

#include <QDialog>
#include <array>
#include <map>
#include <string>
#include <vector>

#include "drivers/modbus/ModbusDlgLogic.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QRadioButton;
class QSpinBox;

namespace modbus {

class CModbusDlg : public QDialog {
public:
    CModbusDlg(QWidget* parent, const std::string& connection);
    ~CModbusDlg() override;

    const std::string& Connection() const { return m_connection; }

    // The widgets by their ids, for the tests (null for another kind of control).
    QLineEdit* Edit(ModbusDlgControl control) const;
    QComboBox* Combo(ModbusDlgControl control) const;
    QRadioButton* ModeButton(int mode) const { return m_modes.at(static_cast<size_t>(mode)); }
    QSpinBox* IpPart(int i) const { return m_ip.at(static_cast<size_t>(i)); }
    QWidget* Control(ModbusDlgControl control) const;
    // The line under the controls that says what the server refuses (hidden when nothing).
    QLabel* Note() const { return m_note; }

    void accept() override;

private:
    QLineEdit* AddEdit(ModbusDlgControl control);
    QComboBox* AddCombo(ModbusDlgControl control, bool editable = false);
    void ReadControls();
    void WriteControls();
    void ApplyEnabling();
    void UpdateNote();

    CModbusDlgLogic m_logic;
    std::vector<std::string> m_modemEntries;  // "<kein>" and the data-modem lines
    std::string m_connection;
    const std::string m_storedPort;  // the port the text had (may be empty)
    std::map<ModbusDlgControl, QLineEdit*> m_edits;
    std::map<ModbusDlgControl, QComboBox*> m_combos;
    std::array<QRadioButton*, 4> m_modes{};
    std::array<QSpinBox*, 4> m_ip{};
    QWidget* m_ipControl = nullptr;
    QLabel* m_note = nullptr;
    bool m_portChosen = false;  // the user picked a port (an empty stored port stays empty else)
};

// Installs the presenter that shows the dialog for the server class (only with a display).
void InstallModbusDlgPresenter();

}  // namespace modbus
