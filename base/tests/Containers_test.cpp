/*
 * Checks the object containers and the plain value array: what they pass on to their elements, how
 * they end them, how storage grows, and the exact bytes they archive. Tracked counts deletions,
 * releases and searches, so a test can tell which way an element ended. Store and Load carry one
 * object through an archive in memory, each with an archive of its own, so sharing between two
 * containers is tested by writing both into one archive. Damaged input is made by cutting valid
 * bytes short or by claiming too many elements.
 */
#include <gtest/gtest.h>

#include "CoreFixture.h"
#include "base/XArray.h"
#include "base/XMapStringToOb.h"
#include "base/XObArray.h"
#include "base/XObList.h"
#include "platform/classlib/Archive.h"

using namespace xbase;
using namespace coretest;

namespace {

// The counters are static and run on across tests, so a test that reads them calls Reset first.
// Objects on the stack count as destroyed too, once their scope ends.
struct Tracked : CXObject {
    static inline int destroyed = 0;
    static inline int released = 0;
    static inline int searched = 0;
    explicit Tracked(int32_t kind = 0) { SetKind(kind); }
    ~Tracked() override { ++destroyed; }
    // Deletes itself as if the last reference had gone, so a released object raises both
    // `released` and `destroyed`.
    void ReleaseShared() override {
        ++released;
        delete this;
    }
    bool Search(int, const std::string&, bool, bool) override {
        ++searched;
        return false;
    }
    static void Reset() { destroyed = released = searched = 0; }
};

TEST(CXObArray, DocumentAndParentReachEveryElement) {
    Tracked a, b, c;
    CXObject owner;
    FakeDocument doc;
    CXObArray array;
    array.Add(&a);
    array.Add(nullptr);
    array.Add(&b);
    array.Add(&c);
    array.SetParent(&owner);
    array.SetDocument(&doc);
    for (CXObject* o : {&a, &b, &c}) {
        EXPECT_EQ(o->GetParent(), &owner);
        EXPECT_EQ(o->GetDocument(), &doc);
    }
    EXPECT_EQ(array.GetParent(), &owner);
    // The elements live on the stack, so the array must let go of them without deleting them.
    array.RemoveAll();
}

TEST(CXObList_CXMapStringToOb, DocumentAndParentReachEveryElement) {
    Tracked a, b;
    CXObject owner;
    FakeDocument doc;
    CXObList list;
    list.AddTail(&a);
    list.AddTail(nullptr);
    CXMapStringToOb map;
    map.SetAt("b", &b);
    map.SetAt("null", nullptr);
    list.SetParent(&owner);
    list.SetDocument(&doc);
    map.SetParent(&owner);
    map.SetDocument(&doc);
    for (CXObject* o : {&a, &b}) {
        EXPECT_EQ(o->GetParent(), &owner);
        EXPECT_EQ(o->GetDocument(), &doc);
    }
}

TEST(CXObArray, SearchReachesEveryElementAndAnswersTrue) {
    Tracked::Reset();
    CXObArray empty;
    EXPECT_TRUE(empty.Search(0, "x", true, true));
    Tracked a, b;
    CXObArray array;
    array.Add(&a);
    array.Add(nullptr);
    array.Add(&b);
    // Both elements answer false, yet the array answers true: the result of an element does not
    // decide the answer. The null slot is passed over, which gives 2 searches for 3 slots.
    EXPECT_TRUE(array.Search(1, "x", false, false));
    EXPECT_EQ(Tracked::searched, 2);
    array.RemoveAll(false);
}

TEST(CXObArray, RemoveAllEndsItemsByReleaseAndOthersByDelete) {
    Tracked::Reset();
    auto* item = new Tracked(kKindItem);
    auto* group = new Tracked(kKindGroup);
    CXObArray array;
    array.Add(item);
    array.Add(nullptr);
    array.Add(group);
    array.RemoveAll(true);
    // Only the item goes through ReleaseShared, while the group is deleted directly. Since
    // releasing deletes as well, `destroyed` reaches 2 with `released` at 1.
    EXPECT_EQ(Tracked::released, 1);
    EXPECT_EQ(Tracked::destroyed, 2);
    EXPECT_TRUE(array.IsEmpty());

    Tracked kept;
    array.Add(&kept);
    array.RemoveAll(false);
    EXPECT_TRUE(array.IsEmpty());
    // Still 2, because RemoveAll(false) only empties the array; `kept` is on the stack and ends
    // with the test.
    EXPECT_EQ(Tracked::destroyed, 2);
}

TEST(CXObArray, TypedView) {
    CXTypedObArray<Tracked> array;
    Tracked a;
    array.Add(&a);
    EXPECT_EQ(array.GetAt(0), &a);
    // Reading outside the array gives null, past the end as well as below zero.
    EXPECT_EQ(array.GetAt(1), nullptr);
    EXPECT_EQ(array[-1], nullptr);
    array.RemoveAll();
}

std::vector<uint8_t> Store(platform::CObject& obj) {
    std::vector<uint8_t> bytes;
    platform::CArchive ar(bytes, platform::CArchive::store);
    ar.WriteObject(&obj);
    EXPECT_FALSE(ar.Failed());
    return bytes;
}

// Returns null when the archive failed, otherwise an object the caller owns. The cast relies on
// ReadObject being asked for class T.
template <class T>
T* Load(std::vector<uint8_t>& bytes) {
    platform::CArchive ar(bytes, platform::CArchive::load);
    platform::CObject* obj = ar.ReadObject(QUORVIX_CLASS(T));
    if (ar.Failed())
        return nullptr;
    return static_cast<T*>(obj);
}

TEST(CXObArray, ArchiveRoundTrip) {
    CXObArray array;
    array.SetName("Items");
    for (const char* name : {"A", "B"}) {
        auto* o = new CXObject;
        o->SetName(name);
        array.Add(o);
    }
    array.Add(nullptr);
    std::vector<uint8_t> bytes = Store(array);
    // Class record, then 00 00, the core part (00 00, flags, name), the count.
    const std::vector<uint8_t> head = {0xFF, 0xFF, 0,   0,   9,   0,   'C', 'X', 'O', 'b',
                                       'A',  'r',  'r', 'a', 'y', 0,   0,   0,   0,   0,
                                       5,    'I',  't', 'e', 'm', 's', 3,   0};
    // The 9, 0 is the length of the name CXObArray, low byte first, and the 5 is the length of
    // "Items". The closing 3, 0 counts the null slot along with the two objects.
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + head.size()), head);

    std::unique_ptr<CXObArray> back(Load<CXObArray>(bytes));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->GetName(), "Items");
    ASSERT_EQ(back->GetSize(), 3);
    EXPECT_EQ(back->GetAt(0)->GetName(), "A");
    EXPECT_EQ(back->GetAt(1)->GetName(), "B");
    EXPECT_EQ(back->GetAt(2), nullptr);
    back->RemoveAll(true);
    array.RemoveAll(true);
}

