#pragma once
// CConfigDlg: the settings dialog of an ISYGLT bus (dialog 206) on Qt: the port, the baud rate,
// the pause, the observer switch and the two time-outs. Its logic is ConfigDlgLogic; the
// dialog moves the values between it and the widgets.

#include <QDialog>
#include <string>

#include "drivers/isyglt/ConfigDlgLogic.h"

class QCheckBox;
class QComboBox;
class QPushButton;
class QSpinBox;

namespace isyglt {

class CConfigDlg : public QDialog {
public:
    static constexpr int kDialogId = 206;

    CConfigDlg(QWidget* parent, const std::string& connection);
    ~CConfigDlg() override;

    // The connection text after OK.
    const std::string& Connection() const { return m_connection; }

    // The widgets, for the tests.
    QComboBox* PortList() const { return m_port; }
    QComboBox* BaudList() const { return m_baud; }
    QSpinBox* PauseSpin() const { return m_pause; }
    QCheckBox* ObserverBox() const { return m_observer; }
    QSpinBox* AckSpin() const { return m_ack; }
    QSpinBox* ValueSpin() const { return m_value; }
    QPushButton* DefaultsButton() const { return m_defaults; }

    void accept() override;

private:
    void Show(const IsygltDlgFields& fields);
    IsygltDlgFields Fields() const;

    std::string m_connection;
    QComboBox* m_port = nullptr;
    QComboBox* m_baud = nullptr;
    QSpinBox* m_pause = nullptr;
    QCheckBox* m_observer = nullptr;
    QSpinBox* m_ack = nullptr;
    QSpinBox* m_value = nullptr;
    QPushButton* m_defaults = nullptr;
};

// Makes CConfigDlg the class's settings dialog (a program with a display).
void InstallConfigDlgPresenter();

}  // namespace isyglt
