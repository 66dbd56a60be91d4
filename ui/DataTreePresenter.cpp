/*
 * Keeps a tree control in step with the workbook's node tree and carries out the user's commands
 * on it. Two maps link control items and node ids in both directions, and m_current is the item
 * that the commands act on; all three have to change whenever items come or go. Label edits and
 * deletions end in the path operations at the bottom, which change data and control together and
 * put the opposite operation into the history. Those history commands hold paths and not items,
 * because FillTree replaces every item.
 */
#include "ui/DataTreePresenter.h"

#include <set>

#include "base/Format.h"
#include "platform/resources/Resources.h"
#include "platform/ui/MessageBoxHook.h"
#include "server/Data.h"
#include "server/Device.h"
#include "server/History.h"
#include "server/Identifier.h"
#include "server/QuorvixDoc.h"
#include "server/Var.h"
#include "server/ViewHint.h"

namespace quorvix::ui {

namespace {

const char* const kDuplicateQuestion =
    "The name '%s' is already used.\n\nShould a unique name be generated?";

// The wait cursor while an operation works.
class CWaitCursor {
public:
    // Tying the cursor to a scope restores it on every early return of the operations below.
    explicit CWaitCursor(ITreeControl& control) : m_control(control) {
        m_control.SetWaitCursor(true);
    }
    ~CWaitCursor() { m_control.SetWaitCursor(false); }
    // A copy would switch the cursor off a second time, while the first object is still in use.
    CWaitCursor(const CWaitCursor&) = delete;
    CWaitCursor& operator=(const CWaitCursor&) = delete;

private:
    ITreeControl& m_control;
};

// Items keep the name of their device: a renamed device takes its items along.
class CDeviceNameVisitor : public xbase::CTreeVisitor {
public:
    CDeviceNameVisitor(std::string oldName, std::string newName)
        : m_old(std::move(oldName)), m_new(std::move(newName)) {}
    bool Visit(xbase::CXTreeNode* node) override {
        // Nodes without a CIdentifier hold no items to change. Items that name a device other than
        // the old one stay as they are.
        if (auto* group = dynamic_cast<CIdentifier*>(node->GetObject()))
            for (int i = 0; i < group->GetVarCount(); ++i)
                if (CVar* item = group->GetVar(i); item && item->GetDeviceName() == m_old)
                    item->SetDeviceName(m_new);
        return true;
    }

private:
    std::string m_old;
    std::string m_new;
};

}  // namespace

// ---- menus ------------------------------------------------------------------------------------

const TreeMenu* FindTreeMenu(unsigned menuId) {
    // Texts are strings of their own, so that a language module translates them.
    static const TreeMenu kRoot{28101,
                                "Root",
                                {{kTreeAddDevice, 28102, "&Add Device..."},
                                 {kTreeAddDatabaseBinding, 28103, "Add &Database Binding..."}}};
    static const TreeMenu kDevice{28104,
                                  "Device",
                                  {{kTreeAddDevice, 28105, "&Add Device..."},
                                   {kTreeDeleteDevice, 28106, "&Delete Device"},
                                   {kTreeRename, 28107, "&Rename"},
                                   {0, 0, ""},
                                   {kTreeAddGroup, 28108, "Add &Group"},
                                   {0, 0, ""},
                                   {kTreeProperties, 28109, "&Properties"}}};
    static const TreeMenu kGroup{28110,
                                 "Identifier",
                                 {{kTreeAddGroup, 28111, "&Add Group"},
                                  {kTreeDeleteGroup, 28112, "&Delete Group"},
                                  {kTreeRenameGroup, 28113, "&Rename"}}};
    // The menus are static, so the returned pointers stay valid and belong to nobody who calls
    // this.
    switch (menuId) {
        case kMenuRoot:
            return &kRoot;
        case kMenuDevice:
            return &kDevice;
        case kMenuIdentifier:
            return &kGroup;
        default:
            return nullptr;
    }
}

std::string TreeMenuText(unsigned textId, const char* english) {
    std::string text;
    // Text id 0, used by the empty menu entries, skips the lookup and gives the English text, as
    // does a string that is missing or empty in the resources.
    if (textId != 0 && platform::LoadResourceString(textId, text) && !text.empty())
        return text;
    return english;
}

// ---- fill walk --------------------------------------------------------------------------------

bool CTreeFillVisitor::Visit(xbase::CXTreeNode* node) {
    xbase::CXObject* object = node->GetObject();
    if (!object)
        return true;
    TreeItem item = kNoItem;
    // A device or group goes below the item of its parent node, so the walk has to reach parents
    // before their children. The root has no parent node and takes the other branch.
    if (node->GetParentNode() && dynamic_cast<CIdentifier*>(object)) {
        // A node that already has an item, or whose parent has none, is refused; this keeps the
        // two maps one to one.
        auto parent = m_nodeToItem.find(node->GetParentNode()->GetId());
        if (m_nodeToItem.count(node->GetId()) || parent == m_nodeToItem.end())
            return false;
        // The kind only chooses the pictures: every CIdentifier that is not a group gets the
        // device pictures.
        const bool group = object->GetKind() == xbase::kKindGroup;
        item = m_control.InsertLast(parent->second, object->GetName(),
                                    group ? kImageGroup : kImageDevice,
                                    group ? kImageGroupOpen : kImageDeviceOpen);
    } else {
        item = m_control.InsertLast(m_control.GetRoot(), object->GetName(), kImageRoot, kImageRoot);
    }
    m_itemToNode[item] = node->GetId();
    m_nodeToItem[node->GetId()] = item;
    return true;
}

// ---- presenter --------------------------------------------------------------------------------

CDataTreePresenter::CDataTreePresenter(CQuorvixDoc* document, ITreeControl& control,
                                       ITreeViewHost& host)
    : m_document(document), m_control(control), m_host(host) {}

CData* CDataTreePresenter::Data() const {
    return m_document ? m_document->GetData() : nullptr;
}

// Both an unknown item and kNoItem give kNoNode, so callers can pass m_current without testing it
// first.
int32_t CDataTreePresenter::NodeOf(TreeItem item) const {
    auto found = m_itemToNode.find(item);
    return item == kNoItem || found == m_itemToNode.end() ? kNoNode : found->second;
}

TreeItem CDataTreePresenter::ItemOf(int32_t node) const {
    auto found = m_nodeToItem.find(node);
    return found == m_nodeToItem.end() ? kNoItem : found->second;
}

xbase::CXObject* CDataTreePresenter::ObjectOf(TreeItem item) const {
    // The object is looked up through its node id on each call. No object pointer is kept here
    // that could outlast the node.
    CData* data = Data();
    const int32_t node = NodeOf(item);
    return data && node != kNoNode ? data->GetObjectById(node) : nullptr;
}

// Both directions must be written together; lookups and PruneMaps rely on each entry having its
// counterpart.
void CDataTreePresenter::Record(TreeItem item, int32_t node) {
    m_itemToNode[item] = node;
    m_nodeToItem[node] = item;
}

void CDataTreePresenter::OnInitialUpdate() {
    FillTree();
}

void CDataTreePresenter::OnUpdate(const CViewHint& hint) {
    // The nodes are about to go: no item may name one of them any longer.
    if (hint.code == kHintContentsReplaced) {
        m_control.DeleteAllItems();
        m_itemToNode.clear();
        m_nodeToItem.clear();
        m_current = kNoItem;
    }
}

void CDataTreePresenter::FillTree() {
    m_control.DeleteAllItems();
    // Old items are worthless once the control is emptied, so the maps and m_current are reset
    // even when there is no workbook to fill from.
    m_itemToNode.clear();
    m_nodeToItem.clear();
    m_current = kNoItem;
    CData* data = Data();
    if (!data || !data->GetRoot())
        return;
    CTreeFillVisitor visitor(m_control, m_itemToNode, m_nodeToItem);
    data->Walk(data->GetRootId(), &visitor, nullptr);
    // The item is only noted in the loop and selected after it, because SelectNode writes the
    // current node that the loop compares with.
    TreeItem remembered = kNoItem;
    for (const auto& [item, node] : m_itemToNode) {
        auto* group = dynamic_cast<CIdentifier*>(data->GetObjectById(node));
        if (group && group->IsExpanded())
            m_control.Expand(item, true);
        if (node == data->GetCurrentNode())
            remembered = item;
    }
    // The root opens whatever its stored state is, which fits OnItemExpanding refusing to close
    // it.
    if (TreeItem root = m_control.GetRoot())
        m_control.Expand(root, true);
    if (remembered != kNoItem)
        SelectNode(remembered);
}

// Selects in the control and makes the node the workbook's current one, which FillTree later uses
// to find the selection again. An item without a node leaves the current node as it was. m_current
// is not changed here; callers set it themselves where they need to.
int32_t CDataTreePresenter::SelectNode(TreeItem item) {
    m_control.SelectItem(item);
    const int32_t node = NodeOf(item);
    if (node != kNoNode)
        if (CData* data = Data())
            data->SetCurrentNode(node);
    return node;
}

void CDataTreePresenter::ShowCaption(int32_t node) {
    CData* data = Data();
    if (!data)
        return;
    // The root shows its own name; every other node shows its path.
    if (node == data->GetRootId()) {
        xbase::CXObject* root = data->GetRootObject();
        m_host.SetCaption(root ? root->GetName() : std::string());
    } else {
        m_host.SetCaption(data->GetPathText(node));
    }
}

void CDataTreePresenter::OnSelChanged(TreeItem item) {
    // m_current is set before the views are told, so a command that follows from their update
    // already acts on the new item.
    m_current = item;
    const int32_t node = SelectNode(item);
    CViewHint hint;
    hint.code = kHintSelectionChanged;
    if (node != kNoNode) {
        ShowCaption(node);
        hint.node = node;
    }
    // The hint goes out even for an item without a node; its node field then keeps the default
    // value, and the caption stays.
    if (m_document)
        m_document->UpdateAllViews(hint);
}

bool CDataTreePresenter::OnItemExpanding(TreeItem item, bool expand) {
    // False refuses the change: the root can be opened but not closed.
    if (item != kNoItem && item == m_control.GetRoot() && !expand)
        return false;
    if (auto* group = dynamic_cast<CIdentifier*>(ObjectOf(item)))
        group->SetExpanded(expand);  // a view state: the workbook is not marked modified
    return true;
}

void CDataTreePresenter::ExpandItem(TreeItem item) {
    // The control expands nothing that has no children.
    if (item == kNoItem || m_control.GetChild(item) == kNoItem)
        return;
    // The state is stored here directly and does not depend on the control reporting an expansion
    // that the program itself asked for.
    OnItemExpanding(item, true);
    m_control.Expand(item, true);
}

void CDataTreePresenter::OnRightClick(TreeItem item, int x, int y) {
    // The clicked item becomes the target before the menu opens, since the chosen command works on
    // m_current and gets no item of its own.
    m_current = item;
    m_control.SelectItem(item);
    const xbase::CXObject* object = ObjectOf(item);
    if (!object)
        return;
    unsigned menu = 0;
    switch (object->GetKind()) {
        case xbase::kKindPlain:
            menu = kMenuRoot;
            break;
        case xbase::kKindDevice:
            menu = kMenuDevice;
            break;
        case xbase::kKindGroup:
            menu = kMenuIdentifier;
            break;
        default:
            return;
    }
    // A result of 0 means that nothing was chosen. Any other id goes through OnCommand and its
    // check for a running display.
    if (unsigned command = m_host.TrackPopupMenu(menu, x, y))
        OnCommand(command);
}

// Each kind has one default action: the root adds a device, a device shows its properties, a group
// adds an item. The command is handed to the host's PostCommand and not run here, so m_current has
// to stay on this item until it arrives. False means that there was nothing to do for the item.
bool CDataTreePresenter::OnDoubleClick(TreeItem item) {
    m_current = item;
    m_control.SelectItem(item);
    const xbase::CXObject* object = ObjectOf(item);
    if (!object)
        return false;
    switch (object->GetKind()) {
        case xbase::kKindPlain:
            m_host.PostCommand(kTreeAddDevice);
            return true;
        case xbase::kKindDevice:
            m_host.PostCommand(kTreeProperties);
            return true;
        case xbase::kKindGroup:
            m_host.PostCommand(kTreeAddItem);
            return true;
        default:
            return false;
    }
}

bool CDataTreePresenter::HandlesCommand(unsigned id) {
    switch (id) {
        case kTreeAddDevice:
        case kTreeAddGroup:
        case kTreeDeleteDevice:
        case kTreeDeleteGroup:
        case kTreeProperties:
        case kTreeRename:
        case kTreeRenameGroup:
        case kTreeAddItem:
        case kTreeAddBinding:
            return true;
        default:
            return false;
    }
}

bool CDataTreePresenter::IsCommandEnabled(unsigned id) const {
    if (!HandlesCommand(id))
        return false;
    if (id == kTreeAddBinding)
        return true;
    // The cycle thread walks the tree and its devices while the online display runs.
    return m_document && !m_document->IsRunning();
}

bool CDataTreePresenter::OnCommand(unsigned id) {
    // The test is repeated here, so a command that does not come from an enabled menu entry is
    // refused as well.
    if (!IsCommandEnabled(id))
        return false;
    switch (id) {
        case kTreeAddDevice:
            OnAddDevice();
            break;
        case kTreeAddGroup:
            OnAddGroup();
            break;
        case kTreeDeleteDevice:
        case kTreeDeleteGroup:
            OnDeleteObject();
            break;
        case kTreeProperties:
            OnProperties();
            break;
        case kTreeRename:
        case kTreeRenameGroup:
            OnRename();
            break;
        case kTreeAddItem:
            OnAddItem();
            break;
        default:
            break;  // adding a database binding from the tree does nothing
    }
    // True means that the command was accepted, not that something changed: a cancelled dialog
    // also ends here.
    return true;
}

// Compares exactly, including upper and lower case, among the direct children only. An object that
// is already in the tree is passed as self so that it does not clash with its own name. A parent
// that does not exist counts as having no names.
bool CDataTreePresenter::NameTaken(int32_t parentNode, const std::string& name,
                                   const xbase::CXObject* self) const {
    CData* data = Data();
    xbase::CXTreeNode* parent = data ? data->GetNode(parentNode) : nullptr;
    if (!parent)
        return false;
    for (int i = 0; i < parent->GetChildCount(); ++i) {
        const xbase::CXObject* object = parent->GetChild(i)->GetObject();
        if (object && object != self && object->GetName() == name)
            return true;
    }
    return false;
}

void CDataTreePresenter::GiveUniqueName(xbase::CXObject& object, int32_t parentNode,
                                        const std::string& proposal) {
    // The object settles its name first, and that name is compared with the siblings, because it
    // may differ from the proposal.
    object.SetUniqueName(proposal);
    // Paths name one node: a name that a sibling carries gets a number.
    if (NameTaken(parentNode, object.GetName(), &object)) {
        std::string name = object.GetName();
        // Data() cannot be null at this point: NameTaken gives true only after it has found the
        // parent node through it.
        Data()->MakeUniqueName(parentNode, name);
        object.SetName(name);
    }
}

void CDataTreePresenter::OnAddDevice() {
    CWaitCursor wait(m_control);
    CData* data = Data();
    if (!data)
        return;
    const int32_t rootId = data->GetRootId();
    const TreeItem rootItem = ItemOf(rootId);
    if (rootItem == kNoItem)
        return;
    std::string clsid, title;
    // The driver is chosen before any object exists, so cancelling leaves nothing to clean up.
    if (!m_host.RunAddDeviceDlg(clsid, title))
        return;
    std::string name = data->Translate("Device");
    data->MakeUniqueName(rootId, name);
    // Until AddNode succeeds the device belongs to this function, and each failing path has to
    // release it. That covers a class that cannot be created, a cancelled property sheet and a
    // refused node.
    auto* device = new CDevice;
    device->SetDocument(m_document);
    GiveUniqueName(*device, rootId, name);
    if (!device->CreateClass(clsid, title.c_str()) ||
        !device->EditProperties(m_host.ParentWindow())) {
        device->ReleaseShared();
        return;
    }
    GiveUniqueName(*device, rootId, device->GetName());  // the sheet may have renamed it
    // The id is taken only after the property sheet is closed, and the same id then goes into the
    // tree and the maps.
    const int32_t id = data->NextId();
    if (!data->AddNode(id, rootId, device, xbase::CXTree::kAppend)) {
        device->ReleaseShared();
        return;
    }
    const TreeItem item =
        m_control.InsertLast(rootItem, device->GetName(), kImageDevice, kImageDeviceOpen);
    Record(item, id);
    m_current = item;
    SelectNode(item);
    ExpandItem(item);
    // SelectNode has just made the new device the current node; this sets it back to the root,
    // while the control and m_current stay on the device. The next FillTree therefore selects the
    // root.
    data->SetCurrentNode(rootId);
    m_document->SetModifiedFlag();
}

void CDataTreePresenter::OnAddGroup() {
    CWaitCursor wait(m_control);
    CData* data = Data();
    const int32_t node = NodeOf(m_current);
    // The node is checked as well as the map entry, because the id is used below as the parent of
    // the new group.
    if (!data || node == kNoNode || !data->GetNode(node))
        return;
    std::string name = data->Translate("Group");
    data->MakeUniqueName(node, name);
    auto* group = new CIdentifier;
    group->SetDocument(m_document);
    group->SetParent(data->GetObjectById(node));
    GiveUniqueName(*group, node, name);
    // An id of 0 means that the group was not taken in, so it still has to be released here.
    const int32_t id = data->AddIdentifier(group, node);
    if (id == 0) {
        group->ReleaseShared();
        return;
    }
    const TreeItem item =
        m_control.InsertLast(m_current, group->GetName(), kImageGroup, kImageGroupOpen);
    Record(item, id);
    // The selection stays on the parent and not on the new group, so adding groups repeatedly
    // places them side by side. The parent can be expanded only now, since ExpandItem does nothing
    // for an item without children.
    const TreeItem parent = m_current;
    SelectNode(parent);
    ExpandItem(parent);
    data->SetCurrentNode(node);
    m_document->SetModifiedFlag();
}

void CDataTreePresenter::OnDeleteObject() {
    CWaitCursor wait(m_control);
    CData* data = Data();
    if (!data || m_current == kNoItem)
        return;
    // Selecting the item first makes RemoveObject see that the selection goes with it and move it
    // on to a neighbour.
    m_control.SelectItem(m_current);
    if (CIdentifier* object = data->GetIdentifierById(NodeOf(m_current)))
        RemoveObject(object->GetPath(), kEditNew);
}

void CDataTreePresenter::OnProperties() {
    CWaitCursor wait(m_control);
    xbase::CXObject* object = ObjectOf(m_current);
    // Groups and the root have no properties here, so the command ends without a dialog for them.
    if (object && object->GetKind() == xbase::kKindDevice)
        object->EditProperties(m_host.ParentWindow());
}

void CDataTreePresenter::OnAddItem() {
    CWaitCursor wait(m_control);
    CData* data = Data();
    const int32_t node = NodeOf(m_current);
    CIdentifier* group = data ? data->GetIdentifierById(node) : nullptr;
    if (!group || !group->CreateNewVar())
        return;
    m_document->SetModifiedFlag();
    CViewHint hint;
    hint.code = kHintItemAdded;
    hint.node = node;
    // This is the count after the new item was added: the first item of an empty group sends 1.
    hint.value = group->GetVarCount();
    m_document->UpdateAllViews(hint);
}

void CDataTreePresenter::OnRename() {
    if (m_current != kNoItem)
        m_control.EditLabel(m_current);
}

void CDataTreePresenter::OnEndLabelEdit(TreeItem item, const std::string& text, bool cancelled) {
    // The display may have been started while the label was open, so the running state is checked
    // again and the edit is dropped.
    if (cancelled || !m_document || m_document->IsRunning())
        return;
    CData* data = Data();
    const int32_t node = NodeOf(item);
    CIdentifier* object = data ? data->GetIdentifierById(node) : nullptr;
    xbase::CXTreeNode* treeNode = object ? data->GetNode(node) : nullptr;
    // The root has no parent node and so cannot be renamed through its label.
    if (!treeNode || !treeNode->GetParentNode())
        return;
    const int32_t parent = treeNode->GetParentNode()->GetId();
    std::string name = text;
    xbase::CXObject* found = nullptr;
    // Finding the object itself is no clash: confirming an unchanged name asks nothing. If another
    // sibling has the name, only a Yes goes on; with any other answer the old name stays.
    if (data->FindChildByName(parent, name.c_str(), &found) && found != object) {
        // A translation is data: it formats only with the key's own conversions.
        const std::string format =
            xbase::CheckedFormat(data->Translate(kDuplicateQuestion), kDuplicateQuestion);
        const std::string question = xbase::Format(format.c_str(), name.c_str());
        if (data->MessageBox(m_host.ParentWindow(), question, data->Translate("Rename"),
                             platform::MB_YESNO | platform::MB_ICONQUESTION) != platform::IDYES)
            return;
        data->MakeUniqueName(parent, name);
    }
    // Replacing forbidden characters can produce a name that a sibling carries, after the question
    // above was already settled. RenameObject checks once more and also writes the final name into
    // the control.
    name = SanitiseName(name, kNodeNameForbidden);
    RenameObject(object->GetPath(), name, kEditNew);
}

// ---- path operations --------------------------------------------------------------------------

TreeItem CDataTreePresenter::ResolvePath(const std::string& path) const {
    // Paths start below the root and leave out its name, so an empty path is the root itself.
    // "Press.Scalars" looks for "Press" among the root's children and then for "Scalars" among the
    // children of "Press". The first child with a matching text wins, which is why siblings need
    // different names.
    TreeItem item = m_control.GetRoot();
    if (path.empty() || item == kNoItem)
        return item;
    size_t start = 0;
    for (;;) {
        const size_t dot = path.find('.', start);
        // Without another full stop the length is larger than what is left, and substr then takes
        // the rest of the path.
        const std::string component = path.substr(start, dot - start);
        TreeItem child = m_control.GetChild(item);
        while (child != kNoItem && m_control.GetText(child) != component)
            child = m_control.GetNextSibling(child);
        if (child == kNoItem)
            return kNoItem;
        item = child;
        if (dot == std::string::npos)
            return item;
        start = dot + 1;
    }
}

// Puts a subtree, such as one that RemoveObject took out, back below a parent and directly behind
// a named sibling. If the parent or that sibling is missing, nothing is inserted and nothing goes
// into the history.
bool CDataTreePresenter::InsertObject(const std::string& parentPath, const std::string& afterName,
                                      xbase::CXObject* object, int mode) {
    CWaitCursor wait(m_control);
    CData* data = Data();
    auto* subtree = dynamic_cast<xbase::CXTree*>(object);
    if (!data || !subtree)
        return false;
    const TreeItem parent = ResolvePath(parentPath);
    const int32_t parentNode = NodeOf(parent);
    if (parentNode == kNoNode || !data->GetNode(parentNode))
        return false;
    // Counts the children up to and including the named one: behind B in A, B, C the position is
    // 2, between B and C. An empty name leaves 0, the first place.
    int position = 0;
    if (!afterName.empty()) {
        bool found = false;
        for (TreeItem child = m_control.GetChild(parent); child != kNoItem && !found;
             child = m_control.GetNextSibling(child)) {
            ++position;
            found = m_control.GetText(child) == afterName;
        }
        if (!found)
            return false;
    }
    xbase::CXTreeNode* grafted = data->GraftTree(subtree, parentNode, position);
    if (!grafted)
        return false;
    xbase::CXObject* inserted = grafted->GetObject();
    // A sibling may have taken the name meanwhile (a device added after the delete).
    if (inserted && NameTaken(parentNode, inserted->GetName(), inserted)) {
        GiveUniqueName(*inserted, parentNode, inserted->GetName());
        // The graft happened under the old name, so lookups by path would miss the new one without
        // this.
        data->RebuildNameMaps(data->GetNode(parentNode));
    }
    // The path is read after any renaming, so the opposite command finds the object under its
    // final name.
    m_document->AddToHistory(
        new CRemoveObjectCommand(this, inserted ? inserted->GetPath() : std::string()), mode);
    // Refilling gives every node a new item. Items that a caller held from before this call must
    // not be used again.
    FillTree();
    return true;
}

bool CDataTreePresenter::RenameObject(const std::string& path, const std::string& newName,
                                      int mode) {
    CWaitCursor wait(m_control);
    CData* data = Data();
    if (!data || path.empty())
        return false;
    const size_t dot = path.rfind('.');
    // The last component of the path is the name that the opposite command gives back:
    // "Press.Scalars" yields "Scalars".
    const std::string oldName = dot == std::string::npos ? path : path.substr(dot + 1);
    const TreeItem item = ResolvePath(path);
    const int32_t node = NodeOf(item);
    if (item == kNoItem || node == kNoNode)
        return false;
    if (item == m_control.GetRoot())
        return true;
    CIdentifier* object = data->GetIdentifierById(node);
    xbase::CXTreeNode* treeNode = data->GetNode(node);
    if (!object || !treeNode || !treeNode->GetParentNode())
        return false;
    // Kept because the items still refer to the device by this name after the object has taken the
    // new one.
    const std::string before = object->GetName();
    GiveUniqueName(*object, treeNode->GetParentNode()->GetId(), newName);
    // The label shows the name that was really given, which can differ from the one asked for.
    m_control.SetText(item, object->GetName());
    data->RebuildNameMaps(treeNode->GetParentNode());  // lookups by path see the new name
    // Only items below this device are visited, and only when its name really changed; a renamed
    // group leaves device names alone.
    if (object->GetKind() == xbase::kKindDevice && before != object->GetName()) {
        CDeviceNameVisitor rename(before, object->GetName());
        data->Walk(node, &rename, nullptr);
    }
    // The opposite command needs the new path and the old name: after "Press.A" became "Press.B"
    // it holds "Press.B" and "A".
    m_document->AddToHistory(new CRenameObjectCommand(this, object->GetPath(), oldName), mode);
    ShowCaption(node);
    return true;
}

// Collects the item, the siblings after it and everything below them, each parent before its
// children. To get one subtree alone, a caller passes the first child and adds the item itself, as
// RemoveObject does. kNoItem adds nothing and ends the recursion.
void CDataTreePresenter::CollectItems(TreeItem item, std::vector<TreeItem>& out) const {
    for (TreeItem child = item; child != kNoItem; child = m_control.GetNextSibling(child)) {
        out.push_back(child);
        CollectItems(m_control.GetChild(child), out);
    }
}

bool CDataTreePresenter::RemoveObject(const std::string& path, int mode) {
    CWaitCursor wait(m_control);
    CData* data = Data();
    if (!data || path.empty())
        return false;
    const TreeItem item = ResolvePath(path);
    const int32_t node = NodeOf(item);
    if (item == kNoItem || node == kNoNode)
        return false;
    if (item == m_control.GetRoot())
        return true;
    xbase::CXTreeNode* treeNode = data->GetNode(node);
    if (!treeNode)
        return false;
    // The parent's path and the previous sibling are the place to which undo returns the subtree,
    // so they are read while the node is still in the tree. A parent that is no CIdentifier, such
    // as a plain root, leaves the path empty, which ResolvePath takes as the root.
    std::string parentPath;
    xbase::CXTreeNode* parentNode = treeNode->GetParentNode();
    if (auto* parent = dynamic_cast<CIdentifier*>(parentNode ? parentNode->GetObject() : nullptr))
        parentPath = parent->GetPath();
    const TreeItem previous = m_control.GetPrevSibling(item);
    // The first child has no previous sibling; the empty name brings it back to position 0 in
    // InsertObject.
    const std::string afterName = previous != kNoItem ? m_control.GetText(previous) : std::string();
    xbase::CXTree* subtree = data->ExtractSubTree(node);
    if (!subtree)
        return false;
    // The extracted subtree is handed to the command and not deleted, so its objects can be put
    // back later.
    m_document->AddToHistory(new CInsertObjectCommand(this, parentPath, afterName, subtree), mode);

    // The selection moves on as the native control moves it: to the next sibling, else the
    // previous one, else the parent.
    std::vector<TreeItem> doomed;
    doomed.push_back(item);
    CollectItems(m_control.GetChild(item), doomed);
    const std::set<TreeItem> gone(doomed.begin(), doomed.end());
    // The selection and the neighbours must be read before DeleteItem, as the items they are read
    // from no longer exist afterwards.
    const bool selectionGoes = gone.count(m_control.GetSelection()) != 0;
    TreeItem next = m_control.GetNextSibling(item);
    if (next == kNoItem)
        next = previous != kNoItem ? previous : m_control.GetParent(item);
    // Commands act on m_current, so it must not keep an item that was removed, whether the item
    // itself or one below it.
    if (gone.count(m_current))
        m_current = kNoItem;
    m_control.DeleteItem(item);
    // By now the extracted nodes are no longer found in the workbook, and that is how PruneMaps
    // recognises their entries.
    PruneMaps();
    if (selectionGoes) {
        // The control may have moved its selection there unseen while the item went: the
        // caption and the item view follow the selection in any case, so nothing shows or
        // takes edits for a node that is no longer in the workbook.
        if (m_control.GetSelection() == next)
            OnSelChanged(next);
        else
            m_control.SelectItem(next);
    }
    return true;
}

void CDataTreePresenter::PruneMaps() {
    CData* data = Data();
    for (auto it = m_itemToNode.begin(); it != m_itemToNode.end();) {
        if (!data || !data->GetNode(it->second)) {
            // The reverse entry goes first, because its key is read through the iterator that the
            // next line ends. Continuing with what erase returns keeps the loop valid. Without a
            // workbook all entries go.
            m_nodeToItem.erase(it->second);
            it = m_itemToNode.erase(it);
        } else {
            ++it;
        }
    }
}

bool CDataTreePresenter::MapsMatchControl() const {
    std::vector<TreeItem> items;
    CollectItems(m_control.GetRoot(), items);
    // Equal sizes rule out entries left over for items that are gone; the loop then checks that
    // each item leads to a node and back to itself. Together they prove that the maps are one to
    // one with the control.
    if (items.size() != m_itemToNode.size() || items.size() != m_nodeToItem.size())
        return false;
    for (TreeItem item : items) {
        const int32_t node = NodeOf(item);
        if (node == kNoNode || ItemOf(node) != item)
            return false;
    }
    return true;
}

}  // namespace quorvix::ui
