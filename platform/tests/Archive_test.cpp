/*
 * Checks the byte layout of object archives, and the limits of the object array, by storing into a
 * vector, comparing the bytes and loading them through a second archive. Node supplies a class
 * that can nest: its Serialize calls back into the archive for the child, so loading recurses.
 * Classes and objects share one sequence of indexes, and tags in the stream refer to it. Stored
 * bytes must reach the vector at once, since tests read it while the storing archive is still
 * alive. Damaged input must end in a null object and the Failed state.
 */
#include "platform/classlib/Archive.h"

#include <gtest/gtest.h>

#include <memory>

#include "platform/classlib/ObArray.h"
#include "platform/classlib/Object.h"

using namespace platform;

namespace {

// A node that holds one child object, so archives can nest and refer back.
class Node : public CObject {
    QUORVIX_DECLARE_CLASS(Node)
public:
    int32_t value = 0;
    Node* child = nullptr;
    // True by default, so deleting the head of a chain frees the rest recursively; a loaded child
    // must therefore have a single owner.
    bool ownsChild = true;
    ~Node() override {
        if (ownsChild)
            delete child;
    }
    // Both branches must handle value first and child second, since the stream carries no field
    // names. The child is read with ReadObject's default, which takes ownership, so a child tag
    // that refers back to a loaded object makes the load fail.
    void Serialize(CArchive& ar) override {
        if (ar.IsStoring()) {
            ar << value;
            ar.WriteObject(child);
        } else {
            ar >> value;
            // The cast checks nothing itself; it relies on ReadObject returning null for an object
            // that is not a Node.
            child = static_cast<Node*>(ar.ReadObject(QUORVIX_CLASS(Node)));
        }
    }
};
QUORVIX_IMPLEMENT_SERIAL(Node, CObject, 1)

class Other : public CObject {
    // Shares no base with Node but CObject, so its name is known while its kind is wrong where a
    // Node is asked for.
    QUORVIX_DECLARE_CLASS(Other)
};
QUORVIX_IMPLEMENT_SERIAL(Other, CObject, 0)

std::vector<uint8_t> StoreChain(int depth) {
    // The root lives on the stack and its destructor frees the heap nodes. A depth of 150 gives
    // the root with value 0 and 149 children with values 1 to 149.
    Node root;
    Node* n = &root;
    for (int i = 1; i < depth; ++i) {
        n->child = new Node;
        n->child->value = i;
        n = n->child;
    }
    std::vector<uint8_t> bytes;
    CArchive ar(bytes, CArchive::store);
    ar.WriteObject(&root);
    return bytes;
}

TEST(CArchive, NumbersAndStringsRoundTrip) {
    std::vector<uint8_t> bytes;
    CArchive out(bytes, CArchive::store);
    out << uint8_t{1} << uint16_t{0x0203} << int32_t{-2} << uint64_t{0x1122334455667788} << 2.5
        << std::string("text");
    // Numbers are little-endian: 0x0203 becomes 03 02, and -2, which is 0xFFFFFFFE, becomes FE FF
    // FF FF. With the leading single byte that makes 1 + 2 + 4 = 7 bytes.
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 7),
              (std::vector<uint8_t>{1, 0x03, 0x02, 0xFE, 0xFF, 0xFF, 0xFF}));
    CArchive in(bytes, CArchive::load);
    uint8_t a;
    uint16_t b;
    int32_t c;
    uint64_t d;
    double e;
    std::string f;
    in >> a >> b >> c >> d >> e >> f;
    EXPECT_FALSE(in.Failed());
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 0x0203);
    EXPECT_EQ(c, -2);
    EXPECT_EQ(d, 0x1122334455667788u);
    EXPECT_EQ(e, 2.5);
    EXPECT_EQ(f, "text");
    EXPECT_EQ(in.Remaining(), 0u);
    in >> a;
    EXPECT_TRUE(in.Failed());
    // The failed read also overwrites the 1 that a held before, so no stale value is left behind.
    EXPECT_EQ(a, 0);
}

TEST(CArchive, ObjectsAreTaggedAndReferencedOnce) {
    Node a, b;
    a.value = 1;
    b.value = 2;
    std::vector<uint8_t> bytes;
    CArchive out(bytes, CArchive::store);
    out.WriteObject(&a);  // new class (index 1), object index 2
    out.WriteObject(&b);  // known class: 0x8001, object index 3
    out.WriteObject(&a);  // back-reference: 0x0002
    out.WriteObject(nullptr);
    // A new class is written as FFFF, schema 1, name length 4 and the name; the node follows as a
    // four-byte value and a two-byte null child tag. For b the tag is 0x8000 plus class index 1,
    // so the name is not repeated.
    const std::vector<uint8_t> expected = {0xFF, 0xFF, 1, 0, 4, 0, 'N', 'o',
                                           'd',  'e',  1, 0, 0, 0, 0,   0,  // a
                                           0x01, 0x80, 2, 0, 0, 0, 0,   0,  // b
                                           0x02, 0x00,                      // a again
                                           0x00, 0x00};
    EXPECT_EQ(bytes, expected);

    CArchive in(bytes, CArchive::load);
    std::unique_ptr<CObject> ra(in.ReadObject(QUORVIX_CLASS(Node)));
    std::unique_ptr<CObject> rb(in.ReadObject(QUORVIX_CLASS(Node)));
    ASSERT_TRUE(ra && rb);
    EXPECT_EQ(static_cast<Node*>(rb.get())->value, 2);
    // A shared reference is handed out only when the caller does not take ownership.
    EXPECT_EQ(in.ReadObject(QUORVIX_CLASS(Node), false), ra.get());
    // Null is also what a failed read returns, so Failed is what tells a stored null from damage.
    EXPECT_EQ(in.ReadObject(QUORVIX_CLASS(Node)), nullptr);
    EXPECT_FALSE(in.Failed());
}

