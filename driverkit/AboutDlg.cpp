/*
 * Turns a program's version data into the texts an About box shows. The constructor settles which
 * string id holds the version format, and GetVersionText joins that format with the product name
 * and the number that MakeReadableVersion has tidied. The system texts come straight from the
 * platform layer and need no object.
 */
#include "driverkit/AboutDlg.h"

#include "base/Format.h"
#include "driverkit/MainDialog.h"
#include "platform/os/SystemInfo.h"
#include "platform/resources/Resources.h"

namespace driverkit {

CAboutDlg::CAboutDlg(const VersionInfo& info, std::uint32_t versionTextId)
    : m_info(info), m_versionTextId(versionTextId ? versionTextId : IDS_VERSION_TEXT) {}

std::string CAboutDlg::MakeReadableVersion(const std::string& version) {
    std::string v;
    for (char c : version) {
        if (c == ',')
            v += '.';
        else if (c != ' ' && c != '\t')
            v += c;
    }
    // Only a group that is all zeros is cut: "1.2.05" keeps its last group.
    for (;;) {
        std::size_t dot = v.rfind('.');
        if (dot == std::string::npos || dot + 1 >= v.size() ||
            v.find_first_not_of('0', dot + 1) != std::string::npos)
            break;
        v.erase(dot);
    }
    if (v.find('.') == std::string::npos)
        v += ".0";
    return v;
}

std::string CAboutDlg::GetVersionText() const {
    std::string format;
    if (!platform::LoadResourceString(m_versionTextId, format))
        format = "%s Version %s";
    // A std::string must not be built from a null pointer, so a missing entry becomes an empty
    // text.
    std::string name = m_info.productName ? m_info.productName : "";
    std::string version = MakeReadableVersion(m_info.productVersion ? m_info.productVersion : "");
    // The format comes from a language module.
    format = xbase::CheckedFormat(format, "%s Version %s");
    return xbase::Format(format.c_str(), name.c_str(), version.c_str());
}

std::string CAboutDlg::GetLegalText() const {
    return m_info.legalCopyright ? m_info.legalCopyright : "";
}

std::string CAboutDlg::GetSystemText() {
    return platform::SystemDescription();
}

std::string CAboutDlg::GetSystemRelease() {
    return platform::SystemRelease();
}

}  // namespace driverkit
