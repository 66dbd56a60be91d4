// Quorvix's start-up. Process-wide hooks that it installs, each removed again on every way out:
// the item environment (devices, namespace branches and cycle time as the document answers
// them) and the OPC namespace that items publish into (`Installed`), the toolkit's trace
// handler, the selected language module as the current resources, and for the registration
// switches a message box presenter that writes to standard error.

#include "server/ServerMain.h"

#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <new>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "base/ErrorText.h"
#include "base/Texte.h"
#include "platform/DataRoot.h"
#include "platform/activation/Activation.h"
#include "platform/com/Guid.h"
#include "platform/log/ProgramLog.h"
#include "platform/net/Resolver.h"
#include "platform/opc/Entry.h"
#include "platform/opc/Trace.h"
#include "platform/os/Event.h"
#include "platform/os/InstanceGuard.h"
#include "platform/os/ServiceControl.h"
#include "platform/os/TextFile.h"
#include "platform/process/Process.h"
#include "platform/registry/KnownSettings.h"
#include "platform/registry/Registry.h"
#include "platform/resources/LanguageModule.h"
#include "platform/text/NoCase.h"
#include "platform/ui/MessageBoxHook.h"
#include "server/DocumentEnvironment.h"
#include "server/ItemEnvironment.h"
#include "server/Namespace.h"
#include "server/ProgramFiles.h"
#include "server/QuorvixDoc.h"
#include "server/ServerApp.h"
#include "server/ServerCreator.h"
#include "server/ServerEventHandler.h"
#include "server/ServerTraceHandler.h"
#include "server/Service.h"
#include "server/WorkbookProblems.h"

