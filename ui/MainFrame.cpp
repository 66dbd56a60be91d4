/*
 * Runs the main window: it builds menu, tool bar and shortcuts from the command tables and sends
 * each of them through Execute. Execute first lets the panes commit open edits, then offers the
 * command to a pane and only after that applies the frame's own rules. Commands that replace the
 * workbook go through AfterRun, which parks the step in m_afterStop while a run is ending; the
 * timer's ticks then finish the stop and run the step. m_active, the pane that last had the focus,
 * supplies the document and history by which commands are judged, and m_busy keeps one command
 * from starting inside another.
 */
#include "ui/MainFrame.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QFileDialog>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QScreen>
#include <QSplitter>
#include <QStatusBar>
#include <QStyle>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <filesystem>
#include <utility>

#include "base/Texte.h"
#include "platform/log/ProgramLog.h"
#include "platform/os/TextFile.h"
#include "platform/resources/Resources.h"
#include "server/History.h"
#include "server/QuorvixDoc.h"
#include "server/Records.h"
#include "server/ServerApp.h"
#include "ui/AboutDlg.h"
#include "ui/DataTreeView.h"
#include "ui/OptionsSheet.h"
#include "ui/ToolBarImages.h"
#include "ui/VarView.h"
#include "uikit/MessageBoxPresenter.h"
#include "uikit/QtText.h"

