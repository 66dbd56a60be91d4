#pragma once
// The device tree of the main window without widgets: the fill walk, the two maps between tree
// items and node ids, path resolution against the control's texts, the three path operations
// the undo history replays, and the commands, clicks and label edits. It works on a small tree
// control interface; the window binds a QTreeWidget to it, tests a plain fake.
//
// Everything runs on the user-interface thread. While the online display runs the editing
// commands are disabled: the cycle thread walks this tree and these devices.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/XTree.h"
#include "server/Views.h"

namespace platform {
class Window;
}

namespace quorvix {
class CData;
class CQuorvixDoc;
struct CViewHint;
}  // namespace quorvix

namespace quorvix::ui {

// An item of the tree control; 0 is none.
using TreeItem = std::uintptr_t;
constexpr TreeItem kNoItem = 0;
// No node: the workbook tree's ids start at 0, the root's.
constexpr int32_t kNoNode = -1;

// Images of the kind table.
enum TreeImage : int {
    kImageRoot = 0,
    kImageGroup = 1,
    kImageGroupOpen = 2,
    kImageDevice = 3,
    kImageDeviceOpen = 4,
};

class ITreeControlEvents {
public:
    virtual ~ITreeControlEvents() = default;
    // The control's selection changed (none: kNoItem).
    virtual void OnSelChanged(TreeItem item) = 0;
};

// What the presenter asks of the tree control.
class ITreeControl {
public:
    virtual ~ITreeControl() = default;
    // Removes every item, without a selection notice.
    virtual void DeleteAllItems() = 0;
    // A new last child of `parent` (kNoItem: a top-level item).
    virtual TreeItem InsertLast(TreeItem parent, const std::string& text, int image,
                                int selectedImage) = 0;
    // Removes the item with everything below it, without a selection notice.
    virtual void DeleteItem(TreeItem item) = 0;
    virtual TreeItem GetRoot() const = 0;  // the first top-level item
    virtual TreeItem GetChild(TreeItem item) const = 0;
    virtual TreeItem GetNextSibling(TreeItem item) const = 0;
    virtual TreeItem GetPrevSibling(TreeItem item) const = 0;
    virtual TreeItem GetParent(TreeItem item) const = 0;
    virtual std::string GetText(TreeItem item) const = 0;
    virtual void SetText(TreeItem item, const std::string& text) = 0;
    virtual void Expand(TreeItem item, bool expand) = 0;
    virtual TreeItem GetSelection() const = 0;
    // Selects the item (kNoItem: none); a change raises OnSelChanged before this returns.
    virtual void SelectItem(TreeItem item) = 0;
    // Starts label editing; the end comes back through OnEndLabelEdit.
    virtual void EditLabel(TreeItem item) = 0;
    virtual void SetWaitCursor(bool wait) { (void)wait; }
};

// What the presenter asks of the window around the control.
class ITreeViewHost {
public:
    virtual ~ITreeViewHost() = default;
    virtual void SetCaption(const std::string& caption) = 0;
    // Posts a command to the view: it runs later, through OnCommand.
    virtual void PostCommand(unsigned id) = 0;
    // Shows a context menu at a screen point; the command chosen, 0 for none.
    virtual unsigned TrackPopupMenu(unsigned menuId, int x, int y) = 0;
    // "Add Device": true on OK with the chosen class id text and title.
    virtual bool RunAddDeviceDlg(std::string& clsid, std::string& title) = 0;
    // The owner of message boxes and property sheets.
    virtual platform::Window* ParentWindow() { return nullptr; }
};

enum TreeCommand : unsigned {
    kTreeAddDevice = 40005,
    kTreeAddGroup = 32774,
    kTreeDeleteDevice = 40003,
    kTreeDeleteGroup = 32775,
    kTreeProperties = 40004,
    kTreeRename = 40006,
    kTreeRenameGroup = 40026,
    kTreeAddItem = 40007,
    kTreeAddDatabaseBinding = 40038,  // the root's menu; handled nowhere
    kTreeAddBinding = 40039,          // the main menu's; handled here, no effect
};

// The context menus: 129 "Root", 130 "Device", 100 "Identifier".
enum TreeMenuId : unsigned {
    kMenuIdentifier = 100,
    kMenuRoot = 129,
    kMenuDevice = 130,
};

struct TreeMenuEntry {
    unsigned id;  // 0: separator
    unsigned textId;
    const char* text;
};
struct TreeMenu {
    unsigned textId;
    const char* popup;
    std::vector<TreeMenuEntry> entries;
};
// The menu resource; null for another id.
const TreeMenu* FindTreeMenu(unsigned menuId);
// A text of a menu from the current resource module (English when it has none).
std::string TreeMenuText(unsigned textId, const char* english);

// Fills the control from the workbook tree, each node before its children.
class CTreeFillVisitor : public xbase::CTreeVisitor {
public:
    CTreeFillVisitor(ITreeControl& control, std::map<TreeItem, int32_t>& itemToNode,
                     std::map<int32_t, TreeItem>& nodeToItem)
        : m_control(control), m_itemToNode(itemToNode), m_nodeToItem(nodeToItem) {}
    bool Visit(xbase::CXTreeNode* node) override;

private:
    ITreeControl& m_control;
    std::map<TreeItem, int32_t>& m_itemToNode;
    std::map<int32_t, TreeItem>& m_nodeToItem;
};

class CDataTreePresenter : public IDataTreeView, public ITreeControlEvents {
public:
    CDataTreePresenter(CQuorvixDoc* document, ITreeControl& control, ITreeViewHost& host);

