#pragma once
// CSCOMMDlg: the settings dialog of a SAIA device (dialog 148) on Qt. Its logic is
// CSCOMMDlgLogic; the dialog moves the values between it and the widgets.

#include <QDialog>
#include <string>

#include "drivers/saia/SCOMMDlgLogic.h"

class QCheckBox;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace saia {

class CSCOMMDlg : public QDialog {
public:
    CSCOMMDlg(QWidget* parent, const std::string& connection);
    ~CSCOMMDlg() override;

    const std::string& Connection() const { return m_connection; }

    // The widgets, for the tests.
    QPushButton* ChannelButton() const { return m_channel; }
    QLineEdit* ConnectionEdit() const { return m_text; }
    QLineEdit* PauseEdit() const;
    QCheckBox* SimulationBox() const { return m_simulation; }

    void accept() override;

private:
    void ReadControls();
    void WriteControls();
    void OnChannel();

    CSCOMMDlgLogic m_logic;
    std::string m_connection;
    QPushButton* m_channel = nullptr;
    QLineEdit* m_text = nullptr;
    QSpinBox* m_pause = nullptr;
    QCheckBox* m_simulation = nullptr;
};

// Runs dialog 148 on the calling (the main, Qt) thread for the class's ConfigConnection.
void InstallSaiaDlgPresenter();

}  // namespace saia
