#include "driverkit/MainDialog.h"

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

}  // namespace

void AddShellStrings() {
    static const platform::StringEntry kStrings[] = {
        {IDS_TRAY_RUNNING, "Communication running"}, {IDS_TRAY_STANDBY, "Standby"},
        {IDS_TRAY_ERROR, "Communication error"},     {IDS_TRAY_CONNECTING, "Connecting"},
        {IDS_DRIVER_KEY, xtarvo::kDriverKey},        {IDS_VERSION_TEXT, "%s Version %s"},
    };
    platform::ResourceModule& program = platform::ProgramResources();
    for (const auto& entry : kStrings) {
        std::string existing;
        if (!program.LoadString(entry.id, existing))
            program.AddString(entry.id, entry.text);
    }
}

CMainDialog::CMainDialog(CServerModule& module) : m_module(module) {}

CMainDialog::~CMainDialog() = default;

TrayAnimation CMainDialog::AnimationFor(int state) {
    switch (state) {
        case kTrayConnected:
            return {254, 4, 15, IDS_TRAY_RUNNING};
        case kTrayError:
            return {258, 2, 30, IDS_TRAY_ERROR};
        case kTrayConnecting:
            return {260, 2, 30, IDS_TRAY_CONNECTING};
        default:
            return {250, 4, 15, IDS_TRAY_STANDBY};
    }
}

void CMainDialog::OnCreate() {
    SetTrayState(kTrayStandby);
}

void CMainDialog::SetTrayState(int state) {
    // Unchanged: the animation keeps running as it is.
    m_trayState.exchange(state);
}

std::string CMainDialog::GetTooltip() const {
    int state = m_trayState.load();
    if (state < 0)
        return std::string();
    // The tooltip's format is the shell's own, the texts come from the string table.
    return xbase::Format("%s: %s", String(IDS_PROGRAM_NAME).c_str(),
                         String(AnimationFor(state).tooltipId).c_str());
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
    if (m_observerWorker == worker)
        m_observerWorker = nullptr;
}

CXWorker* CMainDialog::GetObserverWorker() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_observerWorker;
}

void CMainDialog::RequestShutdown() {
    m_module.RequestShutdown();
}

bool CMainDialog::OnCommand(int command) {
    switch (command) {
        case ID_OBSERVER:
            ShowObserver(GetObserverWorker());
            return true;
        case ID_APP_ABOUT:
            ++m_aboutRequests;
            return true;
        case ID_SHUTDOWN:
            RequestShutdown();
            return true;
        default:
            return false;
    }
}

}  // namespace driverkit