namespace quorvix::ui {

namespace {

using uikit::Q;

// Ten ticks a second, both for refreshing the views during a run and for polling the end of a
// stop.
constexpr int kTimerMs = 100;
// WrapToolBar measures with the same limit that the buttons get; if the two differed, the row
// would break at the wrong group.
constexpr int kToolButtonMaxWidth = 180;
// Not part of CommandId: Execute posts it to the panes when kCmdAddDevice runs.
constexpr unsigned kCmdTreeAddDevice = 40005;
constexpr unsigned kHelpFinder = 0x000B;
const char* const kRecentSection = "Recent File List";

// The string with a command's id: "<status prompt>\n<tool tip>".
void Prompts(unsigned id, QString& status, QString& tip) {
    std::string text;
    if (!platform::LoadResourceString(id, text))
        return;
    auto newline = text.find('\n');
    status = Q(text.substr(0, newline));
    tip = newline == std::string::npos ? status : Q(text.substr(newline + 1));
}

}  // namespace

// The order of the addWidget calls fixes the column numbers used throughout the frame: 0 is the
// tree, 1 the item view. Out of 880 pixels the tree starts with 220, and extra width is shared 1
// to 3.
CQuorvixView::CQuorvixView(CQuorvixDoc* document, QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_splitter = new QSplitter(Qt::Horizontal, this);
    m_splitter->setChildrenCollapsible(false);
    m_splitter->addWidget(new CDataTreeView(document, m_splitter));
    m_splitter->addWidget(new CVarView(document, m_splitter));
    m_splitter->setStretchFactor(0, 1);
    m_splitter->setStretchFactor(1, 3);
    m_splitter->setSizes({220, 660});
    layout->addWidget(m_splitter);
}

QWidget* CQuorvixView::Pane(int column) const {
    return column >= 0 && column < m_splitter->count() ? m_splitter->widget(column) : nullptr;
}

// A null from Pane passes through the cast, so a column out of range and a widget that is no
// IMainPane both give null.
IMainPane* CQuorvixView::PaneAt(int column) const {
    return dynamic_cast<IMainPane*>(Pane(column));
}

// The order counts: the command strings must exist before BuildToolBar asks for names and tips,
// and m_active must be set before it too, because BuildToolBar ends in RebuildMenu, which reads
// the active pane's state to enable the actions.
CMainFrame::CMainFrame(CServerApp* app, CQuorvixDoc* document) : m_app(app), m_document(document) {
    setObjectName("mainFrame");
    AddCommandStrings();
    m_view = new CQuorvixView(document, this);
    setCentralWidget(m_view);
    m_active = m_view->PaneAt(0);
    BuildToolBar();
    BuildStatusBar();
    BuildAccelerators();
    connect(qApp, &QApplication::focusChanged, this,
            [this](QWidget*, QWidget* now) { OnFocusChanged(now); });
    m_timer.setInterval(kTimerMs);
    connect(&m_timer, &QTimer::timeout, this, [this] { OnTimer(); });
    // Commands also run from context menus, keys and clicks in the panes: the tool bar follows
    // each of them, as it follows the frame's own commands.
    m_idleUpdate.setSingleShot(true);
    m_idleUpdate.setInterval(0);
    connect(&m_idleUpdate, &QTimer::timeout, this, [this] { UpdateToolBar(); });
    qApp->installEventFilter(this);
    // An empty result means the dialog was cancelled. A name typed without a suffix gets one when
    // saving, so "plant" becomes "plant.opc", while "plant.bak" stays as typed.
    askPath = [this](bool save) {
        QString filter = "Quorvix-Project (*.opc)";
        QString path = save ? QFileDialog::getSaveFileName(this, QString(), QString(), filter)
                            : QFileDialog::getOpenFileName(this, QString(), QString(), filter);
        if (save && !path.isEmpty() && QFileInfo(path).suffix().isEmpty())
            path += ".opc";
        return path.toStdString();
    };
    // The numbers are a contract with SaveModified: 0 saves, 1 discards the changes, and any other
    // value cancels the command that asked.
    askSave = [this](const std::string& title) {
        auto answer =
            QMessageBox::question(this, "Quorvix", QString("Save changes to %1?").arg(Q(title)),
                                  QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
        return answer == QMessageBox::Yes ? 0 : answer == QMessageBox::No ? 1 : 2;
    };
    if (m_document)
        m_document->AddObserver(this);
    UpdateTitle();
    UpdateCommands();
    // The window opens whole on its screen, also on a panel of 800 x 600: the columns it
    // scrolls into view must lie on the screen too.
    QSize size(kDefaultWidth, kDefaultHeight);
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        size = size.boundedTo(screen->availableGeometry().size());
    resize(size);
    // The keyboard starts in the tree, the active pane.
    if (QWidget* tree = m_view->Pane(0))
        tree->setFocus(Qt::OtherFocusReason);
}

// Undoes what the constructor registered outside the frame. The document must still exist here,
// and without RemoveObserver it would go on notifying a destroyed window.
CMainFrame::~CMainFrame() {
    qApp->removeEventFilter(this);
    if (m_document)
        m_document->RemoveObserver(this);
}

CQuorvixDoc* CMainFrame::GetActiveDoc() const {
    return m_active ? m_active->GetDocument() : nullptr;
}

// Taken from the active pane's document, which may be null; the run flags are then false and the
// language keeps its default.
CommandState CMainFrame::State() const {
    CommandState state;
    state.document = GetActiveDoc();
    state.running = state.document && state.document->IsRunning();
    state.stopping = state.document && state.document->IsStopping();
    state.history = m_active ? m_active->GetPaneHistory() : nullptr;
    if (xbase::CTexte* texts = state.document ? state.document->GetTexts() : nullptr)
        state.language = texts->GetLanguage();
    return state;
}

QAction* CMainFrame::Action(unsigned id) const {
    auto found = m_actions.find(id);
    return found == m_actions.end() ? nullptr : found->second;
}

// The frame is the action's parent, not the menu or bar it is put on. Clearing a tool bar
// therefore leaves the action alive, and RebuildMenu has to delete replaced menu actions itself.
QAction* CMainFrame::MakeAction(unsigned id, const QString& text) {
    auto* action = new QAction(text, this);
    QString status, tip;
    Prompts(id, status, tip);
    action->setStatusTip(status);
    if (!tip.isEmpty())
        action->setToolTip(tip);
    connect(action, &QAction::triggered, this, [this, id] { Execute(id); });
    return action;
}

void CMainFrame::RebuildMenu() {
    // The old actions go with the old bar; the tool bar asks for its texts again below.
    QMenuBar* bar = new QMenuBar(this);
    // The new actions are collected apart, so that m_actions still lists the old ones for deletion
    // after the new bar is in place.
    std::map<unsigned, QAction*> actions;
    std::vector<QMenu*> stack;
    const auto recent = RecentFiles();
    for (const MenuEntry& entry : MainMenu()) {
        switch (entry.kind) {
            case MenuEntry::Popup: {
                QMenu* menu = stack.empty() ? bar->addMenu(Q(MenuText(entry)))
                                            : stack.back()->addMenu(Q(MenuText(entry)));
                // The states are worked out again just before a menu opens, since a run or an edit
                // may have changed them since the last command.
                connect(menu, &QMenu::aboutToShow, this, [this] { UpdateCommands(); });
                stack.push_back(menu);
                break;
            }
            case MenuEntry::End:
                // Returns to the enclosing menu. An End too many in the table would pop an empty
                // stack, and an item outside a popup would have no menu to go to.
                stack.pop_back();
                break;
            case MenuEntry::Separator:
                stack.back()->addSeparator();
                break;
            case MenuEntry::Item:
                // Stored files take the place of the grayed "Last File" entry, which shows only
                // while the list is empty. The ids count up from kCmdRecentFile, so the third file
                // gets 57618 and the label begins with &3.
                if (entry.id == kCmdRecentFile && !recent.empty()) {
                    for (size_t i = 0; i < recent.size(); ++i) {
                        unsigned id = kCmdRecentFile + static_cast<unsigned>(i);
                        QAction* action =
                            MakeAction(id, QString("&%1 %2").arg(i + 1).arg(Q(recent[i])));
                        stack.back()->addAction(action);
                        actions[id] = action;
                    }
                    break;
                }
                QAction* action = MakeAction(entry.id, Q(MenuText(entry)));
                // Read back by ApplyState, where it overrules the panes and the rules. The recent
                // file actions above lack the property, which reads as false.
                action->setProperty("grayed", entry.grayed);
                if (LanguageOfCommand(entry.id) >= 0)
                    action->setCheckable(true);
                stack.back()->addAction(action);
                actions[entry.id] = action;
                break;
        }
    }
    setMenuBar(bar);  // deletes the previous bar
    // Must come before the map is replaced, as it holds the remaining pointers to the old actions;
    // UpdateCommands below must find only the new ones.
    for (auto& [id, action] : m_actions)
        delete action;
    m_actions = std::move(actions);
    // Tool bar actions live as long as the frame and only get new texts; the command id comes from
    // the data that BuildToolBar stored in them.
    for (QAction* tool : m_toolActions) {
        unsigned id = tool->data().toUInt();
        tool->setText(Q(ToolBarText(id)));
        QString status, tip;
        Prompts(id, status, tip);
        tool->setStatusTip(status);
        tool->setToolTip(tip.isEmpty() ? tool->text() : tip);
    }
    // Other texts, other widths.
    m_toolSplit = m_toolGroups.size() + 1;
    // The split set above, one more than the number of groups, is a value WrapToolBar cannot
    // compute, so its check for an unchanged split does not end the call early and the rows are
    // laid out anew.
    WrapToolBar();
    UpdateCommands();
}

void CMainFrame::BuildToolBar() {
    // Tells the two bars apart by comparing with m_toolBar, so that member has to be assigned
    // before the first call.
    auto setUp = [this](QToolBar* bar) {
        bar->setObjectName(bar == m_toolBar ? "Standard" : "StandardRow2");
        bar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        bar->setIconSize(QSize(16, 15));
        bar->setAllowedAreas(Qt::AllToolBarAreas);
    };
    m_toolBar = addToolBar("Standard");
    setUp(m_toolBar);
    addToolBarBreak(Qt::TopToolBarArea);
    m_toolRow2 = addToolBar("Standard");
    setUp(m_toolRow2);
    m_toolRow2->hide();
    const auto* style = QApplication::style();
    auto icon = [style](unsigned id) {
        // The program's own image comes first; the style's standard icons fill in for ids without
        // one.
        if (QIcon own = ToolBarImage(id); !own.isNull())
            return own;
        switch (id) {
            case kCmdFileNew:
                return style->standardIcon(QStyle::SP_FileIcon);
            case kCmdFileOpen:
                return style->standardIcon(QStyle::SP_DialogOpenButton);
            case kCmdFileSave:
                return style->standardIcon(QStyle::SP_DialogSaveButton);
            case kCmdEditUndo:
                return style->standardIcon(QStyle::SP_ArrowBack);
            case kCmdEditRedo:
                return style->standardIcon(QStyle::SP_ArrowForward);
            case kCmdStartOnline:
                return style->standardIcon(QStyle::SP_MediaPlay);
            case kCmdStopOnline:
                return style->standardIcon(QStyle::SP_MediaStop);
            case kCmdAbout:
                return style->standardIcon(QStyle::SP_MessageBoxInformation);
            // The item view's three: appended below, put in place, thrown away.
            case kCmdItemAdd:
                return style->standardIcon(QStyle::SP_ArrowDown);
            case kCmdItemDelete:
                return style->standardIcon(QStyle::SP_TrashIcon);
            default:
                return style->standardIcon(QStyle::SP_FileDialogDetailedView);
        }
    };
    // The first group is opened by hand, because a 0 in the table only opens the group that
    // follows it.
    m_toolGroups.emplace_back();
    for (unsigned id : MainToolBar()) {
        if (id == 0) {
            m_toolGroups.emplace_back();
            continue;
        }
        QAction* action = MakeAction(id, Q(ToolBarText(id)));
        action->setIcon(icon(id));
        action->setData(id);
        m_toolActions.push_back(action);
        m_toolGroups.back().push_back(action);
    }
    // Equal to the number of groups, this says that all of them stand in the first row, which is
    // what the loop below builds.
    m_toolSplit = m_toolGroups.size();
    for (size_t group = 0; group < m_toolGroups.size(); ++group) {
        if (group > 0)
            m_toolBar->addSeparator();
        for (QAction* action : m_toolGroups[group]) {
            m_toolBar->addAction(action);
            if (auto* button = qobject_cast<QToolButton*>(m_toolBar->widgetForAction(action)))
                button->setMaximumWidth(kToolButtonMaxWidth);
        }
    }
    RebuildMenu();  // the tool bar's texts and tips with the menu's
}

// Fills the first row group by group until one no longer fits; that group and all later ones go to
// the second row. Example with a frame of 20, separators of 10, groups of 300, 200 and 250 and a
// window of 600: 320, then 530, then 790 is too wide, so the split is 2. A bar docked at another
// side is left as it is.
void CMainFrame::WrapToolBar() {
    if (!m_toolBar || m_toolGroups.empty() || toolBarArea(m_toolBar) != Qt::TopToolBarArea)
        return;
    // The width of each group's buttons as the tool bar lays them out.
    const QStyle* style = m_toolBar->style();
    const int spacing = style->pixelMetric(QStyle::PM_ToolBarItemSpacing, nullptr, m_toolBar);
    const int separator =
        style->pixelMetric(QStyle::PM_ToolBarSeparatorExtent, nullptr, m_toolBar) + spacing;
    const int frame = 2 * (style->pixelMetric(QStyle::PM_ToolBarItemMargin, nullptr, m_toolBar) +
                           style->pixelMetric(QStyle::PM_ToolBarFrameWidth, nullptr, m_toolBar)) +
                      style->pixelMetric(QStyle::PM_ToolBarHandleExtent, nullptr, m_toolBar) +
                      spacing;
    // A single button, never shown, takes on each action in turn, so its size hint gives the width
    // under the current style and text without laying out the real bar.
    QToolButton probe;
    probe.setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    probe.setIconSize(m_toolBar->iconSize());
    probe.setAutoRaise(true);
    int used = frame;
    size_t split = 0;
    for (; split < m_toolGroups.size(); ++split) {
        int group = split > 0 ? separator : 0;
        for (QAction* action : m_toolGroups[split]) {
            probe.setDefaultAction(action);
            group += std::min(probe.sizeHint().width(), kToolButtonMaxWidth) + spacing;
        }
        // The first group stays in the first row even in a window too narrow for it, so the split
        // is at least 1 and that row is never empty.
        if (split > 0 && used + group > width())
            break;
        used += group;
    }
    // This runs on every resize; rebuilding only when the split changes spares the bars needless
    // clearing and refilling.
    if (split == m_toolSplit)
        return;
    m_toolSplit = split;
    m_toolBar->clear();
    m_toolRow2->clear();
    for (size_t group = 0; group < m_toolGroups.size(); ++group) {
        QToolBar* bar = group < split ? m_toolBar : m_toolRow2;
        // The group at the split opens the second row and gets no separator, just as group 0 gets
        // none in the first.
        if (group > 0 && group != split)
            bar->addSeparator();
        for (QAction* action : m_toolGroups[group]) {
            bar->addAction(action);
            // Adding an action to a bar creates a new button for it, so the width limit has to be
            // set again after each move.
            if (auto* button = qobject_cast<QToolButton*>(bar->widgetForAction(action)))
                button->setMaximumWidth(kToolButtonMaxWidth);
        }
    }
    m_toolRow2->setVisible(split < m_toolGroups.size());
}

void CMainFrame::BuildStatusBar() {
    QStatusBar* bar = statusBar();
    for (const char* indicator : {"CAP", "NUM", "SCRL"}) {
        auto* label = new QLabel(indicator, bar);
        label->setObjectName(indicator);
        label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        label->setEnabled(false);  // key states are not tracked on this platform
        // Permanent widgets keep their place at the right while temporary messages such as the
        // stopping notice come and go.
        bar->addPermanentWidget(label);
    }
    bar->showMessage("Ready");
}

// The shortcuts are actions of their own, apart from the menu's, so a menu rebuild does not touch
// them. They stay enabled when their command is currently not allowed; Execute makes that decision
// when the key is pressed.
void CMainFrame::BuildAccelerators() {
    for (const Accelerator& accelerator : MainAccelerators()) {
        auto* shortcut = new QAction(this);
        shortcut->setShortcut(QKeySequence(accelerator.keys));
        shortcut->setShortcutContext(Qt::WindowShortcut);
        unsigned id = accelerator.id;
        // A key whose command can never run would only be lost to the field that has the
        // keyboard (Shift+Insert pastes into a cell's text).
        shortcut->setEnabled(!HasNoHandler(id));
        connect(shortcut, &QAction::triggered, this, [this, id] { Execute(id); });
        addAction(shortcut);
    }
}

// When the focus goes to a menu, a dialog or nowhere, no pane matches and m_active stays, so
// commands still apply to the pane last worked in.
void CMainFrame::OnFocusChanged(QWidget* now) {
    for (int column = 0; column < 2; ++column) {
        QWidget* pane = m_view->Pane(column);
        if (now && pane && (now == pane || pane->isAncestorOf(now))) {
            m_active = m_view->PaneAt(column);
            UpdateCommands();
            return;
        }
    }
}

// Finds the pane that claims a command and reports in `enabled` whether it allows it now. Null
// means that no pane claims it and the frame's rules in IsEnabled decide. ApplyState and Execute
// both ask here, so what is shown enabled and what runs follow the same rule.
IMainPane* CMainFrame::CommandPane(unsigned id, bool& enabled) const {
    if (m_active && m_active->PaneCommand(id, enabled))
        return m_active;
    // Add Item adds to the group the item view shows, also while the tree has the focus (as
    // Add Device reaches the tree from the item view).
    IMainPane* items = m_view->PaneAt(1);
    if (id == kCmdAddItem && items && items->PaneCommand(id, enabled))
        return items;
    return nullptr;
}

void CMainFrame::ApplyState(QAction* action, unsigned id, const CommandState& state) {
    bool checked = false;
    bool paneEnabled = false;
    const bool pane = CommandPane(id, paneEnabled) != nullptr;
    // The resource's gray mark comes first, then the claiming pane, then IsEnabled. `checked` is
    // filled only by the last, so a command that a pane claims shows no check mark.
    const bool enabled = !action->property("grayed").toBool() &&
                         (pane ? paneEnabled : IsEnabled(id, state, &checked));
    action->setEnabled(enabled);
    if (action->isCheckable())
        action->setChecked(checked);
}

void CMainFrame::UpdateCommands() {
    const CommandState state = State();
    for (auto& [id, action] : m_actions)
        ApplyState(action, id, state);
    UpdateToolBar();
}

// Kept apart from UpdateCommands so that the idle timer can refresh the buttons without going
// through the menu, whose states are renewed when it opens.
void CMainFrame::UpdateToolBar() {
    const CommandState state = State();
    for (QAction* tool : m_toolActions)
        ApplyState(tool, tool->data().toUInt(), state);
}

bool CMainFrame::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::KeyRelease:
            // The timer has an interval of 0, so it fires after the panes have handled the event
            // and the buttons show its effect. Events that arrive while it is pending share one
            // update, and none is swallowed here.
            if (!m_idleUpdate.isActive())
                m_idleUpdate.start();
            break;
        default:
            break;
    }
    return QMainWindow::eventFilter(watched, event);
}

