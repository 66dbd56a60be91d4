#pragma once
// The main window's commands without widgets: their ids, the compiled-in menu and accelerator
// tables, and the rules that enable them. The frame draws menus and tool bar from these tables
// and asks `IsEnabled` before running anything, so a disabled command never runs, also not
// from an accelerator.
#include <cstdint>
#include <string>
#include <vector>

namespace quorvix {
class CHistory;
class CQuorvixDoc;
}  // namespace quorvix

namespace quorvix::ui {

enum CommandId : unsigned {
    kCmdNone = 0,
    kCmdAddDevice = 40001,
    kCmdStartOnline = 40008,
    kCmdStopOnline = 40009,
    kCmdAddItem = 40010,
    kCmdItemAdd = 40018,
    kCmdItemInsert = 40019,
    kCmdItemDelete = 40020,
    kCmdOptions = 40028,
    kCmdSaveForService = 40030,
    kCmdDatabaseBindings = 40031,
    kCmdFileClose = 40032,
    kCmdAddDatabaseBinding = 40039,
    kCmdSaveAs = 40040,
    kCmdInsertFromClipboard = 40041,
    kCmdLanguageGerman = 32954,
    kCmdLanguageEnglish = 32955,
    kCmdLanguageFrench = 32956,
    kCmdLanguageItalian = 32957,
    kCmdLanguageSpanish = 32958,
    kCmdFileNew = 57600,
    kCmdFileOpen = 57601,
    kCmdFileSave = 57603,
    kCmdFilePrint = 57607,
    kCmdRecentFile = 57616,  // the first of the eight recent files
    kCmdEditCopy = 57634,
    kCmdEditCut = 57635,
    kCmdEditPaste = 57637,
    kCmdEditUndo = 57643,
    kCmdEditRedo = 57644,
    kCmdAbout = 57664,
    kCmdHelp = 57667,
    kCmdHelpFinder = 57671,
    kCmdNextPane = 57680,
    kCmdPrevPane = 57681,
};

constexpr int kRecentFileCount = 8;

// One line of the menu: a popup opens (`popup`), an item, a separator (id 0, no text) or the
// end of a popup (`end`). `text` is the English text, `textId` its string in the resource
// module, through which a language module translates it.
struct MenuEntry {
    enum Kind { Popup, Item, Separator, End } kind;
    unsigned id;
    unsigned textId;
    const char* text;
    bool grayed;  // grayed in the resource, whatever the rules say
};
const std::vector<MenuEntry>& MainMenu();

// The menu text of a command in the current language module (English when it has none).
std::string MenuText(const MenuEntry& entry);

struct Accelerator {
    const char* keys;  // in Qt's portable key-sequence form
    unsigned id;
};
const std::vector<Accelerator>& MainAccelerators();

// The tool bar's buttons, 0 for a separator.
const std::vector<unsigned>& MainToolBar();

// A tool bar button's text: the command's menu text cut at its tab, without '&' marks; for a
// command without a menu entry its tool tip.
std::string ToolBarText(unsigned id);

// Adds the commands' status prompts and tool tips ("<prompt>\n<tip>" under the command's id)
// to the program's strings; once per process.
void AddCommandStrings();

// What the rules look at.
struct CommandState {
    CQuorvixDoc* document = nullptr;  // of the active pane
    bool running = false;
    bool stopping = false;        // the run was asked to end and still ends
    CHistory* history = nullptr;  // the active pane's history (null: no group shown)
    int language = 1;             // the catalogue's language
};

// Commands without a handler (Cut, Copy, Paste, Print): greyed whatever the state, and their
// keys are no accelerators, so that a text being edited takes them.
bool HasNoHandler(unsigned id);

// Whether the command runs; `checked` (when given) tells a language's check mark.
bool IsEnabled(unsigned id, const CommandState& state, bool* checked = nullptr);

// The language index of a language command; -1 for any other id.
int LanguageOfCommand(unsigned id);

}  // namespace quorvix::ui
