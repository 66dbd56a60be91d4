#pragma once
// CTheApp: the start and end of a communication server of this framework. It reads the
// command-line switch, registers or unregisters the server's classes (then ends), or runs the
// server: the driver key entries, the shutdown monitor, the class objects on their activation
// sockets, the language module and the main dialog, then the main loop until the monitor ends
// it.
//
// The program's shell table sets the apartment: a multithreaded server serves each object on
// a thread of its own, a single-threaded one runs every call on the main thread between the
// window events (also while a modal dialog is open).
//
// Switches (after "-" or "/", without regard to case; the first one found decides):
// "Embedding" and "Automation" (started by activation), "Server" (never ends when idle),
// "RegServer" and "UnregServer" (write or remove the registrations, then end). A program's
// shell table may compare the whole rest of the line instead and add a debug switch.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "driverkit/AboutDlg.h"
#include "driverkit/XShellTable.h"
#include "platform/com/Guid.h"
#include "platform/ui/MessageBoxHook.h"

namespace platform {
struct IClassFactory;
class MessageLoop;
class ResourceModule;
}  // namespace platform

namespace driverkit {

class CMainDialog;
class IXShell;

// The windows of a program with a display, as the program's main installs them (the server's
// core knows no window toolkit). Without one the plain shell serves and the loop runs alone.
// The plain shell's table tells the windows how they look.
class IWindowHost {
public:
    virtual ~IWindowHost() = default;
    // Main thread, once the plain shell exists: the shell to install around it, or null
    // when no windows can be opened (the plain shell then serves alone).
    virtual IXShell* Open(CMainDialog& plain) = 0;
    // Main thread: serves window events and the loop's tasks until Quit; the exit code.
    virtual int Exec(platform::MessageLoop& loop) = 0;
    // Any thread, also before Exec: Exec ends (at once, when it has not begun).
    virtual void Quit() = 0;
    // Main thread, once no object reaches the shell any more: the windows go.
    virtual void Close() = 0;
};

// One server class: its class id, its names and a new class object for it.
struct ServerClass {
    platform::CLSID clsid;
    const char* coclass;           // "AS511": the ProgIDs are "<program>.<coclass>[.1]"
    const char* registrationText;  // default value of the class's keys
    std::uint32_t displayNameId;   // string id of the name under the driver key
    platform::IClassFactory* (*createClassObject)();
};

struct ServerProgram {
    const char* name;  // "TarvoSiemens": AppID name, ProgID prefix, profile and language modules
    platform::GUID appId;
    platform::GUID libId;
    const char* typeLibraryName;
    const ServerClass* classes;
    std::size_t classCount;
    VersionInfo version;
    // The shell's table; null: the current framework's.
    const ShellTable* shell = nullptr;
    // Called on the main thread with the main loop once the main dialog exists (not for a
    // registration), and with null once the loop has ended: a program that hosts windows of
    // its own on the main thread (an outside control) attaches them here. Null: none.
    void (*attachMainLoop)(platform::MessageLoop* loop) = nullptr;

    const ShellTable& Table() const { return shell ? *shell : CurrentShell(); }
};

// The box of the shell table's debug switch: its text, its caption, one OK button.
platform::MessageBoxRequest DebugModeBox(const ShellTable& table);

class CTheApp {
public:
    enum class Switch { None, Embedding, Automation, Server, UnregServer, RegServer, DebugMode };
    static constexpr int kLanguageCount = 5;

    explicit CTheApp(const ServerProgram& program);
    ~CTheApp();
    CTheApp(const CTheApp&) = delete;
    CTheApp& operator=(const CTheApp&) = delete;

    // The whole life of the program; the exit code (0, or 1 when no class could be served).
    int Run(int argc, char** argv);

    // What a start by hand asks before anything starts: "--help" (the usage) and "--version"
    // on standard output, exit 0; an argument that is none of the program's switches, named on
    // standard error, exit 2. Null: the command line is the server's to run. Run asks it too;
    // a main that builds windows first asks it before them.
    static std::optional<int> AnswerCommandLine(const ServerProgram& program, int argc,
                                                char** argv);
    // The usage text of --help.
    static std::string Usage(const ServerProgram& program);

    static Switch FindSwitch(std::string_view commandLine);
    // As the program's shell table reads switches (the rest of the line, the debug switch).
    static Switch FindSwitch(std::string_view commandLine, const ShellTable& table);

    // The windows, when the program can show them; set before Run, kept alive by the caller.
    void SetWindowHost(IWindowHost* host) { m_windowHost = host; }

    // The driver key ("Tarvo" in the classes hive): one subkey per class named by its class
    // id, whose default value is the display name; a class without a display name (id 0) is
    // no driver and has none. Unregistering removes the subkeys; the key stays.
    bool RegisterDriverClassKey(bool reg);
    // Driver key, AppID, ProgIDs, class keys (with LocalServer32 = executable) and type library.
    bool RegisterServer(const std::filesystem::path& executable);
    bool UnregisterServer();

    // Language modules "<program>_DE" ... "<program>_ES" in the folder (default: the program's).
    void SetLanguageFolder(const std::filesystem::path& folder) { m_languageFolder = folder; }
    void LoadLanguages();
    void FreeLanguages();
    // "Language" of section "Settings" in the program's profile; outside 0 to 4 gives 1.
    int ReadLanguage() const;
    // False for an index outside 0 to 4 or a missing module; else saves and uses it.
    bool SelectLanguage(int index);
    int GetLanguage() const { return m_language; }
    bool HasLanguage(int index) const;

    std::string ProfileName() const;
    const ServerProgram& Program() const { return m_program; }

private:
    const ServerProgram& m_program;
    int m_language = 0;
    std::unique_ptr<platform::ResourceModule> m_languages[kLanguageCount];
    std::filesystem::path m_languageFolder;
    IWindowHost* m_windowHost = nullptr;
};

}  // namespace driverkit
