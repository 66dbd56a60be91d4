#pragma once
// Quorvix's main window: menu bar, tool bar "Standard", status bar and the main view, a 1 x 2
// splitter whose panes are the device tree and the item view. The commands come from the plain
// tables of MainCommands.h; every one works on the document of the active pane (the pane that
// last had the focus).
#include <QMainWindow>
#include <QTimer>
#include <functional>
#include <map>
#include <string>

#include "server/ViewHint.h"
#include "ui/MainCommands.h"

class QAction;
class QSplitter;

namespace quorvix {
class CServerApp;
}

namespace quorvix::ui {

// A pane of the main view as the frame sees it. The tree and the item view implement it.
class IMainPane {
public:
    virtual ~IMainPane() = default;
    virtual CQuorvixDoc* GetDocument() = 0;
    // The history undo and redo work on; null when the pane shows nothing to edit.
    virtual CHistory* GetPaneHistory() = 0;
    // A command the frame passes on (Add Device: 40005 to every device tree).
    virtual void PostCommand(unsigned id) { (void)id; }
    // After a workbook was created or opened.
    virtual void OnInitialUpdate() {}
    // A command of the pane's own: false when the pane does not handle it; else `enabled` tells
    // whether it runs now.
    virtual bool PaneCommand(unsigned id, bool& enabled) {
        (void)id;
        (void)enabled;
        return false;
    }
    virtual void RunPaneCommand(unsigned id) { (void)id; }
    // Applies an edit open in the pane; false when its text was refused (the edit stays open
    // and says why).
    virtual bool CommitEdit() { return true; }
};

// The main view: a static splitter of one row and two panes.
class CQuorvixView : public QWidget {
public:
    explicit CQuorvixView(CQuorvixDoc* document, QWidget* parent = nullptr);
    QSplitter* Splitter() const { return m_splitter; }
    // The pane widget at column 0 or 1.
    QWidget* Pane(int column) const;
    IMainPane* PaneAt(int column) const;

private:
    QSplitter* m_splitter;
};

class CMainFrame : public QMainWindow, public IDocumentObserver {
public:
    CMainFrame(CServerApp* app, CQuorvixDoc* document);
    ~CMainFrame() override;

    // The size the window opens at.
    static constexpr int kDefaultWidth = 900, kDefaultHeight = 600;

    // The document of the active pane; null without one.
    CQuorvixDoc* GetActiveDoc() const;
    IMainPane* ActivePane() const { return m_active; }
    CQuorvixView* View() const { return m_view; }

    // Runs the command when its rule enables it; false when it did not run.
    bool Execute(unsigned id);
    CommandState State() const;
    // The action of a menu command (null when the menu has none).
    QAction* Action(unsigned id) const;

    // The refresh timer while the run is on (100 ms).
    void StartTimer();
    bool TimerActive() const { return m_timer.isActive(); }
    // Rebuilds the menu bar and the tool bar texts from the current resource module.
    void RebuildMenu();
    void SwitchLanguage(int index);
    // The states of every command (menus and tool bar), as a menu opening asks for them.
    void UpdateCommands();
    // The tool bar's states only: after every key and click, when the window is idle again.
    void UpdateToolBar();
    void UpdateTitle();
    // Adds a path at the top of the recent files (at most eight, profile "Recent File List").
    void AddRecentFile(const std::string& path);
    std::vector<std::string> RecentFiles() const;

    // Asks for a file name (save: true for Save as); empty: cancelled. Tests replace it.
    std::function<std::string(bool save)> askPath;
    // The save question: 0 yes, 1 no, 2 cancel. Tests replace it.
    std::function<int(const std::string& title)> askSave;
    // A stop request ends the window without the question.
    void CloseWithoutQuestion();

    void OnUpdate(const CViewHint& hint) override;

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildToolBar();
    // The tool bar sizes itself to the window: the groups of buttons that do not fit beside
    // the others go to a second row below them, as a docked tool bar wraps.
    void WrapToolBar();
    void BuildStatusBar();
    void BuildAccelerators();
    void OnFocusChanged(QWidget* now);
    void OnTimer();
    // The pane that runs a command of a pane's own, with its state; null for the frame's.
    IMainPane* CommandPane(unsigned id, bool& enabled) const;
    void ApplyState(QAction* action, unsigned id, const CommandState& state);
    // Applies the edits open in the panes: every command works on what the panes show. False
    // when one was refused.
    bool CommitEdits();
    bool SaveModified();
    bool DoSave(bool askName);
    bool OpenFile(const std::string& path);
    // Runs `step` (a New or an Open) at once when the run is off; else asks the run to end and
    // runs it once the run has ended, the window going on meanwhile. A later step replaces one
    // still waiting.
    void AfterRun(std::function<void()> step);
    // The run asked to end has ended: the step waiting for it runs.
    void RunStepAfterStop();
    void ShowStopping();
    // The panes refill from a workbook just created or opened.
    void InitialUpdate();
    void SaveForService();
    QAction* MakeAction(unsigned id, const QString& text);

    CServerApp* m_app;
    CQuorvixDoc* m_document;
    CQuorvixView* m_view;
    IMainPane* m_active = nullptr;
    QTimer m_timer;
    QTimer m_idleUpdate;  // the tool bar's states once the event that ran a command is done
    std::map<unsigned, QAction*> m_actions;
    std::vector<QAction*> m_toolActions;
    std::vector<std::vector<QAction*>> m_toolGroups;  // between separators
    QToolBar* m_toolBar = nullptr;
    QToolBar* m_toolRow2 = nullptr;  // the groups that do not fit the first row
    size_t m_toolSplit = 0;          // groups in the first row
    QMenu* m_recentMenu = nullptr;
    bool m_noQuestion = false;
    bool m_busy = false;                // a command runs
    std::function<void()> m_afterStop;  // a New or an Open waiting for the run's end
};

}  // namespace quorvix::ui
