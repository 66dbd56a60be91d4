// The binding behind the toolkit's XML-DA face, with a client over real HTTP: an item id that
// the workbook does not hold becomes a client item of its device, and a client-started
// Quorvix is asked to close when its last subscription is cancelled.

#include <gtest/gtest.h>

#include "server/Var.h"
#include "server/tests/BindingFixture.h"
#include "testkit/XmlDaClient.h"

using namespace quorvix;
using namespace bindingtest;
using namespace testkit;
using platform::opc::XmlNode;
namespace opc = platform::opc;

namespace {

const std::string kNs = kDaNs;

class BindingHttpTest : public BindingTest {
protected:
    void SetUp() override {
        ASSERT_EQ(entry.Start(0, "127.0.0.1"), platform::S_OK);
        port = entry.BoundPort();
    }
    void TearDown() override { entry.Stop(); }

    SoapReply Call(const std::string& operation) { return PostSoap(port, Envelope(operation)); }
    SoapReply Read(const std::string& name) {
        return Call("<Read xmlns=\"" + kNs + "\"><Options ReturnItemName=\"true\"/><ItemList>" +
                    "<Items ItemName=\"" + name + "\"/></ItemList></Read>");
    }
    static const XmlNode* FirstItem(const SoapReply& r) {
        auto items = Kids(Kid(r.Op(), "RItemList"), "Items");
        return items.empty() ? nullptr : items[0];
    }

    std::uint16_t port = 0;
};

TEST_F(BindingHttpTest, ClientItemIdReadOverHttp) {
    auto unknown = Read("Plc1.MW.BAD");
    ASSERT_EQ(unknown.status, 200) << unknown.body;
    EXPECT_EQ(AttrOf(FirstItem(unknown), "ResultID"), "E_UNKNOWNITEMNAME");

    auto first = Read("Plc1.MW10");
    ASSERT_EQ(first.status, 200) << first.body;
    ASSERT_EQ(entry.DynamicTagCount(), 1u);

    // The cycle side starts the item, and stores a value from the device.
    creator->ServeClientItems();
    std::shared_ptr<opc::Tag> tag;
    ASSERT_EQ(entry.ResolveTag("Plc1.MW10", tag), platform::S_OK);
    CVar* item = ItemOf(tag);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(env.registered, std::vector<std::string>{"MW10"});
    item->SetState(kStateConnected);
    item->SetCurrentNumber(1234);

    auto second = Read("Plc1.MW10");
    ASSERT_EQ(second.status, 200) << second.body;
    const XmlNode* r = FirstItem(second);
    ASSERT_NE(r, nullptr) << second.body;
    EXPECT_EQ(AttrOf(r, "ItemName"), "Plc1.MW10");
    ASSERT_TRUE(Kid(r, "Value")) << second.body;
    EXPECT_EQ(Kid(r, "Value")->text, "1234");
    EXPECT_EQ(AttrOf(Kid(r, "Quality"), "QualityField"), "good") << second.body;
}

TEST_F(BindingHttpTest, LastSubscriptionCancelledClosesAClientStartedServer) {
    host.hidden = true;
    auto s = Call("<Subscribe xmlns=\"" + kNs +
                  "\" ReturnValuesOnReply=\"true\"><Options ReturnItemName=\"true\"/>"
                  "<ItemList><Items ItemName=\"Plc1.MW10\"/></ItemList></Subscribe>");
    ASSERT_EQ(s.status, 200) << s.body;
    const std::string handle = AttrOf(s.Op(), "ServerSubHandle");
    ASSERT_FALSE(handle.empty()) << s.body;
    EXPECT_EQ(host.closes, 0);

    auto c = Call("<SubscriptionCancel xmlns=\"" + kNs + "\" ServerSubHandle=\"" + handle + "\"/>");
    ASSERT_EQ(c.status, 200) << c.body;
    EXPECT_EQ(host.waiterSignals, 1);
    EXPECT_EQ(host.revokes, 1);
    EXPECT_EQ(host.closes, 1);
}

}  // namespace
