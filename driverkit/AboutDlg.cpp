#include "driverkit/AboutDlg.h"

#include "base/Format.h"
#include "driverkit/MainDialog.h"
#include "platform/os/SystemInfo.h"
#include "platform/resources/Resources.h"

namespace driverkit {

CAboutDlg::CAboutDlg(const VersionInfo& info) : m_info(info) {}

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
    if (!platform::LoadResourceString(IDS_VERSION_TEXT, format))
        format = "%s Version %s";
    std::string name = m_info.productName ? m_info.productName : "";
    std::string version = MakeReadableVersion(m_info.productVersion ? m_info.productVersion : "");
    // The format comes from a language module: only a text with exactly two "%s" is used.
    std::size_t first = format.find("%s");
    std::size_t second = first == std::string::npos ? first : format.find("%s", first + 2);
    std::size_t percent = 0, count = 0;
    while ((percent = format.find('%', percent)) != std::string::npos) {
        ++count;
        percent += 2;
    }
    if (second == std::string::npos || count != 2)
        return xbase::Format("%s Version %s", name.c_str(), version.c_str());
    return format.substr(0, first) + name + format.substr(first + 2, second - first - 2) + version +
           format.substr(second + 2);
}

std::string CAboutDlg::GetLegalText() const {
    return m_info.legalCopyright ? m_info.legalCopyright : "";
}

std::string CAboutDlg::GetSystemText() {
    return platform::SystemDescription();
}

}  // namespace driverkit
