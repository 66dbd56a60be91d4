/*
 * Keeps a tree of nodes that can be reached by id, by sibling index and by the name of the
 * attached object. The child lists are the base; indexes, parent links, name maps and m_ids follow
 * from them, and RebuildFrom derives them again after a subtree has moved. Single nodes come in
 * through SetRoot and AddNode, which loading uses too, so an archived tree passes the same id and
 * parent checks as one built by calls. NextId and Enter share m_nextId, which keeps drawn ids
 * clear of given ones.
 */
#include "base/XTree.h"

#include <algorithm>
#include <limits>

#include "platform/classlib/Archive.h"

namespace xbase {

QUORVIX_IMPLEMENT_SERIAL(CXTree, CXObject, 0)

namespace {
constexpr int32_t kNoParent = -1;
// The node count is archived in 16 bits; 65536 nodes would be written as 0.
constexpr uint32_t kMaxArchivedNodes = 0xFFFF;
}  // namespace

// ---- node ----

CXTreeNode::~CXTreeNode() {
    if (!m_object)
        return;
    const int32_t kind = m_object->GetKind();
    // These kinds are counted, so the node may only give up its own reference; a plain delete
    // would pull the object away from other holders.
    if (kind == kKindDevice || kind == kKindGroup)
        m_object->ReleaseShared();
    else
        delete m_object;
}

CXTreeNode* CXTreeNode::AddChild(int32_t id, CXObject* object, int position) {
    auto* child = new CXTreeNode(id);
    InsertChild(child, object, position);
    return child;
}

void CXTreeNode::InsertChild(CXTreeNode* child, CXObject* object, int position) {
    // kAppend normally lands here too, because it lies beyond the child count. With 3 children,
    // position 1 moves the old children 1 and 2 to 2 and 3, while -1 or 9 becomes 3.
    if (position < 0 || position > GetChildCount())
        position = GetChildCount();
    m_children.insert(m_children.begin() + position, child);
    child->m_parentNode = this;
    child->m_object = object;
    // Keep every index equal to the position, also for the siblings behind the new child.
    for (int i = position; i < GetChildCount(); ++i)
        m_children[i]->m_index = i;
    // Of two siblings with the same object name, the one inserted last is found; the other stays
    // reachable by index and id.
    if (object)
        m_names[object->GetName()] = child;
}

CXTreeNode* CXTreeNode::GetChild(int index) const {
    return index >= 0 && index < GetChildCount() ? m_children[index] : nullptr;
}

CXTreeNode* CXTreeNode::FindChildByName(const std::string& name) const {
    auto it = m_names.find(name);
    return it == m_names.end() ? nullptr : it->second;
}

// ---- tree ----

CXTree::~CXTree() {
    DeleteNodes(m_root);
    m_root = nullptr;
}

void CXTree::DeleteNodes(CXTreeNode* node) {
    if (!node)
        return;
    // Without recursion, so a deep tree cannot exhaust the stack: reversed pre-order puts every
    // node after its descendants.
    std::vector<CXTreeNode*> order, stack = {node};
    // For a root R with children A and B, and C below A, the order becomes R, B, A, C, so the
    // deletion runs C, A, B, R.
    while (!stack.empty()) {
        CXTreeNode* n = stack.back();
        stack.pop_back();
        order.push_back(n);
        stack.insert(stack.end(), n->m_children.begin(), n->m_children.end());
    }
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        (*it)->m_children.clear();
        delete *it;
    }
}

void CXTree::Enter(CXTreeNode* node) {
    m_ids[node->m_id] = node;
    // Entering id 7 while m_nextId is 3 raises it to 8; entering 2 leaves it alone. The largest
    // int32_t is left out because adding 1 would overflow.
    if (node->m_id >= m_nextId && node->m_id < std::numeric_limits<int32_t>::max())
        m_nextId = node->m_id + 1;
}

CXTreeNode* CXTree::SetRoot(int32_t id, CXObject* object) {
    // A second root would attach one object to two nodes.
    if (m_root || !m_ids.empty())
        return nullptr;
    m_root = new CXTreeNode(id);
    m_root->m_object = object;
    Enter(m_root);
    return m_root;
}

CXTreeNode* CXTree::GetNode(int32_t id) const {
    auto it = m_ids.find(id);
    return it == m_ids.end() ? nullptr : it->second;
}

int32_t CXTree::NextId() {
    while (m_ids.count(m_nextId))
        ++m_nextId;
    return m_nextId++;
}

// Both checks come before the node is made, so a refusal leaves the tree as it was. AddChild knows
// nothing of m_ids, hence the separate Enter.
CXTreeNode* CXTree::AddNode(int32_t id, int32_t parentId, CXObject* object, int position) {
    CXTreeNode* parent = GetNode(parentId);
    if (!parent || m_ids.count(id))
        return nullptr;
    CXTreeNode* node = parent->AddChild(id, object, position);
    Enter(node);
    return node;
}

// Only the name maps are emptied here. Ids are added or overwritten in m_ids, so a caller that has
// taken nodes away must clear that map first. Where siblings share a name, the last in child order
// gets the map entry.
void CXTree::RebuildFrom(CXTreeNode* node) {
    node->m_names.clear();
    for (int i = 0; i < node->GetChildCount(); ++i) {
        CXTreeNode* child = node->m_children[i];
        child->m_index = i;
        child->m_parentNode = node;
        if (child->m_object)
            node->m_names[child->m_object->GetName()] = child;
        RebuildFrom(child);
    }
    Enter(node);
}

