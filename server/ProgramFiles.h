#pragma once
// Quorvix's run-time files, all in the data root: the program log "Logfile.txt", the service's
// workbook name "ServiceFile.txt" and the toolkit's trace files. None is granted to other
// users; the service runs as the user who registered it and shares that user's data root.
//
// CRegistrySettings reads (or writes) one value of the program's registry section; start-up
// uses it for "File For Service" below HKEY_LOCAL_MACHINE\software\Quorvix\Quorvix\Settings.

#include <cstdint>
#include <filesystem>
#include <string>

namespace quorvix {

std::filesystem::path GetProgramFolder();
std::filesystem::path GetLogFilePath();
std::filesystem::path GetServiceFilePath();

// Replaces "ServiceFile.txt" with the workbook path: the characters only, no line end. The
// path must be absolute. False with the Win32 code in `error` when it was not written.
bool WriteServiceFile(const std::string& workbookPath, uint32_t& error);

// The workbook path of "ServiceFile.txt". False (and `workbookPath` empty) when the file is
// missing or empty, or when what it names is not an absolute path of an existing regular file
// (that is logged): outside input never leads the service to open something else. When the
// file is there but cannot be used (a link, no regular file, unreadable, too large) or names
// no workbook file, `unusable` gets the reason, so the service refuses to start instead of
// running another workbook.
bool ReadServiceFile(std::string& workbookPath, std::string* unusable = nullptr);

class CRegistrySettings {
public:
    // Root of the base key. The constructor opens below HKEY_LOCAL_MACHINE.
    enum class Root { LocalMachine, CurrentUser };

    // The base key is "software\<registryKey>\<profileName>".
    CRegistrySettings(const std::string& registryKey, const std::string& profileName,
                      bool readOnly);
    ~CRegistrySettings() = default;

    void SetRoot(Root root);
    // A section below the base key; an empty name makes the base key serve.
    void SetSection(const std::string& name);
    // Read-only mode reads the REG_SZ value into `text`; otherwise writes `text`. The Win32
    // result: 0, or 2 (ERROR_FILE_NOT_FOUND) when missing, 13 (ERROR_INVALID_DATA) for another
    // type, 1010 (ERROR_BADKEY) when it cannot be written.
    uint32_t StringValue(const std::string& valueName, std::string& text);

private:
    std::string KeyPath() const;

    std::string m_base;
    std::string m_section;
    Root m_root = Root::LocalMachine;
    bool m_readOnly;
};

}  // namespace quorvix
