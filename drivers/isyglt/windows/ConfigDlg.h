#pragma once
// CConfigDlg: the settings dialog of an ISYGLT bus (dialog 206) on Qt: the port, the baud rate,
// the pause, the observer switch and the two time-outs. Its logic is ConfigDlgLogic; the
// dialog moves the values between it and the widgets. Each number is an edit with a narrow spin
// beside it that only steps the edit's number: the edit shows what the text holds and OK checks
// it, so a stored number out of range is refused, not brought into range.

#include <QDialog>
#include <string>

#include "drivers/isyglt/ConfigDlgLogic.h"
#include "uikit/NumberEdit.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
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
    QLineEdit* PauseEdit() const { return m_pause.edit; }
    QSpinBox* PauseSpin() const { return m_pause.spin; }
    QCheckBox* ObserverBox() const { return m_observer; }
    QLineEdit* AckEdit() const { return m_ack.edit; }
    QSpinBox* AckSpin() const { return m_ack.spin; }
    QLineEdit* ValueEdit() const { return m_value.edit; }
    QSpinBox* ValueSpin() const { return m_value.spin; }
    QPushButton* DefaultsButton() const { return m_defaults; }

    void accept() override;

private:
    void Show(const IsygltDlgFields& fields);
    IsygltDlgFields Fields() const;

    std::string m_connection;
    QComboBox* m_port = nullptr;
    QComboBox* m_baud = nullptr;
    uikit::NumberEdit m_pause;
    QCheckBox* m_observer = nullptr;
    uikit::NumberEdit m_ack;
    uikit::NumberEdit m_value;
    QPushButton* m_defaults = nullptr;
};

// Makes CConfigDlg the class's settings dialog (a program with a display).
void InstallConfigDlgPresenter();

}  // namespace isyglt
