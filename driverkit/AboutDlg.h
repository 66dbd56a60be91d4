#pragma once
// CAboutDlg: the About box of a communication server, as plain logic: the version text from
// the program's version data and the operating-system text. The window comes with a display.

#include <string>

#include "platform/resources/VersionInfo.h"

namespace driverkit {

using VersionInfo = platform::VersionInfo;

class CAboutDlg {
public:
    explicit CAboutDlg(const VersionInfo& info);

    // Commas become dots, blanks go, trailing groups of zeros are cut, and ".0" is added when
    // no dot is left: "10, 18, 0, 0" gives "10.18", "1, 0, 0, 0" gives "1.0".
    static std::string MakeReadableVersion(const std::string& version);
    // String 1106 "%s Version %s" with the product name and the readable version.
    std::string GetVersionText() const;
    std::string GetLegalText() const;
    // The system's name, release and machine.
    static std::string GetSystemText();

private:
    VersionInfo m_info;
};

}  // namespace driverkit
