#pragma once
// The About box of a communication server: version, legal and operating-system texts; the
// first generation's box is German, with a rights line and a label before the system.

#include <QDialog>
#include <string>

#include "driverkit/XShellTable.h"

class QLabel;

namespace driverkit {

class CAboutBox : public QDialog {
public:
    CAboutBox(QWidget* parent, const std::string& program, const std::string& versionText,
              const std::string& legalText, const std::string& systemText,
              ShellStyle style = ShellStyle::Current);

    QLabel* VersionLabel() const { return m_version; }
    QLabel* LegalLabel() const { return m_legal; }
    QLabel* SystemLabel() const { return m_system; }

private:
    QLabel* m_version;
    QLabel* m_legal;
    QLabel* m_system;
};

}  // namespace driverkit
