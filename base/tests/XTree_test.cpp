/*
 * Builds small object trees and checks how they behave when nodes are added, refused, cut out,
 * grafted back, walked, destroyed and archived. Most cases start either from the five-node Sample
 * or from a tree with hand-picked ids. ChildNames turns a node's children into a list of names to
 * compare and checks their links on the way, while Recorder logs the course of a walk. The archive
 * cases get their bytes from Store and load them whole, cut short or altered. Obj keeps its
 * counters in statics shared by the whole program, so a test that reads them must reset them
 * first.
 */
#include "base/XTree.h"

#include <gtest/gtest.h>

#include <memory>

#include "platform/classlib/Archive.h"

using namespace xbase;

namespace {

struct Obj : CXObject {
    static inline int destroyed = 0;
    static inline int released = 0;
    explicit Obj(const std::string& name = "", int32_t kind = 0) {
        SetName(name);
        SetKind(kind);
    }
    ~Obj() override { ++destroyed; }
    // Deletes the object itself, so an object ended this way adds to both counters.
    void ReleaseShared() override {
        ++released;
        delete this;
    }
};

// Records the names of the visited nodes' objects.
struct Recorder : CTreeVisitor {
    // Borrowed: the vector must outlive the visitor, and several recorders may write to the same
    // one.
    std::vector<std::string>* log;
    std::string stopAt;
    explicit Recorder(std::vector<std::string>* l, std::string stop = "") : log(l), stopAt(stop) {}
    bool Visit(CXTreeNode* node) override {
        std::string name = node->GetObject() ? node->GetObject()->GetName() : "?";
        log->push_back(name);
        // The name is logged before the answer is given, so a refused node still appears in the
        // log.
        return name != stopAt;
    }
};

// Also checks that each child's stored index and parent agree with its place in the list. Every
// child must carry an object, since the name is read without a null check.
std::vector<std::string> ChildNames(const CXTreeNode* node) {
    std::vector<std::string> names;
    for (int i = 0; i < node->GetChildCount(); ++i) {
        EXPECT_EQ(node->GetChild(i)->GetIndex(), i);
        EXPECT_EQ(node->GetChild(i)->GetParentNode(), node);
        names.push_back(node->GetChild(i)->GetObject()->GetName());
    }
    return names;
}

// root(0) -> a(1) -> a1(3), a2(4); b(2)
struct Sample {
    CXTree tree;
    int32_t root, a, b, a1, a2;
    // Each id is drawn just before its node is added, so the ids run 0 to 4 in order of creation,
    // not in walk order: b gets 2, ahead of a's children.
    Sample() {
        root = tree.NextId();
        tree.SetRoot(root, new Obj("root"));
        a = tree.NextId();
        tree.AddNode(a, root, new Obj("a"), CXTree::kAppend);
        b = tree.NextId();
        tree.AddNode(b, root, new Obj("b"), CXTree::kAppend);
        a1 = tree.NextId();
        tree.AddNode(a1, a, new Obj("a1"), CXTree::kAppend);
        a2 = tree.NextId();
        tree.AddNode(a2, a, new Obj("a2"), CXTree::kAppend);
    }
};

TEST(CXTree, AddNodes) {
    Sample s;
    CXTreeNode* root = s.tree.GetRoot();
    EXPECT_EQ(root->GetId(), 0);
    EXPECT_EQ(ChildNames(root), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(root->FindChildByName("b")->GetId(), s.b);
    EXPECT_EQ(root->FindChildByName("a1"), nullptr);
    EXPECT_EQ(s.tree.GetNode(s.a2)->GetParentNode()->GetId(), s.a);
    EXPECT_EQ(s.tree.GetNode(99), nullptr);
    EXPECT_EQ(root->GetChild(2), nullptr);
    EXPECT_EQ(root->GetChild(-1), nullptr);

    // Positions: 1 among three puts the node second; anything beyond appends.
    s.tree.AddNode(10, s.root, new Obj("c"), CXTree::kAppend);
    s.tree.AddNode(11, s.root, new Obj("second"), 1);
    s.tree.AddNode(12, s.root, new Obj("last"), 99);
    // From a, b, c, position 1 gives a, second, b, c; position 99 lies beyond those four, so last
    // goes to the end.
    EXPECT_EQ(ChildNames(root), (std::vector<std::string>{"a", "second", "b", "c", "last"}));
}

TEST(CXTree, RefusedAdditionsChangeNothing) {
    Sample s;
    const int before = s.tree.GetNodeCount();
    // On the stack on purpose: a refused call must leave the object with its caller, and a tree
    // that kept it would later delete memory that never came from new.
    Obj keep("dup");
    EXPECT_EQ(s.tree.AddNode(s.a1, s.root, &keep, CXTree::kAppend), nullptr);  // id in use
    EXPECT_EQ(s.tree.AddNode(50, 77, &keep, CXTree::kAppend), nullptr);        // no parent
    EXPECT_EQ(s.tree.GetNodeCount(), before);
    EXPECT_EQ(s.tree.GetRoot()->GetChildCount(), 2);
    // A second root would give one object two nodes.
    EXPECT_EQ(s.tree.SetRoot(60, &keep), nullptr);
    EXPECT_EQ(s.tree.GetRoot()->GetId(), s.root);
}

TEST(CXTree, NextIdStaysAboveEveryIdInUse) {
    CXTree tree;
    tree.SetRoot(5, new Obj("root"));
    EXPECT_EQ(tree.NextId(), 6);
    tree.AddNode(20, 5, new Obj("x"), CXTree::kAppend);
    tree.AddNode(8, 5, new Obj("y"), CXTree::kAppend);
    int32_t id = tree.NextId();
    // The counter follows the highest id, not the latest: after 20 and then 8 the next is 21, not
    // 9.
    EXPECT_EQ(id, 21);
    EXPECT_NE(tree.AddNode(id, 5, new Obj("z"), CXTree::kAppend), nullptr);
}

TEST(CXTree, ExtractTheMiddleChild) {
    CXTree tree;
    tree.SetRoot(0, new Obj("root"));
    tree.AddNode(1, 0, new Obj("x"), CXTree::kAppend);
    tree.AddNode(2, 0, new Obj("y"), CXTree::kAppend);
    tree.AddNode(3, 0, new Obj("z"), CXTree::kAppend);
    tree.AddNode(4, 2, new Obj("y1"), CXTree::kAppend);
    tree.AddNode(5, 4, new Obj("y11"), CXTree::kAppend);

    // The extracted tree belongs to the caller, hence the unique_ptr.
    std::unique_ptr<CXTree> part(tree.ExtractSubTree(2));
    ASSERT_TRUE(part);
    EXPECT_EQ(ChildNames(tree.GetRoot()), (std::vector<std::string>{"x", "z"}));
    EXPECT_EQ(tree.GetRoot()->FindChildByName("y"), nullptr);
    for (int id : {2, 4, 5})
        EXPECT_EQ(tree.GetNode(id), nullptr) << id;
    // Six nodes less y, y1 and y11.
    EXPECT_EQ(tree.GetNodeCount(), 3);

    // The subtree keeps its ids under a root of its own, and its counter is above them.
    CXTreeNode* root = part->GetRoot();
    EXPECT_EQ(root->GetId(), 2);
    EXPECT_EQ(root->GetParentNode(), nullptr);
    EXPECT_EQ(root->GetIndex(), 0);
    EXPECT_EQ(part->GetNode(5)->GetObject()->GetName(), "y11");
    EXPECT_EQ(part->NextId(), 6);

    EXPECT_EQ(tree.ExtractSubTree(2), nullptr);  // gone
    EXPECT_EQ(tree.ExtractSubTree(0), nullptr);  // the root stays
}

TEST(CXTree, GraftGivesFreshIdsFromTheReceivingTree) {
    Sample s;
    // Not deleted here, because a successful graft takes the tree over.
    auto* other = new CXTree;
    other->SetRoot(0, new Obj("g"));
    other->AddNode(1, 0, new Obj("g1"), CXTree::kAppend);
    // s.tree holds ids 0..4: the graft draws 5 and 6 and uses 6, then 7 for g1.
    CXTreeNode* node = s.tree.GraftTree(other, s.b, CXTree::kAppend);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->GetId(), 6);
    EXPECT_EQ(node->GetChild(0)->GetId(), 7);
    EXPECT_EQ(s.tree.GetNode(7)->GetObject()->GetName(), "g1");
    EXPECT_EQ(s.tree.GetNode(s.b)->FindChildByName("g"), node);
    EXPECT_EQ(s.tree.GetNodeCount(), 7);
    EXPECT_EQ(s.tree.NextId(), 8);

    // The refused trees live on the stack, so a refusal must not take them over; lone must still
    // hold its root afterwards.
    CXTree empty;
    EXPECT_EQ(s.tree.GraftTree(nullptr, s.b, 0), nullptr);
    EXPECT_EQ(s.tree.GraftTree(&empty, s.b, 0), nullptr);
    EXPECT_EQ(s.tree.GraftTree(&s.tree, s.b, 0), nullptr);
    CXTree lone;
    lone.SetRoot(0, new Obj("lone"));
    EXPECT_EQ(s.tree.GraftTree(&lone, 99, 0), nullptr);
    EXPECT_EQ(lone.GetRoot()->GetObject()->GetName(), "lone");
}

TEST(CXTree, ExtractThenGraftBackIsUndo) {
    Sample s;
    std::unique_ptr<CXTree> part(s.tree.ExtractSubTree(s.a));
    ASSERT_TRUE(part);
    // Position 0 puts the branch back in front of b. Grafting gives fresh ids, so the branch is
    // followed through the returned node and not through s.a.
    CXTreeNode* back = s.tree.GraftTree(part.release(), s.root, 0);
    ASSERT_TRUE(back);
    EXPECT_EQ(ChildNames(s.tree.GetRoot()), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(ChildNames(back), (std::vector<std::string>{"a1", "a2"}));
    EXPECT_EQ(s.tree.GetNodeCount(), 5);
}

TEST(CXTree, WalkOrder) {
    CXTree tree;
    tree.SetRoot(0, new Obj("root"));
    tree.AddNode(1, 0, new Obj("first"), CXTree::kAppend);
    tree.AddNode(2, 0, new Obj("second"), CXTree::kAppend);
    std::vector<std::string> pre, post;
    Recorder preVisitor(&pre), postVisitor(&post);
    EXPECT_EQ(tree.Walk(0, &preVisitor, &postVisitor), 3);
    EXPECT_EQ(pre, (std::vector<std::string>{"root", "first", "second"}));
    EXPECT_EQ(post, (std::vector<std::string>{"first", "second", "root"}));

    pre.clear();
    post.clear();
    Recorder refuseRoot(&pre, "root");
    EXPECT_EQ(tree.Walk(0, &refuseRoot, &postVisitor), 0);
    EXPECT_TRUE(post.empty());

    pre.clear();
    Recorder stopAtFirst(&pre, "first");
    // Only root counts: first is refused, and the walk ends before second is reached.
    EXPECT_EQ(tree.Walk(0, &stopAtFirst, &postVisitor), 1);
    EXPECT_EQ(pre, (std::vector<std::string>{"root", "first"}));

    EXPECT_EQ(tree.Walk(42, &preVisitor, &postVisitor), 0);
    // Both visitors may be null; the node is still counted.
    EXPECT_EQ(tree.Walk(1, nullptr, nullptr), 1);
}

TEST(CXTree, DestructionEndsObjectsByKind) {
    Obj::destroyed = Obj::released = 0;
    {
        // The inner scope destroys the tree before the counters are compared.
        CXTree tree;
        tree.SetRoot(0, new Obj("root"));
        tree.AddNode(1, 0, new Obj("dev", kKindDevice), CXTree::kAppend);
        tree.AddNode(2, 1, new Obj("grp", kKindGroup), CXTree::kAppend);
        tree.AddNode(3, 2, new Obj("other", kKindItem), CXTree::kAppend);
    }
    // Two of the four objects end through ReleaseShared and two by plain deletion; both ways reach
    // the destructor, which makes four.
    EXPECT_EQ(Obj::released, 2);
    EXPECT_EQ(Obj::destroyed, 4);
}

// Serialize stores or loads according to the archive's mode, so the tree can't be const even here.
std::vector<uint8_t> Store(CXTree& tree) {
    std::vector<uint8_t> bytes;
    platform::CArchive ar(bytes, platform::CArchive::store);
    tree.Serialize(ar);
    EXPECT_FALSE(ar.Failed());
    return bytes;
}

TEST(CXTree, ArchiveOfAnEmptyTree) {
    CXTree tree;
    // An empty tree is the ten-byte header alone, the same 10 that the bad-record test skips.
    EXPECT_EQ(Store(tree), (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(CXTree, ArchiveRoundTrip) {
    Sample s;
    std::vector<uint8_t> bytes = Store(s.tree);
    CXTree back;
    platform::CArchive ar(bytes, platform::CArchive::load);
    back.Serialize(ar);
    ASSERT_FALSE(ar.Failed());
    EXPECT_EQ(back.GetNodeCount(), 5);
    EXPECT_EQ(ChildNames(back.GetRoot()), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(ChildNames(back.GetNode(s.a)), (std::vector<std::string>{"a1", "a2"}));
    EXPECT_EQ(back.NextId(), 5);

    // Every damaged prefix fails without leaking or crashing.
    for (size_t n = 0; n < bytes.size(); ++n) {
        // Lengths run from 0, an empty archive, to one byte short of the whole.
        std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + n);
        CXTree t;
        platform::CArchive in(cut, platform::CArchive::load);
        t.Serialize(in);
        EXPECT_TRUE(in.Failed()) << n;
    }
}

TEST(CXTree, ArchiveWithBadRecordsIsRefused) {
    // Two roots; then a child of an unknown parent.
    for (int32_t secondParent : {-1, 77}) {
        CXTree src;
        src.SetRoot(0, new Obj("root"));
        src.AddNode(1, 0, new Obj("a"), CXTree::kAppend);
        std::vector<uint8_t> bytes = Store(src);
        // The second record's parent id follows the first record (parent, id, object).
        size_t second = 10 + 4 + 4 + 24;  // header, first parent and id, first object
        // Stops the test before the patch below could write past the end of the buffer.
        ASSERT_LT(second + 4, bytes.size());
        // Lowest byte first: 77 becomes 4D 00 00 00, and -1 becomes four FF bytes.
        for (int i = 0; i < 4; ++i)
            bytes[second + i] = static_cast<uint8_t>(secondParent >> (8 * i));
        CXTree t;
        platform::CArchive in(bytes, platform::CArchive::load);
        t.Serialize(in);
        EXPECT_TRUE(in.Failed()) << secondParent;
        // The root, read before the bad record, stays in the tree after the failure.
        EXPECT_EQ(t.GetNodeCount(), 1);
    }
}

TEST(CXTree, TooManyNodesCannotBeArchived) {
    CXTree tree;
    tree.SetRoot(0, nullptr);
    // With the root this makes 65536 nodes, one more than a 16-bit count can hold.
    for (int i = 1; i <= 65535; ++i)
        tree.AddNode(i, 0, nullptr, CXTree::kAppend);
    std::vector<uint8_t> bytes;
    platform::CArchive ar(bytes, platform::CArchive::store);
    tree.Serialize(ar);
    EXPECT_TRUE(ar.Failed());
}

TEST(CXTree, DeepTreesAreDeletedWithoutRecursion) {
    CXTree tree;
    tree.SetRoot(0, new Obj("root"));
    // Each node hangs under the one before, giving a chain 200000 levels deep. The real check
    // comes when the tree goes out of scope, where a call per level could exhaust the stack.
    for (int i = 1; i < 200000; ++i)
        tree.AddNode(i, i - 1, nullptr, CXTree::kAppend);
    EXPECT_EQ(tree.GetNodeCount(), 200000);
}

}  // namespace
