// Devices and groups as branches of the OPC namespace while the run is on.

#include "server/Namespace.h"

#include <gtest/gtest.h>

#include "platform/opc/AddressSpace.h"
#include "server/Data.h"
#include "server/Device.h"
#include "server/Identifier.h"
#include "server/Var.h"
#include "server/tests/TreeFixture.h"

using namespace quorvix;

namespace {

class TestNamespace : public INamespace {
public:
    std::shared_ptr<platform::opc::Branch> GetRoot() override { return root; }
    std::shared_ptr<platform::opc::Branch> CreateBranch(const std::string& name) override {
        return std::make_shared<platform::opc::Branch>(name);
    }
    std::shared_ptr<platform::opc::Root> root = std::make_shared<platform::opc::Root>();
};

class NamespaceTest : public treetest::TreeTest {
protected:
    void SetUp() override {
        TreeTest::SetUp();
        SetNamespace(&space);
    }
    void TearDown() override {
        SetNamespace(nullptr);
        TreeTest::TearDown();
    }
    TestNamespace space;
};

TEST_F(NamespaceTest, GroupsArePublishedBelowTheirDeviceAndRemovedOnStop) {
    treetest::TreeDocument doc;
    auto* device = new CDevice;
    device->SetDocument(&doc);
    device->SetName("Plc1");
    const int32_t d = doc.data.AddDevice(device);
    auto* group = new CIdentifier;
    group->SetName("Group1");
    const int32_t g = doc.data.AddIdentifier(group, d);
    auto* inner = new CIdentifier;
    inner->SetName("Inner");
    doc.data.AddIdentifier(inner, g);
    auto* item = new CVar;
    item->SetName("Temp");
    item->SetAddressText(",rw");  // taken without a server check
    doc.data.AddVar(item, g);

    // The device's own start (the proxy) fails without a server; its group part publishes.
    EXPECT_TRUE(device->CIdentifier::Start());
    EXPECT_TRUE(doc.data.StartGroups());
    ASSERT_NE(space.root->Find("Plc1"), nullptr);
    ASSERT_NE(space.root->Find("Plc1.Group1"), nullptr);
    EXPECT_NE(space.root->Find("Plc1.Group1.Inner"), nullptr);
    EXPECT_EQ(group->GetBranch()->ItemId(), "Plc1.Group1");
    EXPECT_FALSE(group->IsAddingLeaf());

    EXPECT_TRUE(doc.data.StopGroups());
    EXPECT_EQ(space.root->Find("Plc1.Group1"), nullptr);
    EXPECT_EQ(group->GetBranch(), nullptr);
    // Started again, published again.
    EXPECT_TRUE(doc.data.StartGroups());
    EXPECT_NE(space.root->Find("Plc1.Group1.Inner"), nullptr);
}

TEST_F(NamespaceTest, AGroupWithoutADeviceOrGroupAboveFails) {
    CIdentifier lonely;
    lonely.SetName("G");
    EXPECT_FALSE(lonely.Start());
    EXPECT_EQ(lonely.GetBranch(), nullptr);
    EXPECT_TRUE(space.root->Children().empty());
    EXPECT_FALSE(lonely.PublishTag(std::make_shared<platform::opc::Tag>("T")));
}

TEST_F(NamespaceTest, AGroupThatEndsLeavesTheNamespace) {
    treetest::TreeDocument doc;
    auto* device = new CDevice;
    device->SetName("D");
    const int32_t d = doc.data.AddDevice(device);
    auto* group = new CIdentifier;
    group->SetName("G");
    doc.data.AddIdentifier(group, d);
    device->CIdentifier::Start();
    group->Start();
    ASSERT_NE(space.root->Find("D.G"), nullptr);
    auto* again = doc.data.ExtractSubTree(doc.data.GetRoot()->GetChild(0)->GetId());
    delete again;  // device and group end
    EXPECT_TRUE(space.root->Children().empty());
}

}  // namespace
