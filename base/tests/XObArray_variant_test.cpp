// The communication-server build of the library.
#include <gtest/gtest.h>

#include "base/BuildOption.h"
#include "base/XObArray.h"

using namespace xbase;

namespace {

// The counters are static, so they can still be read after RemoveAll has deleted an object.
struct Tracked : CXObject {
    static inline int destroyed = 0;
    static inline int released = 0;
    explicit Tracked(int32_t kind) { SetKind(kind); }
    ~Tracked() override { ++destroyed; }
    void ReleaseShared() override { ++released; }
};

TEST(ServerBuild, RemoveAllLeavesItemsAlone) {
    static_assert(kServerBuild);
    Tracked item(kKindItem);
    auto* other = new Tracked(kKindPlain);
    CXObArray array;
    array.Add(&item);
    array.Add(other);
    // The item lives on the stack, so deleting it here would be an error. Only the plain heap
    // object is destroyed, giving the count of 1.
    array.RemoveAll(true);
    EXPECT_TRUE(array.IsEmpty());
    EXPECT_EQ(Tracked::released, 0);
    EXPECT_EQ(Tracked::destroyed, 1);
}

}  // namespace
