#pragma once
// CVistrelDlg: the connection dialog of TarvoVistrel (dialog 203) on Qt. Its logic is
// CVistrelDlgLogic; the dialog moves the values between it and the widgets.

#include <QDialog>
#include <string>

#include "drivers/vistrel/VistrelDlgLogic.h"
#include "uikit/NumberEdit.h"

class QLineEdit;
class QSpinBox;

namespace vistrel {

class CVistrelDlg : public QDialog {
public:
    CVistrelDlg(QWidget* parent, const std::string& connection);
    ~CVistrelDlg() override;

    const std::string& Connection() const { return m_connection; }

    // The widgets, for the tests.
    QLineEdit* Edit(VistrelDlgControl control) const;
    QSpinBox* PauseSpin() const { return m_pause.spin; }

    void accept() override;

private:
    CVistrelDlgLogic m_logic;
    std::string m_connection;
    QLineEdit* m_server = nullptr;
    QLineEdit* m_port = nullptr;
    QLineEdit* m_application = nullptr;
    uikit::NumberEdit m_pause;
};

// Runs the dialog modally on the calling (Qt) thread: true and the new text on OK.
bool RunVistrelDlg(std::string& connection);

}  // namespace vistrel
