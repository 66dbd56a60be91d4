#pragma once
// CConfigDlgWindow: the settings dialog of an EPIS EMD device (dialog 201) on Qt. Its logic is
// CConfigDlg; the window moves the values between it and the widgets.

#include <QDialog>
#include <string>

class QComboBox;
class QLineEdit;
class QSpinBox;

namespace epis {

class CConfigDlgWindow : public QDialog {
public:
    CConfigDlgWindow(QWidget* parent, const std::string& connection);
    ~CConfigDlgWindow() override;

    const std::string& Connection() const { return m_connection; }
    QComboBox* PortBox() const { return m_port; }
    QLineEdit* PauseEdit() const { return m_pause; }
    QSpinBox* PauseSpin() const { return m_spin; }

    void accept() override;

private:
    std::string m_connection;
    QComboBox* m_port = nullptr;
    QLineEdit* m_pause = nullptr;
    QSpinBox* m_spin = nullptr;
};

// Shows dialog 201 for the settings of a device; installed by the program with a display.
void InstallConfigDlgPresenter();

}  // namespace epis
