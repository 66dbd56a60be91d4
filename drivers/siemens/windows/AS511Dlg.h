#pragma once
// CAS511Dlg: the settings dialog of the AS511 class (dialog 201) on Qt. Its logic is
// CAS511DlgLogic; the dialog moves the values between it and the widgets.

#include <QDialog>
#include <string>

#include "drivers/siemens/AS511DlgLogic.h"

class QCheckBox;
class QComboBox;

namespace siemens {

class CAS511Dlg : public QDialog {
public:
    CAS511Dlg(QWidget* parent, const std::string& connection);
    ~CAS511Dlg() override;

    const std::string& Connection() const { return m_connection; }

    // The widgets, for the tests.
    QComboBox* PortCombo() const { return m_port; }
    QCheckBox* OfflineBox() const { return m_offline; }

    void accept() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    CAS511DlgLogic m_logic;
    std::string m_connection;
    QComboBox* m_port = nullptr;
    QCheckBox* m_offline = nullptr;
};

}  // namespace siemens
