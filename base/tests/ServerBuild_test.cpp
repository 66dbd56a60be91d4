// What a communication server's objects do differently.
#include <gtest/gtest.h>

#include "CoreFixture.h"
#include "base/BuildKind.h"
#include "base/XObArray.h"

using namespace xbase;
using namespace coretest;

namespace {

// Restores the Program kind on scope exit, also after a failed ASSERT, because the kind outlives
// the test.
struct AsServer {
    AsServer() { SetBuildKind(BuildKind::Server); }
    ~AsServer() { SetBuildKind(BuildKind::Program); }
};

// The counters are static so that they can still be read after the object has been deleted.
// ReleaseShared only counts, so a call to it would show up without freeing anything.
struct ServerItem : CXObject {
    static inline int destroyed = 0;
    static inline int released = 0;
    explicit ServerItem(int32_t kind) { SetKind(kind); }
    ~ServerItem() override { ++destroyed; }
    void ReleaseShared() override { ++released; }
};

TEST(ServerBuild, RemoveAllLeavesItemsAlone) {
    AsServer server;
    ServerItem item(kKindItem);
    auto* other = new ServerItem(kKindPlain);
    CXObArray array;
    array.Add(&item);
    array.Add(other);
    array.RemoveAll(true);
    EXPECT_TRUE(array.IsEmpty());
    EXPECT_EQ(ServerItem::released, 0);
    // Just the heap object of kKindPlain is deleted. The kKindItem object lives on the stack,
    // where a delete would be fatal; its own destructor runs after this check.
    EXPECT_EQ(ServerItem::destroyed, 1);
}

TEST(ServerBuild, FindsNoSiblingsButTranslatesThroughTheParentChain) {
    FakeCatalogue catalogue;
    catalogue.entries["Base::Name"] = {"Nom", 1};
    // The root of a server's object chain (its link) answers the catalogue.
    struct Link : Folder {
        CTexte* texts = nullptr;
        CTexte* GetTexts() const override { return texts; }
    } root;
    root.texts = catalogue.texts();
    CXObject* group = root.Add("Group");
    CXObject child;
    child.SetParent(group);
    CXObject* sibling = root.Add("Sibling");
    // The tree is built under the Program kind; only the two lookups below run as a server.
    AsServer server;
    EXPECT_EQ(sibling->FindByName("Group", nullptr), nullptr);
    // No context is given, and the entry found is "Base::Name". The child reaches it through its
    // parent pointer alone, as it was never added to the group.
    EXPECT_EQ(child.Translate("Name"), "Nom");
}

}  // namespace
