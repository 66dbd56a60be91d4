#pragma once
// Id-keyed tree of model objects, the frame of the configuration: every node has an id unique
// in the tree, an index among its siblings, its children in order, a map from the children's
// object names to the children, and one attached object that the node owns. Subtrees can be
// moved out into a tree of their own and grafted back (the undo history keeps removed subtrees
// so), walked depth-first with two visitors, and archived.

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/XObject.h"

namespace xbase {

class CXTree;
class CXTreeNode;

// One step of a walk: answers true to go on, false to stop the whole walk.
class CTreeVisitor : public CXObject {
public:
    virtual bool Visit(CXTreeNode* node) = 0;
};

class CXTreeNode : public CXObject {
public:
    explicit CXTreeNode(int32_t id = 0) : m_id(id) {}
    // Ends the attached object: a device or group drops its reference, others are deleted.
    // The children are the tree's to delete.
    ~CXTreeNode() override;
    CXTreeNode(const CXTreeNode&) = delete;
    CXTreeNode& operator=(const CXTreeNode&) = delete;

    // A new child with that id, inserted through InsertChild.
    CXTreeNode* AddChild(int32_t id, CXObject* object, int position);
    // Inserts `child` at `position` (outside 0..count-1: at the end) with `object` attached;
    // the siblings behind it move up by one index.
    void InsertChild(CXTreeNode* child, CXObject* object, int position);
    // The child at that index; null outside 0..count-1.
    CXTreeNode* GetChild(int index) const;
    int GetChildCount() const { return static_cast<int>(m_children.size()); }
    // The child whose object had that name when the map was last filled (case-sensitive).
    CXTreeNode* FindChildByName(const std::string& name) const;

    int32_t GetId() const { return m_id; }
    CXTreeNode* GetParentNode() const { return m_parentNode; }
    int GetIndex() const { return m_index; }
    CXObject* GetObject() const { return m_object; }

private:
    friend class CXTree;

    int32_t m_id;
    CXTreeNode* m_parentNode = nullptr;
    int32_t m_index = 0;
    std::vector<CXTreeNode*> m_children;
    std::unordered_map<std::string, CXTreeNode*> m_names;
    CXObject* m_object = nullptr;
};

class CXTree : public CXObject {
    QUORVIX_DECLARE_CLASS(CXTree)
public:
    static constexpr int kAppend = 0x7FFF;

    CXTree() = default;
    // Deletes every node, children before their parent.
    ~CXTree() override;
    CXTree(const CXTree&) = delete;
    CXTree& operator=(const CXTree&) = delete;

    // The root of a tree that has none yet; null (nothing changes) when the tree has nodes.
    virtual CXTreeNode* SetRoot(int32_t id, CXObject* object);

    CXTreeNode* GetRoot() const { return m_root; }
    CXTreeNode* GetNode(int32_t id) const;
    int GetNodeCount() const { return static_cast<int>(m_ids.size()); }
    // A fresh id: never one in use, also after nodes were added with ids of their own.
    int32_t NextId();

    // A node under `parentId`; null when the parent is unknown or the id is in use (the caller
    // then keeps the object).
    CXTreeNode* AddNode(int32_t id, int32_t parentId, CXObject* object, int position);
    // Moves the subtree of `id` out into a new tree that the caller owns; its nodes keep their
    // ids. Null for an unknown id and for the root.
    CXTree* ExtractSubTree(int32_t id);
    // Moves every node of `other` under `parentId` with fresh ids and deletes `other`. Null
    // (the caller keeps `other`) when it is null, empty or this tree, or the parent is unknown.
    CXTreeNode* GraftTree(CXTree* other, int32_t parentId, int position);
    // Walks the subtree of `startId` depth-first and answers how many nodes the pre-visitor
    // accepted; 0 for an unknown id. A null visitor answers true.
    int Walk(int32_t startId, CTreeVisitor* preVisitor, CTreeVisitor* postVisitor);

    // Refill name maps and indexes (and the id map) below `node`.
    void RebuildNameMaps(CXTreeNode* node);
    void RebuildIndexes(CXTreeNode* node);

    // The object part, 16-bit 0, the node count, then per node in pre-order its parent id (-1
    // for the root), its id and its object. A tree of more than 65535 nodes cannot be archived
    // (the archive fails).
    void Serialize(platform::CArchive& ar) override;

private:
    void Enter(CXTreeNode* node);
    void RebuildFrom(CXTreeNode* node);
    void RenumberSubtree(CXTreeNode* node);
    bool WalkNode(CXTreeNode* node, CTreeVisitor* pre, CTreeVisitor* post, int& count);
    static void DeleteNodes(CXTreeNode* node);

    CXTreeNode* m_root = nullptr;
    std::unordered_map<int32_t, CXTreeNode*> m_ids;
    int32_t m_nextId = 0;
};

}  // namespace xbase
