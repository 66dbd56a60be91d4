#pragma once
// CS5TCPIPDlg: the settings dialog of the S5 TCP/IP class (dialog 128) on Qt. Its logic is
// CS5TCPIPDlgLogic; the dialog moves the values between it and the widgets.

#include <QDialog>
#include <map>
#include <string>

#include "drivers/siemens/S5TCPIPDlgLogic.h"

class QCheckBox;
class QLineEdit;
class QRadioButton;

namespace siemens {

class CS5TCPIPDlg : public QDialog {
public:
    CS5TCPIPDlg(QWidget* parent, const std::string& connection);
    ~CS5TCPIPDlg() override;

    const std::string& Connection() const { return m_connection; }

    // The widgets, for the tests.
    QLineEdit* Edit(S5TCPIPDlgControl control) const;
    QRadioButton* ModuleButton(int kind) const { return kind == 1 ? m_processor : m_lanModule; }
    QCheckBox* OfflineBox() const { return m_offline; }
    QCheckBox* SwapBox() const { return m_swap; }

    void accept() override;

private:
    QLineEdit* AddEdit(S5TCPIPDlgControl control, int width, int maxLength = 0);
    void ReadControls();
    void WriteControls();

    CS5TCPIPDlgLogic m_logic;
    std::string m_connection;
    std::map<S5TCPIPDlgControl, QLineEdit*> m_edits;
    QRadioButton* m_lanModule = nullptr;
    QRadioButton* m_processor = nullptr;
    QCheckBox* m_offline = nullptr;
    QCheckBox* m_swap = nullptr;
};

}  // namespace siemens