TEST(CXObList_CXMapStringToOb, ArchiveRoundTrip) {
    CXObList list;
    CXMapStringToOb map;
    CXObject a, b;
    a.SetName("A");
    b.SetName("B");
    list.AddTail(&a);
    list.AddTail(&b);
    map.SetAt("ka", &a);
    map.SetAt("kb", &b);

    // Both containers hold the same a and b, but each goes into its own archive. The loaded list
    // and map therefore get separate copies, and the loops at the end can delete the elements of
    // both without ending one twice.
    std::vector<uint8_t> lb = Store(list), mb = Store(map);
    std::unique_ptr<CXObList> l(Load<CXObList>(lb));
    std::unique_ptr<CXMapStringToOb> m(Load<CXMapStringToOb>(mb));
    ASSERT_TRUE(l && m);
    ASSERT_EQ(l->GetCount(), 2);
    EXPECT_EQ(dynamic_cast<CXObject*>(l->GetHead())->GetName(), "A");
    EXPECT_EQ(dynamic_cast<CXObject*>(l->GetTail())->GetName(), "B");
    platform::CObject* v = nullptr;
    ASSERT_TRUE(m->Lookup("kb", v));
    EXPECT_EQ(dynamic_cast<CXObject*>(v)->GetName(), "B");
    for (auto* o : *l)
        delete o;
    for (auto& [k, o] : *m)
        delete o;
}

