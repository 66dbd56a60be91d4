/*
 * Holds the state behind a server's tray icon and carries out its menu commands, without any
 * window. The tray state and the request counters are atomics, while the observed worker's pointer
 * has its own mutex, since workers can close while it is shown. AddShellStrings fills gaps in the
 * program's string table, from which the tooltip later takes its texts.
 */
#include "driverkit/MainDialog.h"

#include <span>

#include "base/Format.h"
#include "platform/resources/Resources.h"
#include "xtarvo/DriverKey.h"
#include "xtarvo/ServerModule.h"

namespace driverkit {

namespace {

std::string String(std::uint32_t id) {
    std::string text;
    platform::LoadResourceString(id, text);
    return text;
}

const platform::StringEntry kObserverStrings[] = {
    {IDS_OBSERVER_SECTION, "Observer"},
    {IDS_OBSERVER_ROWCOUNT, "RowCount"},
    {IDS_OBSERVER_X, "x"},
    {IDS_OBSERVER_Y, "y"},
    {IDS_OBSERVER_CX, "cx"},
    {IDS_OBSERVER_CY, "cy"},
    {IDS_OBSERVER_COLUMN, "cy(%d)"},
    {IDS_OBSERVER_VERSION, "Version"},
};

// Looks up each id first, so a text the program brings itself is kept and a second call adds
// nothing new.
void AddMissing(std::span<const platform::StringEntry> entries) {
    platform::ResourceModule& program = platform::ProgramResources();
    for (const auto& entry : entries) {
        std::string existing;
        if (!program.LoadString(entry.id, existing))
            program.AddString(entry.id, entry.text);
    }
}

}  // namespace

std::span<const platform::StringEntry> ObserverStrings() {
    return kObserverStrings;
}

std::string ObserverSettingName(ObserverString id) {
    std::string text;
    // An empty text counts as missing too, because the name serves as a settings key.
    if (platform::LoadResourceString(id, text) && !text.empty())
        return text;
    for (const auto& entry : kObserverStrings)
        if (entry.id == id)
            return entry.text;
    return std::string();
}

void AddShellStrings(const ShellTable& table) {
    static const platform::StringEntry kCurrent[] = {
        {IDS_TRAY_RUNNING, "Communication running"}, {IDS_TRAY_STANDBY, "Standby"},
        {IDS_TRAY_ERROR, "Communication error"},     {IDS_TRAY_CONNECTING, "Connecting"},
        {IDS_DRIVER_KEY, xtarvo::kDriverKey},        {IDS_VERSION_TEXT, "%s Version %s"},
    };
    static const platform::StringEntry kFirstGeneration[] = {
        {1101, "Kommunikation läuft"}, {1102, "Standby"},       {1103, "Kommunikationsfehler"},
        {1104, "Verbindungsaufbau"},   {1, xtarvo::kDriverKey}, {2, "%s Version %s"},
    };
    // The generations share the ids 1101 to 1104, but the driver key and version format are 1 and
    // 2 in the first and 1105 and 1106 in the current one. Only one set is added.
    if (table.style == ShellStyle::FirstGeneration)
        AddMissing(kFirstGeneration);
    else
        AddMissing(kCurrent);
    AddMissing(kObserverStrings);
}

// Both are kept as references and must outlive the dialog.
CMainDialog::CMainDialog(CServerModule& module, const ShellTable& table)
    : m_module(module), m_table(table) {}

CMainDialog::~CMainDialog() = default;

TrayAnimation CMainDialog::AnimationFor(int state) {
    return CurrentShell().AnimationFor(state);
}

void CMainDialog::OnCreate() {
    SetTrayState(m_table.startTrayState);
}

void CMainDialog::SetTrayState(int state) {
    // Unchanged: the animation keeps running as it is.
    m_trayState.exchange(state);
}

std::string CMainDialog::GetTooltip() const {
    // Read once, so the test and the lookup below see the same state even if a worker changes it
    // meanwhile.
    int state = m_trayState.load();
    if (state < 0)
        return std::string();
    // The tooltip's format is the shell's own, the texts come from the string table.
    return xbase::Format("%s: %s", String(m_table.programNameId).c_str(),
                         String(m_table.AnimationFor(state).tooltipId).c_str());
}

void CMainDialog::ShowObserver(CXWorker* worker) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_observerWorker = worker;
    }
    ++m_observerRequests;
}

void CMainDialog::WorkerClosing(CXWorker* worker) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Clears the pointer only if it is the closing worker's, so that it does not dangle; another
    // worker under observation stays.
    if (m_observerWorker == worker)
        m_observerWorker = nullptr;
}

CXWorker* CMainDialog::GetObserverWorker() const {
    // The lock covers reading the pointer, not what the caller does with it afterwards.
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_observerWorker;
}

void CMainDialog::RequestShutdown() {
    m_module.RequestShutdown();
}

bool CMainDialog::OnCommand(int command) {
    switch (command) {
        case ID_OBSERVER:
            // A refused observer still returns true: the command is known, but no request is
            // counted.
            if (m_table.observerAllowed && !m_table.observerAllowed())
                return true;
            // GetObserverWorker has released the mutex before ShowObserver locks it. Holding it
            // across both would deadlock, as std::mutex is not recursive.
            ShowObserver(GetObserverWorker());
            return true;
        case ID_APP_ABOUT:
            ++m_aboutRequests;
            return true;
        case ID_SHUTDOWN:
            // Only a tray menu that offers the exit takes it.
            if (!m_table.trayExit)
                return false;
            RequestShutdown();
            return true;
        default:
            return false;
    }
}

}  // namespace driverkit