// A saved workbook shows its file name without the folder: "/data/plant.opc" gives "plant.opc -
// Quorvix". Without a path the document's own title is used.
void CMainFrame::UpdateTitle() {
    std::string title = "Untitled";
    if (m_document) {
        const std::string& path = m_document->GetPathName();
        title =
            path.empty() ? m_document->GetTitle() : std::filesystem::path(path).filename().string();
    }
    setWindowTitle(Q(title) + " - Quorvix");
}

// Runs a command from menu, tool bar, shortcut or caller. False means it was refused: another
// command is running, an edit could not be committed, or the rules forbid it. True says only that
// it was dispatched; a cancelled file dialog or a failed save also ends in true.
bool CMainFrame::Execute(unsigned id) {
    // The start pumps events while it waits: a key pressed meanwhile must not run a second
    // command inside the first.
    if (m_busy)
        return false;
    // A text typed into a cell and not yet confirmed is the engineer's: saved with the file,
    // applied before the online display starts (which makes every cell read only).
    if (!CommitEdits())
        return false;
    // The active pane's own commands (the item view's) run there.
    bool paneEnabled = false;
    if (IMainPane* pane = CommandPane(id, paneEnabled)) {
        if (!paneEnabled)
            return false;
        m_busy = true;
        pane->RunPaneCommand(id);
        m_busy = false;
        UpdateCommands();
        return true;
    }
    if (!IsEnabled(id, State()))
        return false;
    m_busy = true;
    // May be null, since IsEnabled lets several commands through without a document; those cases
    // test it themselves. Starting and stopping need no test, because their rule already requires
    // a document.
    CQuorvixDoc* document = GetActiveDoc();
    switch (id) {
        case kCmdStartOnline: {
            QApplication::setOverrideCursor(Qt::WaitCursor);
            document->StartRunning();
            QApplication::restoreOverrideCursor();
            break;
        }
        case kCmdStopOnline:
            // The devices end on the cycle thread's time, never on the window's.
            document->RequestStop();
            ShowStopping();
            break;
        case kCmdEditUndo:
            // m_active is set here: the rule for undo and redo demands a history, and State takes
            // it from the active pane.
            if (CHistory* history = m_active->GetPaneHistory())
                history->Undo();
            break;
        case kCmdEditRedo:
            if (CHistory* history = m_active->GetPaneHistory())
                history->Redo();
            break;
        case kCmdAddDevice:
            for (int column = 0; column < 2; ++column)
                if (IMainPane* pane = m_view->PaneAt(column))
                    pane->PostCommand(kCmdTreeAddDevice);
            break;
        case kCmdLanguageGerman:
        case kCmdLanguageEnglish:
            SwitchLanguage(LanguageOfCommand(id));
            break;
        case kCmdFileClose:
            // Queued, so the window closes only after this call has returned and cleared m_busy;
            // closeEvent then asks about unsaved changes.
            QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
            break;
        case kCmdOptions:
            if (document) {
                COptionsSheet sheet(document, this, 0);
                if (sheet.DoModal() == QDialog::Accepted)
                    document->RecreateOptions();  // new items take the new defaults
            }
            break;
        case kCmdDatabaseBindings:  // configuration only: running or not
            if (document && document->GetRecords())
                document->GetRecords()->EditBindings(uikit::AsWindow(this));
            break;
        case kCmdAbout: {
            CAboutDlg about(this, document,
                            m_app ? m_app->GetInstallFolder() : platform::ExecutableFolder());
            about.exec();
            break;
        }
        case kCmdHelp:
        case kCmdHelpFinder:
            if (m_app)
                m_app->WinHelp(0, kHelpFinder);
            break;
        case kCmdNextPane:
        case kCmdPrevPane: {
            // Two panes: next and previous are the other one.
            int column = m_active == m_view->PaneAt(0) ? 1 : 0;
            if (QWidget* pane = m_view->Pane(column)) {
                pane->setFocus(Qt::ShortcutFocusReason);
                // Set directly as well, so the switch does not depend on the focus change being
                // reported, for instance while the window is inactive.
                m_active = m_view->PaneAt(column);
            }
            break;
        }
        case kCmdFileNew:
            // The question comes before the run is asked to stop, so a cancel leaves a running
            // online display untouched.
            if (document && SaveModified())
                AfterRun([this] {
                    m_document->OnNewDocument();
                    InitialUpdate();
                    UpdateTitle();
                });
            break;
        case kCmdFileOpen:
            if (SaveModified()) {
                std::string path = askPath(false);
                // The path is copied into the step, which may run many ticks after this function
                // has returned.
                if (!path.empty())
                    AfterRun([this, path] { OpenFile(path); });
            }
            break;
        case kCmdFileSave:
            DoSave(false);
            break;
        case kCmdSaveAs:
            DoSave(true);
            break;
        case kCmdSaveForService:
            SaveForService();
            break;
        default:
            if (id >= kCmdRecentFile && id < kCmdRecentFile + kRecentFileCount) {
                auto recent = RecentFiles();
                size_t index = id - kCmdRecentFile;
                // The list is read afresh, and an index beyond its end does nothing: with three
                // files stored, id 57620 gives index 4 and is ignored.
                if (index < recent.size() && SaveModified())
                    AfterRun([this, path = recent[index]] { OpenFile(path); });
            }
            break;
    }
    m_busy = false;
    UpdateCommands();
    return true;
}

