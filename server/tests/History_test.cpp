// Undo and redo: lists, modes, the limit, failing commands and what commands own.

#include "server/History.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "server/Identifier.h"
#include "server/Var.h"
#include "server/Vars.h"
#include "server/tests/TreeFixture.h"

using namespace quorvix;

namespace {

// A tree view that keeps removed objects by path and records each reverse in the history,
// as the configuration window does.
class FakeTreeView : public IDataTreeView {
public:
    explicit FakeTreeView(CHistory& history) : m_history(history) {}
    ~FakeTreeView() override {
        for (auto& [path, object] : objects)
            delete object;
    }

    bool RemoveObject(const std::string& path, int mode) override {
        calls.push_back("remove " + path + " " + std::to_string(mode));
        auto it = objects.find(path);
        if (it == objects.end())
            return false;
        xbase::CXObject* object = it->second;
        objects.erase(it);
        m_history.Add(new CInsertObjectCommand(this, "P", path, object), mode);
        return true;
    }
    bool InsertObject(const std::string& parentPath, const std::string& name,
                      xbase::CXObject* object, int mode) override {
        calls.push_back("insert " + parentPath + " " + name + " " + std::to_string(mode));
        if (refuseInsert || objects.count(name))
            return false;
        objects[name] = object;
        m_history.Add(new CRemoveObjectCommand(this, name), mode);
        return true;
    }
    bool RenameObject(const std::string& path, const std::string& newName, int mode) override {
        calls.push_back("rename " + path + " " + newName + " " + std::to_string(mode));
        m_history.Add(new CRenameObjectCommand(this, newName, path), mode);
        return true;
    }

