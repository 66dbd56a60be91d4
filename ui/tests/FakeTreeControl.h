/*
 * Plays both partners of the tree presenter, the tree control and its window, in one object. Items
 * sit in a map under running ids; their order is kept in the parent's child list, or in top for
 * items without a parent, and the walks over children and siblings read those lists. SelectItem
 * calls back through events at once, so events has to be set for a presenter to hear of it. Tests
 * set the answers beforehand and read the records after the call.
 */
#pragma once
// A tree control and window in plain memory for the tree presenter's tests: items with texts,
// images and expansion, one selection that notifies at once, and the window's answers (the
// Add Device dialog's choice, the context menu's command) with a record of what was asked.

#include <map>
#include <string>
#include <vector>

#include "ui/DataTreePresenter.h"

namespace quorvix::ui::test {

class FakeTreeControl : public ITreeControl, public ITreeViewHost {
public:
    struct Item {
        std::string text;
        int image = -1;
        int selectedImage = -1;
        TreeItem parent = kNoItem;
        std::vector<TreeItem> children;
        bool expanded = false;
    };

    // Not owned. While it is null, selection changes go unreported.
    ITreeControlEvents* events = nullptr;

    // ITreeControl.
    void DeleteAllItems() override {
        // The counter next is not reset, so an id from before the clearing cannot name a new item.
        // The lost selection is not reported to events.
        items.clear();
        top.clear();
        selection = kNoItem;
    }
    TreeItem InsertLast(TreeItem parent, const std::string& text, int image,
                        int selectedImage) override {
        // Ids start at 1, because an item value of 0 counts as "no item" in conditions such as the
        // one on parent below.
        const TreeItem id = next++;
        // A negative selectedImage means that the item keeps its normal image when selected.
        items[id] = Item{text, image, selectedImage < 0 ? image : selectedImage, parent, {}, false};
        (parent ? items[parent].children : top).push_back(id);
        return id;
    }
    void DeleteItem(TreeItem item) override {
        if (!items.count(item))
            return;
        // The loop runs over a copy, since each recursive call erases the child from the real list
        // and would invalidate the iterators of a loop over it.
        for (TreeItem child : std::vector<TreeItem>(items[item].children))
            DeleteItem(child);
        // Siblings looks up the item's parent, so this has to happen before the item leaves the
        // map.
        auto& siblings = Siblings(item);
        std::erase(siblings, item);
        // The recursion passes through here for descendants too, so a selected child of a deleted
        // parent is also dropped, again without a call to events.
        if (selection == item)
            selection = kNoItem;
        items.erase(item);
    }
    TreeItem GetRoot() const override { return top.empty() ? kNoItem : top.front(); }
    TreeItem GetChild(TreeItem item) const override {
        auto it = items.find(item);
        return it == items.end() || it->second.children.empty() ? kNoItem
                                                                : it->second.children.front();
    }
    TreeItem GetNextSibling(TreeItem item) const override { return Sibling(item, 1); }
    TreeItem GetPrevSibling(TreeItem item) const override { return Sibling(item, -1); }
    TreeItem GetParent(TreeItem item) const override {
        auto it = items.find(item);
        return it == items.end() ? kNoItem : it->second.parent;
    }
    std::string GetText(TreeItem item) const override {
        auto it = items.find(item);
        return it == items.end() ? std::string() : it->second.text;
    }
    // at throws for an unknown id, unlike the getters, which answer kNoItem or an empty text.
    void SetText(TreeItem item, const std::string& text) override { items.at(item).text = text; }
    void Expand(TreeItem item, bool expand) override { items.at(item).expanded = expand; }
    TreeItem GetSelection() const override { return selection; }
    void SelectItem(TreeItem item) override {
        // Selecting the selected item again sends no event.
        if (item == selection)
            return;
        // Stored before the callback, so that a handler asking GetSelection already gets the new
        // item.
        selection = item;
        if (events)
            events->OnSelChanged(item);
    }
    void EditLabel(TreeItem item) override { editing = item; }

    // ITreeViewHost.
    void SetCaption(const std::string& text) override { caption = text; }
    // Commands are recorded, not carried out; a test that wants their effect has to run them
    // itself.
    void PostCommand(unsigned id) override { posted.push_back(id); }
    unsigned TrackPopupMenu(unsigned menuId, int, int) override {
        menus.push_back(menuId);
        return menuAnswer;
    }
    bool RunAddDeviceDlg(std::string& chosenClsid, std::string& chosenTitle) override {
        ++addDeviceDialogs;
        // On a cancelled dialog both output strings stay untouched, though the dialog has been
        // counted.
        if (!addDeviceOk)
            return false;
        chosenClsid = clsid;
        chosenTitle = title;
        return true;
    }

    // The user expands or collapses an item: the presenter may refuse.
    void UserExpand(TreeItem item, bool expand, CDataTreePresenter& presenter) {
        if (presenter.OnItemExpanding(item, expand))
            items.at(item).expanded = expand;
    }
    // The texts of the children of an item, in order.
    std::vector<std::string> ChildTexts(TreeItem item) const {
        std::vector<std::string> texts;
        for (TreeItem child = GetChild(item); child; child = GetNextSibling(child))
            texts.push_back(GetText(child));
        return texts;
    }
    // The first child of the item with that text.
    TreeItem Find(TreeItem parent, const std::string& text) const {
        // Searches one level. With kNoItem as the parent nothing is found, because GetChild knows
        // no such id; a search starts at an item such as GetRoot.
        for (TreeItem child = GetChild(parent); child; child = GetNextSibling(child))
            if (GetText(child) == text)
                return child;
        return kNoItem;
    }
    // Counts the items of every level, not just the top one.
    size_t Count() const { return items.size(); }

    std::map<TreeItem, Item> items;
    std::vector<TreeItem> top;
    TreeItem next = 1;
    TreeItem selection = kNoItem;
    TreeItem editing = kNoItem;
    std::string caption;
    std::vector<unsigned> posted;
    std::vector<unsigned> menus;
    unsigned menuAnswer = 0;
    bool addDeviceOk = true;
    int addDeviceDialogs = 0;
    std::string clsid;
    std::string title;

private:
    // Returns a reference to the list itself, so that DeleteItem can erase from it.
    std::vector<TreeItem>& Siblings(TreeItem item) {
        TreeItem parent = items.at(item).parent;
        return parent ? items.at(parent).children : top;
    }
    TreeItem Sibling(TreeItem item, int step) const {
        auto it = items.find(item);
        if (it == items.end())
            return kNoItem;
        const auto& siblings = it->second.parent ? items.at(it->second.parent).children : top;
        for (size_t i = 0; i < siblings.size(); ++i)
            if (siblings[i] == item) {
                // Signed arithmetic lets the step before the first item give -1 instead of
                // wrapping round. With three siblings, a step of 1 from index 2 gives 3, which is
                // out of range and yields kNoItem.
                const long at = static_cast<long>(i) + step;
                return at >= 0 && at < static_cast<long>(siblings.size()) ? siblings[at] : kNoItem;
            }
        return kNoItem;
    }
};

}  // namespace quorvix::ui::test
