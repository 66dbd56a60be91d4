#pragma once
// CWAGODlg: the settings dialog of a WAGO coupler (dialog 206) on Qt: its address, the reply
// time-out and the pause between jobs, and simulation. Its logic is WAGODlgLogic; the dialog
// moves the values between it and the widgets.

#include <QDialog>
#include <array>
#include <string>

#include "drivers/wago/WAGODlgLogic.h"

class QCheckBox;
class QLineEdit;
class QToolButton;

namespace wago {

class CWAGODlg : public QDialog {
public:
    static constexpr int kDialogId = 206;

    CWAGODlg(QWidget* parent, const std::string& connection);
    ~CWAGODlg() override;

    // The connection text after OK.
    const std::string& Connection() const { return m_connection; }

    // The widgets, for the tests: the address control's four fields, the edits and the box.
    QLineEdit* AddressField(int i) const { return m_address[static_cast<std::size_t>(i)]; }
    QLineEdit* TimeoutEdit() const { return m_timeout; }
    QLineEdit* PauseEdit() const { return m_pause; }
    // The up-down controls beside the edits: their up (true) or down arrow.
    QToolButton* TimeoutArrow(bool up) const { return m_timeoutArrows[up ? 0 : 1]; }
    QToolButton* PauseArrow(bool up) const { return m_pauseArrows[up ? 0 : 1]; }
    QCheckBox* SimulationBox() const { return m_simulation; }

    void accept() override;

private:
    WagoDlgFields m_fields;
    std::string m_connection;
    std::array<QLineEdit*, 4> m_address{};
    bool m_addressEdited = false;
    QLineEdit* m_timeout = nullptr;
    QLineEdit* m_pause = nullptr;
    std::array<QToolButton*, 2> m_timeoutArrows{};
    std::array<QToolButton*, 2> m_pauseArrows{};
    QCheckBox* m_simulation = nullptr;
};

// Makes CWAGODlg the class's settings dialog (a program with a display).
void InstallWagoDlgPresenter();

}  // namespace wago