    std::map<std::string, xbase::CXObject*> objects;
    std::vector<std::string> calls;
    bool refuseInsert = false;

private:
    CHistory& m_history;
};

// Counts its own destruction.
struct Probe : xbase::CXObject {
    explicit Probe(int& counter) : m_counter(counter) {}
    ~Probe() override { ++m_counter; }
    int& m_counter;
};

struct CountingUI : ICommandUI {
    void Enable(bool e) override { enabled = e, ++calls; }
    bool enabled = true;
    int calls = 0;
};

class HistoryTest : public treetest::TreeTest {};

TEST_F(HistoryTest, EmptyListsDoNothingAndDisableTheCommands) {
    CHistory history;
    CountingUI ui;
    EXPECT_FALSE(history.Undo());
    EXPECT_FALSE(history.Redo());
    EXPECT_FALSE(history.OnUpdateUndo(&ui));
    EXPECT_FALSE(ui.enabled);
    EXPECT_FALSE(history.OnUpdateRedo(nullptr));
}

TEST_F(HistoryTest, UndoAndRedoRunTheReverseWithTheirModes) {
    treetest::TreeDocument doc;
    FakeTreeView view(doc.history);
    int ended = 0;
    // A user's edit: the rename Old -> New records the reverse rename.
    view.RenameObject("Old", "New", kEditNew);
    ASSERT_EQ(doc.history.UndoCount(), 1u);
    doc.modified = false;

    CountingUI ui;
    EXPECT_TRUE(doc.history.OnUpdateUndo(&ui));
    EXPECT_TRUE(ui.enabled);
    EXPECT_TRUE(doc.history.Undo());
    EXPECT_TRUE(doc.modified);
    EXPECT_EQ(view.calls.back(), "rename New Old 2");
    EXPECT_EQ(doc.history.UndoCount(), 0u);
    EXPECT_EQ(doc.history.RedoCount(), 1u);
    EXPECT_TRUE(doc.history.Redo());
    EXPECT_EQ(view.calls.back(), "rename Old New 3");
    EXPECT_EQ(doc.history.UndoCount(), 1u);
    EXPECT_EQ(doc.history.RedoCount(), 0u);
    EXPECT_EQ(ended, 0);
}

TEST_F(HistoryTest, AGroupKeepsItsOwnHistoryOfItemEdits) {
    treetest::TreeDocument doc;
    CIdentifier group;
    group.SetDocument(&doc);
    FakeTreeView view(group.GetHistory());
    view.RenameObject("A", "B", kEditNew);
    EXPECT_EQ(group.GetHistory().UndoCount(), 1u);
    EXPECT_EQ(doc.history.UndoCount(), 0u);
    EXPECT_TRUE(group.GetHistory().Undo());
    EXPECT_TRUE(doc.modified);
}

TEST_F(HistoryTest, ANewEditEmptiesTheRedoList) {
    CHistory history;
    FakeTreeView view(history);
    view.RenameObject("A", "B", kEditNew);
    view.RenameObject("B", "C", kEditNew);
    ASSERT_TRUE(history.Undo());
    ASSERT_TRUE(history.Undo());
    EXPECT_EQ(history.RedoCount(), 2u);
    view.RenameObject("A", "Z", kEditNew);
    EXPECT_EQ(history.RedoCount(), 0u);
    EXPECT_EQ(history.UndoCount(), 1u);
}

TEST_F(HistoryTest, ModesOtherThanNewAndRedoGoToTheRedoList) {
    CHistory history;
    for (int mode : {1, 2, 4, -1})
        history.Add(new CHistoryCommand, mode);
    history.Add(new CHistoryCommand, kEditRedo);
    EXPECT_EQ(history.RedoCount(), 4u);
    EXPECT_EQ(history.UndoCount(), 1u);
}

TEST_F(HistoryTest, ListsHoldAtMost101CommandsAndDropTheOldest) {
    int ended = 0;  // outlives the history, whose commands count into it as they end
    CHistory history;
    std::vector<CHistoryCommand*> added;
    for (int i = 0; i < 101; ++i) {
        added.push_back(new CInsertObjectCommand(nullptr, "", "", new Probe(ended)));
        history.Add(added.back(), kEditNew);
    }
    EXPECT_EQ(history.UndoCount(), 101u);
    EXPECT_EQ(ended, 0);
    history.Add(new CHistoryCommand, kEditNew);
    EXPECT_EQ(history.UndoCount(), 101u);
    EXPECT_EQ(ended, 1);  // the first edit's command and what it owned are gone
    // The same limit holds for the redo list.
    for (int i = 0; i < 110; ++i)
        history.Add(new CHistoryCommand, kEditUndo);
    EXPECT_EQ(history.RedoCount(), 101u);
}

TEST_F(HistoryTest, AFailingUndoKeepsItsCommandAndLeavesTheListsAlone) {
    int ended = 0;
    treetest::TreeDocument doc;
    FakeTreeView view(doc.history);
    view.objects["X"] = new Probe(ended);
    view.RenameObject("A", "B", kEditNew);
    ASSERT_TRUE(view.RemoveObject("X", kEditNew));
    // Meanwhile an object of that name came back by another way: the re-insert fails.
    view.objects["X"] = new Probe(ended);
    CHistoryCommand* head = doc.history.PeekUndo();
    doc.modified = false;
    EXPECT_FALSE(doc.history.Undo());
    EXPECT_FALSE(doc.modified);
    EXPECT_EQ(doc.history.PeekUndo(), head);
    EXPECT_EQ(doc.history.UndoCount(), 2u);
    EXPECT_EQ(doc.history.RedoCount(), 0u);
    // Once the way is free it works.
    delete view.objects["X"];
    view.objects.erase("X");
    EXPECT_TRUE(doc.history.Undo());
    EXPECT_EQ(ended, 1);
}

TEST_F(HistoryTest, UndoingARemovalReinsertsTheVeryObject) {
    CHistory history;
    FakeTreeView view(history);
    int ended = 0;
    auto* object = new Probe(ended);
    view.objects["Dev"] = object;
    ASSERT_TRUE(view.RemoveObject("Dev", kEditNew));
    ASSERT_TRUE(history.Undo());
    EXPECT_EQ(view.objects["Dev"], object);
    // Removed again, the command owns it; dropping the history ends it.
    ASSERT_TRUE(history.Redo());
    EXPECT_EQ(view.objects.count("Dev"), 0u);
    EXPECT_EQ(ended, 0);
    history.Clear();
    EXPECT_EQ(ended, 1);
}

TEST_F(HistoryTest, CommandsWithoutAViewFailAndKeepWhatTheyOwn) {
    int ended = 0;
    {
        CInsertObjectCommand insert(nullptr, "P", "N", new Probe(ended));
        EXPECT_FALSE(insert.Execute(kEditUndo));
        EXPECT_EQ(ended, 0);
    }
    EXPECT_EQ(ended, 1);
    EXPECT_FALSE(CRemoveObjectCommand(nullptr, "A").Execute(kEditUndo));
    EXPECT_FALSE(CRenameObjectCommand(nullptr, "A", "B").Execute(kEditUndo));
    EXPECT_FALSE(CDeleteItemsCommand(nullptr, {"A.B"}).Execute(kEditUndo));
    EXPECT_FALSE(CInsertItemsCommand(nullptr, new CVars, {0}).Execute(kEditUndo));
    // A view that refuses leaves the object with the command.
    CHistory history;
    FakeTreeView view(history);
    view.refuseInsert = true;
    CInsertObjectCommand insert(&view, "P", "N", new Probe(ended));
    EXPECT_FALSE(insert.Execute(kEditUndo));
    EXPECT_NE(insert.GetObject(), nullptr);
}

// An item view that takes inserted items into a list of its own.
class FakeVarView : public IVarView {
public:
    bool DeleteItems(const std::vector<std::string>& paths, int) override {
        deleted = paths;
        return true;
    }
    bool InsertItems(CVars* items, const std::vector<int32_t>& indices, int) override {
        if (refuse)
            return false;
        taken.reset(items);
        this->indices = indices;
        return true;
    }
    ~FakeVarView() override {
        if (taken)
            taken->RemoveAllItems();
    }
    std::vector<std::string> deleted;
    std::unique_ptr<CVars> taken;
    std::vector<int32_t> indices;
    bool refuse = false;
};

TEST_F(HistoryTest, ItemCommandsHandTheirItemsOverOrEndThem) {
    FakeVarView view;
    auto* items = new CVars;
    items->Add(new CVar);
    items->Add(new CVar);
    CInsertItemsCommand insert(&view, items, {3, 5});
    ASSERT_TRUE(insert.Execute(kEditUndo));
    EXPECT_EQ(view.taken.get(), items);
    EXPECT_EQ(view.indices, (std::vector<int32_t>{3, 5}));
    EXPECT_EQ(insert.GetItems(), nullptr);

    CDeleteItemsCommand del(&view, {"D.G.A", "D.G.B"});
    ASSERT_TRUE(del.Execute(kEditRedo));
    EXPECT_EQ(view.deleted, (std::vector<std::string>{"D.G.A", "D.G.B"}));

    // A command that still owns its items ends them with itself (the sanitizer build checks).
    view.refuse = true;
    auto* kept = new CVars;
    kept->Add(new CVar);
    auto* command = new CInsertItemsCommand(&view, kept, {0});
    EXPECT_FALSE(command->Execute(kEditUndo));
    delete command;
}

}  // namespace
