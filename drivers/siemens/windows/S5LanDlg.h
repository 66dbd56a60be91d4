#pragma once
// CS5LanDlg: the settings dialog of the S5 LAN class (dialog 134) on Qt. Its logic is
// CS5LanDlgLogic; the dialog moves the values between it and the widgets.

#include <QDialog>
#include <map>
#include <string>

#include "drivers/siemens/S5LanDlgLogic.h"

class QCheckBox;
class QLineEdit;

namespace siemens {

class CS5LanDlg : public QDialog {
public:
    CS5LanDlg(QWidget* parent, const std::string& connection);
    ~CS5LanDlg() override;

    const std::string& Connection() const { return m_connection; }

    // The widgets, for the tests.
    QLineEdit* Edit(S5LanDlgControl control) const;
    QCheckBox* OfflineBox() const { return m_offline; }
    QCheckBox* SwapBox() const { return m_swap; }

    void accept() override;

private:
    QLineEdit* AddEdit(S5LanDlgControl control, int width);
    void ReadControls();
    void WriteControls();

    CS5LanDlgLogic m_logic;
    std::string m_connection;
    std::map<S5LanDlgControl, QLineEdit*> m_edits;
    QCheckBox* m_offline = nullptr;
    QCheckBox* m_swap = nullptr;
};

}  // namespace siemens