// Runs the step at once when no run is on, still inside the calling command; otherwise it waits
// for the timer. There is one slot, so a later step replaces a waiting one. It must be stored
// before ShowStopping, which chooses its message by it.
void CMainFrame::AfterRun(std::function<void()> step) {
    if (!m_document || !m_document->IsRunning()) {
        step();
        return;
    }
    m_afterStop = std::move(step);
    m_document->RequestStop();
    ShowStopping();
}

void CMainFrame::ShowStopping() {
    // The timer's ticks see the run's end.
    if (!m_timer.isActive())
        m_timer.start();
    if (m_document && m_document->IsStopping())
        statusBar()->showMessage(m_afterStop ? "Stopping the online display: the devices end "
                                               "their last exchanges, then the workbook changes."
                                             : "Stopping the online display: the devices end "
                                               "their last exchanges.");
}

// Called on timer ticks in two stages: first FinishStop is polled until the run has ended, then
// the waiting step runs. While a command is busy, or a modal dialog is open, it returns and a
// later tick tries again.
void CMainFrame::RunStepAfterStop() {
    if (!m_document || m_busy)
        return;
    if (m_document->IsStopping()) {
        if (!m_document->FinishStop())
            return;
        statusBar()->clearMessage();
        UpdateCommands();
    }
    // A dialog open on the old workbook (the bindings, the options) keeps it until it closes.
    if (!m_afterStop || m_document->IsRunning() || QApplication::activeModalWidget())
        return;
    // The slot is emptied before the step runs, so a tick that arrives while the step shows a
    // dialog cannot start it a second time.
    auto step = std::exchange(m_afterStop, nullptr);
    m_busy = true;
    step();
    m_busy = false;
    UpdateCommands();
}

