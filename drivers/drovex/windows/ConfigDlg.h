#pragma once
// CConfigDlg: the settings dialog of a TarvoDrovex device (dialog 201) on Qt. Its values and
// the connection text it builds are ConfigDlgLogic's; the dialog moves them to and from its
// widgets.

#include <QDialog>
#include <string>

#include "drivers/drovex/ConfigDlgLogic.h"

class QGroupBox;
class QLabel;
class QLineEdit;
class QRadioButton;

namespace drovex {

class CConfigDlg : public QDialog {
public:
    CConfigDlg(QWidget* parent, const std::string& connection);
    ~CConfigDlg() override;

    const std::string& Connection() const { return m_connection; }

    // The widgets, for the tests.
    QLineEdit* PathEdit() const { return m_path; }
    QRadioButton* BinaryButton() const { return m_binary; }
    QRadioButton* TextButton() const { return m_text; }
    QLineEdit* StartEdit() const { return m_start; }
    QLineEdit* LengthEdit() const { return m_length; }
    QLineEdit* PauseEdit() const { return m_pause; }
    QGroupBox* LineBox() const { return m_lineBox; }

    void accept() override;

private:
    // False (with the reason shown) when a value lies outside its range.
    bool ReadControls();
    void WriteControls();

    ConfigValues m_values;
    std::string m_connection;
    QLineEdit* m_path = nullptr;
    QRadioButton* m_binary = nullptr;
    QRadioButton* m_text = nullptr;
    QGroupBox* m_lineBox = nullptr;
    QLineEdit* m_start = nullptr;
    QLineEdit* m_length = nullptr;
    QLineEdit* m_pause = nullptr;
};

// Makes the server class show CConfigDlg for ConfigConnection. Calls of this single-threaded
// server arrive on the main thread, which runs Qt; a call from any other thread answers Cancel.
void InstallConfigDlg();

}  // namespace drovex