TEST(CXObArray, DamagedArchiveLosesNothingAndLeaksNothing) {
    CXObArray array;
    for (int i = 0; i < 3; ++i)
        array.Add(new CXObject);
    std::vector<uint8_t> bytes = Store(array);
    array.RemoveAll(true);
    // Every shorter prefix fails cleanly.
    for (size_t n = 0; n < bytes.size(); ++n) {
        std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + n);
        platform::CArchive ar(cut, platform::CArchive::load);
        EXPECT_EQ(ar.ReadObject(QUORVIX_CLASS(CXObArray)), nullptr) << n;
        EXPECT_TRUE(ar.Failed()) << n;
    }
    // An element count far beyond the bytes is refused before anything is taken.
    std::vector<uint8_t> huge = {0xFF, 0xFF, 0,   0,    9,    0,    'C',  'X',  'O',
                                 'b',  'A',  'r', 'r',  'a',  'y',  0,    0,    0,
                                 0,    0,    0,   0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F};
    // After the class name come 00 00, the core part with an empty name, and the count: FF FF
    // announces a 32-bit count, and FF FF FF 7F is 2147483647.
    platform::CArchive ar(huge, platform::CArchive::load);
    EXPECT_EQ(ar.ReadObject(QUORVIX_CLASS(CXObArray)), nullptr);
    EXPECT_TRUE(ar.Failed());
}

TEST(CXObArray_CXObList, SharedElementsRoundTrip) {
    CXObArray array;
    CXObList list;
    for (const char* name : {"A", "B"}) {
        auto* o = new CXObject;
        o->SetName(name);
        array.Add(o);
        // AddHead turns the order round: the array holds A, B and the list B, A.
        list.AddHead(o);
    }
    array.Add(array.GetAt(0));  // held twice
    std::vector<uint8_t> bytes;
    {
        platform::CArchive ar(bytes, platform::CArchive::store);
        ar.WriteObject(&array);
        // The same archive has already stored A and B for the array, so the list must come back
        // pointing to those very objects and not to copies.
        ar.WriteObject(&list);
    }
    array.RemoveAll(true);  // ends A and B once each

    // Every cut of the archive fails cleanly: what the failing part made is ended, what it
    // shares with the part read before is left to that part.
    for (size_t n = 0; n <= bytes.size(); ++n) {
        platform::CArchive ar(bytes.data(), n);
        std::unique_ptr<CXObArray> a(
            static_cast<CXObArray*>(ar.ReadObject(QUORVIX_CLASS(CXObArray))));
        std::unique_ptr<CXObList> l(static_cast<CXObList*>(ar.ReadObject(QUORVIX_CLASS(CXObList))));
        // The loop includes n equal to the full size, the one case that must succeed; every
        // shorter length has to fail.
        EXPECT_EQ(ar.Failed(), n < bytes.size()) << n;
        if (l) {
            // The list was written second, so it can only be read when the array before it came
            // through whole.
            ASSERT_TRUE(a);
            ASSERT_EQ(a->GetSize(), 3);
            EXPECT_EQ(a->GetAt(0)->GetName(), "A");
            EXPECT_EQ(a->GetAt(2), a->GetAt(0));
            EXPECT_EQ(l->GetHead(), a->GetAt(1));
            EXPECT_EQ(l->GetTail(), a->GetAt(0));
        }
        // Ends each shared object through the array alone. A is held in slots 0 and 2 but must be
        // ended once.
        if (a)
            a->RemoveAll(true);
    }
}