namespace quorvix {

using platform::Hive;
using platform::Registry;
using platform::RegValue;

const char* const kXmlDaKey = platform::settings::kXmlDaKey;
const char* const kProgramKey = platform::settings::kQuorvixKey;

namespace {

WindowedProgram g_windowed;

constexpr uint32_t kE_FAIL = 0x80004005;
// Malloc arenas of the process (the XML-DA endpoint shares as many among its pool).
constexpr int kMallocArenas = 4;
// How long the service waits for its run to serve before it gives up.
constexpr int kServeWaitMs = 60000;
constexpr uint32_t kSignalPollMs = 200;
// What a hidden run's whole start may wait for a registry lock held by another process.
constexpr int kStartLockBudgetMs = 10000;

struct ModeEntry {
    const char* text;
    RunMode mode;
};
const ModeEntry kModeTable[] = {
    {"/service", RunMode::Service},
    {"-service", RunMode::Service},
    {"/regserver", RunMode::RegServer},
    {"-regserver", RunMode::RegServer},
    {"/unregserver", RunMode::UnregServer},
    {"-unregserver", RunMode::UnregServer},
    {"/regservice", RunMode::RegService},
    {"-regservice", RunMode::RegService},
    {"/unregservice", RunMode::UnregService},
    {"-unregservice", RunMode::UnregService},
    {"/embedding", RunMode::Embedded},
    {"-embedding", RunMode::Embedded},
    {"/embedded", RunMode::Embedded},
    {"-embedded", RunMode::Embedded},
    {nullptr, RunMode::Window},
};

// Registration boxes: standard error and the log, since no window exists to show them on.
int PresentOnStandardError(const platform::MessageBoxRequest& request) {
    std::fprintf(stderr, "%s: %s\n", request.caption.c_str(), request.text.c_str());
    std::string line = request.caption + ": " + request.text;
    for (char& c : line)
        if (c == '\n' || c == '\r')
            c = ' ';
    platform::AppendLogLine((request.type & 0xF0) == platform::MB_ICONERROR
                                ? platform::LogLevel::Error
                                : platform::LogLevel::Info,
                            line);
    return platform::UnattendedAnswer(request.type);
}

std::string Caption(const char* caption) {
    std::string text = "Quorvix";
    if (caption && *caption)
        text += std::string(" - ") + caption;
    return text;
}

void ShowMessage(const char* text, const char* caption = nullptr) {
    platform::MessageBoxRequest request;
    request.text = text;
    request.caption = Caption(caption);
    request.type = platform::MB_OK | platform::MB_ICONINFORMATION;
    platform::ShowMessageBox(request);
}

// The text, two line breaks, the reason and the code.
void ShowError(const char* text, const char* caption, uint32_t code, const std::string& reason) {
    std::string errorText = reason;
    if (errorText.empty())
        xbase::FormatErrorCode(errorText, code, (code & 0x80000000u) != 0);
    char number[32];
    std::snprintf(number, sizeof number, " (ERROR %u)", code);
    platform::MessageBoxRequest request;
    request.text = std::string(text) + "\n\n" + errorText + number;
    request.caption = Caption(caption);
    request.type = platform::MB_OK | platform::MB_ICONINFORMATION;
    platform::ShowMessageBox(request);
}

// The application as the headless start-up runs it: the client-started run ends when the
// toolkit asks to close the main window.
class CStartupApp : public CServerApp {
public:
    explicit CStartupApp(RunMode mode) : m_mode(mode) {}
    void PostCloseMainWindow() override {
        if (m_mode == RunMode::Embedded)
            m_close.Set();
    }
    bool CloseRequested() const { return m_close.IsSet(); }

private:
    RunMode m_mode;
    platform::Event m_close{true};
};

// What start-up installs process-wide, removed again on every way out.
struct Installed {
    CDocumentEnvironment environment;
    std::unique_ptr<CEntryNamespace> space;
    Installed(platform::opc::Entry& entry) : space(std::make_unique<CEntryNamespace>(entry)) {
        SetItemEnvironment(&environment);
        SetNamespace(space.get());
    }
    ~Installed() {
        SetNamespace(nullptr);
        SetItemEnvironment(nullptr);
    }
};

void InitToolkit(platform::opc::Entry& entry, CServerApp& app, RunMode mode,
                 const StartSettings& settings) {
    const XmlDaSettings& xmlDa = settings.xmlDa;
    entry.Initialize(kQuorvixServerType, kServerClassId);
    auto creator = std::make_shared<CServerCreator>(app);
    entry.SetCreator(creator);
    app.SetCreator(creator);
    platform::opc::RegistrationData data;
    data.versionIndependentProgId = kVersionIndependentProgId;
    data.progId = kProgId;
    data.description = kServerDescription;
    // Registered as a plain server the class names no service.
    data.serviceName = mode == RunMode::RegServer ? "" : kServiceName;
    data.vendor = "Quorvix by kv";
    data.majorVersion = kMajorVersion;
    data.minorVersion = kMinorVersion;
    data.build = kBuildVersion;
    entry.SetRegistration(data);
    entry.SetXmlDaPath("/DA");
    entry.SetClientCheck(30000, 0, 180000);
    entry.SetMinUpdateRate(100);
    entry.SetEventHandler(std::make_shared<CServerEventHandler>(app, entry));
    platform::opc::EntryLimits limits = entry.Limits();
    limits.maxConnectionsPerAddress = xmlDa.maxConnectionsPerAddress;
    limits.headTimeoutSeconds = xmlDa.headTimeoutSeconds;
    limits.maxPingRateMs = xmlDa.maxPingRateMs;
    entry.SetLimits(limits);
    // Who may call, said once at every start of the run; warnings of a wide opening now.
    platform::opc::HttpAccess access = xmlDa.access;
    access.report = [](const std::string& line) { platform::LogError("%s", line.c_str()); };
    const char* anonymous[] = {"nothing", "read", "read and write"};
    std::string whoMay = std::string("anonymous clients may ") +
                         anonymous[static_cast<int>(access.anonymous)] + ", " +
                         std::to_string(access.users.size()) + " user(s)";
    if (!access.allowed.empty())
        whoMay += ", from the networks of \"AllowedClients\" only";
    const bool https = access.Tls();
    entry.SetAccess(std::move(access));
    if (mode == RunMode::Service || mode == RunMode::Embedded || mode == RunMode::Window) {
        std::vector<std::string> warnings;
        platform::opc::CheckExposure(
            xmlDa.listenAddress.empty() ? "127.0.0.1" : xmlDa.listenAddress, xmlDa.access,
            warnings);
        for (const std::string& w : warnings)
            platform::LogError("%s", w.c_str());
    }
    app.SetToolkit(&entry, xmlDa.port, xmlDa.listenAddress, https, whoMay);
    platform::SetCallTimeout(settings.callTimeoutMs);
}

// A start refused: the reason on standard error (the journal keeps it under systemd), in
// the log when it can be written, and as the supervisor's status.
int Refuse(int code, const std::string& reason) {
    std::fprintf(stderr, "Quorvix: %s\n", reason.c_str());
    platform::LogError("%s", reason.c_str());
    platform::NotifySupervisor("STATUS=" + reason);
    return code;
}

// Every start names a hive that does not parse (its settings are not in force) and each
// setting it cannot use.
void LogSettingsProblems(const StartSettings& settings) {
    for (const std::string& problem : RegistryProblems(settings)) {
        const std::string line = "registry store: " + problem;
        std::fprintf(stderr, "Quorvix: %s\n", line.c_str());
        platform::LogError("%s", line.c_str());
    }
}

void TerminateToolkit(platform::opc::Entry& entry) {
    entry.Terminate();
    entry.SetTraceHandler(nullptr);
}

// Stops our service where systemd runs it (never another program's unit of that name).
void StopService() {
    if (HasOurServiceUnit() && platform::SupervisorRuns())
        platform::RunProgram({"systemctl", "stop", std::string(kServiceName) + ".service"});
}

bool InstallService() {
    StopService();
    std::string error;
    if (!InstallServiceUnit(platform::ExecutablePath(), error)) {
        platform::LogError("InstallService - %s", error.c_str());
        platform::MessageBoxRequest request;
        request.text = "Error while registration Quorvix as Service";
        request.caption = Caption(nullptr);
        request.type = platform::MB_OK | platform::MB_ICONINFORMATION;
        platform::ShowMessageBox(request);
        return false;
    }
    ReloadServiceManager();
    ShowMessage("Registration as service was successfull.");
    // Written is not started: say how, and as whom it runs.
    std::printf(
        "The unit %s is written, not yet enabled. Enable and start it with:\n"
        "    systemctl enable --now %s\n",
        GetUnitFilePath().c_str(), kServiceName);
    if (platform::CurrentUserId() == 0)
        std::printf(
            "It runs as root, since its data root %s belongs to root. For a user of its "
            "own, register as that user\nwith a data root of theirs, or use the installed "
            "unit, which runs as user quorvix on /var/lib/quorvix.\n",
            platform::DataRoot().c_str());
    return true;
}

bool RemoveService(bool confirm, bool* failed = nullptr) {
    std::string error;
    StopService();
    bool removed = RemoveServiceUnit(error);
    if (!error.empty()) {
        ShowError("You need admin privileg to unregister Quorvix as service.", nullptr, 5, error);
        if (failed)
            *failed = true;
        return false;
    }
    if (removed) {
        ReloadServiceManager();
        if (confirm)
            ShowMessage("Unregistration as service was successfull.");
    }
    return removed;
}

// Modes 2 to 5; true when the program ends afterwards, `failed` when a registration failed.
bool HandleRegistration(CServerApp& app, RunMode mode, bool& failed) {
    app.SetHidden(false);
    std::string executable = platform::ExecutablePath().string();
    switch (mode) {
        case RunMode::Service:
            platform::LogInfo("Run as Service");
            app.SetHidden(true);
            return false;
        case RunMode::Embedded:
            platform::LogInfo("Run Embedded");
            app.SetHidden(true);
            return false;
        case RunMode::RegServer:
            platform::LogInfo("Register as Server");
            RemoveService(false, &failed);
            UnregisterServerClass();
            if (!RegisterServerClass(executable)) {
                ShowError("Registration as server failed.", nullptr, kE_FAIL,
                          Registry::LastError());
                failed = true;
            }
            return true;
        case RunMode::RegService:
            platform::LogInfo("Register as Service");
            RemoveService(false, &failed);
            UnregisterServerClass();
            if (!InstallService())
                failed = true;
            if (!RegisterServerClass(executable)) {
                ShowError("Registration as server failed.", nullptr, kE_FAIL,
                          Registry::LastError());
                failed = true;
            }
            return true;
        case RunMode::UnregServer:
        case RunMode::UnregService:
            platform::LogInfo(mode == RunMode::UnregServer ? "UnRegister Server"
                                                           : "UnRegister Service");
            UnregisterServerClass();
            RemoveService(true, &failed);
            Registry::DeleteKey(Hive::CurrentUser, "Software\\Quorvix");
            return true;
        case RunMode::Window:
            return false;
    }
    return false;
}

// The workbook of a hidden run: "ServiceFile.txt", then "File For Service", then the last file.
std::string FindHiddenWorkbook(CServerApp& app, std::string& unusable) {
    std::string path;
    ReadServiceFile(path, &unusable);
    if (!unusable.empty())
        return {};
    if (path.empty()) {
        CRegistrySettings settings("Quorvix", "Quorvix", true);
        settings.SetSection("Settings");
        if (settings.StringValue(platform::settings::kFileForService.name, path) != 0)
            path.clear();
    }
    if (path.empty())
        path = app.GetProfileString("Actual Status", "Current File");
    return path;
}

// Opens the workbook (a hidden run starts its cycle on open); without one, a new workbook.
// A workbook named that is no regular file: the window starts with a new one, a hidden run
// fails (`why` tells why), as it does for one that does not load.
bool OpenWorkbook(CServerApp& app, CQuorvixDoc& document, const std::string& path,
                  std::string& why) {
    bool opened = false;
    why.clear();
    if (!path.empty()) {
        platform::LogInfo("FileOpen: %s", path.c_str());
        if (std::string problem = platform::WhyNoRegularFile(path); problem.empty()) {
            try {
                if (!document.OnOpenDocument(path)) {
                    why = "it does not load (see the log)";
                    return false;
                }
            } catch (const std::bad_alloc&) {
                platform::LogError("Loading '%s' fails: out of memory", path.c_str());
                why = "out of memory while loading it";
                return false;
            }
            opened = true;
        } else {
            platform::LogError("File '%s' does not exist.", path.c_str());
            why = problem;
            if (app.IsHidden())
                return false;
        }
    }
    if (!opened)
        document.OnNewDocument();
    app.SetCurrentDocument(&document);
    return true;
}

void Load(platform::opc::Entry& entry) {
    platform::LogInfo("Load opc toolkit");
    entry.GetRoot();
}

void ClearAddressSpace(platform::opc::Entry& entry) {
    if (auto root = entry.GetRoot())
        root->RemoveChildren(true, true, true);
}

void ExitInstance(CServerApp& app, CQuorvixDoc& document) {
    // Releasing the contents stops the run cycle and with it the devices.
    document.ReleaseContents();
    app.SetCurrentDocument(nullptr);
    app.FreeLanguages();
}

// Waits until the run serves XML-DA: false when it failed (or gave up). `runWasStarted` is
// read before the cycle is let go to start the toolkit: a start that fails at once must not
// pass for an empty workbook.
bool WaitUntilServing(CServerApp& app, platform::opc::Entry& entry, CQuorvixDoc& document,
                      bool runWasStarted, int& stopSignal) {
    // An empty workbook: nothing to serve, the service idles as on Windows. A run whose XML-DA
    // failed to start before this look is no such case, however fast it failed.
    if (!runWasStarted)
        return entry.StartError().empty();
    auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(kServeWaitMs);
    while (std::chrono::steady_clock::now() < giveUp) {
        if (app.IsServing())
            return true;
        if (!document.IsRunning())
            return false;
        if ((stopSignal = platform::WaitStopSignal(20)) != 0)
            return true;
    }
    return app.IsServing();
}

// Empty when the started run serves its workbook in full; else why not: XML-DA does not
// serve, or a registry access of the start gave up on a held lock (a device would then be
// missing: a run that looks started would serve less than its workbook).
std::string WhyNotServing(CServerApp& app, platform::opc::Entry& entry, CQuorvixDoc& document,
                          bool runWasStarted, int& stopSignal) {
    if (!WaitUntilServing(app, entry, document, runWasStarted, stopSignal)) {
        std::string status = "The run could not start: XML-DA ";
        if (const std::string why = entry.StartError(); !why.empty()) {
            status += why;
        } else {
            const XmlDaSettings xmlDa = ReadStartSettings().xmlDa;
            char where[160];
            std::snprintf(where, sizeof where, "cannot serve on %s:%u",
                          xmlDa.listenAddress.empty() ? "*" : xmlDa.listenAddress.c_str(),
                          static_cast<unsigned>(xmlDa.port));
            status += where;
        }
        return status;
    }
    if (Registry::LockGiveUps() > 0)
        return "The registry lock " + (platform::DataRoot() / "registry.lock").string() +
               " was held by another process during the start: the workbook would not be "
               "served in full";
    return {};
}

int ServiceMain(CServerApp& app, platform::opc::Entry& entry, CQuorvixDoc& document) {
    platform::LogInfo("ServiceMain");
    platform::LogInfo("SetDesktop: Error 1");  // no interactive desktop to attach to
    platform::NotifySupervisor("STATUS=Starting");
    platform::LogInfo("ServiceMain->pServerApp->load()");
    Load(entry);
    bool runWasStarted = document.IsRunning();
    if (auto start = app.GetStartEvent())
        start->Set();

    int signal = 0;
    if (std::string status = WhyNotServing(app, entry, document, runWasStarted, signal);
        !status.empty()) {
        std::fprintf(stderr, "Quorvix: %s\n", status.c_str());
        platform::LogError("ServiceMain - %s", status.c_str());
        platform::NotifySupervisor("STATUS=" + status);
        platform::NotifySupervisor("STOPPING=1");
        ExitInstance(app, document);
        TerminateToolkit(entry);
        return kExitServiceStartFailed;
    }
    Registry::EndLockBudget();
    platform::LogInfo(
        "ServiceMain->reportStatusToSCMgr(SERVICE_RUNNING, 0) [service without window]");
    const std::string& workbook = document.GetPathName();
    platform::NotifySupervisor("READY=1\nSTATUS=Running " + (workbook.empty()
                                                                 ? std::string("an empty workbook")
                                                                 : "the workbook " + workbook));

    while (signal == 0)
        signal = platform::WaitStopSignal(platform::kWaitForever);
    platform::LogInfo("serviceControlHandler - SERVICE_CONTROL_STOP!!!!!!!!!!!");
    platform::NotifySupervisor("STOPPING=1\nSTATUS=Stopping");

    platform::LogInfo("pServerApp->stop()");
    app.stop();
    ClearAddressSpace(entry);
    // The run cycle stops before the toolkit is terminated: the cycle still uses it.
    platform::LogInfo("Call_ pServerApp->ExitInstance()");
    ExitInstance(app, document);
    platform::LogInfo("CallEnd pServerApp->ExitInstance()");
    TerminateToolkit(entry);
    return 0;
}

int RunEmbedded(CStartupApp& app, platform::opc::Entry& entry, CQuorvixDoc& document) {
    Load(entry);
    // A start that cannot serve ends as the service's does, instead of running on unseen.
    int signal = 0;
    if (std::string status = WhyNotServing(app, entry, document, document.IsRunning(), signal);
        !status.empty()) {
        ExitInstance(app, document);
        TerminateToolkit(entry);
        return Refuse(kExitServiceStartFailed, status);
    }
    Registry::EndLockBudget();
    if (signal != 0) {
        app.stop();
        ClearAddressSpace(entry);
        ExitInstance(app, document);
        TerminateToolkit(entry);
        return 0;
    }
    // The run ends with the last client object, or when the process is told to stop.
    while (!app.CloseRequested()) {
        if (platform::WaitStopSignal(kSignalPollMs) != 0)
            break;
    }
    app.stop();
    ClearAddressSpace(entry);
    ExitInstance(app, document);
    TerminateToolkit(entry);
    return 0;
}

// The windowed run: the workbook opens without starting its cycle; the window starts it.
int RunWindowed(CServerApp& app, platform::opc::Entry& entry, const std::string& commandLine) {
    auto document = std::make_unique<CQuorvixDoc>(&app);
    std::string path =
        WindowedWorkbook(commandLine, app.GetProfileString("Actual Status", "Current File"));
    std::string why;
    bool opened = OpenWorkbook(app, *document, path, why);
    // A workbook that did not load names its problems (line and reason), read before the new
    // document replaces them.
    std::string problems = opened ? std::string() : document->LoadProblemsText();
    if (!opened) {
        document->OnNewDocument();
        app.SetCurrentDocument(document.get());
    }
    // A workbook named on the command line that does not open says why (a last file that is
    // gone is only logged); the window starts with a new one.
    if (!why.empty() && (!opened || !commandLine.empty()))
        app.MessageBox("Can't open file: " + path + "\n\n" + (problems.empty() ? why : problems),
                       platform::MB_OK | platform::MB_ICONERROR);
    document->GetTexts()->SetLanguage(app.GetLanguage());
    Load(entry);
    int result = g_windowed.run(app, *document);
    if (document->IsRunning())
        document->StopRunning();
    app.stop();
    ClearAddressSpace(entry);
    ExitInstance(app, *document);
    TerminateToolkit(entry);
    return result;
}

int RunServer(RunMode mode, const std::string& commandLine, int& argc, char** argv) {
    // Qt starts only for a window on a display; every other run stays free of it.
    std::unique_ptr<CServerApp> windowApp;
    if (mode == RunMode::Window && g_windowed.makeApp && g_windowed.run && platform::HasDisplay())
        windowApp = g_windowed.makeApp(argc, argv);
    std::optional<CStartupApp> startupApp;
    if (!windowApp)
        startupApp.emplace(mode);
    CServerApp& app = windowApp ? *windowApp : *startupApp;
    app.LoadLanguages();
    platform::opc::Entry entry;
    Installed installed(entry);
    auto trace = std::make_shared<CServerTraceHandler>();
    entry.SetTraceHandler(trace);
    trace->LoadTraceOptions(entry.GetTrace());
    const StartSettings settings = ReadStartSettings();
    LogSettingsProblems(settings);
    InitToolkit(entry, app, mode, settings);
    const bool hidden = mode == RunMode::Service || mode == RunMode::Embedded;
    // Quorvix does not run on settings it cannot use: it would serve elsewhere or wider than
    // configured, or write the service's unit elsewhere. What was installed can always be
    // removed: an unregistration only names them.
    const bool removal = mode == RunMode::UnregServer || mode == RunMode::UnregService;
    if (!settings.problems.empty() && !removal) {
        const std::string reason = "The settings of the registry store cannot be used (" +
                                   std::to_string(settings.problems.size()) +
                                   (settings.problems.size() == 1 ? " problem" : " problems") +
                                   ", first: " + settings.problems.front() +
                                   "): Quorvix does not run on them";
        if (windowApp)
            app.MessageBox(reason, platform::MB_OK | platform::MB_ICONERROR);
        TerminateToolkit(entry);
        app.FreeLanguages();
        const bool registration = !hidden && mode != RunMode::Window;
        return Refuse(registration ? kExitRegistrationFailed : kExitServiceStartFailed, reason);
    }

    if (!commandLine.empty()) {
        bool isRegistration = !hidden && mode != RunMode::Window;
        if (isRegistration)
            platform::SetMessageBoxPresenter(&PresentOnStandardError);
        bool failed = false;
        bool end = HandleRegistration(app, mode, failed);
        if (isRegistration)
            platform::SetMessageBoxPresenter(nullptr);
        if (end) {
            TerminateToolkit(entry);
            app.FreeLanguages();
            return failed ? kExitRegistrationFailed : 0;
        }
    }

    if (mode == RunMode::Window && windowApp)
        return RunWindowed(app, entry, commandLine);
    if (mode == RunMode::Window) {
        const char* why =
            !platform::HasDisplay()
                ? "Quorvix: no display to show the main window on (use \"/service\" or "
                  "\"/embedding\" to run without one)"
            : g_windowed.makeApp
                ? "Quorvix: the display cannot be reached to show the main window on"
                : "Quorvix: the main window is not part of this build";
        platform::LogError("%s", why);
        std::fprintf(stderr, "%s\n", why);
        TerminateToolkit(entry);
        app.FreeLanguages();
        return kExitNoWindow;
    }

    // Service and client-started runs: no window; the run cycle starts as the workbook opens.
    if (mode == RunMode::Service)
        app.SetStartEvent(std::make_shared<platform::Event>(false));
    auto document = std::make_unique<CQuorvixDoc>(&app);
    std::string serviceFileUnusable;
    std::string path = FindHiddenWorkbook(app, serviceFileUnusable);
    if (!serviceFileUnusable.empty()) {
        ExitInstance(app, *document);
        TerminateToolkit(entry);
        return Refuse(
            kExitServiceStartFailed,
            "ServiceFile.txt cannot be used (" + serviceFileUnusable + "): no workbook is served");
    }
    std::string why;
    if (!OpenWorkbook(app, *document, path, why)) {
        ExitInstance(app, *document);
        TerminateToolkit(entry);
        // Told to stop while the workbook loaded: the load gave up, the run ends as told.
        if (platform::StopSignalPending()) {
            platform::LogInfo("Stopped while the workbook '%s' loaded", path.c_str());
            return 0;
        }
        return Refuse(kExitServiceStartFailed,
                      "The workbook '" + path + "' cannot be opened: " + why);
    }

    int result = 0;
    if (mode == RunMode::Service) {
        platform::LogInfo("StartServiceCtrlDispatcher");
        result = ServiceMain(app, entry, *document);
        if (result == 0)
            platform::LogInfo("StartServiceCtrlDispatcher: Okay");
    } else {
        result = RunEmbedded(*startupApp, entry, *document);
        platform::LogInfo("_tWinMain return 0");
    }
    return result;
}

}  // namespace

void SetWindowedProgram(WindowedProgram program) {
    g_windowed = std::move(program);
}

std::string WindowedWorkbook(const std::string& commandLine, const std::string& lastFile) {
    std::string path = commandLine;
    if (path.size() >= 2 && path.front() == '"' && path.back() == '"')
        path = path.substr(1, path.size() - 2);
    if (path.empty())
        return lastFile;
    // A path typed in a shell is meant from the folder it was typed in.
    std::error_code ec;
    if (auto absolute = std::filesystem::absolute(path, ec); !ec)
        return absolute.lexically_normal().string();
    return path;
}

std::string Usage() {
    return "usage: Quorvix [WORKBOOK]\n"
           "       Quorvix /service | /embedding | /regserver | /regservice | /unregserver |\n"
           "               /unregservice\n"
           "       Quorvix --check WORKBOOK\n"
           "       Quorvix --help | --version\n"
           "\n"
           "Quorvix serves the items of a workbook to OPC XML-DA clients (default port 8081,\n"
           "path /DA), through the communication servers registered in the data root.\n"
           "\n"
           "  WORKBOOK       open the main window on this workbook (a relative path is taken\n"
           "                 from the current folder; without one, the last file); needs a\n"
           "                 display\n"
           "  /service       run the service in the foreground: the workbook named in\n"
           "                 ServiceFile.txt, else the setting \"File For Service\", else\n"
           "                 the last file; SIGTERM, SIGINT or SIGHUP stop it; systemd\n"
           "                 notifications when NOTIFY_SOCKET is set\n"
           "  /embedding     run as started by a client through activation (also /embedded);\n"
           "                 it ends with its last client\n"
           "  /regserver     register the class in the data root (removes the service unit)\n"
           "  /regservice    write the systemd unit QuorvixService and register the class\n"
           "  /unregserver   remove the class, the service unit and the profile (same:\n"
           "                 /unregservice)\n"
           "  --check WORKBOOK\n"
           "                 load the workbook with every device's server checking its\n"
           "                 addresses, and the settings of the registry store a start\n"
           "                 reads; print each problem with its line; exit 1 if any\n"
           "  --help         this text\n"
           "  --version      the program's name and version\n"
           "\n"
           "A switch may start with \"/\" or \"-\", is compared without regard to case and\n"
           "must stand alone on the command line.\n"
           "Exit status: 0 done; 1 no display for the window; 2 a wrong command line;\n"
           "252 a registration failed; 253 the service, a client-started run or the window\n"
           "could not start (the reason on standard error); 254 another instance runs on\n"
           "the data root. A setting of the registry store that cannot be used stops every\n"
           "run and registration, named with its hive file and line.\n"
           "Data root: $QUORVIX_ROOT, else $XDG_DATA_HOME/quorvix or ~/.local/share/quorvix.\n";
}

std::optional<int> AnswerCommandLine(int argc, char** argv) {
    auto isOneOf = [](std::string_view word, std::initializer_list<const char*> names) {
        for (const char* n : names)
            if (platform::text::EqualsNoCase(word, n))
                return true;
        return false;
    };
    // "--check WORKBOOK" is the run's own (a workbook may be named "--help").
    if (argc >= 2 && std::string_view(argv[1]) == "--check")
        return std::nullopt;
    for (int i = 1; i < argc; ++i) {
        if (isOneOf(argv[i], {"--help", "-help", "/help", "-h", "-?", "/?"})) {
            std::fputs(Usage().c_str(), stdout);
            return 0;
        }
        if (isOneOf(argv[i], {"--version", "-version", "/version"})) {
            std::printf("Quorvix %d.%d.%d\n", kMajorVersion, kMinorVersion, kBuildVersion);
            return 0;
        }
    }
    if (ParseRunMode(JoinCommandLine(argc, argv)) != RunMode::Window)
        return std::nullopt;
    for (int i = 1; i < argc; ++i) {
        std::string_view word = argv[i];
        // An option starts with "-"; a word of a "/" and no further "/" is a switch unless
        // such a file exists ("/Plant.opc").
        bool option = word.size() > 1 && word[0] == '-';
        if (!option && word.size() > 1 && word[0] == '/' &&
            word.find('/', 1) == std::string_view::npos) {
            std::error_code ec;
            option = !std::filesystem::exists(std::filesystem::path(word), ec);
        }
        if (!option)
            continue;
        bool mode = false;
        for (const ModeEntry* e = kModeTable; e->text; ++e)
            mode = mode || platform::text::EqualsNoCase(word, e->text);
        if (mode)
            std::fprintf(stderr, "Quorvix: '%s' must stand alone on the command line\n", argv[i]);
        else
            std::fprintf(stderr,
                         "Quorvix: unknown option '%s' (Quorvix --help lists the options)\n",
                         argv[i]);
        return 2;
    }
    return std::nullopt;
}

RunMode ParseRunMode(const std::string& commandLine) {
    for (const ModeEntry* e = kModeTable; e->text; ++e)
        if (platform::text::EqualsNoCase(commandLine, e->text))
            return e->mode;
    return RunMode::Window;
}

std::string JoinCommandLine(int argc, char** argv) {
    std::string line;
    for (int i = 1; i < argc; ++i) {
        if (i > 1)
            line += ' ';
        line += argv[i];
    }
    return line;
}

std::vector<std::string> RegistryProblems(const StartSettings& settings) {
    std::vector<std::string> problems;
    for (Hive hive : {Hive::ClassesRoot, Hive::CurrentUser})
        if (!Registry::CheckHive(hive))
            problems.push_back(Registry::LastError());
    problems.insert(problems.end(), settings.problems.begin(), settings.problems.end());
    return problems;
}

StartSettings ReadStartSettings() {
    StartSettings settings;
    namespace rule = platform::settings;
    platform::HiveSettings machine(Hive::LocalMachine);
    XmlDaSettings& xmlDa = settings.xmlDa;
    // Port 0 would be any port the system picks: a client could not find the service. Past the
    // connections the server takes in all, a bound per address means nothing.
    xmlDa.port = static_cast<std::uint16_t>(machine.Dword(rule::kXmlDaPort, xmlDa.port));
    xmlDa.listenAddress = machine.Text(rule::kListenAddress).value_or("");
    // Named here, with its line, rather than by the endpoint that cannot listen on it; as a
    // refused value it counts no further.
    if (!xmlDa.listenAddress.empty())
        if (const std::string why = platform::ListenAddressProblem(xmlDa.listenAddress);
            !why.empty()) {
            machine.Refuse(kXmlDaKey, rule::kListenAddress.name,
                           "is \"" + xmlDa.listenAddress + "\": " + why);
            xmlDa.listenAddress.clear();
        }
    xmlDa.maxConnectionsPerAddress =
        machine.Dword(rule::kMaxConnectionsPerAddress, xmlDa.maxConnectionsPerAddress);
    xmlDa.headTimeoutSeconds = machine.Dword(rule::kHeadTimeout, xmlDa.headTimeoutSeconds);
    xmlDa.maxPingRateMs = machine.Dword(rule::kMaxPingRate, xmlDa.maxPingRateMs);
    platform::opc::ReadAccess(machine, kXmlDaKey, xmlDa.access);
    settings.callTimeoutMs =
        static_cast<int>(machine.Dword(rule::kCallTimeout, kDefaultCallTimeoutMs));
    ReadTraceOptions(machine);  // for its problems: the trace handler applies the options
    // The registration modes write and remove the service's unit there; systemd reads no
    // relative folder.
    if (const std::string folder = machine.Text(kServiceKey, kUnitFolderValue).value_or("");
        !folder.empty() && folder.front() != '/')
        machine.Refuse(kServiceKey, kUnitFolderValue, "is \"" + folder + "\": an absolute folder");
    // Read where the service looks for its workbook; a value of another type would make it
    // serve the last file instead.
    machine.Text(rule::kFileForService);
    settings.problems = machine.Problems();
    return settings;
}

bool RegisterServerClass(const std::string& executable) {
    if (executable.empty() || executable[0] != '/')
        return false;
    return Registry::Update(Hive::ClassesRoot, [&](platform::RegistryTree& tree) {
        tree.SetValue(kProgId, "", RegValue::String(kServerDescription));
        tree.SetValue(std::string(kProgId) + "\\CLSID", "", RegValue::String(kServerClassId));
        tree.SetValue(kVersionIndependentProgId, "", RegValue::String(kServerDescription));
        tree.SetValue(std::string(kVersionIndependentProgId) + "\\CLSID", "",
                      RegValue::String(kServerClassId));
        tree.SetValue(std::string(kVersionIndependentProgId) + "\\CurVer", "",
                      RegValue::String(kProgId));
        std::string key = std::string("CLSID\\") + kServerClassId;
        tree.DeleteKey(key);
        tree.SetValue(key, "", RegValue::String(kServerDescription));
        tree.SetValue(key + "\\ProgID", "", RegValue::String(kProgId));
        tree.SetValue(key + "\\VersionIndependentProgID", "",
                      RegValue::String(kVersionIndependentProgId));
        tree.SetValue(key + "\\LocalServer32", "", RegValue::String(executable));
        return true;
    });
}

void UnregisterServerClass() {
    Registry::Update(Hive::ClassesRoot, [](platform::RegistryTree& tree) {
        tree.DeleteKey(kProgId);
        tree.DeleteKey(kVersionIndependentProgId);
        tree.DeleteKey(std::string("CLSID\\") + kServerClassId);
        return true;
    });
}

int QuorvixMain(int argc, char** argv) {
    if (auto answered = AnswerCommandLine(argc, argv))
        return *answered;
    std::string commandLine = JoinCommandLine(argc, argv);
    RunMode mode = ParseRunMode(commandLine);
    // Before anything is written into it.
    if (std::string problem = platform::CheckDataRoot(); !problem.empty()) {
        std::fprintf(stderr, "Quorvix: The data root is refused: %s\n", problem.c_str());
        return kExitServiceStartFailed;
    }
    // A registry lock that another process never lets go ends the start with its reason,
    // after a bounded wait, instead of hanging it. A hidden run's start has one bound for all
    // its waits, however many accesses find the lock held.
    if (mode == RunMode::Service || mode == RunMode::Embedded)
        Registry::BeginLockBudget(std::chrono::milliseconds(kStartLockBudgetMs));
    if (!Registry::CheckLock())
        return Refuse(kExitServiceStartFailed,
                      "The registry store cannot be used: " + Registry::LastError());
    // A check runs beside a running service: it takes no instance lock and serves nothing.
    if (argc >= 2 && std::string_view(argv[1]) == "--check")
        return CheckWorkbook(argc == 3 ? argv[2] : "");
    platform::InstanceGuard guard;
    if (mode == RunMode::Service || mode == RunMode::Window) {
        if (!guard.Acquire(kInstanceMutexName)) {
            if (!guard.Error().empty())
                return Refuse(kExitServiceStartFailed,
                              "The data root cannot be written: " + guard.Error());
            platform::LogInfo("Quorvix Instance Exist");
            std::fprintf(stderr, "Quorvix: another instance runs on the data root %s\n",
                         platform::DataRoot().c_str());
            return kExitSecondInstance;
        }
    }
    // Quorvix's threads share a few malloc arenas, as the XML-DA endpoint's pool does: the
    // threads that read the workbook and start the devices before it would otherwise leave
    // arenas behind, over which that pool would spread the memory of its large requests.
    ::mallopt(M_ARENA_MAX, kMallocArenas);
    // Before any thread starts, so only the run's own wait receives the stop signals.
    if (mode == RunMode::Service || mode == RunMode::Embedded || mode == RunMode::Window)
        platform::BlockStopSignals();
    return RunServer(mode, commandLine, argc, argv);
}

}  // namespace quorvix
