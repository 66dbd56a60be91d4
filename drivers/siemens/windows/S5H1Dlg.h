#pragma once
// CS5H1Dlg: the settings dialog of the S5 H1 class (dialog 147) on Qt. Its logic is
// CS5H1DlgLogic; the dialog moves the values between it and the widgets. Each edit with its
// spin control is one spin box.

#include <QDialog>
#include <map>
#include <string>

#include "drivers/siemens/S5H1DlgLogic.h"

class QCheckBox;
class QLineEdit;
class QSpinBox;

namespace siemens {

class CS5H1Dlg : public QDialog {
public:
    CS5H1Dlg(QWidget* parent, const std::string& connection);
    ~CS5H1Dlg() override;

    const std::string& Connection() const { return m_connection; }

    // The widgets, for the tests.
    QLineEdit* Edit(S5H1DlgControl control) const;
    QSpinBox* TimeoutSpin() const { return m_timeout; }
    QSpinBox* IntervalSpin() const { return m_interval; }
    QCheckBox* OfflineBox() const { return m_offline; }

    void accept() override;

private:
    QLineEdit* AddEdit(S5H1DlgControl control, int maxLength, bool readOnly = false);
    void ReadControls();
    void WriteControls();

    CS5H1DlgLogic m_logic;
    std::string m_connection;
    std::map<S5H1DlgControl, QLineEdit*> m_edits;
    QSpinBox* m_timeout = nullptr;
    QSpinBox* m_interval = nullptr;
    QCheckBox* m_offline = nullptr;
};

}  // namespace siemens
