/*
 * Holds one workbook's contents at a time and drives the cycle thread that works on them. Opening
 * or creating a workbook tells the views, ends the run, and only then replaces the contents,
 * because the thread uses them without a lock. Starting and stopping happen on the document's
 * side, while the start, cycle and stop steps are called back from the cycle thread. The run mutex
 * guards the changes of the run flag and the hand-over of the thread object; it is released before
 * a thread is joined, so that the thread can still report a failure.
 */
#include "server/QuorvixDoc.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "base/ErrorText.h"
#include "base/StringHelpers.h"
#include "base/Texte.h"
#include "platform/log/ProgramLog.h"
#include "platform/opc/Entry.h"
#include "platform/os/Event.h"
#include "platform/registry/Registry.h"
#include "platform/resources/Resources.h"
#include "platform/ui/MessageBoxHook.h"
#include "server/Data.h"
#include "server/History.h"
#include "server/ItemOptions.h"
#include "server/ProgramFiles.h"
#include "server/ServerApp.h"
#include "server/ViewHint.h"
#include "server/WorkbookContents.h"
#include "xtarvo/DriverKey.h"

namespace quorvix {

namespace {

constexpr unsigned kStringCantSave = 3269;
constexpr unsigned kStringUntitledFile = 61443;
// How long the waiting start lets the window breathe between looks at the events.
constexpr uint32_t kStartPollMs = 10;

// The catalogue tells its document's views of a changed language column or a renamed entry.
void SendCatalogueHint(xbase::IXDocument* document, int code, uint16_t number) {
    // A document of another kind, or none, fails the cast and gets no hint.
    if (auto* doc = dynamic_cast<CQuorvixDoc*>(document)) {
        CViewHint hint;
        hint.code = code;
        hint.number = number;
        doc->UpdateAllViews(hint);
    }
}

std::string ResourceText(unsigned id, const char* fallback) {
    std::string text;
    return platform::LoadResourceString(id, text) ? text : fallback;
}

}  // namespace

// Contents are not created here: until OnNewDocument or OnOpenDocument the accessors give null.
// Driver titles are read this once, so a driver registered later stays unknown to this document.
CQuorvixDoc::CQuorvixDoc(CServerApp* app, DocumentContentsFactory factory)
    : m_app(app), m_factory(std::move(factory)) {
    m_core.SetDocument(this);
    xbase::SetViewHintSender(&SendCatalogueHint);
    m_cycleTime = xbase::CXDateTime::GetNow();
    if (m_app)
        m_language = m_app->GetLanguage();
    ReadDriverTitles();
    RecreateOptions();
}

void CQuorvixDoc::RecreateOptions() {
    ReleaseItemOptions(m_options);
    m_options = RecreateItemOptions();
}

// The run has to end before the members go, since the cycle thread calls back into this object.
// Views still registered are told of that stop, and the application, which must outlive the
// document, forgets it only if it is the current one.
CQuorvixDoc::~CQuorvixDoc() {
    ReleaseContents();
    ReleaseItemOptions(m_options);
    if (m_app && m_app->GetDocument() == this)
        m_app->SetCurrentDocument(nullptr);
}

void CQuorvixDoc::ReadDriverTitles() {
    using platform::Registry;
    for (const auto& sub : Registry::SubKeys(platform::Hive::ClassesRoot, xtarvo::kDriverKey)) {
        // The map key is the subkey's text from the brace on: "Abc{0001}" is stored under
        // "{0001}". Subkeys without a brace name no class id and are skipped.
        size_t brace = sub.find('{');
        if (brace == std::string::npos)
            continue;
        auto title =
            Registry::GetString(platform::Hive::ClassesRoot, xtarvo::DriverClassKey(sub), "");
        // A driver without a title is kept with an empty one, so FindDriverTitle still returns
        // true for it.
        m_titles[sub.substr(brace)] = title ? *title : std::string();
    }
}

bool CQuorvixDoc::FindDriverTitle(const std::string& clsid, std::string& title) {
    auto it = m_titles.find(clsid);
    if (it == m_titles.end())
        return false;
    title = it->second;
    return true;
}

// This and the accessors below ask the contents afresh on each call. Callers must allow for null
// before the first workbook and after a release.
xbase::CTexte* CQuorvixDoc::GetTexts() {
    return m_contents ? m_contents->GetTexts() : nullptr;
}

CDevices* CQuorvixDoc::GetDevices() {
    return m_contents ? m_contents->GetDevices() : nullptr;
}

CData* CQuorvixDoc::GetData() {
    return m_contents ? m_contents->GetData() : nullptr;
}

CRecords* CQuorvixDoc::GetRecords() {
    return m_contents ? m_contents->GetRecords() : nullptr;
}

CHistory* CQuorvixDoc::GetHistory() {
    return m_contents ? m_contents->GetHistory() : nullptr;
}

// The caller gives up `command` whatever the result. Only a command that reached the history marks
// the document as modified.
bool CQuorvixDoc::AddToHistory(CHistoryCommand* command, int mode) {
    CHistory* history = GetHistory();
    if (!command)
        return false;
    if (!history) {
        delete command;  // the history owns what it is given, also when there is none
        return false;
    }
    command->SetDocument(this);
    history->Add(command, mode);
    SetModifiedFlag();
    return true;
}

bool CQuorvixDoc::HasData() {
    return m_contents && m_contents->HasData();
}

// The language chosen for the previous workbook goes into the new catalogue; contents from a
// factory are not given it.
void CQuorvixDoc::CreateContents() {
    m_contents =
        m_factory ? m_factory(*this) : std::make_unique<CWorkbookContents>(*this, m_language);
}

// The order matters: StopRunning joins a live cycle thread, ReapEndedThread one whose run failed
// on its own, and only then can the contents go without a thread still working on them.
void CQuorvixDoc::ReleaseContents() {
    if (IsRunning())
        StopRunning();
    ReapEndedThread();
    m_contents.reset();
}

void CQuorvixDoc::DeleteContents() {
    ReleaseContents();
}

void CQuorvixDoc::ReplaceContents() {
    // The views let go of the contents while they still stand: a view told after the release
    // would look into what is gone. The run stops with the release, its hints finding the
    // contents in place.
    if (HasData())
        UpdateAllViews(kHintContentsReplaced);
    ReleaseContents();
    CreateContents();
}

// The empty path marks a workbook never saved; SaveFileForService refuses it until it has a name.
bool CQuorvixDoc::OnNewDocument() {
    ReplaceContents();
    m_pathName.clear();
    m_modified = false;
    m_title = m_core.Translate("Untitled", "Base");
    return true;
}

bool CQuorvixDoc::OnOpenDocument(const std::string& path) {
    platform::LogInfo("CQuorvixDoc::OnOpenDocument('%s');", path.c_str());
    ReplaceContents();
    const bool loaded = m_contents && m_contents->LoadWorkbook(path);
    // Reported before the result is looked at, since a workbook that failed to load may have
    // entries to name as well.
    ReportLoadProblems(path, loaded);
    if (!loaded) {
        platform::LogError("Loading '%s' fails", path.c_str());
        return false;
    }
    m_pathName = path;
    m_title = std::filesystem::path(path).filename().string();
    m_modified = false;
    if (m_app) {
        m_app->WriteProfileString("Actual Status", "Current File", path);
        m_app->SetCurrentDocument(this);
        // A hidden program has no window to start the run from, so opening starts it. The return
        // value tells only that the workbook was loaded; IsRunning tells whether the run came up.
        if (m_app->IsHidden()) {
            platform::LogInfo("OnCommunicationStart");
            StartRunning();
        }
    }
    platform::LogInfo("CQuorvixDoc::OnOpenDocument done");
    return true;
}

std::string CQuorvixDoc::LoadProblemsText() {
    CData* data = GetData();
    return data ? DescribeProblems(data->GetLoadProblems(), kProblemsShown) : std::string();
}

void CQuorvixDoc::ReportLoadProblems(const std::string& path, bool loaded) {
    CData* data = GetData();
    if (!data || data->GetLoadProblems().empty() || !m_app)
        return;
    // The log has every entry already; a start without a window names them on standard
    // error too, and the window in a box (a workbook that did not load: in its open message).
    if (m_app->IsHidden()) {
        for (const WorkbookProblem& problem : data->GetLoadProblems())
            std::fprintf(stderr, "Quorvix: %s: %s\n", path.c_str(),
                         DescribeProblem(problem).c_str());
    } else if (loaded) {
        m_app->MessageBox("The workbook " + path +
                              " was read with these entries refused or corrected:\n\n" +
                              LoadProblemsText(),
                          platform::MB_OK | platform::MB_ICONWARNING);
    }
}

// A failed save leaves path and modified flag as they were, so the changes still count as unsaved.
bool CQuorvixDoc::OnSaveDocument(const std::string& path) {
    if (!m_contents || !m_contents->SaveWorkbook(path))
        return false;
    if (m_app)
        m_app->WriteProfileString("Actual Status", "Current File", path);
    m_pathName = path;
    m_modified = false;
    return true;
}

bool CQuorvixDoc::SaveFileForService() {
    std::string path = m_pathName;
    if (path.empty()) {
        // The service cannot find a workbook by a name relative to somebody's current folder:
        // a workbook never saved needs a real name first.
        if (m_app)
            m_app->MessageBox(ResourceText(kStringCantSave, "Can't save file:") +
                                  ResourceText(kStringUntitledFile, "Unbenannt"),
                              platform::MB_OK | platform::MB_ICONERROR);
        return false;
    }
    // From the folder "/home/u" the path "jobs/../plant" becomes "/home/u/plant". If no absolute
    // path can be made the name stays as it is, and WriteServiceFile refuses it when it is
    // relative.
    std::error_code ec;
    auto absolute = std::filesystem::absolute(path, ec);
    if (!ec)
        path = absolute.lexically_normal().string();
    // The workbook is saved first, so a failed save leaves ServiceFile.txt naming what it named
    // before.
    if (!OnSaveDocument(path))
        return false;
    uint32_t error = 0;
    if (!WriteServiceFile(path, error)) {
        std::string text;
        xbase::FormatErrorCode(text, error, false);
        platform::LogError("Can't write '%s' to ServiceFile.txt: %u %s", path.c_str(), error,
                           text.c_str());
        if (m_app)
            m_app->MessageBox(ResourceText(kStringCantSave, "Can't save file:") + path,
                              platform::MB_OK | platform::MB_ICONERROR);
        return false;
    }
    return true;
}

// The stamp has a mutex of its own, so threads reading it never wait for a run being started or
// stopped.
void CQuorvixDoc::SetCycleTimeNow() {
    auto now = xbase::CXDateTime::GetNow();
    std::lock_guard lock(m_timeMutex);
    m_cycleTime = now;
}

xbase::CXDateTime CQuorvixDoc::GetCycleTime() const {
    std::lock_guard lock(m_timeMutex);
    return m_cycleTime;
}

// Takes the thread object out under the lock but joins it after the lock is released, as an ending
// thread may still need the mutex. While the run is on, nothing happens.
void CQuorvixDoc::ReapEndedThread() {
    std::unique_ptr<CCycleThread> ended;
    {
        std::lock_guard lock(m_runMutex);
        if (m_cycleThread && !m_running.load())
            ended = std::move(m_cycleThread);
        // A run that failed by itself after a stop request skips the reset in StopRunning, so the
        // request is cleared here; otherwise IsStopping would stay true.
        if (!m_running.load())
            m_stopping = false;
    }
    if (ended)
        ended->Stop();  // joins; the body has ended or ends now
}

bool CQuorvixDoc::StartRunning() {
    // A run still ending is waited for: one cycle at a time drives the devices and the toolkit.
    if (IsStopping())
        StopRunning();
    if (IsRunning())
        return true;
    // A thread left from a failed run is joined before its place is taken.
    ReapEndedThread();
    SetCycleTimeNow();
    if (auto* texts = GetTexts())
        texts->Unlock();

    auto thread = std::make_unique<CCycleThread>(*this, m_app);
    auto started = std::make_shared<platform::Event>(true);
    auto failed = std::make_shared<platform::Event>(true);
    {
        // OnRunFailed takes the same mutex. A thread that fails at once therefore waits until its
        // object is stored, and the flag it clears is not set again afterwards.
        std::lock_guard lock(m_runMutex);
        m_running = true;  // before the thread runs: a failure it reports clears it again
        if (!thread->Resume(started, failed)) {
            m_running = false;
            platform::LogError("Doc::StartRunning - CreateThread failed");
            return false;
        }
        m_cycleThread = std::move(thread);
    }
    UpdateAllViews(kHintRunStarting);
    platform::LogInfo("Starting CylceThread...");

    // There is no overall time limit: the loop ends when the thread sets one of the two events.
    // Pumping messages between the waits keeps the window alive while the devices connect.
    for (;;) {
        int which = platform::Event::WaitAny({started.get(), failed.get()}, kStartPollMs);
        if (which != platform::Event::kTimeout)
            break;
        if (m_app)
            m_app->PumpMessage();
    }
    // Both set: the devices were connected, then the toolkit failed to start.
    if (failed->IsSet() && !started->IsSet()) {
        platform::LogInfo("Starting CylceThread failed.");
        std::lock_guard lock(m_runMutex);
        m_running = false;
    } else if (failed->IsSet()) {
        platform::LogInfo("Starting CylceThread failed.");
    }
    // The flag decides, not the events, so a failure reported through OnRunFailed counts here too.
    // The thread is then joined and the start returns false.
    if (!IsRunning()) {
        ReapEndedThread();
        return false;
    }
    if (m_app)
        m_app->StartFrameTimer();
    UpdateAllViews(kHintRunStarted);
    // Asked once more, because the run may have failed while the views were being told.
    return IsRunning();
}

void CQuorvixDoc::OnRunFailed() {
    std::lock_guard lock(m_runMutex);
    m_running = false;
}

// Returns whether the run is still on, so false means it has stopped. The flag stays set during
// the join, as the thread still passes items while it ends. The closing hint goes out even when no
// run was on.
bool CQuorvixDoc::StopRunning() {
    if (IsRunning()) {
        std::unique_ptr<CCycleThread> thread;
        {
            // Stop waits for the thread, which may be in OnRunFailed wanting this mutex; joining
            // with the lock held could block both for good.
            std::lock_guard lock(m_runMutex);
            thread = std::move(m_cycleThread);
        }
        if (thread)
            thread->Stop();
        {
            std::lock_guard lock(m_runMutex);
            m_running = false;
            m_stopping = false;
        }
        SetCycleTimeNow();
        UpdateAllViews(kHintRunStopped);
    }
    ReapEndedThread();
    UpdateAllViews(kHintStopRequested);
    return IsRunning();
}

// The lock keeps the thread object in place between the test and the call. A repeated request
// returns true without asking the thread again.
bool CQuorvixDoc::RequestStop() {
    std::lock_guard lock(m_runMutex);
    if (!m_running.load() || !m_cycleThread)
        return false;
    if (!m_stopping.exchange(true)) {
        platform::LogInfo("Stopping CylceThread...");
        m_cycleThread->RequestStop();
    }
    return true;
}

// Meant to be called repeatedly after RequestStop: it returns false at once while the thread is
// still ending, so the window never waits here for a slow device.
bool CQuorvixDoc::FinishStop() {
    if (!IsStopping())
        return !IsRunning();
    {
        std::lock_guard lock(m_runMutex);
        if (m_cycleThread && !m_cycleThread->HasEnded())
            return false;
    }
    StopRunning();  // joins a thread that has ended
    return !IsRunning();
}

// A failed group start takes down groups and then devices, the same order as in RunStopCycle,
// before false is returned.
bool CQuorvixDoc::RunStartCycle() {
    SetCycleTimeNow();
    if (!m_contents)
        return false;
    m_contents->ConnectDevices();
    if (!m_contents->StartGroups()) {
        platform::LogInfo("RunStartCycle() fails\n");
        m_contents->StopGroups();
        m_contents->StopDevices();
        return false;
    }
    return true;
}

bool CQuorvixDoc::RunCycle() {
    SetCycleTimeNow();
    if (!HasData())
        return false;
    // Both halves run in every cycle that has data: a failed read does not keep the write from
    // being tried, but it makes the result false.
    bool read = m_contents->ReadDevices();
    bool write = HasData() && m_contents->WriteDevices();
    return read && write;
}

std::uint32_t CQuorvixDoc::IdleMs() {
    return m_contents ? m_contents->IdleMs() : 0;
}

bool CQuorvixDoc::RunStopCycle() {
    SetCycleTimeNow();
    bool ok = true;
    if (HasData()) {
        ok = m_contents->StopGroups();
        // StopDevices stands before `&& ok` so that it is called even when the groups failed to
        // stop; the other way round it would be skipped.
        ok = m_contents->StopDevices() && ok;
    }
    // The toolkit's tree is cleared after the groups have stopped, also when there is no data, and
    // has no part in the result.
    if (m_app && m_app->GetToolkit()) {
        if (auto root = m_app->GetToolkit()->GetRoot())
            root->RemoveChildren(true, true, true);
    }
    return ok;
}

// Observers are borrowed, not owned: each has to be removed before it is destroyed. Null and a
// second registration are ignored, so a view is told once per update.
void CQuorvixDoc::AddObserver(IDocumentObserver* observer) {
    if (observer &&
        std::find(m_observers.begin(), m_observers.end(), observer) == m_observers.end())
        m_observers.push_back(observer);
}

void CQuorvixDoc::RemoveObserver(IDocumentObserver* observer) {
    m_observers.erase(std::remove(m_observers.begin(), m_observers.end(), observer),
                      m_observers.end());
}

void CQuorvixDoc::UpdateAllViews(const CViewHint& hint) {
    // A new workbook keeps the language the user chose for this one.
    if (hint.code == kHintLanguageChanged && GetTexts())
        m_language = GetTexts()->GetLanguage();
    auto observers = m_observers;  // a view may unregister while told
    for (auto* observer : observers)
        observer->OnUpdate(hint);
}

void CQuorvixDoc::UpdateAllViews(int code) {
    CViewHint hint;
    hint.code = code;
    UpdateAllViews(hint);
}

// The 19 rates run from 10 to 7200000 in rising order. Line ends stand between the entries only,
// so the list has 18 of them and no empty last line.
std::string FormatReadrateList() {
    static constexpr uint32_t kRates[] = {10,     25,     50,      100,     250,    500,   1000,
                                          1500,   2000,   5000,    10000,   30000,  60000, 300000,
                                          600000, 900000, 1800000, 3600000, 7200000};
    std::string list;
    for (uint32_t rate : kRates) {
        std::string text;
        xbase::FormatDuration(text, rate);
        if (!list.empty())
            list += '\n';
        list += text;
    }
    return list;
}

}  // namespace quorvix
