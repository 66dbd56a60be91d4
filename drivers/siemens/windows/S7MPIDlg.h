#pragma once
// CS7MPIDlg: the settings dialog of the two S7 MPI classes (dialog 148) on Qt. Its logic is
// CS7MPIDlgLogic; the dialog moves the values between it and the widgets.

#include <QDialog>
#include <string>

#include "drivers/siemens/S7MPIDlgLogic.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QSpinBox;

namespace siemens {

class CS7MPIDlg : public QDialog {
public:
    // `lite`: the Lite class's caption.
    CS7MPIDlg(QWidget* parent, const std::string& connection, bool lite = false);
    ~CS7MPIDlg() override;

    const std::string& Connection() const { return m_connection; }

    // The widgets, for the tests.
    QComboBox* PlcTypeCombo() const { return m_type; }
    QComboBox* PortCombo() const { return m_port; }
    QComboBox* BaudCombo() const { return m_baud; }
    QLineEdit* Edit(S7MPIDlgControl control) const;
    QSpinBox* Spin(S7MPIDlgControl control) const;
    QCheckBox* OfflineBox() const { return m_offline; }

    void accept() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void ReadControls();

    CS7MPIDlgLogic m_logic;
    std::string m_caption;
    std::string m_connection;
    QComboBox* m_type = nullptr;
    QComboBox* m_port = nullptr;
    QComboBox* m_baud = nullptr;
    QLineEdit* m_partner = nullptr;
    QLineEdit* m_own = nullptr;
    QLineEdit* m_interval = nullptr;
    QSpinBox* m_partnerSpin = nullptr;
    QSpinBox* m_ownSpin = nullptr;
    QSpinBox* m_intervalSpin = nullptr;
    QCheckBox* m_offline = nullptr;
};

}  // namespace siemens
