#pragma once
// CAboutDlg: the About box of a communication server, as plain logic: the version text from
// the program's version data and the operating-system text. The window comes with a display.

#include <cstdint>
#include <string>

#include "platform/resources/VersionInfo.h"

namespace driverkit {

using VersionInfo = platform::VersionInfo;

class CAboutDlg {
public:
    // versionTextId: the string "%s Version %s" of the program's shell (0: the current one's).
    explicit CAboutDlg(const VersionInfo& info, std::uint32_t versionTextId = 0);

    // Commas become dots, blanks go, trailing groups of zeros are cut, and ".0" is added when
    // no dot is left: "10, 18, 0, 0" gives "10.18", "1, 0, 0, 0" gives "1.0".
    static std::string MakeReadableVersion(const std::string& version);
    // The shell's "%s Version %s" with the product name and the readable version.
    std::string GetVersionText() const;
    std::string GetLegalText() const;
    // The system's name, release and machine.
    static std::string GetSystemText();
    // The system's name and release.
    static std::string GetSystemRelease();

private:
    VersionInfo m_info;
    std::uint32_t m_versionTextId;
};

}  // namespace driverkit
