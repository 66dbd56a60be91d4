// A communication server's start-up. Process-wide hooks that it installs: the shell that
// workers report their tray state to (the main dialog, or its window when a display exists),
// the selected language module as the current resources, and the module's shutdown monitor
// that ends the main loop once the server is idle; all are removed before Run returns.

#include "driverkit/TheApp.h"

#include <cctype>
#include <cstdio>
#include <initializer_list>

#include "base/BuildKind.h"
#include "driverkit/MainDialog.h"
#include "driverkit/XShell.h"
#include "platform/DataRoot.h"
#include "platform/activation/ActivationServer.h"
#include "platform/com/Unknown.h"
#include "platform/log/ProgramLog.h"
#include "platform/loop/MessageLoop.h"
#include "platform/os/TextFile.h"
#include "platform/profile/Profile.h"
#include "platform/registry/Registry.h"
#include "platform/resources/LanguageModule.h"
#include "platform/resources/Resources.h"
#include "platform/text/NoCase.h"
#include "platform/ui/MessageBoxHook.h"
#include "xtarvo/DriverKey.h"
#include "xtarvo/ServerModule.h"

namespace driverkit {

namespace {

using platform::Hive;
using platform::RegistryTree;
using platform::RegValue;

// The position in this list is the "Language" number that the profile stores and SelectLanguage
// takes: 1 means the module file "<program>_EN.lang". Reordering the codes would change the
// meaning of every saved setting.
const char* const kLanguageCodes[CTheApp::kLanguageCount] = {"DE", "EN", "FR", "IT", "ES"};

// Writing and removing both go through this name, so they meet at the same key. A string that is
// missing and one that is empty are treated alike: the built-in key name is used.
std::string DriverKeyName(const ShellTable& table) {
    std::string name;
    if (!platform::LoadResourceString(table.driverKeyId, name) || name.empty())
        name = xtarvo::kDriverKey;
    return name;
}

// The load's result is not looked at: a string id that cannot be loaded leaves the name as the
// load left it, and the registration goes on.
std::string DisplayName(const ServerClass& c) {
    std::string name;
    platform::LoadResourceString(c.displayNameId, name);
    return name;
}

// Gives the name without a version, such as "TarvoSiemens.AS511"; the registration code appends
// ".1" itself for the versioned one.
std::string ProgId(const ServerProgram& p, const ServerClass& c) {
    return std::string(p.name) + "." + c.coclass;
}

}  // namespace

// Null texts in the table are turned into empty ones, so the request never carries a null pointer.
platform::MessageBoxRequest DebugModeBox(const ShellTable& table) {
    platform::MessageBoxRequest request;
    request.text = table.debugModeText ? table.debugModeText : "";
    request.caption = table.debugModeCaption ? table.debugModeCaption : "";
    request.type = platform::MB_OK;
    return request;
}

// Only a reference to the program is kept, so the description must outlive the app. The language
// folder can still be changed until LoadLanguages reads it.
CTheApp::CTheApp(const ServerProgram& program) : m_program(program) {
    m_languageFolder = platform::ExecutableFolder();
}

// Covers an app whose languages were loaded without Run. After Run it finds empty slots and does
// no more than reset the current resources again.
CTheApp::~CTheApp() {
    FreeLanguages();
}

namespace {

// These are the names AnswerCommandLine lets through. A switch added to FindSwitch must be added
// here too, otherwise Run ends with exit code 2 before FindSwitch sees it.
const char* const kSwitchNames[] = {"RegServer", "UnregServer", "Embedding", "Automation",
                                    "Server"};

bool IsOneOf(std::string_view word, std::initializer_list<const char*> names) {
    for (const char* n : names)
        if (platform::text::EqualsNoCase(word, n))
            return true;
    return false;
}

// A switch of the program: "-" or "/" and one of its names.
bool IsKnownSwitch(std::string_view word, const ShellTable& table) {
    // The length test comes first because it guards the access to the first character; it also
    // rejects an empty argument and a lone "-".
    if (word.size() < 2 || (word[0] != '-' && word[0] != '/'))
        return false;
    word.remove_prefix(1);
    for (const char* n : kSwitchNames)
        if (platform::text::EqualsNoCase(word, n))
            return true;
    // A table without a debug switch has a null name here, which must be tested before the
    // comparison.
    return table.debugModeSwitch && platform::text::EqualsNoCase(word, table.debugModeSwitch);
}

}  // namespace

// The text is built from the same table that FindSwitch reads, so the debug switch is listed only
// for programs that have one.
std::string CTheApp::Usage(const ServerProgram& program) {
    const ShellTable& table = program.Table();
    std::string name = program.name;
    std::string text =
        "usage: " + name + " [-RegServer | -UnregServer | -Embedding | -Automation | -Server";
    if (table.debugModeSwitch)
        text += std::string(" | -") + table.debugModeSwitch;
    text += "]\n       " + name + " --help | --version\n\n";
    text += "A communication server of Quorvix";
    if (program.version.fileDescription && *program.version.fileDescription)
        text += std::string(" (") + program.version.fileDescription + ")";
    text +=
        ".\nQuorvix starts it through activation; by hand it is registered once after\n"
        "installing.\n\n"
        "  -RegServer    register its classes, the program path and the driver key in the\n"
        "                data root's registry store, then end\n"
        "  -UnregServer  remove those registrations, then end\n"
        "  -Embedding    serve its classes as started by activation; it ends once its last\n"
        "                object is released\n"
        "  -Automation   the same as -Embedding\n"
        "  -Server       serve its classes and stay when idle\n";
    if (table.debugModeSwitch)
        text += std::string("  -") + table.debugModeSwitch +
                "  serve with the debug box open; the server stays while it is open\n";
    text +=
        "  --help        this text\n"
        "  --version     the program's name and version\n\n"
        "A switch starts with \"-\" or \"/\" and is compared without regard to case;\n";
    // These two wordings describe the two overloads of FindSwitch: one compares everything up to
    // the end of the line, the other a single word.
    text += table.switchIsRestOfLine ? "it must stand last on the command line.\n"
                                     : "the first one given decides.\n";
    text += "Data root: $QUORVIX_ROOT, else $XDG_DATA_HOME/quorvix or ~/.local/share/quorvix.\n";
    return text;
}

// Two passes are made so that a question for help or the version wins wherever it stands: "-foo
// --help" prints the usage and gives 0, while "-foo" alone gives 2.
std::optional<int> CTheApp::AnswerCommandLine(const ServerProgram& program, int argc, char** argv) {
    const ShellTable& table = program.Table();
    for (int i = 1; i < argc; ++i) {
        std::string_view word = argv[i];
        if (IsOneOf(word, {"--help", "-help", "/help", "-h", "-?", "/?"})) {
            std::fputs(Usage(program).c_str(), stdout);
            return 0;
        }
        if (IsOneOf(word, {"--version", "-version", "/version"})) {
            std::printf("%s %s\n", program.name,
                        CAboutDlg::MakeReadableVersion(
                            program.version.productVersion ? program.version.productVersion : "")
                            .c_str());
            return 0;
        }
    }
    // A plain word without "-" or "/" is refused here as well, since the program takes no other
    // arguments.
    for (int i = 1; i < argc; ++i)
        if (!IsKnownSwitch(argv[i], table)) {
            std::fprintf(stderr, "%s: unknown option '%s' (%s --help lists the options)\n",
                         program.name, argv[i], program.name);
            return 2;
        }
    return std::nullopt;
}

// Each found offset points behind the switch character, so the search moves on with every pass. In
// "-foo /Server" the word "foo" matches nothing, the search continues from there, and "Server" is
// returned.
CTheApp::Switch CTheApp::FindSwitch(std::string_view commandLine) {
    // Whole words are compared, so "RegServer" is not found inside "UnregServer" and the order of
    // the entries does not matter.
    static const struct {
        const char* name;
        Switch value;
    } kSwitches[] = {
        {"UnregServer", Switch::UnregServer}, {"RegServer", Switch::RegServer},
        {"Embedding", Switch::Embedding},     {"Automation", Switch::Automation},
        {"Server", Switch::Server},
    };
    std::string_view rest = commandLine;
    while (auto start = CServerModule::FindSwitchStart(rest, "-/")) {
        rest.remove_prefix(*start);
        // The switch is the word from there on.
        std::size_t end = 0;
        while (end < rest.size() && !std::isspace(static_cast<unsigned char>(rest[end])))
            ++end;
        for (const auto& s : kSwitches)
            if (platform::text::EqualsNoCase(rest.substr(0, end), s.name))
                return s.value;
    }
    return Switch::None;
}

// With switchIsRestOfLine set, everything behind the switch character must equal the name. In "/x
// -RegServer" the first rest "x -RegServer" fails and the second, "RegServer", matches; in
// "-RegServer /x" neither rest does, and the result is None.
CTheApp::Switch CTheApp::FindSwitch(std::string_view commandLine, const ShellTable& table) {
    if (!table.switchIsRestOfLine)
        return FindSwitch(commandLine);
    std::string_view rest = commandLine;
    while (auto start = CServerModule::FindSwitchStart(rest, "-/")) {
        rest.remove_prefix(*start);
        if (platform::text::EqualsNoCase(rest, "UnregServer"))
            return Switch::UnregServer;
        if (platform::text::EqualsNoCase(rest, "RegServer"))
            return Switch::RegServer;
        if (table.debugModeSwitch && platform::text::EqualsNoCase(rest, table.debugModeSwitch))
            return Switch::DebugMode;
    }
    return Switch::None;
}

// Adds or removes the subkeys of all classes within one registry update. Run calls it on ordinary
// starts too, so writing must be repeatable: setting the same values again changes nothing.
bool CTheApp::RegisterDriverClassKey(bool reg) {
    std::string key = DriverKeyName(m_program.Table());
    bool ok = platform::Registry::Update(Hive::ClassesRoot, [&](RegistryTree& tree) {
        // Runs for removal as well, so the key exists afterwards in both directions.
        tree.CreateKey(key);
        for (std::size_t i = 0; i < m_program.classCount; ++i) {
            const ServerClass& c = m_program.classes[i];
            if (c.displayNameId == 0)
                continue;
            std::string sub = xtarvo::DriverClassKey(platform::StringFromCLSID(c.clsid), key);
            if (reg)
                tree.SetValue(sub, "", RegValue::String(DisplayName(c)));
            else
                tree.DeleteKey(sub);
        }
        return true;
    });
    // The start goes on without it, as the server itself needs none of this.
    if (!ok)
        platform::LogError("%s: the driver key could not be written: %s", m_program.name,
                           platform::Registry::LastError().c_str());
    return ok;
}

// The driver key goes first, and if it fails no class is written. Both steps must succeed for
// true, which Run turns into exit code 0 for a waiting installer.
bool CTheApp::RegisterServer(const std::filesystem::path& executable) {
    if (!RegisterDriverClassKey(true))
        return false;
    std::string appId = platform::StringFromGUID(m_program.appId);
    std::string libId = platform::StringFromGUID(m_program.libId);
    std::string module = executable.string();
    // The entry is named after the program and not after the file that is running;
    // UnregisterServer builds the same name to find it again.
    std::string exeName = std::string(m_program.name) + ".EXE";
    bool ok = platform::Registry::Update(Hive::ClassesRoot, [&](RegistryTree& tree) {
        tree.SetValue("AppID\\" + appId, "", RegValue::String(m_program.name));
        tree.SetValue("AppID\\" + exeName, "AppID", RegValue::String(appId));
        tree.SetValue("TypeLib\\" + libId + "\\1.0", "",
                      RegValue::String(m_program.typeLibraryName));
        for (std::size_t i = 0; i < m_program.classCount; ++i) {
            const ServerClass& c = m_program.classes[i];
            std::string clsid = platform::StringFromCLSID(c.clsid);
            // The two names point at each other's role: "TarvoSiemens.AS511" carries a CurVer
            // entry that leads to "TarvoSiemens.AS511.1", and both carry the class id.
            std::string progId = ProgId(m_program, c), curVer = progId + ".1";
            tree.SetValue(curVer, "", RegValue::String(c.registrationText));
            tree.SetValue(curVer + "\\CLSID", "", RegValue::String(clsid));
            tree.SetValue(progId, "", RegValue::String(c.registrationText));
            tree.SetValue(progId + "\\CLSID", "", RegValue::String(clsid));
            tree.SetValue(progId + "\\CurVer", "", RegValue::String(curVer));
            // The class key is replaced as a whole.
            std::string key = "CLSID\\" + clsid;
            // Deleting first drops entries of an earlier registration that the lines below would
            // not overwrite. Anything added to the class key must therefore be written after this
            // line.
            tree.DeleteKey(key);
            tree.SetValue(key, "", RegValue::String(c.registrationText));
            tree.SetValue(key, "AppID", RegValue::String(appId));
            tree.SetValue(key + "\\ProgID", "", RegValue::String(curVer));
            tree.SetValue(key + "\\VersionIndependentProgID", "", RegValue::String(progId));
            tree.CreateKey(key + "\\Programmable");
            // Activation finds the program through this path, so an executable that is moved has
            // to be registered again.
            tree.SetValue(key + "\\LocalServer32", "", RegValue::String(module));
            tree.SetValue(key + "\\TypeLib", "", RegValue::String(libId));
        }
        return true;
    });
    if (!ok)
        platform::LogError("%s: the classes could not be registered: %s", m_program.name,
                           platform::Registry::LastError().c_str());
    return ok;
}

// Unlike registering, this goes on when the driver key could not be changed, so that as much as
// possible is removed; the result is true only if both parts succeeded. A key added in
// RegisterServer needs its counterpart here.
bool CTheApp::UnregisterServer() {
    bool driverKey = RegisterDriverClassKey(false);
    std::string appId = platform::StringFromGUID(m_program.appId);
    bool ok = platform::Registry::Update(Hive::ClassesRoot, [&](RegistryTree& tree) {
        tree.DeleteKey("AppID\\" + appId);
        tree.DeleteKey("AppID\\" + std::string(m_program.name) + ".EXE");
        tree.DeleteKey("TypeLib\\" + platform::StringFromGUID(m_program.libId));
        for (std::size_t i = 0; i < m_program.classCount; ++i) {
            const ServerClass& c = m_program.classes[i];
            std::string progId = ProgId(m_program, c);
            tree.DeleteKey(progId + ".1");
            tree.DeleteKey(progId);
            tree.DeleteKey("CLSID\\" + platform::StringFromCLSID(c.clsid));
        }
        return true;
    });
    if (!ok)
        platform::LogError("%s: the classes could not be unregistered: %s", m_program.name,
                           platform::Registry::LastError().c_str());
    return ok && driverKey;
}

std::string CTheApp::ProfileName() const {
    return std::string(m_program.name) + ".ini";
}

// May be called repeatedly. The chosen index stays in m_language, so GetLanguage still answers
// with the last selection although no module is loaded.
void CTheApp::FreeLanguages() {
    // The program's own strings first, so no caller keeps reading a module that goes.
    platform::SetCurrentResources(nullptr);
    for (auto& module : m_languages)
        module.reset();
}

// Starts from an empty set, so a second call picks up a changed folder. A missing file is skipped
// silently, while one that exists but cannot be read is logged; either way its slot stays null,
// which is what HasLanguage tests.
void CTheApp::LoadLanguages() {
    FreeLanguages();
    for (int i = 0; i < kLanguageCount; ++i) {
        auto path =
            m_languageFolder / (std::string(m_program.name) + "_" + kLanguageCodes[i] + ".lang");
        // The overload with an error code does not throw: a path that cannot be examined counts as
        // missing.
        std::error_code ec;
        if (!std::filesystem::exists(path, ec))
            continue;
        auto module = std::make_unique<platform::ResourceModule>();
        std::string error;
        if (platform::LoadLanguageModule(path, *module, &error))
            m_languages[i] = std::move(module);
        else
            platform::LogError("%s: language module not used: %s", m_program.name, error.c_str());
    }
    // If the saved language has no module, the selection fails and the program's own strings, set
    // by FreeLanguages above, stay in use. If it succeeds, the index is written back, so an
    // invalid setting such as 7 is replaced by 1.
    SelectLanguage(ReadLanguage());
}

// A profile without the entry gives 0, the first language; only a number that is present but out
// of range, such as -1 or 5, gives 1.
int CTheApp::ReadLanguage() const {
    int index = platform::GetProfileInt(ProfileName(), "Settings", "Language", 0);
    return index < 0 || index >= kLanguageCount ? 1 : index;
}

// The range is tested before the array is read, so an index from outside can be passed as it is.
bool CTheApp::HasLanguage(int index) const {
    return index >= 0 && index < kLanguageCount && m_languages[index] != nullptr;
}

// The test comes before any change: on failure the profile, the current resources and m_language
// all keep their values.
bool CTheApp::SelectLanguage(int index) {
    if (!HasLanguage(index))
        return false;
    platform::WriteProfileString(ProfileName(), "Settings", "Language", std::to_string(index));
    platform::SetCurrentResources(m_languages[index].get());
    m_language = index;
    return true;
}

// Questions, the data root and registrations are settled first, each with its own return and
// nothing to undo. From the monitor's start on, both ways out must take down what was set up, in
// the same order.
int CTheApp::Run(int argc, char** argv) {
    if (auto answered = AnswerCommandLine(m_program, argc, argv))
        return *answered;
    // A data root that another user can change could name any program to start.
    if (std::string problem = platform::CheckDataRoot(); !problem.empty()) {
        std::fprintf(stderr, "%s: the data root is refused: %s\n", argv[0], problem.c_str());
        return 1;
    }
    // Whatever it does, a communication server is the server build: its locks wait without
    // limit instead of breaking a lock held too long.
    xbase::SetBuildKind(xbase::BuildKind::Server);
    const ShellTable& table = m_program.Table();
    // Must come before the switch is acted on, because the registrations load the driver key's
    // name and the display names by string id.
    AddShellStrings(table);
    // The arguments are joined again because FindSwitch searches one line. The program's own path
    // is left out: its "/" characters would be taken for the start of a switch.
    std::string commandLine;
    for (int i = 1; i < argc; ++i) {
        if (i > 1)
            commandLine += ' ';
        commandLine += argv[i];
    }
    CServerModule& module = xtarvo::Module();
    const Switch given = FindSwitch(commandLine, table);
    switch (given) {
        // A registration ends the program: an installer waits for it.
        case Switch::RegServer:
            return RegisterServer(platform::ExecutablePath()) ? 0 : 1;
        case Switch::UnregServer:
            return UnregisterServer() ? 0 : 1;
        case Switch::Server:
            // A timeout of 0 keeps the server running without clients. The other serving switches
            // leave the module's timeout as it is.
            module.SetIdleTimeout(0);
            break;
        default:
            break;
    }

    // Every start tells Quorvix which drivers are installed (unless only registration does).
    if (!table.driverKeyAtRegistrationOnly)
        RegisterDriverClassKey(true);

    // Declared before the activation server, which may hold its address, so that the loop is
    // destroyed after it.
    platform::MessageLoop loop;
    IWindowHost* host = m_windowHost;
    bool single = table.apartment == ShellApartment::SingleThreaded;
    // Only a single-threaded server is given the loop, as its calls have to run on the main
    // thread.
    platform::ActivationServer server(
        single ? platform::Apartment::SingleThreaded : platform::Apartment::MultiThreaded,
        single ? &loop : nullptr);
    // Both callbacks refer to locals of this function, so the monitor must be stopped before every
    // later return. The first one ends the loop and the window host alike, since either may be
    // running the main thread.
    if (!module.StartMonitor(
            [&loop, host] {
                loop.Quit();
                if (host)
                    host->Quit();
            },
            [&server] { return server.CloseIfIdle(); })) {
        platform::LogError("%s: the shutdown monitor could not be started", m_program.name);
        return 1;
    }
    // The shell is in place before the first class is served: a client's first call (an
    // observer to open, say) must not reach the null shell.
    LoadLanguages();
    CMainDialog dialog(module, table);
    dialog.OnCreate();
    // Stays null without a host and also when the host cannot open windows; the plain dialog is
    // then the shell, and the choice of main loop further down follows the same pointer.
    IXShell* windows = host ? host->Open(dialog) : nullptr;
    SetShell(windows ? windows : &dialog);
    if (m_program.attachMainLoop)
        m_program.attachMainLoop(&loop);

    std::size_t served = 0;
    bool otherInstance = false;
    // A class that fails is logged and left out while the others are still served. Only "already
    // registered" stops the loop, because it means that another instance is running.
    for (std::size_t i = 0; i < m_program.classCount && !otherInstance; ++i) {
        const ServerClass& c = m_program.classes[i];
        auto factory = platform::ComPtr<platform::IClassFactory>::Adopt(c.createClassObject());
        // A class object that could not be created is handled like a refused registration and does
        // not end the start by itself.
        platform::HRESULT hr =
            factory ? server.RegisterClassObject(c.clsid, factory.get()) : platform::E_OUTOFMEMORY;
        if (platform::Succeeded(hr)) {
            ++served;
            continue;
        }
        otherInstance = hr == platform::CO_E_OBJISREG;
        platform::LogError("%s: class %s is not served (0x%08X)", m_program.name,
                           platform::StringFromCLSID(c.clsid).c_str(), static_cast<unsigned>(hr));
    }
    // Another instance serves the program, or nothing is served: this one would wait for a
    // client that can never come.
    if (otherInstance || served == 0) {
        // The same steps in the same order as at the normal end below; a change to one sequence
        // belongs in the other too.
        server.RevokeAll();
        if (m_program.attachMainLoop)
            m_program.attachMainLoop(nullptr);
        SetShell(nullptr);
        if (host)
            host->Close();
        module.StopMonitor();
        FreeLanguages();
        return 1;
    }

    if (given == Switch::DebugMode) {
        // The box runs on the main thread from the loop: its own loop serves the clients
        // meanwhile, and the server stays while it is open.
        module.Lock();
        // The lock is taken before the task is posted, so the server does not count as idle in the
        // time until the loop gets to show the box. The unlock follows once the box is closed.
        loop.Post([&table, &module] {
            platform::ShowMessageBox(DebugModeBox(table));
            module.Unlock();
        });
    }
    if (windows)
        host->Exec(loop);
    else
        loop.Run();

    // Objects go before the shell: their workers report to it until they are closed.
    server.RevokeAll();
    // The null tells the program to let go of the loop, which is a local of this function and ends
    // with it.
    if (m_program.attachMainLoop)
        m_program.attachMainLoop(nullptr);
    SetShell(nullptr);
    if (host)
        host->Close();
    // After this the callbacks given to StartMonitor must not run any more, as the loop and the
    // server they refer to are about to be destroyed.
    module.StopMonitor();
    FreeLanguages();
    return 0;
}

}  // namespace driverkit