TEST(CArchive, RefusesDamagedInput) {
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"empty", {}},
        {"half a tag", {0xFF}},
        {"unknown class", {0xFF, 0xFF, 0, 0, 4, 0, 'N', 'o', 'p', 'e'}},
        {"wrong schema", {0xFF, 0xFF, 0, 0, 4, 0, 'N', 'o', 'd', 'e', 0, 0, 0, 0, 0, 0}},
        {"class name cut", {0xFF, 0xFF, 1, 0, 40, 0, 'N'}},
        {"empty class name", {0xFF, 0xFF, 1, 0, 0, 0}},
        {"class reference before any class", {0x01, 0x80}},
        {"object reference before any object", {0x05, 0x00}},
        {"big reference out of range", {0xFF, 0x7F, 0x10, 0, 0, 0}},
        {"class of the wrong kind", {0xFF, 0xFF, 0, 0, 5, 0, 'O', 't', 'h', 'e', 'r'}},
        {"object cut short", {0xFF, 0xFF, 1, 0, 4, 0, 'N', 'o', 'd', 'e', 1, 0}},
        {"back-reference taken as owner",
         {0xFF, 0xFF, 1, 0, 4, 0, 'N', 'o', 'd', 'e', 1, 0, 0, 0, 0x02, 0x00}},
        {"back-reference to a class",
         {0xFF, 0xFF, 1, 0, 4, 0, 'N', 'o', 'd', 'e', 1, 0, 0, 0, 0x01, 0x00}},
    };
    // Schema 0 is right for Other, so in that row the kind alone is at fault. In the owner row the
    // class takes index 1 and the node index 2, so child tag 0x0002 names the node itself, which
    // would then delete itself as its own child.
    for (const auto& c : cases) {
        CArchive in(c.bytes.data(), c.bytes.size());
        EXPECT_EQ(in.ReadObject(QUORVIX_CLASS(Node)), nullptr) << c.what;
        EXPECT_TRUE(in.Failed()) << c.what;
    }
    // Wide-character strings and lengths beyond the bytes.
    const std::vector<std::vector<uint8_t>> strings = {
        {0xFF, 0xFE, 0xFF, 2, 'a', 0}, {5, 'a'}, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}};
    // The last length widens in steps: FF, then FFFF, then the four-byte 0x7FFFFFFF. Starting text
    // as "x" proves that a failed read clears it.
    for (const auto& s : strings) {
        CArchive in(s.data(), s.size());
        std::string text = "x";
        in >> text;
        EXPECT_TRUE(in.Failed());
        EXPECT_EQ(text, "");
    }
}

TEST(CArchive, NestingIsBounded) {
    std::vector<uint8_t> ok = StoreChain(150);
    CArchive in(ok, CArchive::load);
    std::unique_ptr<CObject> root(in.ReadObject(QUORVIX_CLASS(Node)));
    EXPECT_TRUE(root);
    std::vector<uint8_t> deep = StoreChain(5000);
    CArchive in2(deep, CArchive::load);
    EXPECT_EQ(in2.ReadObject(QUORVIX_CLASS(Node)), nullptr);
    EXPECT_TRUE(in2.Failed());
}

TEST(CArchive, CountsAndRuntimeClasses) {
    std::vector<uint8_t> bytes;
    CArchive out(bytes, CArchive::store);
    out.WriteCount(0xFFFE);
    out.WriteCount(0xFFFF);
    // 0xFFFE still fits the two-byte form. 0xFFFF is the mark for the longer form, so that count
    // itself needs the mark and four more bytes: 2 + 2 + 4 = 8.
    EXPECT_EQ(bytes, (std::vector<uint8_t>{0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0}));
    CArchive in(bytes, CArchive::load);
    EXPECT_EQ(in.ReadCount(), 0xFFFEu);
    EXPECT_EQ(in.ReadCount(), 0xFFFFu);

    EXPECT_EQ(CRuntimeClass::FromName("Node"), QUORVIX_CLASS(Node));
    EXPECT_EQ(CRuntimeClass::FromName("CObArray"), nullptr);  // not creatable
    Node n;
    EXPECT_TRUE(n.IsKindOf(QUORVIX_CLASS(CObject)));
    EXPECT_FALSE(n.IsKindOf(QUORVIX_CLASS(Other)));
}

TEST(CObArray, IndexesOutsideReadNull) {
    CObArray a;
    Node n;
    a.Add(&n);
    EXPECT_EQ(a.GetAt(-1), nullptr);
    EXPECT_EQ(a.GetAt(1), nullptr);
    a.SetAt(5, &n);
    a.InsertAt(99, nullptr);
    // One element from Add, and one more from the two calls with positions past the end.
    EXPECT_EQ(a.GetSize(), 2);
    a.RemoveAt(7);
    // A count beyond the end is cut to what is there, here two elements. The array must not delete
    // them, since n lives on the stack.
    a.RemoveAt(0, 10);
    EXPECT_TRUE(a.IsEmpty());
}

}  // namespace
