// The device tree's presenter on a fake control, over a real document whose devices are made on
// the device proxy's scripted communication server.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <thread>

#include "base/Texte.h"
#include "platform/activation/Activation.h"
#include "platform/com/Guid.h"
#include "platform/ui/MessageBoxHook.h"
#include "server/Data.h"
#include "server/Device.h"
#include "server/DocumentEnvironment.h"
#include "server/History.h"
#include "server/Identifier.h"
#include "server/QuorvixDoc.h"
#include "server/Var.h"
#include "server/ViewHint.h"
#include "server/tests/FakeTarvoServer.h"
#include "testkit/Paths.h"
#include "testkit/TempRoot.h"
#include "ui/tests/FakeTreeControl.h"

namespace quorvix::ui {
namespace {

// Globals, because RecordBox is a plain function that cannot reach a fixture. The constructor of
// DataTreeTest resets both, so an answer set by one test does not reach the next.
int g_boxAnswer = platform::IDNO;
std::vector<platform::MessageBoxRequest> g_boxes;
// Keeps the request before answering, so a test can check the wording and buttons afterwards as
// well as the effect of the answer.
int RecordBox(const platform::MessageBoxRequest& request) {
    g_boxes.push_back(request);
    return g_boxAnswer;
}

// The hints the views get; the presenter hears them as its view does.
struct HintLog : IDocumentObserver {
    // Records first and forwards second, so a hint raised while the presenter handles this one is
    // logged behind it.
    void OnUpdate(const CViewHint& hint) override {
        hints.push_back(hint);
        if (presenter)
            presenter->OnUpdate(hint);
    }
    // Not owned. Attach sets it, and Close clears it before the presenter is destroyed.
    CDataTreePresenter* presenter = nullptr;
    // Returns copies in the order of arrival, so a result outlives a later clearing of the log.
    std::vector<CViewHint> Of(int code) const {
        std::vector<CViewHint> out;
        for (const auto& h : hints)
            if (h.code == code)
                out.push_back(h);
        return out;
    }
    std::vector<CViewHint> hints;
};

// Wires a real document, its presenter and a fake control into a loop: the control reports events
// to the presenter, and the document's hints reach it through the log. Tests act through Select,
// Command and Rename, then compare the control's items with the names in the model, since the two
// are separate and can drift apart.
class DataTreeTest : public ::testing::Test {
protected:
    DataTreeTest() {
        // Devices are created by class id, so the scripted server must be registered before a test
        // adds one.
        EXPECT_TRUE(
            platform::RegisterLocalServer(quorvix::test::CLSID_FakeTarvo, FAKE_TARVO_SERVER));
        SetItemEnvironment(&environment);
        platform::SetMessageBoxPresenter(&RecordBox);
        g_boxes.clear();
        g_boxAnswer = platform::IDNO;
        // Stands in for the device sheet: it counts the call, may rename the device as a user
        // would, and answers with sheetOk. It captures this fixture, so the destructor has to take
        // it out again.
        SetDeviceSheetPresenter([this](CDevice& device, platform::Window*) {
            ++sheets;
            if (!sheetRename.empty())
                device.SetName(sheetRename);
            return sheetOk;
        });
        control.clsid = platform::StringFromCLSID(quorvix::test::CLSID_FakeTarvo);
        control.title = "Fake Tarvo Server";
        NewWorkbook(1);
    }
    // The document goes first, while the environment and the presenters are still set; these are
    // process-wide and would otherwise outlast the fixture they point to.
    ~DataTreeTest() override {
        Close();
        SetDeviceSheetPresenter(nullptr);
        platform::SetMessageBoxPresenter(nullptr);
        SetItemEnvironment(nullptr);
        // The scripted server would outlive the data root by two seconds.
        std::ifstream in(root.path() / "FakeTarvo.pid");
        // Stays 0 when the file is missing or holds no number. The check for a positive value
        // matters, because kill with 0 or a negative number signals whole groups of processes.
        int pid = 0;
        if (in >> pid && pid > 0) {
            ::kill(pid, SIGKILL);
            // Signal 0 sends nothing and just asks whether the process exists. The wait ends when
            // it is gone, or after 15 seconds at the latest.
            auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
            while (::kill(pid, 0) == 0 && std::chrono::steady_clock::now() < end)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    // The order matters: the log leaves the document while that still exists, the raw pointers to
    // the presenter are cleared before it goes, and the presenter goes before the document it was
    // given. With no document yet, as in the first NewWorkbook, this does nothing harmful, and it
    // may run twice.
    void Close() {
        if (document)
            document->RemoveObserver(&log);
        control.events = nullptr;
        log.presenter = nullptr;
        presenter.reset();
        document.reset();
    }
    // A new workbook in the catalogue's language column (0 German, 1 English).
    void NewWorkbook(int language) {
        Close();
        document = std::make_unique<CQuorvixDoc>(nullptr);
        // The language is set between two calls, because the workbook's own name depends on it:
        // the second call names it Unbenannt for column 0 and Untitled for column 1.
        document->OnNewDocument();
        document->GetTexts()->SetLanguage(language);
        document->OnNewDocument();  // the new catalogue keeps the column
        Attach();
    }
    void Attach() {
        // One fake is passed for both arguments, so a test finds the items, caption, menus and
        // posted commands on the same object.
        presenter = std::make_unique<CDataTreePresenter>(document.get(), control, control);
        control.events = presenter.get();
        log.presenter = presenter.get();
        document->AddObserver(&log);
        // Comes last, so that whatever the first filling raises finds the control, the log and the
        // document already connected.
        presenter->OnInitialUpdate();
    }

    TreeItem Root() const { return control.GetRoot(); }
    // Paths are names joined by dots, and the empty path is the root. They are resolved anew on
    // each call, so after a rename the item is found under its new name only.
    TreeItem At(const std::string& path) const { return presenter->ResolvePath(path); }
    void Select(TreeItem item) { control.SelectItem(item); }
    // OnCommand gets no item and works on the selection, so the item is selected first.
    bool Command(TreeItem item, unsigned id) {
        Select(item);
        return presenter->OnCommand(id);
    }
    // Selects the root before each add, since the command before it may have left the selection
    // elsewhere.
    void AddDevices(int n) {
        for (int i = 0; i < n; ++i)
            Command(Root(), kTreeAddDevice);
    }
    // Plays both halves of a label edit: the command has to open the editor on this item, then the
    // text is handed in as the user's, with false for not cancelled. A failed ASSERT leaves just
    // this helper, and the test goes on.
    void Rename(TreeItem item, const std::string& text) {
        Command(item, kTreeRename);
        ASSERT_EQ(control.editing, item);
        presenter->OnEndLabelEdit(item, text, false);
    }
    // The names of the node's children in the model, in order.
    std::vector<std::string> ModelChildren(const std::string& path) const {
        std::vector<std::string> names;
        // Goes from path to item to node id to model node, so it reads the document and not the
        // control's texts. A node that is not found gives an empty list.
        xbase::CXTreeNode* node = document->GetData()->GetNode(presenter->NodeOf(At(path)));
        for (int i = 0; node && i < node->GetChildCount(); ++i)
            names.push_back(node->GetChild(i)->GetObject()->GetName());
        return names;
    }
    using Names = std::vector<std::string>;

    testkit::TempRoot root;
    CDocumentEnvironment environment;
    test::FakeTreeControl control;
    HintLog log;
    std::unique_ptr<CQuorvixDoc> document;
    std::unique_ptr<CDataTreePresenter> presenter;
    // Number of times the sheet was opened; tests set it to 0 before the part they count.
    int sheets = 0;
    bool sheetOk = true;
    // Empty means that the sheet leaves the device's name alone.
    std::string sheetRename;
};

TEST_F(DataTreeTest, ANewWorkbookShowsItsRootThatNeverCollapses) {
    for (const auto& [language, name] : {std::pair{1, "Untitled"}, std::pair{0, "Unbenannt"}}) {
        NewWorkbook(language);
        ASSERT_EQ(control.Count(), 1u) << name;
        EXPECT_EQ(control.GetText(Root()), name);
        EXPECT_EQ(control.items[Root()].image, kImageRoot);
        EXPECT_TRUE(control.items[Root()].expanded);
        // Acts as a user collapsing the root; the presenter has to keep it open.
        control.UserExpand(Root(), false, *presenter);
        EXPECT_TRUE(control.items[Root()].expanded) << name;
        EXPECT_TRUE(presenter->MapsMatchControl());
        // The root selected: the caption is the workbook's name.
        Select(Root());
        EXPECT_EQ(control.caption, name);
    }
}

TEST_F(DataTreeTest, DevicesAndGroupsAreNumberedFromTheFirstFreeNumber) {
    AddDevices(3);
    EXPECT_EQ(control.ChildTexts(Root()), (Names{"Device_1", "Device_2", "Device_3"}));
    EXPECT_EQ(ModelChildren(""), (Names{"Device_1", "Device_2", "Device_3"}));
    EXPECT_EQ(control.items[At("Device_1")].image, kImageDevice);
    EXPECT_EQ(control.items[At("Device_1")].selectedImage, kImageDeviceOpen);
    EXPECT_EQ(sheets, 3);

    // Frees number 2. The next device takes that number but goes behind Device_3, because a new
    // device is appended and not sorted in.
    ASSERT_TRUE(Command(At("Device_2"), kTreeDeleteDevice));
    EXPECT_EQ(control.ChildTexts(Root()), (Names{"Device_1", "Device_3"}));
    AddDevices(1);
    EXPECT_EQ(control.ChildTexts(Root()), (Names{"Device_1", "Device_3", "Device_2"}));

    // Numbers are counted per parent: Device_1 gets groups 1 and 2, while Device_3 starts again at
    // 1.
    for (const char* device : {"Device_1", "Device_1", "Device_3"})
        Command(At(device), kTreeAddGroup);
    EXPECT_EQ(control.ChildTexts(At("Device_1")), (Names{"Group_1", "Group_2"}));
    EXPECT_EQ(control.ChildTexts(At("Device_3")), (Names{"Group_1"}));
    EXPECT_EQ(control.items[At("Device_1.Group_1")].image, kImageGroup);
    EXPECT_EQ(control.items[At("Device_1.Group_1")].selectedImage, kImageGroupOpen);
    // Groups nest; the parent stays selected and is expanded.
    Command(At("Device_1.Group_2"), kTreeAddGroup);
    EXPECT_EQ(control.ChildTexts(At("Device_1.Group_2")), (Names{"Group_1"}));
    EXPECT_EQ(control.selection, At("Device_1.Group_2"));
    EXPECT_TRUE(control.items[At("Device_1.Group_2")].expanded);
    // The expand state is held in the model as well as in the control; a refill from the model
    // could not restore it otherwise.
    EXPECT_TRUE(document->GetData()
                    ->GetIdentifierById(presenter->NodeOf(At("Device_1.Group_2")))
                    ->IsExpanded());
    EXPECT_TRUE(presenter->MapsMatchControl());
    EXPECT_TRUE(document->IsModified());

    NewWorkbook(0);
    AddDevices(1);
    // Default names follow the workbook's language, so the path uses the German device name.
    Command(At("Steuerung_1"), kTreeAddGroup);
    EXPECT_EQ(control.ChildTexts(At("Steuerung_1")), (Names{"Gruppe_1"}));
}

TEST_F(DataTreeTest, AddDeviceThatIsCancelledOrCannotBeCreatedLeavesNothing) {
    // The cases stop at different points: before a device is made, while making it, and after it
    // was made, when the sheet is cancelled. The last one has to take the new device away again.
    const struct {
        const char* what;
        bool dialogOk;
        std::string clsid;
        bool sheetOk;
        int sheets;
    } cases[] = {
        {"dialog cancelled", false, control.clsid, true, 0},
        {"class not installed", true, "{99999999-0000-0000-0000-000000000009}", true, 0},
        {"sheet cancelled", true, control.clsid, false, 1},
    };
    for (const auto& c : cases) {
        sheets = 0;
        control.addDeviceOk = c.dialogOk;
        control.clsid = c.clsid;
        sheetOk = c.sheetOk;
        // The command counts as handled even when no device results.
        ASSERT_TRUE(Command(Root(), kTreeAddDevice)) << c.what;
        EXPECT_EQ(sheets, c.sheets) << c.what;
        EXPECT_EQ(control.Count(), 1u) << c.what;
        // Just the root may remain, in the control and in the model alike.
        EXPECT_EQ(document->GetData()->GetNodeCount(), 1) << c.what;
        EXPECT_FALSE(document->IsModified()) << c.what;
        EXPECT_TRUE(presenter->MapsMatchControl()) << c.what;
    }
}

TEST_F(DataTreeTest, ANameTheSheetGaveTwiceIsMadeUnique) {
    AddDevices(1);
    // The second device starts as Device_2, the first free number. Its sheet then gives it the
    // name of the first, and the presenter adds _1 to part the two.
    sheetRename = "Device_1";
    AddDevices(1);
    EXPECT_EQ(control.ChildTexts(Root()), (Names{"Device_1", "Device_1_1"}));
}

TEST_F(DataTreeTest, RenamingAsksForATakenNameAndCleansTheRest) {
    AddDevices(1);
    for (int i = 0; i < 2; ++i)
        Command(At("Device_1"), kTreeAddGroup);
    Rename(At("Device_1.Group_1"), "Pump");
    ASSERT_TRUE(g_boxes.empty());
    // Each case renames the second group from the name the case before left, so the order counts:
    // answering no keeps Group_2, answering yes makes Pump_1, and that is then renamed to pump.
    const struct {
        const char* text;
        int answer;
        bool asked;
        const char* result;  // the second group's name afterwards
    } cases[] = {
        {"Pump", platform::IDNO, true, "Group_2"},
        {"Pump", platform::IDYES, true, "Pump_1"},
        {"pump", platform::IDNO, false, "pump"},  // case differs: no question
        {"a b.c", platform::IDNO, false, "a_b_c"},
        {"x,y|z/w\\v", platform::IDNO, false, "x_y_z_w_v"},
    };
    std::string current = "Group_2";
    for (const auto& c : cases) {
        g_boxes.clear();
        g_boxAnswer = c.answer;
        Rename(At("Device_1." + current), c.text);
        // An ASSERT, because the checks below read the first box and must not run without one.
        ASSERT_EQ(g_boxes.size(), c.asked ? 1u : 0u) << c.text;
        if (c.asked) {
            EXPECT_EQ(g_boxes[0].text, std::string("The name '") + c.text +
                                           "' is already used.\n\nShould a unique name be "
                                           "generated?");
            EXPECT_EQ(g_boxes[0].caption, "Rename");
            EXPECT_EQ(g_boxes[0].type, platform::MB_YESNO | platform::MB_ICONQUESTION);
        }
        EXPECT_EQ(control.ChildTexts(At("Device_1")), (Names{"Pump", c.result})) << c.text;
        EXPECT_EQ(ModelChildren("Device_1"), (Names{"Pump", c.result})) << c.text;
        current = c.result;
    }
    // A cancelled edit changes nothing.
    const size_t undo = document->GetHistory()->UndoCount();
    // With true for cancelled, the empty text must not be taken as a name, and no undo step may
    // appear.
    presenter->OnEndLabelEdit(At("Device_1.Pump"), "", true);
    EXPECT_EQ(document->GetHistory()->UndoCount(), undo);
}

TEST_F(DataTreeTest, DeletedGroupsComeBackInTheirPlaces) {
    AddDevices(1);
    for (int i = 0; i < 3; ++i)
        Command(At("Device_1"), kTreeAddGroup);
    CHistory& history = *document->GetHistory();
    const Names all{"Group_1", "Group_2", "Group_3"};
    // The steps build on each other. Each undo must put the group back at its old index, between
    // or before its siblings, whereas a newly added one goes to the end.
    const struct {
        const char* what;
        const char* deleted;  // null: undo or redo
        bool undo;
        Names after;
    } steps[] = {
        {"delete the second", "Group_2", false, {"Group_1", "Group_3"}},
        {"undo puts it between", nullptr, true, all},
        {"delete the first", "Group_1", false, {"Group_2", "Group_3"}},
        {"undo puts it first", nullptr, true, all},
        {"redo deletes it again", nullptr, false, {"Group_2", "Group_3"}},
    };
    for (const auto& step : steps) {
        // A named group is deleted by command; a null name runs undo or redo on the step before.
        if (step.deleted)
            ASSERT_TRUE(Command(At(std::string("Device_1.") + step.deleted), kTreeDeleteGroup));
        else if (step.undo)
            ASSERT_TRUE(history.Undo()) << step.what;
        else
            ASSERT_TRUE(history.Redo()) << step.what;
        EXPECT_EQ(control.ChildTexts(At("Device_1")), step.after) << step.what;
        EXPECT_EQ(ModelChildren("Device_1"), step.after) << step.what;
        EXPECT_TRUE(presenter->MapsMatchControl()) << step.what;
    }
}

TEST_F(DataTreeTest, RenameUndoAndRedoReachControlCaptionAndModel) {
    AddDevices(1);
    Command(At("Device_1"), kTreeAddGroup);
    Rename(At("Device_1.Group_1"), "Pump");
    // The caption is the workbook's name and the path of the selected item, so renaming that item
    // has to renew it although the selection stays.
    EXPECT_EQ(control.caption, "Untitled - Device_1.Pump");
    CHistory& history = *document->GetHistory();
    const struct {
        bool undo;
        const char* name;
    } steps[] = {{true, "Group_1"}, {false, "Pump"}, {true, "Group_1"}};
    // Undo, redo and undo again: the name has to swap each time in the control, the model and the
    // caption.
    for (const auto& step : steps) {
        ASSERT_TRUE(step.undo ? history.Undo() : history.Redo());
        EXPECT_EQ(control.ChildTexts(At("Device_1")), Names{step.name});
        EXPECT_EQ(ModelChildren("Device_1"), Names{step.name});
        EXPECT_EQ(control.caption, std::string("Untitled - Device_1.") + step.name);
    }
}

TEST_F(DataTreeTest, ARenamedDeviceTakesItsItemsAlong) {
    AddDevices(1);
    Command(At("Device_1"), kTreeAddGroup);
    Select(At("Device_1.Group_1"));
    // A double click does not add the item itself; it posts the command, which the test then runs
    // in place of a message loop.
    ASSERT_TRUE(presenter->OnDoubleClick(At("Device_1.Group_1")));
    ASSERT_EQ(control.posted, std::vector<unsigned>{kTreeAddItem});
    presenter->OnCommand(kTreeAddItem);
    Rename(At("Device_1"), "Press");
    auto* group = document->GetData()->GetIdentifierById(presenter->NodeOf(At("Press.Group_1")));
    ASSERT_NE(group, nullptr);
    ASSERT_EQ(group->GetVarCount(), 1);
    // The item keeps its device's name too, so renaming the device has to reach down into the
    // items of its groups.
    EXPECT_EQ(group->GetVar(0)->GetDeviceName(), "Press");
    EXPECT_NE(document->GetData()->FindItemByPath("Press.Group_1.NewItem"), nullptr);
}

TEST_F(DataTreeTest, ADeletedDeviceComesBackWithItsSubtreeAndExpandStates) {
    AddDevices(2);
    for (int i = 0; i < 2; ++i)
        Command(At("Device_1"), kTreeAddGroup);
    Command(At("Device_1.Group_2"), kTreeAddGroup);
    // Collapses one nested group while the device stays open, so the undo has two different states
    // to bring back.
    control.UserExpand(At("Device_1.Group_2"), false, *presenter);
    // Kept to show that undo makes new nodes: an id noted before a deletion does not find the
    // restored device, but its path does.
    const int32_t before = presenter->NodeOf(At("Device_1"));
    const size_t items = control.Count();

    ASSERT_TRUE(Command(At("Device_1"), kTreeDeleteDevice));
    // Four items go: the device, its two groups and the group inside the second.
    EXPECT_EQ(control.Count(), items - 4);
    EXPECT_EQ(control.ChildTexts(Root()), Names{"Device_2"});
    EXPECT_EQ(control.selection, At("Device_2"));  // the selection moved on
    EXPECT_TRUE(presenter->MapsMatchControl());

    ASSERT_TRUE(document->GetHistory()->Undo());
    EXPECT_EQ(control.ChildTexts(Root()), (Names{"Device_1", "Device_2"}));
    EXPECT_EQ(control.ChildTexts(At("Device_1")), (Names{"Group_1", "Group_2"}));
    EXPECT_EQ(control.ChildTexts(At("Device_1.Group_2")), Names{"Group_1"});
    EXPECT_NE(presenter->NodeOf(At("Device_1")), before);  // new ids
    EXPECT_TRUE(control.items[At("Device_1")].expanded);
    EXPECT_FALSE(control.items[At("Device_1.Group_2")].expanded);
    EXPECT_TRUE(presenter->MapsMatchControl());
}

TEST_F(DataTreeTest, ACollapsedGroupComesBackCollapsedFromTheFile) {
    AddDevices(1);
    for (int i = 0; i < 2; ++i)
        Command(At("Device_1"), kTreeAddGroup);
    // Gives both groups a child, so that there is something to expand or collapse.
    for (const char* group : {"Device_1.Group_1", "Device_1.Group_2"})
        Command(At(group), kTreeAddGroup);
    control.UserExpand(At("Device_1.Group_1"), true, *presenter);
    control.UserExpand(At("Device_1.Group_2"), true, *presenter);
    // Expanded and then collapsed, so the file must carry the latest state and not merely that the
    // group was once open.
    control.UserExpand(At("Device_1.Group_2"), false, *presenter);
    const std::string file = (root.path() / "tree.opc").string();
    ASSERT_TRUE(document->OnSaveDocument(file));
    EXPECT_FALSE(document->IsModified());  // expanding marks nothing modified

    ASSERT_TRUE(document->OnOpenDocument(file));
    EXPECT_EQ(control.Count(), 0u);  // the old nodes went with their items
    // Opening empties the control; the tree is filled again by this call, as when a view is
    // attached.
    presenter->OnInitialUpdate();
    // The root takes the file's name without folder and extension: tree.opc becomes tree.
    EXPECT_EQ(control.GetText(Root()), "tree");
    EXPECT_TRUE(control.items[At("Device_1")].expanded);
    EXPECT_TRUE(control.items[At("Device_1.Group_1")].expanded);
    EXPECT_FALSE(control.items[At("Device_1.Group_2")].expanded);
}

TEST_F(DataTreeTest, AddsCannotBeUndone) {
    AddDevices(1);
    Command(At("Device_1"), kTreeAddGroup);
    ASSERT_TRUE(Command(At("Device_1.Group_1"), kTreeDeleteGroup));
    AddDevices(1);
    Command(At("Device_2"), kTreeAddGroup);
    // Four adds and one deletion leave one undo step, the deletion.
    EXPECT_EQ(document->GetHistory()->UndoCount(), 1u);
    ASSERT_TRUE(document->GetHistory()->Undo());
    // Undo restores the group deleted from Device_1 and leaves Device_2, which was added after the
    // deletion, untouched.
    EXPECT_EQ(control.ChildTexts(Root()), (Names{"Device_1", "Device_2"}));
    EXPECT_EQ(control.ChildTexts(At("Device_1")), Names{"Group_1"});
    EXPECT_EQ(control.ChildTexts(At("Device_2")), Names{"Group_1"});
}

TEST_F(DataTreeTest, ClicksChooseMenusAndCommandsByKind) {
    AddDevices(1);
    Command(At("Device_1"), kTreeAddGroup);
    // The empty path is the root, while a null path stands for a click beside the items, which
    // offers no menu and no command.
    const struct {
        const char* path;  // null: empty space
        unsigned menu;
        unsigned doubleClick;
    } cases[] = {
        {"", kMenuRoot, kTreeAddDevice},
        {"Device_1", kMenuDevice, kTreeProperties},
        {"Device_1.Group_1", kMenuIdentifier, kTreeAddItem},
        {nullptr, 0, 0},
    };
    for (const auto& c : cases) {
        const TreeItem item = c.path ? At(c.path) : kNoItem;
        control.menus.clear();
        control.posted.clear();
        // Cleared before the click, so that the count below covers this click alone.
        log.hints.clear();
        presenter->OnRightClick(item, 10, 10);
        EXPECT_EQ(control.menus, c.menu ? std::vector<unsigned>{c.menu} : std::vector<unsigned>{});
        EXPECT_EQ(control.selection, item);
        if (!c.path) {  // empty space: the selection goes, the item view empties
            ASSERT_EQ(log.Of(kHintSelectionChanged).size(), 1u);
            EXPECT_EQ(log.Of(kHintSelectionChanged)[0].node, 0);
        }
        // The result tells whether an item was hit.
        EXPECT_EQ(presenter->OnDoubleClick(item), c.path != nullptr);
        EXPECT_EQ(control.posted,
                  c.path ? std::vector<unsigned>{c.doubleClick} : std::vector<unsigned>{});
    }
    // The posted commands run: properties shows the sheet, add item tells the item view.
    sheets = 0;
    Select(At("Device_1"));
    presenter->OnCommand(kTreeProperties);
    EXPECT_EQ(sheets, 1);
    log.hints.clear();
    Select(At("Device_1.Group_1"));
    ASSERT_TRUE(presenter->OnCommand(kTreeAddItem));
    // Run twice: the second hint carries 2, matching the two items now in the group, and both must
    // have different names.
    presenter->OnCommand(kTreeAddItem);
    const auto added = log.Of(kHintItemAdded);
    ASSERT_EQ(added.size(), 2u);
    EXPECT_EQ(added[1].node, presenter->NodeOf(At("Device_1.Group_1")));
    EXPECT_EQ(added[1].value, 2);
    auto* group = document->GetData()->GetIdentifierById(presenter->NodeOf(At("Device_1.Group_1")));
    EXPECT_NE(group->GetVar(0)->GetName(), group->GetVar(1)->GetName());
    // A menu's command runs on the item clicked.
    control.menuAnswer = kTreeAddGroup;
    presenter->OnRightClick(At("Device_1"), 0, 0);
    EXPECT_EQ(control.ChildTexts(At("Device_1")), (Names{"Group_1", "Group_2"}));
}

TEST_F(DataTreeTest, SelectionTellsTheViewsAndCaptionsThePath) {
    AddDevices(1);
    Command(At("Device_1"), kTreeAddGroup);
    log.hints.clear();
    Select(At("Device_1.Group_1"));
    // One change of selection gives exactly one hint, which names the node of the new item.
    ASSERT_EQ(log.Of(kHintSelectionChanged).size(), 1u);
    EXPECT_EQ(log.Of(kHintSelectionChanged)[0].node, presenter->NodeOf(At("Device_1.Group_1")));
    EXPECT_EQ(control.caption, "Untitled - Device_1.Group_1");
    // The current node is kept in the document's data, not just in the control, which loses its
    // items in a refill.
    EXPECT_EQ(document->GetData()->GetCurrentNode(), presenter->NodeOf(At("Device_1.Group_1")));
    // A refill selects the current node again.
    presenter->FillTree();
    EXPECT_EQ(control.selection, At("Device_1.Group_1"));
}

TEST_F(DataTreeTest, PathsThatDoNotResolveChangeNothing) {
    AddDevices(1);
    Command(At("Device_1"), kTreeAddGroup);
    const size_t undo = document->GetHistory()->UndoCount();
    // The empty path does resolve, to the root, but the root can be neither removed nor renamed
    // this way.
    EXPECT_FALSE(presenter->RemoveObject("", kEditNew));
    EXPECT_FALSE(presenter->RemoveObject("Device_1.Nope", kEditNew));
    EXPECT_FALSE(presenter->RemoveObject("device_1", kEditNew));  // case-sensitive
    // An empty part between two dots is not skipped; the whole path fails.
    EXPECT_FALSE(presenter->RemoveObject("Device_1..Group_1", kEditNew));
    EXPECT_FALSE(presenter->RenameObject("", "X", kEditNew));
    EXPECT_FALSE(presenter->RenameObject("Nope", "X", kEditNew));
    EXPECT_EQ(document->GetHistory()->UndoCount(), undo);
    // An insert after a sibling that is not there fails before anything is grafted: the
    // command keeps its subtree for a later try.
    ASSERT_TRUE(presenter->RemoveObject("Device_1.Group_1", kEditNew));
    // A removal leaves an insert command on the undo stack, holding the removed subtree. Peeking
    // leaves it there.
    auto* command = dynamic_cast<CInsertObjectCommand*>(document->GetHistory()->PeekUndo());
    ASSERT_NE(command, nullptr);
    xbase::CXObject* subtree = command->GetObject();
    // First the parent exists but the sibling does not, then the parent itself is missing. Both
    // must fail without taking the subtree from the command.
    EXPECT_FALSE(presenter->InsertObject("Device_1", "Nope", subtree, kEditUndo));
    EXPECT_FALSE(presenter->InsertObject("Nope", "", subtree, kEditUndo));
    EXPECT_EQ(command->GetObject(), subtree);
    EXPECT_EQ(control.ChildTexts(At("Device_1")), Names{});
}

TEST_F(DataTreeTest, TheViewHandlesItsCommandsAndNotTheRootMenusBinding) {
    AddDevices(1);
    for (unsigned id : {kTreeAddDevice, kTreeAddGroup, kTreeDeleteDevice, kTreeDeleteGroup,
                        kTreeProperties, kTreeRename, kTreeRenameGroup, kTreeAddItem})
        EXPECT_TRUE(presenter->IsCommandEnabled(id)) << id;
    EXPECT_TRUE(presenter->IsCommandEnabled(kTreeAddBinding));
    // Refused in both ways: it is not enabled, and OnCommand returns false, which tells the caller
    // that it was not handled.
    EXPECT_FALSE(presenter->IsCommandEnabled(kTreeAddDatabaseBinding));
    EXPECT_FALSE(presenter->OnCommand(kTreeAddDatabaseBinding));
}

TEST_F(DataTreeTest, DevicePropertiesMarkAndTellOnlyOnOk) {
    AddDevices(1);
    auto* device = document->GetData()->GetIdentifierById(presenter->NodeOf(At("Device_1")));
    ASSERT_NE(device, nullptr);
    const struct {
        const char* what;
        // Whether a device sheet presenter is set; this is not the tree's presenter of the
        // fixture.
        bool presenter;
        bool ok;
    } cases[] = {{"OK", true, true}, {"Cancel", true, false}, {"no display", false, false}};
    for (const auto& c : cases) {
        // Nothing sets it again within the loop, so the case without a display has to stay last.
        if (!c.presenter)
            SetDeviceSheetPresenter(nullptr);
        sheetOk = c.ok;
        // Reset for each case, so the flag and the hints below come from this one edit.
        document->SetModifiedFlag(false);
        log.hints.clear();
        // With no presenter for the sheet the edit reports false, just like a cancelled one, and
        // neither marks the document nor sends the hint.
        EXPECT_EQ(device->EditProperties(nullptr), c.ok) << c.what;
        EXPECT_EQ(document->IsModified(), c.ok) << c.what;
        EXPECT_EQ(log.Of(kHintDeviceSheetOk).size(), c.ok ? 1u : 0u) << c.what;
    }
}

}  // namespace
}  // namespace quorvix::ui
