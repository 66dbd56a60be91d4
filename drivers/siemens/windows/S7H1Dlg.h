#pragma once
// CS7H1Dlg: the settings dialog of the S7 TCP/IP and S7 LAN classes (dialog 118) on Qt. Its
// logic is CS7H1DlgLogic; the dialog moves the values between it and the widgets.

#include <QDialog>
#include <map>
#include <memory>
#include <string>

#include "drivers/siemens/S7H1DlgLogic.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QWidget;

namespace siemens {

class CS7H1Dlg : public QDialog {
public:
    CS7H1Dlg(QWidget* parent, const std::string& connection, bool lanCaption = false);
    ~CS7H1Dlg() override;

    // The connection text OK left.
    const std::string& Connection() const { return m_connection; }

    // The widgets, for the tests.
    QLineEdit* Edit(S7H1DlgControl control) const;
    QComboBox* ModeList() const { return m_mode; }
    QCheckBox* SimulationBox(CS7H1DlgLogic::SimulationBox box) const;
    QCheckBox* MaskBox() const { return m_mask; }
    QPushButton* DefaultTimesButton() const { return m_defaultTimes; }
    QPushButton* DefaultBlocksButton() const { return m_defaultBlocks; }

    void accept() override;

private:
    QLineEdit* AddEdit(S7H1DlgControl control, int width);
    void ReadControls();
    void WriteControls();
    void ApplyEnabling();
    void OnSimulationBox(CS7H1DlgLogic::SimulationBox box, bool checked);

    CS7H1DlgLogic m_logic;
    std::string m_connection;
    std::map<S7H1DlgControl, QLineEdit*> m_edits;
    QComboBox* m_mode = nullptr;
    QCheckBox* m_offline = nullptr;
    QCheckBox* m_random = nullptr;
    QCheckBox* m_mapping = nullptr;
    QCheckBox* m_mask = nullptr;
    QPushButton* m_defaultTimes = nullptr;
    QPushButton* m_defaultBlocks = nullptr;
};

}  // namespace siemens