// A run still on is stopped here and waited for; steps that come through AfterRun find it already
// ended. A failed load leaves a new, empty workbook, not the previous one, and the panes and title
// are renewed in both cases.
bool CMainFrame::OpenFile(const std::string& path) {
    if (!m_document)
        return false;
    if (m_document->IsRunning())
        m_document->StopRunning();
    QApplication::setOverrideCursor(Qt::WaitCursor);
    bool opened = m_document->OnOpenDocument(path);
    QApplication::restoreOverrideCursor();
    if (!opened) {
        if (m_app)
            m_app->MessageBox("Can't open file: " + path + "\n\n" + m_document->LoadProblemsText(),
                              0x10);
        m_document->OnNewDocument();
    } else {
        AddRecentFile(path);
        if (m_app)
            m_app->WriteProfileString("Actual Status", "Current File", path);
    }
    InitialUpdate();
    UpdateTitle();
    return opened;
}

// False covers a cancelled dialog as well as a failed write, and SaveModified passes it on, so a
// workbook that was not saved is not replaced or closed. The recent list and the title change only
// after a successful save.
bool CMainFrame::DoSave(bool askName) {
    if (!m_document)
        return false;
    std::string path = m_document->GetPathName();
    if (askName || path.empty()) {
        path = askPath(true);
        if (path.empty())
            return false;
    }
    if (!m_document->OnSaveDocument(path)) {
        if (m_app)
            m_app->MessageBox("Can't save file: " + path, 0x10);
        return false;
    }
    AddRecentFile(path);
    if (m_app)
        m_app->WriteProfileString("Actual Status", "Current File", path);
    UpdateTitle();
    return true;
}