    CQuorvixDoc* GetDocument() const { return m_document; }

    // After a workbook was created or opened: the control from the model.
    void OnInitialUpdate();
    // Contents about to be replaced: the control and the maps let go of the old nodes.
    void OnUpdate(const CViewHint& hint);
    void FillTree();
    // Selects the item; its node becomes the document's current node. kNoNode when it has none.
    int32_t SelectNode(TreeItem item);

    // Control notifications.
    void OnSelChanged(TreeItem item) override;
    // False refuses the change (the root never collapses).
    bool OnItemExpanding(TreeItem item, bool expand);
    void OnRightClick(TreeItem item, int x, int y);
    // True when the click was handled (the control then leaves the expansion alone).
    bool OnDoubleClick(TreeItem item);
    // The end of label editing; `cancelled` without text. The control's own change is always
    // refused: the text changes only through RenameObject.
    void OnEndLabelEdit(TreeItem item, const std::string& text, bool cancelled);

    // Commands of the view; false for one it does not handle or that is disabled.
    bool OnCommand(unsigned id);
    bool IsCommandEnabled(unsigned id) const;
    static bool HandlesCommand(unsigned id);

    // The path operations of the undo history.
    bool InsertObject(const std::string& parentPath, const std::string& afterName,
                      xbase::CXObject* object, int mode) override;
    bool RenameObject(const std::string& path, const std::string& newName, int mode) override;
    bool RemoveObject(const std::string& path, int mode) override;

    // The item a dotted path names in the control (empty: the first top-level item); kNoItem
    // when a component has no child of exactly that text.
    TreeItem ResolvePath(const std::string& path) const;
    // The node of an item; kNoNode when it has none.
    int32_t NodeOf(TreeItem item) const;
    TreeItem ItemOf(int32_t node) const;
    TreeItem GetCurrentItem() const { return m_current; }
    size_t MapSize() const { return m_itemToNode.size(); }
    // Both maps describe exactly the items the control holds.
    bool MapsMatchControl() const;

private:
    CData* Data() const;
    xbase::CXObject* ObjectOf(TreeItem item) const;
    void OnAddDevice();
    void OnAddGroup();
    void OnDeleteObject();
    void OnProperties();
    void OnAddItem();
    void OnRename();
    // The caption for the node: its path text, the workbook's name for the root.
    void ShowCaption(int32_t node);
    // Expands an item; one with children marks its device or group expanded, as the control's
    // own expansion does.
    void ExpandItem(TreeItem item);
    // Whether a child of the parent node other than `self` carries the name.
    bool NameTaken(int32_t parentNode, const std::string& name, const xbase::CXObject* self) const;
    // Names the object after the proposal, unique among the children of the parent node.
    void GiveUniqueName(xbase::CXObject& object, int32_t parentNode, const std::string& proposal);
    void Record(TreeItem item, int32_t node);
    void PruneMaps();
    void CollectItems(TreeItem item, std::vector<TreeItem>& out) const;

    CQuorvixDoc* m_document;
    ITreeControl& m_control;
    ITreeViewHost& m_host;
    std::map<TreeItem, int32_t> m_itemToNode;
    std::map<int32_t, TreeItem> m_nodeToItem;
    TreeItem m_current = kNoItem;
};

}  // namespace quorvix::ui
