// The model's half of the binding's host over a loaded workbook.

#include <gtest/gtest.h>

#include "server/Data.h"
#include "server/Device.h"
#include "server/OpcHost.h"
#include "server/ServerRoot.h"
#include "server/Var.h"
#include "server/tests/ItemFixture.h"
#include "server/tests/TreeFixture.h"

using namespace quorvix;

namespace {

// Answers the rest of the host interface with fixed values or nothing, so that what the tests see
// comes from the inherited model lookups. The document pointer is borrowed, and GetCurrentDocument
// gives null until a test sets it.
class ModelHost : public COpcModelHost {
public:
    xbase::IXDocument* document = nullptr;
    xbase::IXDocument* GetCurrentDocument() override { return document; }
    bool IsHidden() override { return false; }
    void SignalShutdownWaiter() override {}
    void RevokeClassObjects() override {}
    void PostCloseMainWindow() override {}
};

class OpcModelHostTest : public treetest::TreeTest {
protected:
    // The base fixture is set up before the workbook loads. A failed load is fatal here, so no
    // test body runs on an empty model.
    void SetUp() override {
        TreeTest::SetUp();
        ASSERT_TRUE(doc.data.LoadWorkbook(Sample("sample.opc").string()));
        host.document = &doc;
    }
    treetest::TreeDocument doc;
    ModelHost host;
};

TEST_F(OpcModelHostTest, LooksUpDevicesAndItemsOfTheWorkbook) {
    xbase::CXObject* first = host.GetFirstDevice(doc);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->GetName(), "Presse_1");
    EXPECT_EQ(host.FindDeviceByName(doc, "Modbus_Süd"), doc.data.FindDeviceByName("Modbus_Süd"));
    EXPECT_EQ(host.FindDeviceByName(doc, "presse_1"), nullptr);  // exact names only
    EXPECT_EQ(host.FindItemByPath(doc, "Presse_1.Gruppe_Ä.Druck_µ"),
              doc.data.FindItemByPath("Presse_1.Gruppe_Ä.Druck_µ"));
    // Two nulls would satisfy the comparison above, so this proves that the item exists.
    EXPECT_NE(host.FindItemByPath(doc, "Presse_1.Gruppe_Ä.Druck_µ"), nullptr);
    EXPECT_EQ(host.FindItemByPath(doc, "Presse_1.Nope"), nullptr);

    // Client ids over the model.
    CItemIdBinding b;
    // The part before the slash names a device and the rest is the address. "Nope.MW10" names no
    // device, so the first device takes it with the whole id as the address.
    ASSERT_TRUE(ResolveItemId(host, doc, "Modbus_Süd/40001", b));
    EXPECT_EQ(b.device, host.FindDeviceByName(doc, "Modbus_Süd"));
    EXPECT_EQ(b.address, "40001");
    ASSERT_TRUE(ResolveItemId(host, doc, "Nope.MW10", b));
    EXPECT_EQ(b.device, first);
    EXPECT_EQ(b.address, "Nope.MW10");
}

TEST_F(OpcModelHostTest, AnotherKindOfDocumentHoldsNothing) {
    itemtest::FakeDocument other;
    EXPECT_EQ(host.GetFirstDevice(other), nullptr);
    EXPECT_EQ(host.FindDeviceByName(other, "Presse_1"), nullptr);
    EXPECT_EQ(host.FindItemByPath(other, "Presse_1.Temp 1"), nullptr);
    CItemIdBinding b;
    // The lookup by name would fall back on the first device, but a document of another kind has
    // none, so the id stays unresolved.
    EXPECT_FALSE(ResolveItemId(host, other, "Presse_1.MW10", b));
}

TEST_F(OpcModelHostTest, DetachingAnItemWithoutDeviceDoesNothing) {
    CVar item;
    host.DetachItem(item);  // no parent
    xbase::CXObject plain;
    item.SetParent(&plain);
    host.DetachItem(item);  // a parent that is no device
    CDevice* device = doc.data.FindDeviceByName("Presse_1");
    // Setting the parent does not enter the item in the device's attached list, so the detach
    // finds a device but no entry to remove.
    item.SetParent(device);
    host.DetachItem(item);  // not attached: nothing to take out
    EXPECT_TRUE(device->GetAttachedItems().empty());
}

}  // namespace
