#pragma once
// CRK512_3964RDlg: the settings dialog of the 3964R class (dialog 122) on Qt. Its logic is
// CRK512_3964RDlgLogic; the dialog moves the values between it and the widgets.

#include <QDialog>
#include <string>

#include "drivers/siemens/RK512_3964RDlgLogic.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QSpinBox;

namespace siemens {

class CRK512_3964RDlg : public QDialog {
public:
    CRK512_3964RDlg(QWidget* parent, const std::string& connection);
    ~CRK512_3964RDlg() override;

    const std::string& Connection() const { return m_connection; }

    // The widgets, for the tests.
    QComboBox* PortCombo() const { return m_port; }
    QComboBox* BaudCombo() const { return m_baud; }
    QComboBox* CpuCombo() const { return m_cpu; }
    QLineEdit* IntervalEdit() const { return m_interval; }
    QSpinBox* IntervalSpin() const { return m_spin; }
    QCheckBox* OfflineBox() const { return m_offline; }

    void accept() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void ReadControls();

    CRK512_3964RDlgLogic m_logic;
    std::string m_connection;
    bool m_checkedOnce = false;
    QComboBox* m_port = nullptr;
    QComboBox* m_baud = nullptr;
    QComboBox* m_cpu = nullptr;
    QLineEdit* m_interval = nullptr;
    QSpinBox* m_spin = nullptr;
    QCheckBox* m_offline = nullptr;
};

}  // namespace siemens
