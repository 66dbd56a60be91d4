/*
 * Places the program's run-time files in the data root, hands the service its workbook path
 * through a small text file, and reads or writes single registry strings. The writer refuses paths
 * that would not come back unchanged; the reader checks file and path again, since the text may
 * have been edited in between. The registry settings keep the parts of a key path and join them
 * anew at each access.
 */
#include "server/ProgramFiles.h"

#include <cstdio>

#include "base/ErrorText.h"
#include "platform/DataRoot.h"
#include "platform/log/ProgramLog.h"
#include "platform/os/TextFile.h"
#include "platform/registry/Registry.h"

namespace quorvix {

namespace {

// A path is at most a few KB; anything bigger is not a service file of ours.
constexpr std::size_t kServiceFileLimit = 4096;
constexpr uint32_t kErrorFileNotFound = 2;
constexpr uint32_t kErrorPathNotFound = 3;
constexpr uint32_t kErrorInvalidData = 13;
constexpr uint32_t kErrorBadKey = 1010;
constexpr uint32_t kErrorBadPathName = 161;

}  // namespace

std::filesystem::path GetProgramFolder() {
    return platform::DataRoot();
}

std::filesystem::path GetLogFilePath() {
    return platform::LogFilePath();
}

std::filesystem::path GetServiceFilePath() {
    return GetProgramFolder() / "ServiceFile.txt";
}

bool WriteServiceFile(const std::string& workbookPath, uint32_t& error) {
    // The reader strips line ends from the tail and refuses a NUL, so a name holding either is
    // turned away here, before the existing file is touched.
    if (workbookPath.empty() || !std::filesystem::path(workbookPath).is_absolute() ||
        workbookPath.find_first_of("\r\n") != std::string::npos ||
        workbookPath.find('\0') != std::string::npos) {
        error = kErrorBadPathName;
        return false;
    }
    return platform::WriteTextFile(GetServiceFilePath(), workbookPath, error);
}

// There are three outcomes: true with a path, false with `unusable` empty for a missing or empty
// file, and false with a reason for a file that must not be used. Both strings are cleared first,
// so no earlier value survives.
bool ReadServiceFile(std::string& workbookPath, std::string* unusable) {
    workbookPath.clear();
    if (unusable)
        unusable->clear();
    auto refuse = [&](const std::string& reason) {
        platform::LogError("%s", reason.c_str());
        if (unusable)
            *unusable = reason;
        return false;
    };
    std::string text;
    uint32_t error = 0;
    const std::filesystem::path file = GetServiceFilePath();
    std::error_code ec;
    // symlink_status looks at the link itself instead of following it. A missing file sets no
    // `why`; the read below then reports it as not found.
    const auto status = std::filesystem::symlink_status(file, ec);
    const char* why = nullptr;
    if (std::filesystem::is_symlink(status))
        why = "is a symbolic link";
    else if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status))
        why = "is no regular file";
    if (!why && !platform::ReadTextFile(file, text, kServiceFileLimit, error)) {
        if (error == kErrorFileNotFound || error == kErrorPathNotFound)
            return false;
        std::string reason;
        xbase::FormatErrorCode(reason, error, true);
        char code[16];
        std::snprintf(code, sizeof code, "0x%08x", error);
        return refuse(std::string("ServiceFile.txt cannot be read. ") + code + ": " + reason);
    }
    if (why)
        return refuse(std::string("ServiceFile.txt ") + why + ": it is not used");
    // Written without a line end; one added by an editor is no part of the name.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    // A file of line ends alone is empty by now and counts like a missing one, without log entry
    // or reason.
    if (text.empty())
        return false;
    // A workbook named but not there is no reason to serve another one.
    if (text.find('\0') != std::string::npos)
        return refuse("ServiceFile.txt names no workbook file: it holds a NUL character");
    if (std::string problem = platform::WhyNoRegularFile(text); !problem.empty())
        return refuse("ServiceFile.txt names no workbook file: '" + text + "': " + problem);
    workbookPath = text;
    return true;
}

CRegistrySettings::CRegistrySettings(const std::string& registryKey, const std::string& profileName,
                                     bool readOnly)
    : m_base("software\\" + registryKey + "\\" + profileName), m_readOnly(readOnly) {}

// Changing the root drops the section, so SetRoot has to come before SetSection.
void CRegistrySettings::SetRoot(Root root) {
    m_root = root;
    m_section.clear();
}

void CRegistrySettings::SetSection(const std::string& name) {
    m_section = name;
}

// Base "software\Quorvix\Quorvix" with section "Settings" gives
// "software\Quorvix\Quorvix\Settings".
std::string CRegistrySettings::KeyPath() const {
    return m_section.empty() ? m_base : m_base + "\\" + m_section;
}

// `text` is the result in read-only mode and the input otherwise; a failed read leaves it as it
// was.
uint32_t CRegistrySettings::StringValue(const std::string& valueName, std::string& text) {
    auto hive =
        m_root == Root::LocalMachine ? platform::Hive::LocalMachine : platform::Hive::CurrentUser;
    if (m_readOnly) {
        auto value = platform::Registry::GetValue(hive, KeyPath(), valueName);
        if (!value)
            return kErrorFileNotFound;
        if (value->type != platform::RegType::Sz)
            return kErrorInvalidData;
        text = value->text;
        return 0;
    }
    return platform::Registry::SetString(hive, KeyPath(), valueName, text) ? 0 : kErrorBadKey;
}

}  // namespace quorvix
