#pragma once
// The About box of a communication server: version, legal and operating-system texts.

#include <QDialog>
#include <string>

class QLabel;

namespace driverkit {

class CAboutBox : public QDialog {
public:
    CAboutBox(QWidget* parent, const std::string& program, const std::string& versionText,
              const std::string& legalText, const std::string& systemText);

    QLabel* VersionLabel() const { return m_version; }
    QLabel* LegalLabel() const { return m_legal; }
    QLabel* SystemLabel() const { return m_system; }

private:
    QLabel* m_version;
    QLabel* m_legal;
    QLabel* m_system;
};

}  // namespace driverkit