TEST(CXArray, Growth) {
    CXArray a;
    EXPECT_TRUE(a.SetSize(3));
    EXPECT_EQ(a.GetSize(), 3);
    // The first allocation is exact; spare room appears only when an array that already has
    // storage grows.
    EXPECT_EQ(a.GetCapacity(), 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(a.GetAt(i), 0u);
    a.SetAt(2, 42);
    EXPECT_TRUE(a.SetSize(4));
    EXPECT_EQ(a.GetCapacity(), 7);  // 3 + 4: one eighth of 3, raised to 4
    EXPECT_EQ(a.GetAt(2), 42u);
    EXPECT_EQ(a.GetAt(3), 0u);

    struct Case {
        int size, growBy, newSize, capacity;
    } cases[] = {
        {8, -1, 2, 8},              // shrinking keeps the storage
        {8, -1, 9, 12},             // 8 + 4
        {100, -1, 101, 112},        // 100 + 12
        {10000, -1, 10001, 11024},  // one eighth limited to 1024
        {8, 2, 9, 10},              // explicit step
        {8, 0, 20, 20},             // the new size when it is larger than capacity + step
    };
    for (const auto& c : cases) {
        CXArray b;
        b.SetSize(c.size);
        // The first SetSize makes the capacity equal to the size, which is the base of the sums in
        // the table. A growBy of -1 leaves the step to the array: one eighth of the size, held
        // between 4 and 1024.
        b.SetSize(c.newSize, c.growBy);
        EXPECT_EQ(b.GetSize(), c.newSize);
        EXPECT_EQ(b.GetCapacity(), c.capacity) << c.size << "->" << c.newSize;
    }

    CXArray c;
    c.SetSize(8);
    c.SetAt(7, 5);
    c.SetSize(2);
    c.SetSize(8);
    EXPECT_EQ(c.GetAt(7), 0u);  // grown again within the storage: zero
    EXPECT_TRUE(c.SetSize(0));
    // Size 0 gives the storage back, unlike shrinking to 2 above, which kept it.
    EXPECT_EQ(c.GetCapacity(), 0);
    EXPECT_EQ(c.GetData(), nullptr);
    EXPECT_FALSE(c.SetSize(-1));
}

TEST(CXArray, SetAtGrowCopyAndAssign) {
    CXArray a;
    EXPECT_TRUE(a.SetAtGrow(4, 9));
    // Writing index 4 of an empty array makes the size 5, one more than the index.
    EXPECT_EQ(a.GetSize(), 5);
    EXPECT_EQ(a.GetAt(4), 9u);
    EXPECT_FALSE(a.SetAtGrow(-1, 1));
    // SetAt does not grow: index 5 is one past the end and is refused, whereas SetAtGrow would
    // take it.
    EXPECT_FALSE(a.SetAt(5, 1));
    EXPECT_EQ(a.GetAt(-1), 0u);

    CXArray big;
    big.SetSize(8);
    big = a;
    EXPECT_EQ(big.GetSize(), 5);
    // Assignment fits the storage to the source, so the capacity drops from 8 to 5.
    EXPECT_EQ(big.GetCapacity(), 5);
    EXPECT_EQ(big.GetAt(4), 9u);
    // Assigning an array to itself must not lose the values by clearing the target before copying.
    big = big;
    EXPECT_EQ(big.GetAt(4), 9u);
    CXArray copy(a);
    EXPECT_EQ(copy.GetSize(), 5);
    EXPECT_EQ(copy.GetAt(4), 9u);
}

TEST(CXArray, ArchiveForm) {
    CXArray a;
    a.Add(0x0102030405060708ull);
    a.Add(1);
    std::vector<uint8_t> bytes;
    {
        platform::CArchive ar(bytes, platform::CArchive::store);
        a.Serialize(ar);
    }
    // Two zero bytes, the count 2 in 16 bits, then 8 bytes per value with the lowest first: 4 + 2
    // * 8 = 20 bytes.
    EXPECT_EQ(bytes,
              (std::vector<uint8_t>{0, 0, 2, 0, 8, 7, 6, 5, 4, 3, 2, 1, 1, 0, 0, 0, 0, 0, 0, 0}));
    CXArray back;
    platform::CArchive in(bytes, platform::CArchive::load);
    back.Serialize(in);
    EXPECT_FALSE(in.Failed());
    EXPECT_EQ(back.GetSize(), 2);
    EXPECT_EQ(back.GetAt(0), 0x0102030405060708ull);

    CXArray many;
    many.SetSize(70000);
    many.SetAt(69999, 7);
    bytes.clear();
    {
        platform::CArchive ar(bytes, platform::CArchive::store);
        many.Serialize(ar);
    }
    // 70000 does not fit in 16 bits, so FF FF stands in the place of the count and 32 bits follow:
    // 0x00011170, stored as 70 11 01 00. That makes a head of 2 + 2 + 4 = 8 bytes.
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 8),
              (std::vector<uint8_t>{0, 0, 0xFF, 0xFF, 0x70, 0x11, 0x01, 0x00}));
    EXPECT_EQ(bytes.size(), 8u + 70000u * 8u);
    CXArray many2;
    platform::CArchive in2(bytes, platform::CArchive::load);
    many2.Serialize(in2);
    EXPECT_EQ(many2.GetSize(), 70000);
    EXPECT_EQ(many2.GetAt(69999), 7u);

    // A count beyond the bytes that follow is refused without taking storage.
    std::vector<uint8_t> lie = {0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 1, 2, 3};
    CXArray none;
    platform::CArchive in3(lie, platform::CArchive::load);
    // The head claims 2147483647 values but only 3 bytes follow, not enough for even one value of
    // 8.
    none.Serialize(in3);
    EXPECT_TRUE(in3.Failed());
    EXPECT_EQ(none.GetSize(), 0);
}

}  // namespace
