#include "server/Service.h"

#include <system_error>

#include "platform/DataRoot.h"
#include "platform/log/ProgramLog.h"
#include "platform/os/ServiceControl.h"
#include "platform/os/TextFile.h"
#include "platform/process/Process.h"
#include "platform/registry/KnownSettings.h"

namespace quorvix {

const char* const kServiceKey = platform::settings::kUnitFolder.key;
const char* const kUnitFolderValue = platform::settings::kUnitFolder.name;

namespace {

// A word of a unit file in double quotes: systemd's quoting and its specifier and variable
// signs escaped, so a path with blanks or '%' still names itself.
bool QuoteUnitWord(const std::string& text, std::string& out) {
    out = "\"";
    for (char c : text) {
        switch (c) {
            case '\n':
            case '\r':
            case '\0':
                return false;
            case '"':
            case '\\':
                out += '\\';
                out += c;
                break;
            case '%':
                out += "%%";
                break;
            case '$':
                out += "$$";
                break;
            default:
                out += c;
        }
    }
    out += '"';
    return true;
}

// A unit of our name that another program wrote is left alone.
bool IsOurUnit(const std::filesystem::path& path) {
    std::string existing;
    uint32_t readError = 0;
    return platform::ReadTextFile(path, existing, 64 * 1024, readError) &&
           existing.find("\nDescription=" + std::string(kServiceDisplayName) + "\n") !=
               std::string::npos;
}

bool Below(const std::filesystem::path& path, const char* folder) {
    const std::string p = path.lexically_normal().string(), f = folder;
    return p == f || p.rfind(f + "/", 0) == 0;
}

// systemd's hardening where it costs the service nothing: the system's folders read-only
// unless the data root lies in them, a private /tmp unless the data root lies there.
std::string Hardening(const std::filesystem::path& dataRoot) {
    std::string lines;
    if (!Below(dataRoot, "/usr") && !Below(dataRoot, "/etc") && !Below(dataRoot, "/boot"))
        lines += "ProtectSystem=full\n";
    if (!Below(dataRoot, "/tmp") && !Below(dataRoot, "/var/tmp"))
        lines += "PrivateTmp=yes\n";
    return lines;
}

}  // namespace

bool HasOurServiceUnit() {
    auto path = GetUnitFilePath();
    std::error_code ec;
    return std::filesystem::exists(path, ec) && IsOurUnit(path);
}

std::filesystem::path GetUnitFolder() {
    auto folder =
        platform::Registry::GetString(platform::Hive::LocalMachine, kServiceKey, kUnitFolderValue);
    if (folder && !folder->empty())
        return *folder;
    return kDefaultUnitFolder;
}

std::filesystem::path GetUnitFilePath() {
    return GetUnitFolder() / (std::string(kServiceName) + ".service");
}

bool ComposeServiceUnit(const std::filesystem::path& executable,
                        const std::filesystem::path& dataRoot, unsigned userId, std::string& unit) {
    std::string exe, root;
    if (!QuoteUnitWord(executable.string(), exe) ||
        !QuoteUnitWord("QUORVIX_ROOT=" + dataRoot.string(), root))
        return false;
    unit =
        "[Unit]\n"
        "Description=" +
        std::string(kServiceDisplayName) +
        "\n"
        "\n"
        "[Service]\n"
        "Type=notify\n"
        "NotifyAccess=main\n"
        "ExecStart=" +
        exe +
        " /service\n"
        "User=" +
        std::to_string(userId) +
        "\n"
        "Environment=" +
        root +
        "\n"
        // A service has no display: its boxes go to the log.
        "UnsetEnvironment=DISPLAY WAYLAND_DISPLAY\n"
        "KillMode=mixed\n"
        // A crashed service comes back after a pause; a refused start (253) too, since the
        // cause (a held lock, a taken port) may pass.
        "Restart=on-failure\n"
        "RestartSec=5\n"
        "NoNewPrivileges=yes\n" +
        Hardening(dataRoot) +
        "\n"
        "[Install]\n"
        "WantedBy=multi-user.target\n";
    return true;
}

bool InstallServiceUnit(const std::filesystem::path& executable, std::string& error) {
    std::string unit;
    if (!executable.is_absolute() ||
        !ComposeServiceUnit(executable, platform::DataRoot(), platform::CurrentUserId(), unit)) {
        error = "the program path cannot stand in a unit file";
        return false;
    }
    auto path = GetUnitFilePath();
    std::error_code ec;
    if (std::filesystem::exists(path, ec) && !IsOurUnit(path)) {
        error = "'" + path.string() + "' is another service";
        return false;
    }
    std::filesystem::create_directories(path.parent_path(), ec);
    uint32_t code = 0;
    if (!platform::WriteTextFile(path, unit, code)) {
        error = "cannot write '" + path.string() + "' (error " + std::to_string(code) + ")";
        return false;
    }
    platform::LogInfo("Service unit written: %s", path.c_str());
    return true;
}

bool RemoveServiceUnit(std::string& error) {
    auto path = GetUnitFilePath();
    std::error_code ec;
    if (!std::filesystem::is_symlink(path, ec) && !std::filesystem::exists(path, ec))
        return false;
    if (!IsOurUnit(path)) {
        platform::LogError("'%s' is another service: it is left alone", path.c_str());
        return false;
    }
    if (!std::filesystem::remove(path, ec)) {
        error = "cannot remove '" + path.string() + "': " + ec.message();
        return false;
    }
    platform::LogInfo("Service unit removed: %s", path.c_str());
    return true;
}

void ReloadServiceManager() {
    if (!platform::SupervisorRuns()) {
        platform::LogInfo("systemd does not run here: the unit is read at its next start");
        return;
    }
    int status = platform::RunProgram({"systemctl", "daemon-reload"});
    if (status != 0)
        platform::LogError("systemctl daemon-reload - %d", status);
}

}  // namespace quorvix