void CMainFrame::SaveForService() {
    // The service cannot resolve a name relative to this folder: a new workbook gets one first.
    if (m_document->GetPathName().empty() && !DoSave(true))
        return;
    m_document->SaveFileForService();
}

// True means the caller may discard the present contents: nothing was changed, the changes were
// saved, or the user gave them up.
bool CMainFrame::SaveModified() {
    if (!m_document || !m_document->IsModified())
        return true;
    std::string title = m_document->GetPathName().empty()
                            ? m_document->GetTitle()
                            : std::filesystem::path(m_document->GetPathName()).filename().string();
    switch (askSave(title)) {
        case 0:
            return DoSave(false);
        case 1:
            return true;
        default:
            return false;
    }
}

// Stops at the first pane that refuses; the tree, asked first, may then have committed its text
// already.
bool CMainFrame::CommitEdits() {
    for (int column = 0; column < 2; ++column)
        if (IMainPane* pane = m_view->PaneAt(column); pane && !pane->CommitEdit())
            return false;
    return true;
}

void CMainFrame::InitialUpdate() {
    for (int column = 0; column < 2; ++column)
        if (IMainPane* pane = m_view->PaneAt(column))
            pane->OnInitialUpdate();
}

// Skips the commit of open edits too, so a text still being typed is lost. The flag is not reset
// afterwards.
void CMainFrame::CloseWithoutQuestion() {
    m_noQuestion = true;
    close();
}

