#pragma once
// The service of Quorvix as systemd knows it: a unit "QuorvixService" that runs the program
// with "/service" in the foreground, as the user who registered it and with that user's data
// root, so the service sees that user's registrations and workbooks.

#include <filesystem>
#include <string>

namespace quorvix {

constexpr const char* kServiceName = "QuorvixService";
constexpr const char* kServiceDisplayName = "Quorvix DA XML-DA Server";

// Setting of the folder the unit is written to: HKLM\<kServiceKey>, value "UnitFolder".
extern const char* const kServiceKey;
extern const char* const kUnitFolderValue;
constexpr const char* kDefaultUnitFolder = "/etc/systemd/system";

std::filesystem::path GetUnitFolder();
std::filesystem::path GetUnitFilePath();

// The unit's text for the executable, the data root and the user id. False when a path
// cannot stand in a unit file (a line break in it).
bool ComposeServiceUnit(const std::filesystem::path& executable,
                        const std::filesystem::path& dataRoot, unsigned userId, std::string& unit);

// Whether the unit folder holds our unit (one that another program wrote does not count).
bool HasOurServiceUnit();
// Writes (or rewrites) the unit; false with a reason in `error` when it was not written.
bool InstallServiceUnit(const std::filesystem::path& executable, std::string& error);
// Removes our unit; false when there was none, when it is another program's (left alone),
// or when it could not be removed (`error` says so).
bool RemoveServiceUnit(std::string& error);
// Tells systemd to read its units again, where systemd runs; its absence is only logged.
void ReloadServiceManager();

}  // namespace quorvix
