/*
 * Holds the command tables and decides which commands may run. Menu, accelerators and tool bar
 * share the command ids; menu texts are looked up in the resource strings at each call, with the
 * table's English text as fallback, so the tables stay the same when the language changes.
 * IsEnabled judges a command from the CommandState handed in and asks the history about undo and
 * redo. AddCommandStrings has to run before ToolBarText can name buttons that have no menu entry.
 */
#include "ui/MainCommands.h"

#include <iterator>
#include <mutex>

#include "platform/resources/Resources.h"
#include "server/History.h"
#include "server/Views.h"

namespace quorvix::ui {

namespace {

// Menu texts are strings of their own, numbered from here in menu order.
constexpr unsigned kMenuTextBase = 28000;

using E = MenuEntry;

// Lays the nested menu out flat: each Popup opens a level that its End closes, and the two must
// balance because CMainFrame::RebuildMenu keeps a stack of open menus. &Language is the one popup
// inside another.
std::vector<MenuEntry> BuildMenu() {
    std::vector<MenuEntry> menu = {
        {E::Popup, 0, 0, "&File", false},
        {E::Item, kCmdFileNew, 0, "&New\tCtrl+N", false},
        {E::Item, kCmdFileOpen, 0, "&Open...\tCtrl+O", false},
        {E::Item, kCmdFileSave, 0, "&Save\tCtrl+S", false},
        {E::Item, kCmdSaveAs, 0, "Save &as...", false},
        {E::Item, kCmdSaveForService, 0, "Save File for Ser&vice ", false},
        {E::Separator, 0, 0, "", false},
        {E::Item, kCmdRecentFile, 0, "Last File", true},
        {E::Separator, 0, 0, "", false},
        {E::Item, kCmdFileClose, 0, "&Close", false},
        {E::End, 0, 0, "", false},
        {E::Popup, 0, 0, "&Edit", false},
        {E::Item, kCmdEditUndo, 0, "&Undo\tCtrl+Z", false},
        {E::Item, kCmdEditRedo, 0, "&Redo\tCtrl+Y", false},
        {E::Separator, 0, 0, "", false},
        {E::Item, kCmdEditCut, 0, "Cu&t\tCtrl+X", false},
        {E::Item, kCmdEditCopy, 0, "&Copy\tCtrl+C", false},
        {E::Item, kCmdEditPaste, 0, "&Paste\tCtrl+V", false},
        {E::Separator, 0, 0, "", false},
        {E::Item, kCmdAddDevice, 0, "Add &Device...\tCtrl+D", false},
        {E::Item, kCmdAddItem, 0, "Add &Item\tCtrl+I", false},
        {E::Item, kCmdInsertFromClipboard, 0, "Insert &Items from Clipboard", false},
        {E::Separator, 0, 0, "", false},
        {E::Item, kCmdAddDatabaseBinding, 0, "Add Data&base Binding ...", false},
        {E::End, 0, 0, "", false},
        {E::Popup, 0, 0, "&Online Display", false},
        {E::Item, kCmdStartOnline, 0, "&Start Online Display\tF5", false},
        {E::Item, kCmdStopOnline, 0, "Sto&p Online Display\tCtrl+F5", false},
        {E::End, 0, 0, "", false},
        {E::Popup, 0, 0, "E&xtras", false},
        {E::Item, kCmdDatabaseBindings, 0, "&Database Bindings...", false},
        {E::Item, kCmdOptions, 0, "&Options...", false},
        {E::Popup, 0, 0, "&Language", false},
        {E::Item, kCmdLanguageGerman, 0, "&German", false},
        {E::Item, kCmdLanguageEnglish, 0, "&English", false},
        {E::Item, kCmdLanguageFrench, 0, "&France", true},
        {E::Item, kCmdLanguageItalian, 0, "&Italian", true},
        {E::Item, kCmdLanguageSpanish, 0, "&Spanish", true},
        {E::End, 0, 0, "", false},
        {E::End, 0, 0, "", false},
        {E::Popup, 0, 0, "&?", false},
        {E::Item, kCmdHelp, 0, "Help\tF1", false},
        {E::Separator, 0, 0, "", false},
        {E::Item, kCmdAbout, 0, "Inf&o about Quorvix...", false},
        {E::End, 0, 0, "", false},
    };
    // Numbers popups and items from 28001 on: &File is 28001, &New 28002, while separators and
    // ends take no number. An entry put in the middle therefore shifts the text id of each later
    // one, and the translated strings must move with it.
    unsigned next = kMenuTextBase + 1;
    for (MenuEntry& entry : menu)
        if (entry.kind == E::Popup || entry.kind == E::Item)
            entry.textId = next++;
    return menu;
}

}  // namespace

void AddCommandStrings() {
    static const platform::StringEntry kStrings[] = {
        {kCmdStartOnline, "Starts displaying variables in online mode.\nStart online display (F5)"},
        {kCmdStopOnline, "Stops displaying variables online.\nStop online display (Ctrl+F5)"},
        {kCmdItemAdd, "Adds one item.\nAdd item"},
        {kCmdItemInsert, "Adds an item at actual position.\nInsert item"},
        {kCmdItemDelete, "Deletes an item.\nDelete items"},
    };
    static std::once_flag once;
    std::call_once(once,
                   [] { platform::ProgramResources().AddStrings(kStrings, std::size(kStrings)); });
}

const std::vector<MenuEntry>& MainMenu() {
    static const std::vector<MenuEntry> menu = BuildMenu();
    return menu;
}

std::string MenuText(const MenuEntry& entry) {
    std::string text;
    // An empty translated string counts as missing, so a menu item does not lose its label to it.
    if (entry.textId != 0 && platform::LoadResourceString(entry.textId, text) && !text.empty())
        return text;
    return entry.text;
}

const std::vector<Accelerator>& MainAccelerators() {
    static const std::vector<Accelerator> table = {
        {"Ctrl+C", kCmdEditCopy},        {"Ctrl+D", kCmdAddDevice},    {"Ctrl+I", kCmdAddItem},
        {"Ctrl+N", kCmdFileNew},         {"Ctrl+O", kCmdFileOpen},     {"Ctrl+P", kCmdFilePrint},
        {"Ctrl+S", kCmdFileSave},        {"Ctrl+V", kCmdEditPaste},    {"Ctrl++", kCmdAddItem},
        {"Alt+Backspace", kCmdEditUndo}, {"Shift+Del", kCmdEditCut},   {"F5", kCmdStartOnline},
        {"Ctrl+F5", kCmdStopOnline},     {"F6", kCmdNextPane},         {"Shift+F6", kCmdPrevPane},
        {"Ctrl+Ins", kCmdEditCopy},      {"Shift+Ins", kCmdEditPaste}, {"Ctrl+X", kCmdEditCut},
        {"Ctrl+Y", kCmdEditRedo},        {"Ctrl+Z", kCmdEditUndo},     {"F1", kCmdHelp},
    };
    return table;
}

const std::vector<unsigned>& MainToolBar() {
    // Each 0 also ends a group: the frame moves buttons to its second tool bar row by whole
    // groups.
    static const std::vector<unsigned> bar = {
        kCmdFileNew, kCmdFileOpen,   kCmdFileSave,   0, kCmdEditUndo,    kCmdEditRedo,   0,
        kCmdEditCut, kCmdEditCopy,   kCmdEditPaste,  0, kCmdStartOnline, kCmdStopOnline, 0,
        kCmdItemAdd, kCmdItemInsert, kCmdItemDelete, 0, kCmdAbout,
    };
    return bar;
}

std::string ToolBarText(unsigned id) {
    for (const MenuEntry& entry : MainMenu()) {
        if (entry.kind != E::Item || entry.id != id)
            continue;
        std::string text = MenuText(entry);
        // A text without a tab is kept whole, since find then returns npos, which substr takes as
        // up to the end.
        text = text.substr(0, text.find('\t'));
        std::string plain;
        for (size_t i = 0; i < text.size(); ++i) {
            // Drops a mnemonic mark but keeps one of a doubled pair: "Cu&t" becomes "Cut" and
            // "a&&b" becomes "a&b".
            if (text[i] == '&' && i + 1 < text.size() && text[i + 1] != '&')
                continue;
            plain += text[i];
        }
        return plain;
    }
    // A button without a menu entry (the item view's) is named by its tip.
    std::string text;
    if (platform::LoadResourceString(id, text) && text.find('\n') != std::string::npos)
        return text.substr(text.find('\n') + 1);
    return {};
}

// French, Italian and Spanish give -1 too, so RebuildMenu does not make their entries checkable.
int LanguageOfCommand(unsigned id) {
    switch (id) {
        case kCmdLanguageGerman:
            return 0;
        case kCmdLanguageEnglish:
            return 1;
        default:
            return -1;
    }
}

namespace {

// Catches the answer of the history's update calls, which report through ICommandUI instead of a
// return value; it stays false when Enable is not called.
class CEnableProbe : public ICommandUI {
public:
    void Enable(bool enable) override { enabled = enable; }
    bool enabled = false;
};

}  // namespace

bool HasNoHandler(unsigned id) {
    return id == kCmdEditCut || id == kCmdEditCopy || id == kCmdEditPaste || id == kCmdFilePrint;
}

// `checked` is cleared first, so that each early return leaves it defined. Item commands such as
// kCmdAddItem end in the default with false: a pane has to claim them through
// CMainFrame::CommandPane, which the frame asks before this function.
bool IsEnabled(unsigned id, const CommandState& state, bool* checked) {
    if (checked)
        *checked = false;
    if (HasNoHandler(id))
        return false;
    switch (id) {
        case kCmdFileNew:
        case kCmdFileOpen:
        case kCmdFileSave:
        case kCmdSaveAs:
        case kCmdSaveForService:
        case kCmdDatabaseBindings:
        case kCmdFileClose:
        case kCmdAddDatabaseBinding:  // the tree's: no effect
        case kCmdOptions:
        case kCmdAbout:
        case kCmdHelp:
        case kCmdHelpFinder:
        case kCmdNextPane:
        case kCmdPrevPane:
            return true;
        case kCmdAddDevice:
            // The cycle thread walks the tree and its devices while the run is on.
            return !state.running;
        case kCmdStartOnline:
            return state.document && !state.running;
        case kCmdStopOnline:
            return state.document && state.running && !state.stopping;
        case kCmdEditUndo:
        case kCmdEditRedo: {
            // The history pointer is used below, so its null check has to stay in front; a run
            // blocks both commands whatever the history holds.
            if (!state.document || state.running || !state.history)
                return false;
            CEnableProbe probe;
            if (id == kCmdEditUndo)
                state.history->OnUpdateUndo(&probe);
            else
                state.history->OnUpdateRedo(&probe);
            return probe.enabled;
        }
        case kCmdLanguageGerman:
        case kCmdLanguageEnglish:
            if (checked)
                *checked = state.language == LanguageOfCommand(id);
            return state.document != nullptr;
        default:
            // Covers 57616 to 57623, whether or not a file is stored for the id;
            // CMainFrame::Execute checks the index against the list.
            if (id >= kCmdRecentFile && id < kCmdRecentFile + kRecentFileCount)
                return true;
            return false;  // no handler
    }
}

}  // namespace quorvix::ui
