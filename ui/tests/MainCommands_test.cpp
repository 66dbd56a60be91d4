/*
 * Checks the command tables and the rules that enable, check and label commands, without a main
 * window. IsEnabled decides from a CommandState alone, so the tests fill that state by hand for
 * each combination of document, run and history. The label tests follow a text from the menu table
 * through the current resource module to the tool bar. The current resource module is shared by
 * the whole process, so a test that sets one has to reset it.
 */
#include "ui/MainCommands.h"

#include <gtest/gtest.h>

#include <set>

#include "platform/resources/Resources.h"
#include "server/History.h"
#include "server/QuorvixDoc.h"

namespace quorvix::ui {
namespace {

// Gives the history an entry to count; the enable rules ask whether an undo or redo exists and
// need no real edit.
class CNoOp : public CHistoryCommand {
public:
    bool Execute(int) override { return true; }
};

// One row of the table: the state to build, the command to ask for and the expected answer. The
// stopping flag comes last with a default, so the rows that do not need it leave it out.
struct EnableCase {
    const char* name;
    bool document;
    bool running;
    int history;  // 0 none, 1 empty, 2 one undo, 3 one redo
    unsigned id;
    bool enabled;
    bool stopping = false;  // the run was asked to end and still ends
};

TEST(MainCommands, EnableTable) {
    const EnableCase cases[] = {
        {"start when stopped", true, false, 0, kCmdStartOnline, true},
        {"start when running", true, true, 0, kCmdStartOnline, false},
        {"start without document", false, false, 0, kCmdStartOnline, false},
        {"stop when running", true, true, 0, kCmdStopOnline, true},
        {"stop when stopped", true, false, 0, kCmdStopOnline, false},
        {"stop while the run ends", true, true, 0, kCmdStopOnline, false, true},
        {"start while the run ends", true, true, 0, kCmdStartOnline, false, true},
        {"new while the run ends: it waits for the end", true, true, 0, kCmdFileNew, true, true},
        {"undo with an edit", true, false, 2, kCmdEditUndo, true},
        {"undo while running", true, true, 2, kCmdEditUndo, false},
        {"undo on an empty history", true, false, 1, kCmdEditUndo, false},
        {"undo without a shown group", true, false, 0, kCmdEditUndo, false},
        {"redo with an undone edit", true, false, 3, kCmdEditRedo, true},
        {"redo while running", true, true, 3, kCmdEditRedo, false},
        {"redo with only an undo", true, false, 2, kCmdEditRedo, false},
        {"add device when stopped", false, false, 0, kCmdAddDevice, true},
        {"add device while running", true, true, 0, kCmdAddDevice, false},
        {"the tree's binding command has no effect but runs", true, true, 0, kCmdAddDatabaseBinding,
         true},
        {"close always", false, false, 0, kCmdFileClose, true},
        {"german with a document", true, false, 0, kCmdLanguageGerman, true},
        {"german without a document", false, false, 0, kCmdLanguageGerman, false},
        {"french has no handler", true, false, 0, kCmdLanguageFrench, false},
        {"spanish has no handler", true, false, 0, kCmdLanguageSpanish, false},
        {"cut has no handler", true, false, 0, kCmdEditCut, false},
        {"print has no handler", true, false, 0, kCmdFilePrint, false},
        {"last recent file", true, false, 0, kCmdRecentFile + 7, true},
        {"beyond the recent files", true, false, 0, kCmdRecentFile + 8, false},
    };
    // One document serves all rows, because the rows vary only whether the state points to it.
    CQuorvixDoc document(nullptr);
    for (const auto& c : cases) {
        // A new history for each row keeps the undo entry of one case out of the next.
        CHistory history;
        // Value 1 leaves the history empty but present, while value 0 later passes a null pointer;
        // undo must be disabled in both. kEditNew makes the command available to undo, kEditUndo
        // makes it available to redo.
        if (c.history >= 2)
            history.Add(new CNoOp, c.history == 2 ? kEditNew : kEditUndo);
        CommandState state;
        state.document = c.document ? &document : nullptr;
        state.running = c.running;
        state.stopping = c.stopping;
        state.history = c.history ? &history : nullptr;
        // The recent file ids form a range of eight: offset 7 is the last one accepted and offset
        // 8 already falls outside.
        EXPECT_EQ(IsEnabled(c.id, state), c.enabled) << c.name;
    }
}

TEST(MainCommands, LanguageChecks) {
    CQuorvixDoc document(nullptr);
    // Language 3 belongs to neither command, so both checks must come out false there.
    for (int language : {0, 1, 3}) {
        CommandState state;
        state.document = &document;
        state.language = language;
        // Both flags start as true, so a false result has to be written by IsEnabled and cannot be
        // a leftover.
        bool german = true, english = true;
        IsEnabled(kCmdLanguageGerman, state, &german);
        IsEnabled(kCmdLanguageEnglish, state, &english);
        EXPECT_EQ(german, language == 0) << language;
        EXPECT_EQ(english, language == 1) << language;
    }
}

TEST(MainCommands, TablesAreConsistent) {
    std::set<unsigned> menuIds;
    int depth = 0;
    for (const MenuEntry& entry : MainMenu()) {
        // A popup opens a level and an End closes one. The depth may not drop below zero on the
        // way, which catches an End before its popup, and must be back at zero after the last
        // entry, which catches a popup left open.
        depth += entry.kind == MenuEntry::Popup ? 1 : entry.kind == MenuEntry::End ? -1 : 0;
        ASSERT_GE(depth, 0);
        if (entry.kind == MenuEntry::Item) {
            // The insert reports false for an id already in the set, so two menu items with the
            // same command fail here. The set is then used to look up the accelerators.
            EXPECT_TRUE(menuIds.insert(entry.id).second) << entry.id;
        }
    }
    EXPECT_EQ(depth, 0);
    // An accelerator must belong to a menu item, except for printing and the two pane keys, which
    // are allowed without one.
    for (const Accelerator& accelerator : MainAccelerators())
        EXPECT_TRUE(menuIds.count(accelerator.id) || accelerator.id == kCmdFilePrint ||
                    accelerator.id == kCmdNextPane || accelerator.id == kCmdPrevPane)
            << accelerator.keys;
}

// A language module translates the menu; the tool bar takes the text before the tab.
TEST(MainCommands, MenuFromLanguageModule) {
    const MenuEntry* file = nullptr;
    const MenuEntry* start = nullptr;
    for (const MenuEntry& entry : MainMenu()) {
        if (entry.kind == MenuEntry::Popup && std::string(entry.text) == "&File")
            file = &entry;
        if (entry.kind == MenuEntry::Item && entry.id == kCmdStartOnline)
            start = &entry;
    }
    // The entries are looked up in the table by text and by id, so the test does not depend on
    // their positions. Both pointers are needed below, hence the assertion.
    ASSERT_TRUE(file && start);
    EXPECT_EQ(ToolBarText(kCmdStartOnline), "Start Online Display");
    EXPECT_EQ(ToolBarText(kCmdSaveAs), "Save as...");

    platform::ResourceModule german;
    // A module stores a text under the entry's textId, not under its command id.
    german.AddString(file->textId, "&Datei");
    german.AddString(start->textId, "Online-Anzeige &starten\tF5");
    platform::SetCurrentResources(&german);
    EXPECT_EQ(MenuText(*file), "&Datei");
    // The tool bar drops the ampersand and everything from the tab on: "Online-Anzeige
    // &starten\tF5" becomes "Online-Anzeige starten".
    EXPECT_EQ(ToolBarText(kCmdStartOnline), "Online-Anzeige starten");
    // Not translated: the English text stays.
    EXPECT_EQ(ToolBarText(kCmdStopOnline), "Stop Online Display");
    // The module is a local variable, so the global pointer to it must be cleared before the test
    // returns. The File text then falls back to English.
    platform::SetCurrentResources(nullptr);
    EXPECT_EQ(MenuText(*file), "&File");
}

}  // namespace
}  // namespace quorvix::ui

// The item commands have no menu entry: each has a prompt and a tip of its own, which names
// its button.
TEST(MainCommands, ItemCommandsCarryTheirPrompts) {
    // The strings have to be registered before they can be loaded by command id.
    quorvix::ui::AddCommandStrings();
    const struct {
        unsigned id;
        const char* prompt;
        const char* button;
    } cases[] = {
        {quorvix::ui::kCmdItemAdd, "Adds one item.\nAdd item", "Add item"},
        {quorvix::ui::kCmdItemInsert, "Adds an item at actual position.\nInsert item",
         "Insert item"},
        {quorvix::ui::kCmdItemDelete, "Deletes an item.\nDelete items", "Delete items"},
    };
    for (const auto& c : cases) {
        std::string text;
        ASSERT_TRUE(platform::LoadResourceString(c.id, text)) << c.id;
        EXPECT_EQ(text, c.prompt);
        // With no menu text to use, the button takes the part after the line break: "Adds one
        // item.\nAdd item" gives "Add item".
        EXPECT_EQ(quorvix::ui::ToolBarText(c.id), c.button);
    }
}