void CMainFrame::closeEvent(QCloseEvent* event) {
    // Edits are committed first, so that a text typed just before closing counts as a change when
    // SaveModified looks.
    if (m_noQuestion || (CommitEdits() && SaveModified())) {
        m_timer.stop();
        event->accept();
    } else {
        event->ignore();
    }
}

// The base class lays out the window before the tool bar is wrapped to the new width.
void CMainFrame::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    WrapToolBar();
}

void CMainFrame::StartTimer() {
    m_timer.start();
}

// Serves two phases. While a run is ending or a step waits, it drives RunStepAfterStop and keeps
// ticking until both are done; during a normal run it refreshes the views. With neither left the
// timer stops itself.
void CMainFrame::OnTimer() {
    if (m_document && (m_document->IsStopping() || m_afterStop)) {
        RunStepAfterStop();
        // The step may have been put off by an open dialog, so the timer must go on although the
        // run is over.
        if (m_document->IsRunning() || m_afterStop)
            return;
    }
    CQuorvixDoc* document = GetActiveDoc();
    if (!document || !document->IsRunning()) {
        m_timer.stop();
        UpdateCommands();
        return;
    }
    document->UpdateAllViews(kHintRefresh);
}

void CMainFrame::OnUpdate(const CViewHint& hint) {
    switch (hint.code) {
        case kHintRunStopped:
            if (!m_afterStop)  // else its ticks run the step once no dialog holds the window
                m_timer.stop();
            [[fallthrough]];
        case kHintRunStarted:
            UpdateCommands();  // the caption stays: the tree may show a node's path there
            break;
        case kHintContentsReplaced:
            UpdateCommands();
            UpdateTitle();
            break;
        default:
            break;
    }
}