void CXTree::RebuildNameMaps(CXTreeNode* node) {
    if (node)
        RebuildFrom(node);
}

void CXTree::RebuildIndexes(CXTreeNode* node) {
    if (node)
        RebuildFrom(node);
}

CXTree* CXTree::ExtractSubTree(int32_t id) {
    CXTreeNode* node = GetNode(id);
    if (!node || node == m_root || !node->m_parentNode)
        return nullptr;
    CXTreeNode* parent = node->m_parentNode;
    auto& siblings = parent->m_children;
    siblings.erase(std::find(siblings.begin(), siblings.end(), node));

    // Without the clearing, the ids of the moved nodes would still lead to nodes that now belong
    // to the new tree. m_nextId stays as it is, so NextId does not hand out the extracted ids
    // again.
    m_ids.clear();
    RebuildFrom(m_root);

    auto* tree = new CXTree;
    node->m_parentNode = nullptr;
    node->m_index = 0;
    tree->m_root = node;
    // Fills the new tree's id map and lifts its m_nextId from 0: with ids 4 and 9 moved out, the
    // next one drawn there is 10.
    tree->RebuildFrom(node);
    return tree;
}

void CXTree::RenumberSubtree(CXTreeNode* node) {
    for (CXTreeNode* child : node->m_children) {
        child->m_id = NextId();
        // Reserve it at once, so the next draw cannot hand it out again.
        m_ids[child->m_id] = child;
        RenumberSubtree(child);
    }
}

// The nodes themselves move, without copies, so pointers to them stay valid while their ids
// change. New ids are needed because both trees may use the same number.
CXTreeNode* CXTree::GraftTree(CXTree* other, int32_t parentId, int position) {
    CXTreeNode* parent = GetNode(parentId);
    if (!other || other == this || !other->m_root || !parent)
        return nullptr;
    CXTreeNode* node = other->m_root;
    NextId();
    node->m_id = NextId();
    m_ids[node->m_id] = node;
    parent->InsertChild(node, node->m_object, position);
    RenumberSubtree(node);

    m_ids.clear();
    RebuildFrom(m_root);
    // Unhooks the nodes before the delete, since the destructor of `other` would otherwise delete
    // what now hangs in this tree.
    other->m_root = nullptr;
    other->m_ids.clear();
    delete other;
    return node;
}

// A false from either visitor travels up through all levels and ends the walk. The node refused by
// the pre-visitor is not counted: if a root is accepted and its first child refused, the count is
// 1.
bool CXTree::WalkNode(CXTreeNode* node, CTreeVisitor* pre, CTreeVisitor* post, int& count) {
    if (!node)
        return true;
    if (pre && !pre->Visit(node))
        return false;
    ++count;
    const int n = node->GetChildCount();
    for (int i = 0; i < n; ++i)
        if (!WalkNode(node->GetChild(i), pre, post, count))
            return false;
    return post ? post->Visit(node) : true;
}

int CXTree::Walk(int32_t startId, CTreeVisitor* preVisitor, CTreeVisitor* postVisitor) {
    CXTreeNode* start = GetNode(startId);
    if (!start)
        return 0;
    int count = 0;
    WalkNode(start, preVisitor, postVisitor, count);
    return count;
}

void CXTree::Serialize(platform::CArchive& ar) {
    CXObject::Serialize(ar);
    if (ar.IsStoring()) {
        std::vector<CXTreeNode*> order;
        if (m_root) {
            std::vector<CXTreeNode*> stack = {m_root};
            while (!stack.empty()) {
                CXTreeNode* node = stack.back();
                stack.pop_back();
                order.push_back(node);
                // Pushing the children in reverse makes the first child come off the stack first.
                // The result is true pre-order, with every parent ahead of its children and
                // siblings in their index order.
                for (auto it = node->m_children.rbegin(); it != node->m_children.rend(); ++it)
                    stack.push_back(*it);
            }
        }
        if (order.size() > kMaxArchivedNodes) {
            ar.SetFailed();
            return;
        }
        ar << static_cast<uint16_t>(0) << static_cast<uint16_t>(order.size());
        for (CXTreeNode* node : order) {
            ar << (node->m_parentNode ? node->m_parentNode->m_id : kNoParent) << node->m_id;
            ar.WriteObject(node->m_object);
        }
        return;
    }

    uint16_t schema = 0, count = 0;
    ar >> schema >> count;
    for (uint16_t i = 0; i < count && !ar.Failed(); ++i) {
        int32_t parentId = 0, id = 0;
        ar >> parentId >> id;
        if (ar.Failed())
            return;
        auto* object = static_cast<CXObject*>(ar.ReadObject(QUORVIX_CLASS(CXObject)));
        if (ar.Failed())
            return;
        bool placed;
        if (parentId == kNoParent)
            placed = SetRoot(id, object) != nullptr;
        else
            placed = AddNode(id, parentId, object, kAppend) != nullptr;
        // A second root, an unknown parent or an id in use: the archive is damaged.
        if (!placed) {
            delete object;
            ar.SetFailed();
        }
    }
}

}  // namespace xbase
