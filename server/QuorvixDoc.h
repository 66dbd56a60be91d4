#pragma once
// CQuorvixDoc: the document of Quorvix. It owns one workbook's contents, opens and saves the
// workbook file, knows the installed communication servers by their titles, and owns the run
// cycle (CCycleThread). It works without windows: views are observers that it tells of every
// update; the application object (CServerApp) supplies run mode, profile and toolkit.
//
// Threads: the document's operations run on the user-interface thread (or the one thread that
// drives it headless); the accessors and the cycle steps are also called from the cycle thread
// and the toolkit's threads. The run flag and the cycle time stamp are safe to read anywhere.

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/LockAble.h"
#include "base/XCore.h"
#include "base/XDateTime.h"
#include "server/CycleThread.h"
#include "server/DocumentContents.h"
#include "server/ServerDocument.h"

namespace quorvix {

class CRecords;
class CServerApp;
class IDocumentObserver;
struct CItemTableOptions;
struct CViewHint;

class CQuorvixDoc : public IServerDocument, public xbase::CLockAble, public ICycleSteps {
public:
    // `app` may be null (no run mode, profile or toolkit: tests of the model alone). Without a
    // factory the contents are the workbook's model (CWorkbookContents).
    explicit CQuorvixDoc(CServerApp* app, DocumentContentsFactory factory = {});
    virtual ~CQuorvixDoc();
    CQuorvixDoc(const CQuorvixDoc&) = delete;
    CQuorvixDoc& operator=(const CQuorvixDoc&) = delete;

    // IXDocument.
    xbase::CTexte* GetTexts() override;
    CDevices* GetDevices() override;
    bool IsRunning() override { return m_running.load(); }
    // IServerDocument.
    CData* GetData() override;
    CHistory* GetHistory() override;
    // The workbook's database bindings; null without contents.
    CRecords* GetRecords();
    bool AddToHistory(CHistoryCommand* command, int mode) override;
    void SetModifiedFlag(bool modified = true) override { m_modified = modified; }
    bool FindDriverTitle(const std::string& clsid, std::string& title) override;

    IDocumentContents* GetContents() { return m_contents.get(); }
    bool HasData() override;

    // The workbook.
    bool OnNewDocument();
    // Reads the workbook. What it refused or corrected goes to the log, and to standard
    // error for a hidden program or into a box for the window (LoadProblemsText).
    bool OnOpenDocument(const std::string& path);
    // The refused and corrected entries of the last read, one a line (the first few).
    std::string LoadProblemsText();
    bool OnSaveDocument(const std::string& path);
    void DeleteContents();
    // Stops the run and destroys the contents.
    void ReleaseContents();
    // Saves the workbook and writes its absolute path into "ServiceFile.txt".
    bool SaveFileForService();

    const std::string& GetPathName() const { return m_pathName; }
    void SetPathName(const std::string& path) { m_pathName = path; }
    const std::string& GetTitle() const { return m_title; }
    bool IsModified() const { return m_modified.load(); }

    // Driver titles by class id text (as read from the driver key when the document was made).
    const std::map<std::string, std::string>& GetDriverTitles() const { return m_titles; }

    // The run.
    bool StartRunning();
    // Ends the run and waits for the cycle thread to have stopped and released the devices.
    bool StopRunning();
    // Asks the run to end without waiting: the cycle thread stops and releases the devices in
    // its own time (a device that does not answer holds it for its reply time-out), the window
    // meanwhile goes on. The run stays on (IsRunning) until FinishStop has seen the thread end:
    // the thread still passes the items until then. False when no run is on.
    bool RequestStop();
    // A stop was asked and the run has not ended yet.
    bool IsStopping() const { return m_stopping.load(); }
    // After RequestStop: once the cycle thread has ended, the run is off as after StopRunning.
    // True when the run is off.
    bool FinishStop();
    bool RunStartCycle() override;
    bool RunCycle() override;
    std::uint32_t IdleMs() override;
    bool RunStopCycle() override;
    void OnRunFailed() override;
    // The time of the current cycle; values set during it carry this stamp.
    xbase::CXDateTime GetCycleTime() const;
    // The cycle thread while the run is on (tests look at its cycle count).
    const CCycleThread* GetCycleThread() const { return m_cycleThread.get(); }

    // Builds the holder of the new-item options from the profile again (after the options were
    // confirmed); the document also builds one when it is made.
    void RecreateOptions();

    // Views.
    void AddObserver(IDocumentObserver* observer);
    void RemoveObserver(IDocumentObserver* observer);
    void UpdateAllViews(const CViewHint& hint);
    void UpdateAllViews(int code) override;

private:
    static constexpr std::size_t kProblemsShown = 20;
    void ReportLoadProblems(const std::string& path, bool loaded);
    void CreateContents();
    // Tells the views, releases the contents (stopping the run) and creates fresh ones.
    void ReplaceContents();
    void ReadDriverTitles();
    void SetCycleTimeNow();
    // Destroys a cycle thread whose run ended on its own (failed toolkit start).
    void ReapEndedThread();

    CServerApp* m_app;
    DocumentContentsFactory m_factory;
    std::unique_ptr<IDocumentContents> m_contents;
    std::map<std::string, std::string> m_titles;
    mutable std::mutex m_timeMutex;
    xbase::CXDateTime m_cycleTime;
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_stopping{false};  // RequestStop asked the thread to end
    std::mutex m_runMutex;  // the run flag's changes between this thread and the cycle thread
    std::unique_ptr<CCycleThread> m_cycleThread;
    std::string m_pathName;
    std::string m_title;
    std::atomic<bool> m_modified{false};
    std::vector<IDocumentObserver*> m_observers;
    // The catalogue's language column, kept for the next workbook's catalogue (-1: its own).
    int m_language = -1;
    std::shared_ptr<const CItemTableOptions> m_options;
    xbase::CXCore m_core;  // translations in the document's name
};

// The read-rate choices of items, each formatted as a duration, one per line.
std::string FormatReadrateList();

}  // namespace quorvix