// The menu is rebuilt last, because MenuText and ToolBarText read their strings at that moment and
// must find the newly selected module.
void CMainFrame::SwitchLanguage(int index) {
    if (m_app && !m_app->SelectLanguage(index))
        platform::LogInfo("Language %d has no module: the program's texts stay", index);
    if (m_document && m_document->GetTexts()) {
        m_document->GetTexts()->SetLanguage(index);
        m_document->UpdateAllViews(kHintLanguageChanged);
    }
    RebuildMenu();
}

// Reads File1 to File8, newest first as AddRecentFile writes them. Empty entries are skipped, so
// an index in the result need not match the stored number.
std::vector<std::string> CMainFrame::RecentFiles() const {
    std::vector<std::string> files;
    if (!m_app)
        return files;
    for (int i = 1; i <= kRecentFileCount; ++i) {
        std::string path = m_app->GetProfileString(kRecentSection, "File" + std::to_string(i));
        if (!path.empty())
            files.push_back(path);
    }
    return files;
}

void CMainFrame::AddRecentFile(const std::string& path) {
    if (!m_app)
        return;
    auto files = RecentFiles();
    std::error_code ec;
    auto absolute = std::filesystem::absolute(path, ec);
    // The normal form lets two spellings of one path count as the same file:
    // "/data/x/../plant.opc" becomes "/data/plant.opc". If no absolute path can be formed, the
    // given one is used.
    std::string full = ec ? path : absolute.lexically_normal().string();
    // Removing the path before inserting it in front moves a known file up instead of listing it
    // twice: A, B, C becomes C, A, B when C is opened.
    std::erase(files, full);
    files.insert(files.begin(), full);
    if (files.size() > static_cast<size_t>(kRecentFileCount))
        files.resize(kRecentFileCount);
    // All eight entries are written, the unused ones as empty strings, so nothing from a longer
    // earlier list remains.
    for (int i = 0; i < kRecentFileCount; ++i)
        m_app->WriteProfileString(kRecentSection, "File" + std::to_string(i + 1),
                                  i < static_cast<int>(files.size()) ? files[i] : std::string());
    RebuildMenu();
}

}  // namespace quorvix::ui
