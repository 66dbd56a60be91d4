#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <future>
#include <initializer_list>
#include <thread>
#include <vector>

#include "platform/opc/tests/TestBinding.h"
#include "testkit/TempRoot.h"
#include "testkit/XmlDaClient.h"

using namespace platform::opc;
using namespace platform::opc::test;
using namespace testkit;
using Clock = std::chrono::steady_clock;

namespace {

// Used both to build requests and to check replies. The prefixes xsd and xsi that many item
// fragments use without declaring them have to come from the wrapper Envelope puts around the
// operation, so a fragment posted without that wrapper must declare its own.
const std::string kNs = "http://opcfoundation.org/webservices/XMLDA/1.0/";
const std::string kXsd = "http://www.w3.org/2001/XMLSchema";

// gtest makes a new object of the fixture for each test, so the server, its port, its tags and its
// subscriptions start afresh each time and no test sees what another one wrote.
class XmlDa : public ::testing::Test {
protected:
    // The limits go in before Start, so the server runs under them from its first request. Port 0
    // lets the system choose a free port, which keeps tests that run side by side from colliding.
    // A failed ASSERT here keeps the test body from running, so the tests may take the port as
    // valid.
    void SetUp() override {
        SetLimits();
        ASSERT_EQ(b.entry.Start(0, "127.0.0.1"), S_OK);
        port = b.entry.BoundPort();
        ASSERT_NE(port, 0);
    }
    // The hook for fixtures with special limits. SetUp calls it rather than a constructor, because
    // a virtual call from the base constructor would not reach the override. Here it leaves the
    // entry as TestBinding made it.
    virtual void SetLimits() {}

    SoapReply Call(const std::string& operation) { return PostSoap(port, Envelope(operation)); }

    // Takes the Items elements as XML text and the attributes of Options as a second text. Both
    // are pasted in without escaping, so a name with quotes, ampersands or angle brackets has to
    // arrive already escaped.
    SoapReply Read(const std::string& items,
                   const std::string& options = "ReturnItemName=\"true\"") {
        return Call("<Read xmlns=\"" + kNs + "\"><Options " + options + "/><ItemList>" + items +
                    "</ItemList></Read>");
    }

    // By default the reply to Subscribe carries the first values, so a later refresh reports just
    // what changed since. With ReturnValuesOnReply false those values are still owed and the first
    // refresh delivers them. The attributes replace the default as a whole: a caller that adds a
    // ping rate has to repeat ReturnValuesOnReply.
    SoapReply Subscribe(const std::string& items,
                        const std::string& attrs = "ReturnValuesOnReply=\"true\"") {
        return Call("<Subscribe xmlns=\"" + kNs + "\" " + attrs +
                    "><Options ReturnItemName=\"true\"/><ItemList>" + items +
                    "</ItemList></Subscribe>");
    }

    // With empty attributes there is neither a hold nor a wait time, and the refresh answers at
    // once with what has gathered, which the tests use to look at a subscription without blocking.
    // ReturnItemName is asked for so that callers can tell the items of a reply apart by name.
    SoapReply Poll(const std::string& handle, const std::string& attrs) {
        return Call("<SubscriptionPolledRefresh xmlns=\"" + kNs + "\" " + attrs +
                    "><Options ReturnItemName=\"true\"/><ServerSubHandles>" + handle +
                    "</ServerSubHandles></SubscriptionPolledRefresh>");
    }

    // The handle of a new subscription to one item.
    std::string SubscribeTo(const std::string& itemName) {
        // Gives an empty string when the reply has no handle, such as after a fault; a test that
        // would go wrong silently on that has to check it.
        return AttrOf(Subscribe("<Items ItemName=\"" + itemName + "\"/>").Op(), "ServerSubHandle");
    }

    // A refresh that holds until now and then waits up to a minute for a change.
    SoapReply WaitingPoll(const std::string& handle) {
        return Poll(handle, "HoldTime=\"" + Now() + "\" WaitTime=\"60000\"");
    }
    // Runs the waiting refresh on its own thread. The handle is captured by value, so the caller's
    // string need not outlive the call, but the fixture must. The future of std::async blocks in
    // its destructor until the call is done, so a test that returns early can still be held up for
    // the rest of the minute; cancelling the subscription is what ends it sooner.
    std::future<SoapReply> PendingPoll(const std::string& handle) {
        return std::async(std::launch::async, [this, handle] { return WaitingPoll(handle); });
    }

    // The fixed request handle is there to be recognised: one test checks that the reply brings it
    // back.
    SoapReply Cancel(const std::string& handle) {
        return Call("<SubscriptionCancel xmlns=\"" + kNs + "\" ServerSubHandle=\"" + handle +
                    "\" ClientRequestHandle=\"cancel-1\"/>");
    }

    // A positive offset gives a hold time in the future, such as Now(200) for 200 ms from now. The
    // hold time is a point of wall-clock time, hence system_clock here while durations are
    // measured on the steady clock.
    static std::string Now(int offsetMs = 0) {
        return FormatDateTime(std::chrono::system_clock::now() +
                              std::chrono::milliseconds(offsetMs));
    }

    // Waits until the sampler has kept what each tag holds now: it reads and keeps on one
    // thread, so once a tag was read twice more, the first of those reads has been kept.
    static bool AwaitSampled(std::initializer_list<const TestTag*> tags) {
        // The counts are taken at the time of the call, so the caller has to set a new value first
        // and wait afterwards. With a count of 7 here the wait ends at 9: the eighth read may
        // still be on its way into the buffers, but the ninth shows that the eighth was dealt
        // with.
        std::vector<int> before;
        for (const TestTag* t : tags)
            before.push_back(t->Reads());
        // The limit turns a sampler that has stopped, or a tag it does not read, into a false
        // result instead of a test that hangs.
        const auto deadline = Clock::now() + std::chrono::seconds(20);
        for (;;) {
            // Both start again at 0 in each round: k walks the counts in step with the tags, and
            // done counts the tags that have had their two reads. The sum therefore has to go
            // through the whole list, without an early exit.
            std::size_t done = 0, k = 0;
            for (const TestTag* t : tags)
                done += t->Reads() >= before[k++] + 2;
            // An empty list is done at once.
            if (done == before.size())
                return true;
            if (Clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    // Uses EXPECT rather than ASSERT, so a loop over bad requests goes on to its next case after a
    // failure here.
    void ExpectStillServing() {
        auto r = Call("<GetStatus xmlns=\"" + kNs + "\"/>");
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(AttrOf(Kid(r.Op(), "GetStatusResult"), "ServerState"), "running");
    }

    testkit::TempRoot tmp;
    TestBinding b;
    // Stays 0 until SetUp has started the server; the helpers that post read it at the time of the
    // call.
    std::uint16_t port = 0;
};

// The xsi:type of a Value element as (namespace, local name).
std::pair<std::string, std::string> TypeOf(const XmlNode* value) {
    // A null element, a missing type or a prefix that cannot be resolved gives two empty strings,
    // so the caller's comparison fails with a message instead of following a null pointer.
    std::string uri, local;
    if (!value)
        return {};
    // The attribute is found by its namespace and its value is resolved with the declarations in
    // scope at the element. The tests thereby accept whatever prefixes the server chooses: xsd:int
    // and q:int are equal when both prefixes stand for the same namespace.
    const std::string* t = value->Attr("http://www.w3.org/2001/XMLSchema-instance", "type");
    if (!t || !value->ResolveQName(*t, uri, local))
        return {};
    return {uri, local};
}

std::string ValueText(const XmlNode* item) {
    const XmlNode* v = Kid(item, "Value");
    return v ? v->text : "<none>";
}

std::string QualityOf(const XmlNode* item) {
    const XmlNode* q = Kid(item, "Quality");
    if (!q)
        return "<none>";
    std::string f = AttrOf(q, "QualityField");
    return f.empty() ? "good" : f;
}

// Keeps the order of the document and any duplicates, so the size of the result shows whether a
// code shared by two items was listed once or twice.
std::vector<std::string> ErrorIds(const XmlNode* op) {
    std::vector<std::string> ids;
    for (auto* e : Kids(op, "Errors"))
        ids.push_back(AttrOf(e, "ID"));
    return ids;
}

}  // namespace

// The three envelopes say the same in different spellings: a default namespace, prefixes of the
// client's own, and a full SOAP-ENV frame with an empty header. One set of checks for all of them
// shows that names are matched by namespace and not by prefix.
TEST_F(XmlDa, GetStatusInTheStylesOfDifferentClients) {
    const std::string styles[] = {
        // Default namespace.
        Envelope("<GetStatus xmlns=\"" + kNs + "\" LocaleID=\"en\" ClientRequestHandle=\"c1\"/>"),
        // Prefixed, other prefixes everywhere.
        "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body>"
        "<ns1:GetStatus xmlns:ns1=\"" +
            kNs + "\" ClientRequestHandle=\"c1\"/></s:Body></s:Envelope>",
        // SOAP-ENV with every attribute and a header.
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
        "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
        "xmlns:SOAP-ENC=\"http://schemas.xmlsoap.org/soap/encoding/\" "
        "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
        "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
        "SOAP-ENV:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">"
        "<SOAP-ENV:Header/><SOAP-ENV:Body><m:GetStatus xmlns:m=\"" +
            kNs +
            "\" "
            "LocaleID=\"en-us\" "
            "ClientRequestHandle=\"c1\"></m:GetStatus></SOAP-ENV:Body></SOAP-ENV:Envelope>",
    };
    for (const auto& envelope : styles) {
        auto r = PostSoap(port, envelope, "/DA", kNs + "GetStatus");
        ASSERT_EQ(r.status, 200) << envelope << "\n" << r.body;
        const XmlNode* op = r.Op();
        // The name is checked together with its namespace, and with ASSERT, because the lines
        // below follow the pointer.
        ASSERT_TRUE(op && op->Is(kNs, "GetStatusResponse")) << r.body;
        const XmlNode* result = op->Child(kNs, "GetStatusResult");
        EXPECT_EQ(AttrOf(result, "ServerState"), "running");
        EXPECT_EQ(AttrOf(result, "ClientRequestHandle"), "c1");
        EXPECT_FALSE(AttrOf(result, "RcvTime").empty());
        const XmlNode* status = op->Child(kNs, "Status");
        ASSERT_TRUE(status);
        EXPECT_FALSE(AttrOf(status, "StartTime").empty());
        EXPECT_EQ(Kid(status, "VendorInfo")->text, "Quorvix by kv");
        EXPECT_EQ(Kid(status, "SupportedInterfaceVersions")->text, "XML_DA_Version_1_0");
        EXPECT_TRUE(Kid(status, "SupportedLocaleIDs"));
    }
}

// One unknown name among six must not spoil the call. The status stays 200, the bad item keeps its
// place in the list, and the others bring their values, so the checks can go by the position in
// the request.
TEST_F(XmlDa, ReadSeveralItemsWithOneUnknown) {
    auto r = Read(
        "<Items ItemName=\"Plc1.Group1.Temp\" ClientItemHandle=\"h1\"/>"
        "<Items ItemName=\"Plc1.Group1.Setpoint\"/>"
        "<Items ItemName=\"Plc9.BAD7\" ClientItemHandle=\"h3\"/>"
        "<Items ItemName=\"Plc1.Group1.Name\"/>"
        "<Items ItemName=\"Plc1.Group1.Flags\"/>"
        "<Items ItemName=\"Plc1.Group1.Temp\" ReqType=\"xsd:string\"/>",
        "ReturnItemName=\"true\" ReturnItemTime=\"true\" ClientRequestHandle=\"r1\"");
    ASSERT_EQ(r.status, 200) << r.body;
    const XmlNode* op = r.Op();
    EXPECT_EQ(AttrOf(Kid(op, "ReadResult"), "ClientRequestHandle"), "r1");
    auto items = Kids(Kid(op, "RItemList"), "Items");
    ASSERT_EQ(items.size(), 6u) << r.body;

    EXPECT_EQ(AttrOf(items[0], "ItemName"), "Plc1.Group1.Temp");
    EXPECT_EQ(AttrOf(items[0], "ClientItemHandle"), "h1");
    EXPECT_FALSE(AttrOf(items[0], "Timestamp").empty());
    EXPECT_EQ(TypeOf(Kid(items[0], "Value")), std::make_pair(kXsd, std::string("double")));
    EXPECT_EQ(ValueText(items[0]), "21.5");
    EXPECT_EQ(QualityOf(items[0]), "good");

    EXPECT_EQ(TypeOf(Kid(items[1], "Value")).second, "int");
    EXPECT_EQ(ValueText(items[1]), "10");

    // The failed item still returns its client handle, by which a client matches results to what
    // it asked for, and has no Value that could be taken for a reading.
    EXPECT_EQ(AttrOf(items[2], "ResultID"), "E_UNKNOWNITEMNAME");
    EXPECT_EQ(AttrOf(items[2], "ClientItemHandle"), "h3");
    EXPECT_EQ(Kid(items[2], "Value"), nullptr);

    EXPECT_EQ(TypeOf(Kid(items[3], "Value")).second, "string");
    EXPECT_EQ(ValueText(items[3]), "pump");

    const XmlNode* flags = Kid(items[4], "Value");
    // Array types belong to the XML-DA namespace while the simple types above belong to XML
    // Schema, so this pair is compared with kNs and not with kXsd.
    EXPECT_EQ(TypeOf(flags), std::make_pair(kNs, std::string("ArrayOfUnsignedShort")));
    auto elems = Kids(flags, "unsignedShort");
    ASSERT_EQ(elems.size(), 3u);
    EXPECT_EQ(elems[2]->text, "3");

    EXPECT_EQ(TypeOf(Kid(items[5], "Value")).second, "string") << "ReqType converts";

    EXPECT_EQ(ErrorIds(op), std::vector<std::string>{"E_UNKNOWNITEMNAME"});
    EXPECT_FALSE(Kid(Kid(op, "Errors"), "Text")->text.empty());
}

// Seven items fail or lack a value in different ways within one call. Two are no errors at all but
// qualities: the tag set to not connected, and the tag that has no value yet. The remaining five
// each carry a result code.
TEST_F(XmlDa, ItemLevelProblems) {
    b.workbook->FindItem("Plc1.Group1.Temp")->SetSim(Value::R8(1.0), OPC_QUALITY_NOT_CONNECTED);
    auto r = Read(
        "<Items ItemName=\"Plc1.Group1.Temp\"/>"
        "<Items ItemName=\"Plc1.MW4\"/>"
        "<Items ItemName=\"Plc1.Group1.Temp\" ItemPath=\"Elsewhere\"/>"
        "<Items ItemName=\"Plc1.Group1.Name\" ReqType=\"xsd:int\"/>"
        "<Items ItemName=\"Plc1.Group1.Setpoint\" ReqType=\"xsd:nonsense\"/>"
        "<Items ItemName=\"Plc1.Group1.Command\"/>"
        "<Items/>");
    ASSERT_EQ(r.status, 200) << r.body;
    auto items = Kids(Kid(r.Op(), "RItemList"), "Items");
    ASSERT_EQ(items.size(), 7u);
    EXPECT_EQ(Kid(items[0], "Value"), nullptr) << "a bad quality carries no value";
    EXPECT_EQ(QualityOf(items[0]), "badNotConnected");
    EXPECT_EQ(QualityOf(items[1]), "badWaitingForInitialData") << "a new tag has no value yet";
    EXPECT_EQ(Kid(items[1], "Value"), nullptr);
    EXPECT_EQ(AttrOf(items[2], "ResultID"), "E_UNKNOWNITEMPATH");
    // Both wrong types end in the same code: the text "pump" cannot become an int, and
    // xsd:nonsense names no type, although the item itself could be read.
    EXPECT_EQ(AttrOf(items[3], "ResultID"), "E_BADTYPE");
    EXPECT_EQ(AttrOf(items[4], "ResultID"), "E_BADTYPE");
    EXPECT_EQ(AttrOf(items[5], "ResultID"), "E_WRITEONLY");
    EXPECT_EQ(AttrOf(items[6], "ResultID"), "E_INVALIDITEMNAME");
    // Five items have an error code, but E_BADTYPE occurs twice, which leaves four: unknown path,
    // bad type, write only and invalid name. The two items with a bad quality add none.
    EXPECT_EQ(ErrorIds(r.Op()).size(), 4u) << "one entry per distinct code";
}

TEST_F(XmlDa, ListAttributesAreInheritedAndEmptyPathIsAValue) {
    // Both items inherit ReqType from the list, with the prefix x declared on the operation
    // further out. The first item's empty ItemPath replaces the inherited P and the tag is found;
    // the second has no ItemPath of its own, takes P and fails. Treating an empty attribute as a
    // missing one would make the first item fail as well.
    auto r = Call("<Read xmlns=\"" + kNs + "\" xmlns:x=\"" + kXsd +
                  "\"><ItemList ItemPath=\"P\" ReqType=\"x:string\">"
                  "<Items ItemName=\"Plc1.Group1.Setpoint\" ItemPath=\"\"/>"
                  "<Items ItemName=\"Plc1.Group1.Setpoint\"/></ItemList></Read>");
    auto items = Kids(Kid(r.Op(), "RItemList"), "Items");
    ASSERT_EQ(items.size(), 2u) << r.body;
    EXPECT_EQ(TypeOf(Kid(items[0], "Value")).second, "string");
    EXPECT_EQ(AttrOf(items[1], "ResultID"), "E_UNKNOWNITEMPATH");
}

TEST_F(XmlDa, WriteThenReadBack) {
    // One call writes six items and each is judged alone. Setpoint is in the list three times: 77
    // is written, then x and 99999999999 are refused, and neither refusal may disturb the 77 that
    // is read back below. The array type has no prefix and so resolves through the default
    // namespace, which is that of XML-DA.
    auto w = Call(
        "<Write xmlns=\"" + kNs + "\" xmlns:q=\"" + kXsd +
        "\" ReturnValuesOnReply=\"true\">"
        "<Options ReturnItemName=\"true\"/><ItemList>"
        "<Items ItemName=\"Plc1.Group1.Setpoint\" ClientItemHandle=\"w1\"><Value "
        "xsi:type=\"q:int\">77</Value></Items>"
        "<Items ItemName=\"Plc1.Group1.Flags\"><Value xsi:type=\"ArrayOfUnsignedShort\">"
        "<unsignedShort>9</unsignedShort><unsignedShort>8</unsignedShort></Value></Items>"
        "<Items ItemName=\"Plc1.Group1.Temp\"><Value xsi:type=\"xsd:string\">-3.25</Value>"
        "<Quality QualityField=\"good\"/></Items>"
        "<Items ItemName=\"Plc1.Group1.Status\"><Value xsi:type=\"xsd:int\">1</Value></Items>"
        "<Items ItemName=\"Plc1.Group1.Setpoint\"><Value xsi:type=\"xsd:int\">x</Value></Items>"
        "<Items ItemName=\"Plc1.Group1.Setpoint\"><Value "
        "xsi:type=\"xsd:long\">99999999999</Value></Items>"
        "</ItemList></Write>");
    ASSERT_EQ(w.status, 200) << w.body;
    auto items = Kids(Kid(w.Op(), "RItemList"), "Items");
    ASSERT_EQ(items.size(), 6u);
    EXPECT_EQ(AttrOf(items[0], "ResultID"), "");
    EXPECT_EQ(AttrOf(items[0], "ClientItemHandle"), "w1");
    EXPECT_EQ(ValueText(items[0]), "77") << "values on reply";
    EXPECT_EQ(AttrOf(items[3], "ResultID"), "E_READONLY");
    // A text that is no int is a wrong type, whereas 99999999999 is a proper long that does not
    // fit the 32-bit tag, whose largest value is 2147483647. Hence two different codes.
    EXPECT_EQ(AttrOf(items[4], "ResultID"), "E_BADTYPE");
    EXPECT_EQ(AttrOf(items[5], "ResultID"), "E_RANGE");

    auto r = Read(
        "<Items ItemName=\"Plc1.Group1.Setpoint\"/><Items ItemName=\"Plc1.Group1.Flags\"/>"
        "<Items ItemName=\"Plc1.Group1.Temp\"/>");
    auto back = Kids(Kid(r.Op(), "RItemList"), "Items");
    ASSERT_EQ(back.size(), 3u);
    EXPECT_EQ(ValueText(back[0]), "77");
    auto elems = Kids(Kid(back[1], "Value"), "unsignedShort");
    ASSERT_EQ(elems.size(), 2u);
    EXPECT_EQ(elems[0]->text, "9");
    EXPECT_EQ(ValueText(back[2]), "-3.25");
    // Looks at the tag itself instead of a reply: the value arrived as a string and has to reach
    // the tag converted to its own type, a double.
    EXPECT_EQ(b.workbook->FindItem("Plc1.Group1.Temp")->LastWritten(), Value::R8(-3.25));
}

// A write reply with values carries the written value once the tag holds it, and never the
// value from before the write as good: a write that lands late is waited for, one that does
// not land in time goes back with the tag's value as uncertain.
TEST_F(XmlDa, WriteRepliesNeverClaimTheOldValueAsWritten) {
    auto setpoint = b.workbook->FindItem("Plc1.Group1.Setpoint");  // i4 10
    struct Case {
        const char* what;
        int landAfterMs;  // -1: never
        const char* value;
        const char* quality;
    };
    // Starting from 10, the cases write 11, 12 and 13. The first lands at once and the second
    // after 150 ms, so both replies bring the new value as good. The write of 13 does not land, so
    // that reply carries the 12 left by the case before, marked uncertain. The cases build on one
    // another and cannot be reordered without changing the values.
    const Case cases[] = {
        {"lands at once", 0, "11", "good"},
        {"lands a little later", 150, "12", "good"},
        {"does not land in time", -1, "12", "uncertain"},
    };
    int written = 10;
    for (const Case& c : cases) {
        ++written;
        setpoint->HoldWrites(c.landAfterMs != 0);
        std::thread lander;
        // The write has to land while the call below is blocked waiting for it, which takes a
        // second thread. It uses setpoint by reference, so it must be joined before the test
        // returns.
        if (c.landAfterMs > 0)
            lander = std::thread([&setpoint, ms = c.landAfterMs] {
                std::this_thread::sleep_for(std::chrono::milliseconds(ms));
                setpoint->LandWrites();
            });
        auto w = Call("<Write xmlns=\"" + kNs +
                      "\" ReturnValuesOnReply=\"true\"><ItemList><Items "
                      "ItemName=\"Plc1.Group1.Setpoint\"><Value xsi:type=\"xsd:int\">" +
                      std::to_string(written) + "</Value></Items></ItemList></Write>");
        // Just one of the cases starts the thread, hence the test with joinable. The join comes
        // before the first ASSERT because an ASSERT returns from the function, and destroying a
        // thread that was not joined ends the whole process.
        if (lander.joinable())
            lander.join();
        ASSERT_EQ(w.status, 200) << c.what << w.body;
        auto items = Kids(Kid(w.Op(), "RItemList"), "Items");
        ASSERT_EQ(items.size(), 1u) << c.what;
        EXPECT_EQ(ValueText(items[0]), c.value) << c.what << w.body;
        EXPECT_EQ(QualityOf(items[0]), c.quality) << c.what << w.body;
    }
    // The last case leaves its write held. It is let through before holding is switched off, so
    // the tag is not left with a write outstanding.
    setpoint->LandWrites();
    setpoint->HoldWrites(false);
}

TEST_F(XmlDa, SubscribeAndPolledRefreshReturnsOnChange) {
    auto s = Subscribe("<Items ItemName=\"Plc2.Counter\" ClientItemHandle=\"c\"/>");
    ASSERT_EQ(s.status, 200) << s.body;
    const std::string handle = AttrOf(s.Op(), "ServerSubHandle");
    ASSERT_FALSE(handle.empty());
    // A Subscribe reply wraps each value in an ItemValue inside Items, while the reply to a
    // refresh has the value directly in Items. That is why the path here has one step more than
    // the one below.
    auto first = Kid(Kid(Kids(Kid(s.Op(), "RItemList"), "Items")[0], "ItemValue"), "Value");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->text, "0");

    auto counter = b.workbook->FindItem("Plc2.Counter");
    // The delay makes it likely that the refresh is already waiting when the value changes. If the
    // change came first, the refresh would find it and answer at once, so a slow machine does not
    // make the test fail.
    std::thread changer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        counter->SetSim(Value::Ui4(5));
    });
    const auto t0 = Clock::now();
    auto p = Poll(handle, "HoldTime=\"" + Now() + "\" WaitTime=\"20000\"");
    const auto took = Clock::now() - t0;
    // Joined before the checks, since the ASSERT below could return while the thread still runs
    // and uses counter.
    changer.join();
    ASSERT_EQ(p.status, 200) << p.body;
    EXPECT_LT(took, std::chrono::seconds(10)) << "returns on the change, not after the wait";
    auto list = Kid(p.Op(), "RItemList");
    EXPECT_EQ(AttrOf(list, "SubscriptionHandle"), handle);
    auto items = Kids(list, "Items");
    ASSERT_EQ(items.size(), 1u) << p.body;
    EXPECT_EQ(ValueText(items[0]), "5");
    EXPECT_EQ(AttrOf(items[0], "ClientItemHandle"), "c");
}

// Items of one code that fail for different reasons: each carries its own in DiagnosticInfo
// when asked; the code's one Errors entry names none of them for the others; a subscribed
// item's new reason is a change.
TEST_F(XmlDa, EachFailingItemCarriesItsOwnReason) {
    // Two tags fail with the same code but different texts, while Setpoint in the same request
    // stays sound and must get no diagnostic.
    auto temp = b.workbook->FindItem("Plc1.Group1.Temp");
    auto counter = b.workbook->FindItem("Plc2.Counter");
    temp->SetFailure("data block 10 does not exist");
    counter->SetFailure("the slave answers exception 2");
    const std::string both =
        "<Items ItemName=\"Plc1.Group1.Temp\"/><Items "
        "ItemName=\"Plc2.Counter\"/><Items ItemName=\"Plc1.Group1.Setpoint\"/>";
    // Puts a dash where an item has no DiagnosticInfo, so one comparison covers both which items
    // have a text and what it says.
    auto diagnostics = [](const std::vector<const XmlNode*>& items) {
        std::vector<std::string> out;
        for (const XmlNode* i : items)
            out.push_back(Kid(i, "DiagnosticInfo") ? Kid(i, "DiagnosticInfo")->text : "-");
        return out;
    };
    // Gives a text just when there is exactly one Errors entry. Two entries for the one code would
    // give an empty string and fail the comparison, so this also checks that the entries are
    // merged.
    auto errorText = [](const SoapReply& r) {
        auto errors = Kids(r.Op(), "Errors");
        return errors.size() == 1 && Kid(errors[0], "Text") ? Kid(errors[0], "Text")->text : "";
    };
    const std::vector<std::string> own = {"data block 10 does not exist",
                                          "the slave answers exception 2", "-"};
    // With diagnostics off or not mentioned, no item carries a reason. The shared error text has
    // to be the same in all three cases, and it tells the client how to get the single reasons.
    struct Case {
        const char* options;
        std::vector<std::string> diagnostics;
    } cases[] = {
        {"ReturnDiagnosticInfo=\"true\"", own},
        {"ReturnDiagnosticInfo=\"false\"", {"-", "-", "-"}},
        {"", {"-", "-", "-"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        auto r = Read(both, c.options);
        ASSERT_EQ(r.status, 200) << r.body;
        const auto items = Kids(Kid(r.Op(), "RItemList"), "Items");
        EXPECT_EQ(diagnostics(items), c.diagnostics) << r.body;
        EXPECT_EQ(AttrOf(items[0], "ResultID"), AttrOf(items[1], "ResultID"));
        EXPECT_EQ(errorText(r),
                  "The operation failed. Its items fail for different reasons: with "
                  "ReturnDiagnosticInfo=\"true\" in the request's Options each item's own is in "
                  "its DiagnosticInfo.");
    }
    // One failing item: the code's text is its own.
    EXPECT_EQ(errorText(Read("<Items ItemName=\"Plc2.Counter\"/>")), own[1]);

    // Written out in full because the Subscribe and Poll helpers have fixed Options that do not
    // ask for diagnostics.
    auto s = Call("<Subscribe xmlns=\"" + kNs +
                  "\" ReturnValuesOnReply=\"true\"><Options ReturnDiagnosticInfo=\"true\"/>"
                  "<ItemList><Items ItemName=\"Plc2.Counter\"/></ItemList></Subscribe>");
    const std::string handle = AttrOf(s.Op(), "ServerSubHandle");
    ASSERT_FALSE(handle.empty()) << s.body;
    EXPECT_EQ(diagnostics({Kid(Kids(Kid(s.Op(), "RItemList"), "Items")[0], "ItemValue")}),
              std::vector<std::string>{own[1]})
        << s.body;
    // The first reason has to be kept by the sampler before the second is set. Otherwise the
    // sampler could meet exception 3 as its first reading, and the test would no longer show that
    // a new reason under an unchanged code counts as a change.
    ASSERT_TRUE(AwaitSampled({counter.get()}));
    counter->SetFailure("the slave answers exception 3");
    auto p = Call("<SubscriptionPolledRefresh xmlns=\"" + kNs + "\" HoldTime=\"" + Now() +
                  "\" WaitTime=\"20000\"><Options ReturnDiagnosticInfo=\"true\"/>"
                  "<ServerSubHandles>" +
                  handle + "</ServerSubHandles></SubscriptionPolledRefresh>");
    ASSERT_EQ(p.status, 200) << p.body;
    EXPECT_EQ(diagnostics(Kids(Kid(p.Op(), "RItemList"), "Items")),
              std::vector<std::string>{"the slave answers exception 3"})
        << p.body;
    temp->SetFailure("");
    counter->SetFailure("");
}

TEST_F(XmlDa, PolledRefreshWithoutChangeWaitsTheWaitTime) {
    auto s = Subscribe("<Items ItemName=\"Plc1.Group1.Temp\"/>");
    const std::string handle = AttrOf(s.Op(), "ServerSubHandle");
    // Taken before the hold time is computed, so the measured time covers the whole of it: a hold
    // of 200 ms and then a wait of 600 ms make about 800 ms. The bound of 700 ms leaves room for
    // rounding and for the two clocks, yet is longer than the wait alone, so a server that ignored
    // the hold would fail.
    const auto t0 = Clock::now();
    auto p = Poll(handle, "HoldTime=\"" + Now(200) + "\" WaitTime=\"600\"");
    const auto took = Clock::now() - t0;
    ASSERT_EQ(p.status, 200) << p.body;
    EXPECT_GE(took, std::chrono::milliseconds(700));
    EXPECT_EQ(Kid(p.Op(), "RItemList"), nullptr) << "nothing changed";

    // ReturnAllItems brings items that did not change too, which shows that the empty answer above
    // was no loss of the item.
    auto all = Poll(handle, "ReturnAllItems=\"true\"");
    auto items = Kids(Kid(all.Op(), "RItemList"), "Items");
    ASSERT_EQ(items.size(), 1u) << all.body;
    EXPECT_EQ(ValueText(items[0]), "21.5");
}

// Without values on the reply the server still owes both of them. The first refresh hands them
// over although no tag changed, and by doing so marks them as sent, so the second has nothing to
// report.
TEST_F(XmlDa, FirstRefreshReturnsValuesNotSentOnSubscribe) {
    auto s =
        Subscribe("<Items ItemName=\"Plc1.Group1.Temp\"/><Items ItemName=\"Plc1.Group1.Name\"/>",
                  "ReturnValuesOnReply=\"false\"");
    const std::string handle = AttrOf(s.Op(), "ServerSubHandle");
    EXPECT_EQ(Kid(Kid(Kids(Kid(s.Op(), "RItemList"), "Items")[0], "ItemValue"), "Value"), nullptr);
    auto p = Poll(handle, "");
    EXPECT_EQ(Kids(Kid(p.Op(), "RItemList"), "Items").size(), 2u) << p.body;
    auto again = Poll(handle, "");
    EXPECT_EQ(Kid(again.Op(), "RItemList"), nullptr);
}

TEST_F(XmlDa, CancelDuringAPendingRefreshEndsIt) {
    const std::string handle = SubscribeTo("Plc1.Group1.Temp");
    const auto t0 = Clock::now();
    auto pending = PendingPoll(handle);
    // Gives the refresh time to arrive and start waiting. Were the cancel to come first, the
    // refresh would meet an unknown handle and get a fault instead of the answer checked below.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    auto c = Cancel(handle);
    ASSERT_EQ(c.status, 200) << c.body;
    EXPECT_EQ(AttrOf(c.Op(), "ClientRequestHandle"), "cancel-1");
    auto p = pending.get();
    // The refresh could wait for 60 s, so an end within 20 s has to come from the cancel.
    EXPECT_LT(Clock::now() - t0, std::chrono::seconds(20));
    ASSERT_EQ(p.status, 200) << p.body;
    // The refresh that was already waiting is answered normally and lists its handle as invalid.
    // Calls made after the cancel get a fault instead, as the last two lines of the test show.
    EXPECT_EQ(Kid(p.Op(), "InvalidServerSubHandles")->text, handle);
    EXPECT_TRUE(b.events->WaitReleased(1, 1000));
    EXPECT_EQ(Cancel(handle).FaultCode(), "E_NOSUBSCRIPTION");
    EXPECT_EQ(Poll(handle, "").FaultCode(), "E_NOSUBSCRIPTION");
}

TEST_F(XmlDa, ASubscriptionPolledByAnotherCallIsBusy) {
    const std::string handle = SubscribeTo("Plc1.Group1.Temp");
    auto pending = PendingPoll(handle);
    SoapReply busy;
    // A probe that arrives before the other refresh is waiting succeeds without a fault, and the
    // loop tries again. A hundred rounds of 50 ms give the other thread at least 5 s to get going;
    // if no fault comes, the checks below fail on the last reply.
    for (int k = 0; k < 100; ++k) {  // until the first poll has started
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        busy = Poll(handle, "");
        if (!busy.FaultCode().empty())
            break;
    }
    EXPECT_EQ(busy.status, 500);
    EXPECT_EQ(busy.FaultCode(), "E_BUSY");
    // Without the cancel, the get below would sit out the minute of the waiting refresh.
    Cancel(handle);
    pending.get();
}

TEST_F(XmlDa, RevisedSamplingRateAndInvalidItems) {
    // The rate of 10 ms is raised to 100, and the item says so with both the revised rate and a
    // success code of its own. The 500 ms are taken as asked, so no revised rate comes back. The
    // unknown third item does not keep the other two from being subscribed.
    auto s = Subscribe(
        "<Items ItemName=\"Plc1.Group1.Temp\" RequestedSamplingRate=\"10\"/>"
        "<Items ItemName=\"Plc1.Group1.Setpoint\" RequestedSamplingRate=\"500\"/>"
        "<Items ItemName=\"Plc1.BAD\"/>");
    auto items = Kids(Kid(s.Op(), "RItemList"), "Items");
    ASSERT_EQ(items.size(), 3u) << s.body;
    EXPECT_EQ(AttrOf(items[0], "RevisedSamplingRate"), "100");
    EXPECT_EQ(AttrOf(Kid(items[0], "ItemValue"), "ResultID"), "S_UNSUPPORTEDRATE");
    EXPECT_EQ(AttrOf(items[1], "RevisedSamplingRate"), "");
    EXPECT_EQ(AttrOf(Kid(items[2], "ItemValue"), "ResultID"), "E_UNKNOWNITEMNAME");
    EXPECT_FALSE(AttrOf(s.Op(), "ServerSubHandle").empty());

    auto none = Subscribe("<Items ItemName=\"Plc1.BAD\"/>");
    ASSERT_EQ(none.status, 200);
    // Asks the node directly because AttrOf gives an empty string for a missing attribute as well
    // as for an empty one, and here the attribute must be absent.
    EXPECT_EQ(none.Op()->Attr("ServerSubHandle"), nullptr) << "no valid item, no subscription";
    // The one client is the subscription of the first call; the call without a valid item must not
    // have added another.
    EXPECT_EQ(b.entry.ClientCount(), 1u);
}

TEST_F(XmlDa, UnpolledSubscriptionExpiresAtItsPingRate) {
    auto s = Subscribe("<Items ItemName=\"Plc1.Group1.Temp\"/>",
                       "ReturnValuesOnReply=\"true\" SubscriptionPingRate=\"500\"");
    // Nothing polls between here and the end of the wait: the ping rate of 500 ms is the time the
    // subscription may go without a refresh, and a poll in between would be just the sign of life
    // the test must not give.
    const std::string handle = AttrOf(s.Op(), "ServerSubHandle");
    EXPECT_TRUE(b.events->WaitReleased(1, 10000));
    EXPECT_EQ(Poll(handle, "").FaultCode(), "E_NOSUBSCRIPTION");
}

// The fixture with one limit of the entry set low.
template <std::size_t EntryLimits::*Limit, std::size_t N>
class XmlDaLimited : public XmlDa {
protected:
    void SetLimits() override {
        // Sets the one field the member pointer names and leaves the rest of EntryLimits at its
        // defaults. XmlDaBuffered, for example, becomes a server with bufferPerItem at 3. Limit
        // and value are template arguments, so a new fixture of this kind takes one using line.
        EntryLimits l;
        l.*Limit = N;
        b.entry.SetLimits(l);
    }
};

using XmlDaBuffered = XmlDaLimited<&EntryLimits::bufferPerItem, 3>;

TEST_F(XmlDaBuffered, BufferedChangesAreBoundedOldestFirst) {
    // The same rounds run over an item with buffering and one without. Both ask for 100 ms, the
    // lowest rate seen to be granted, to keep the eight rounds short.
    auto s = Subscribe(
        "<Items ItemName=\"Plc2.Counter\" EnableBuffering=\"true\" RequestedSamplingRate=\"100\"/>"
        "<Items ItemName=\"Plc1.Group1.Setpoint\" RequestedSamplingRate=\"100\"/>");
    const std::string handle = AttrOf(s.Op(), "ServerSubHandle");
    auto counter = b.workbook->FindItem("Plc2.Counter");
    auto setpoint = b.workbook->FindItem("Plc1.Group1.Setpoint");
    for (int k = 1; k <= 8; ++k) {
        counter->SetSim(Value::Ui4(static_cast<std::uint32_t>(k)));
        setpoint->SetSim(Value::I4(100 + k));
        // Each value has to be sampled before the next replaces it. Without this wait several
        // values could fall between two reads, and fewer than eight changes would reach the
        // buffer.
        ASSERT_TRUE(AwaitSampled({counter.get(), setpoint.get()})) << k;
    }
    auto p = Poll(handle, "");
    ASSERT_EQ(p.status, 200) << p.body;
    // Eight changes into room for three drop 1 to 5, and the flag is how a client learns that
    // something is missing.
    EXPECT_EQ(AttrOf(p.Op(), "DataBufferOverflow"), "true");
    std::vector<std::string> counts, setpoints;
    for (auto* i : Kids(Kid(p.Op(), "RItemList"), "Items"))
        (AttrOf(i, "ItemName") == "Plc2.Counter" ? counts : setpoints).push_back(ValueText(i));
    // The newest three of the eight changes, oldest first.
    EXPECT_EQ(counts, (std::vector<std::string>{"6", "7", "8"})) << p.body;
    EXPECT_EQ(setpoints, std::vector<std::string>{"108"}) << "without buffering only the latest";
}

// A small buffer in bytes: a busy buffered item keeps only its newest changes.
class XmlDaSmallBuffer : public XmlDa {
protected:
    void SetLimits() override {
        EntryLimits l;
        // The size of a kept change is not fixed by the test, so the checks on this fixture allow
        // a range and do not name an exact count.
        l.bufferBytesPerSubscription = 400;  // about three changes of a number
        b.entry.SetLimits(l);
    }
};

class XmlDaShortPing : public XmlDa {
protected:
    void SetLimits() override {
        EntryLimits l;
        // A limit of one second lets a subscription run out within a test even when it asks for a
        // far longer rate.
        l.maxPingRateMs = 1000;
        b.entry.SetLimits(l);
    }
};

TEST_F(XmlDaSmallBuffer, TheBufferOfASubscriptionIsBoundedInBytes) {
    // The ping rate of 60 s keeps the subscription alive through the eight rounds of waiting,
    // during which nobody polls.
    auto s = Subscribe(
        "<Items ItemName=\"Plc2.Counter\" EnableBuffering=\"true\" RequestedSamplingRate=\"100\"/>",
        "ReturnValuesOnReply=\"true\" SubscriptionPingRate=\"60000\"");
    const std::string handle = AttrOf(s.Op(), "ServerSubHandle");
    auto counter = b.workbook->FindItem("Plc2.Counter");
    for (int k = 1; k <= 8; ++k) {
        counter->SetSim(Value::Ui4(static_cast<std::uint32_t>(k)));
        ASSERT_TRUE(AwaitSampled({counter.get()})) << k;
    }
    auto p = Poll(handle, "");
    ASSERT_EQ(p.status, 200) << p.body;
    EXPECT_EQ(AttrOf(p.Op(), "DataBufferOverflow"), "true");
    auto items = Kids(Kid(p.Op(), "RItemList"), "Items");
    // At least one change must survive however small the buffer is, and at most four may, where
    // eight were made. That the last one is 8 shows that room is made by dropping old changes and
    // not by refusing new ones.
    ASSERT_FALSE(items.empty()) << p.body;
    EXPECT_LE(items.size(), 4u) << p.body;
    EXPECT_EQ(ValueText(items.back()), "8");
}

using XmlDaFewItems = XmlDaLimited<&EntryLimits::maxSubscribedItems, 3>;

TEST_F(XmlDaFewItems, SubscribedItemsOfAllSubscriptionsAreBounded) {
    // The limit of three counts the items of all subscriptions together. Two fit, two more would
    // make four and are refused as a whole, and after the cancel gives two back the same request
    // succeeds.
    const std::string two =
        "<Items ItemName=\"Plc1.Group1.Temp\"/><Items ItemName=\"Plc2.Counter\"/>";
    const std::string first = AttrOf(Subscribe(two).Op(), "ServerSubHandle");
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(Subscribe(two).FaultCode(), "E_OUTOFMEMORY") << "four items are more than three";
    EXPECT_EQ(Cancel(first).status, 200);
    EXPECT_FALSE(AttrOf(Subscribe(two).Op(), "ServerSubHandle").empty()) << "room again";
}

TEST_F(XmlDaShortPing, APingRateAboveTheLimitIsCut) {
    // 4294967295 ms would keep a forgotten subscription for 99 days; the limit here is 1 s.
    auto s = Subscribe("<Items ItemName=\"Plc1.Group1.Temp\"/>",
                       "ReturnValuesOnReply=\"true\" SubscriptionPingRate=\"4294967295\"");
    const std::string handle = AttrOf(s.Op(), "ServerSubHandle");
    ASSERT_FALSE(handle.empty()) << s.body;
    // The wait of at most 20 s is far shorter than the rate asked for, so a release within it can
    // come just from the cut to one second.
    EXPECT_TRUE(b.events->WaitReleased(1, 20000));
    EXPECT_EQ(Poll(handle, "").FaultCode(), "E_NOSUBSCRIPTION");
}

TEST_F(XmlDa, BrowseDownToAnItem) {
    // An empty ItemName stands for the root. Each call goes down one level from there with a name
    // taken from the level above.
    auto root = Call("<Browse xmlns=\"" + kNs + "\" ItemName=\"\" ClientRequestHandle=\"b1\"/>");
    ASSERT_EQ(root.status, 200) << root.body;
    auto top = Kids(root.Op(), "Elements");
    ASSERT_EQ(top.size(), 2u) << root.body;
    EXPECT_EQ(AttrOf(top[0], "Name"), "Plc1");
    EXPECT_EQ(AttrOf(top[0], "IsItem"), "false");
    EXPECT_EQ(AttrOf(top[0], "HasChildren"), "true");
    EXPECT_EQ(AttrOf(root.Op(), "MoreElements"), "false");

    auto branches =
        Call("<Browse xmlns=\"" + kNs + "\" ItemName=\"Plc1\" BrowseFilter=\"branch\"/>");
    auto groups = Kids(branches.Op(), "Elements");
    // Plc1 has one branch; anything else directly under it would be an item, which the filter
    // keeps out.
    ASSERT_EQ(groups.size(), 1u) << branches.body;
    EXPECT_EQ(AttrOf(groups[0], "ItemName"), "Plc1.Group1");

    // Two at a time with continuation points.
    std::vector<std::string> names;
    std::string cp;
    // An empty continuation point asks for the first page. Six items at two a page take three
    // rounds, and the limit of ten ends the loop should the server keep handing out points.
    for (int round = 0; round < 10; ++round) {
        auto page = Call("<Browse xmlns=\"" + kNs +
                         "\" ItemName=\"Plc1.Group1\" MaxElementsReturned=\"2\" "
                         "ContinuationPoint=\"" +
                         cp + "\"/>");
        ASSERT_EQ(page.status, 200) << page.body;
        auto els = Kids(page.Op(), "Elements");
        EXPECT_LE(els.size(), 2u);
        for (auto* e : els)
            names.push_back(AttrOf(e, "ItemName"));
        cp = AttrOf(page.Op(), "ContinuationPoint");
        if (cp.empty())
            break;
        // Reached just when there is a continuation point, and then the reply also has to say that
        // more elements follow.
        EXPECT_EQ(AttrOf(page.Op(), "MoreElements"), "true");
    }
    // Comparing the whole list shows that the pages together miss no element, repeat none and keep
    // the order across their borders.
    EXPECT_EQ(names, (std::vector<std::string>{"Plc1.Group1.Command", "Plc1.Group1.Flags",
                                               "Plc1.Group1.Name", "Plc1.Group1.Setpoint",
                                               "Plc1.Group1.Status", "Plc1.Group1.Temp"}));

    auto filtered = Call(
        "<Browse xmlns=\"" + kNs +
        "\" ItemName=\"Plc1.Group1\" BrowseFilter=\"item\" "
        "ElementNameFilter=\"S*\" ReturnAllProperties=\"true\" ReturnPropertyValues=\"true\"/>");
    // Of the six items of the group, Setpoint and Status begin with S.
    auto s = Kids(filtered.Op(), "Elements");
    ASSERT_EQ(s.size(), 2u) << filtered.body;
    EXPECT_EQ(AttrOf(s[0], "Name"), "Setpoint");
    EXPECT_EQ(AttrOf(s[0], "IsItem"), "true");
    EXPECT_FALSE(Kids(s[0], "Properties").empty());

    auto leaf = Call("<Browse xmlns=\"" + kNs + "\" ItemName=\"Plc1.Group1.Temp\"/>");
    ASSERT_EQ(leaf.status, 200);
    EXPECT_TRUE(Kids(leaf.Op(), "Elements").empty()) << "an empty level is success";

    // A point the server did not hand out is a fault and not a fresh start: a client that got the
    // first page again would take it for the next one.
    EXPECT_EQ(Call("<Browse xmlns=\"" + kNs +
                   "\" ItemName=\"Plc1.Group1\" ContinuationPoint=\"7:deadbeef\"/>")
                  .FaultCode(),
              "E_INVALIDCONTINUATIONPOINT");
    EXPECT_EQ(Call("<Browse xmlns=\"" + kNs + "\" ItemName=\"Nowhere\"/>").FaultCode(),
              "E_UNKNOWNITEMNAME");
    EXPECT_EQ(Call("<Browse xmlns=\"" + kNs + "\" BrowseFilter=\"leaves\"/>").FaultCode(),
              "E_INVALIDFILTER");
}

// The name filter's wildcards, and a filter of many stars that no name ends in: it costs as
// little as the others (before, every further star multiplied the work, and this one held its
// worker for hours).
TEST_F(XmlDa, BrowseNameFilterWildcards) {
    // Forty times the letter a gives each star of the long filters many places to match. The two
    // names made from it differ in their last letter, so a filter that ends in b finds one of them
    // and a filter that ends in c fails at the very end of both.
    const std::string many(40, 'a');
    for (const std::string& name :
         {many + "ab", many + "aa", std::string("Pump7"), std::string("pump"),
          std::string("Valve12"), std::string("x*y")})
        b.workbook->AddItem(b.entry, "Plc2", "Names", name, VT_I4, Value::I4(0));
    struct Case {
        const char* filter;
        std::vector<std::string> names;
    };
    // A hash stands for one digit, so Valve## finds Valve12 and Valve# does not, as a digit is
    // left over. A question mark stands for exactly one character: ?ump? finds Pump7 but not pump,
    // which ends too early. Brackets list characters, with ! to exclude them, and a star within
    // brackets is just a star. Case counts, as [Pp] and P* show.
    const Case cases[] = {
        {"*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*b", {many + "ab"}},
        {"*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*c", {}},
        {"*", {"Pump7", "Valve12", many + "aa", many + "ab", "pump", "x*y"}},
        {"P*#", {"Pump7"}},
        {"[Pp]ump*", {"Pump7", "pump"}},
        {"[!P]ump", {"pump"}},
        {"Valve##", {"Valve12"}},
        {"Valve#", {}},
        {"?ump?", {"Pump7"}},
        {"*[0-9]", {"Pump7", "Valve12"}},
        {"x[*]y", {"x*y"}},
        {"**y", {"x*y"}},
        {"*7*", {"Pump7"}},
    };
    for (const Case& c : cases) {
        auto r = Call("<Browse xmlns=\"" + kNs + "\" ItemName=\"Plc2.Names\" ElementNameFilter=\"" +
                      c.filter + "\"/>");
        ASSERT_EQ(r.status, 200) << c.filter << r.body;
        std::vector<std::string> names;
        for (auto* e : Kids(r.Op(), "Elements"))
            names.push_back(AttrOf(e, "Name"));
        // The order of the reply is not the matter here. Sorting goes by bytes, which puts
        // capitals before small letters, and the expected lists are written in that order: Valve12
        // comes before pump.
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, c.names) << c.filter;
    }
}

// A header entry the server must understand, and cannot, is answered with a MustUnderstand
// fault, never run as if it were not there; an optional one, or one for another actor, is not.
TEST_F(XmlDa, AHeaderThatMustBeUnderstoodIsRefused) {
    struct Case {
        const char* attributes;
        bool refused;
    };
    // The actor next addresses whoever receives the message, so that entry concerns this server
    // like one without an actor; the gateway address belongs to someone else. The tab and the line
    // feed are written as character references because a parser turns the plain characters within
    // an attribute into blanks, and the case would then test nothing new.
    const Case cases[] = {
        {"soap:mustUnderstand=\"1\"", true},
        {"soap:mustUnderstand=\"true\"", true},
        {"soap:mustUnderstand=\"1\" soap:actor=\"http://schemas.xmlsoap.org/soap/actor/next\"",
         true},
        {"soap:mustUnderstand=\"0\"", false},
        // A boolean with blanks around it; a value that is no boolean is not taken as false.
        {"soap:mustUnderstand=\" 1 \"", true},
        {"soap:mustUnderstand=\"&#9;true&#10;\"", true},
        {"soap:mustUnderstand=\" 0 \"", false},
        {"soap:mustUnderstand=\"yes\"", true},
        {"", false},
        {"soap:mustUnderstand=\"1\" soap:actor=\"http://example.com/gateway\"", false},
    };
    for (const Case& c : cases) {
        // Built by hand, since Envelope takes the body alone and has no place for a header.
        const std::string envelope =
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
            "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\">"
            "<soap:Header><t:Transaction xmlns:t=\"urn:example\" " +
            std::string(c.attributes) +
            ">5</t:Transaction></soap:Header><soap:Body><GetStatus xmlns=\"" + kNs +
            "\"/></soap:Body></soap:Envelope>";
        auto r = PostSoap(port, envelope);
        if (c.refused) {
            EXPECT_EQ(r.status, 500) << c.attributes;
            EXPECT_EQ(r.FaultCode(), "MustUnderstand") << c.attributes << r.body;
            // The fault has to name the header entry it could not understand, so the client can
            // tell which one to leave out.
            EXPECT_NE(r.body.find("Transaction"), std::string::npos) << r.body;
        } else {
            EXPECT_EQ(r.status, 200) << c.attributes << r.body;
        }
    }
}

TEST_F(XmlDa, GetPropertiesOfItems) {
    // The reply keeps the order of the request at both levels: one list for each item, and within
    // it one entry for each property name. The unknown property and the unknown item fail in their
    // own places and the call still succeeds.
    auto r =
        Call("<GetProperties xmlns=\"" + kNs +
             "\" ReturnPropertyValues=\"true\">"
             "<ItemIDs ItemName=\"Plc1.Group1.Temp\"/><ItemIDs ItemName=\"Plc1.Nope.BAD\"/>"
             "<PropertyNames>dataType</PropertyNames><PropertyNames>value</PropertyNames>"
             "<PropertyNames>quality</PropertyNames><PropertyNames>accessRights</PropertyNames>"
             "<PropertyNames>bogus</PropertyNames></GetProperties>");
    ASSERT_EQ(r.status, 200) << r.body;
    auto lists = Kids(r.Op(), "PropertyLists");
    ASSERT_EQ(lists.size(), 2u);
    auto props = Kids(lists[0], "Properties");
    ASSERT_EQ(props.size(), 5u) << r.body;
    EXPECT_EQ(AttrOf(props[0], "Name"), "dataType");
    const XmlNode* dt = Kid(props[0], "Value");
    std::string uri, local;
    // The value of dataType is itself a qualified name written as text, so it is resolved at its
    // own element before comparing; the prefix is the server's choice.
    ASSERT_TRUE(dt && dt->ResolveQName(dt->text, uri, local));
    EXPECT_EQ(uri, kXsd);
    EXPECT_EQ(local, "double");
    EXPECT_EQ(ValueText(props[1]), "21.5");
    // The quality property has its content in an attribute of the Value element and not in its
    // text, unlike the properties around it.
    EXPECT_EQ(AttrOf(Kid(props[2], "Value"), "QualityField"), "good");
    EXPECT_EQ(ValueText(props[3]), "readWritable");
    EXPECT_EQ(AttrOf(props[4], "ResultID"), "E_INVALIDPID");
    EXPECT_EQ(AttrOf(lists[1], "ResultID"), "E_UNKNOWNITEMNAME");

    auto all = Call("<GetProperties xmlns=\"" + kNs +
                    "\" ReturnAllProperties=\"true\">"
                    "<ItemIDs ItemName=\"Plc1.Group1.Status\"/></GetProperties>");
    auto allProps = Kids(Kids(all.Op(), "PropertyLists")[0], "Properties");
    EXPECT_EQ(allProps.size(), 6u) << all.body;
    EXPECT_EQ(Kid(allProps[0], "Value"), nullptr) << "no values unless asked for";
}

TEST_F(XmlDa, BadRequestsGetFaultsAndTheServerKeepsServing) {
    std::string deep;
    for (int k = 0; k < 100; ++k)
        deep += "<a>";
    // Client stands for requests refused as messages: broken XML, no envelope, an operation of
    // another namespace, or too large a body. Once the XML-DA namespace is recognised the codes
    // are those of XML-DA, as for Launch, which that namespace does not know. The deadline of 2001
    // has passed on any clock that is right, and the oversized request is well-formed, with
    // 5242880 blanks inside, so its size is what gets it refused.
    struct Case {
        const char* what;
        std::string body;
        const char* code;
    } cases[] = {
        {"not XML", "this is not xml", "Client"},
        {"truncated", Envelope("<Read xmlns=\"" + kNs + "\">"), "Client"},
        {"a DTD", "<?xml version=\"1.0\"?><!DOCTYPE x [<!ENTITY a \"aaaa\">]><x>&a;</x>", "Client"},
        {"too deep", Envelope(deep), "Client"},
        {"no envelope", "<Read xmlns=\"" + kNs + "\"/>", "Client"},
        {"foreign operation", Envelope("<Read xmlns=\"urn:other\"/>"), "Client"},
        {"unknown operation", Envelope("<Launch xmlns=\"" + kNs + "\"/>"), "E_FAIL"},
        {"read without items", Envelope("<Read xmlns=\"" + kNs + "\"><ItemList/></Read>"),
         "E_FAIL"},
        {"deadline passed",
         Envelope("<Read xmlns=\"" + kNs +
                  "\"><Options RequestDeadline=\"2001-01-01T00:00:00Z\"/>"
                  "<ItemList><Items ItemName=\"Plc1.Group1.Temp\"/></ItemList></Read>"),
         "E_TIMEDOUT"},
        {"bad hold time",
         Envelope("<SubscriptionPolledRefresh xmlns=\"" + kNs +
                  "\" HoldTime=\"soon\">"
                  "<ServerSubHandles>x</ServerSubHandles></SubscriptionPolledRefresh>"),
         "E_INVALIDHOLDTIME"},
        {"unknown subscription",
         Envelope("<SubscriptionPolledRefresh xmlns=\"" + kNs +
                  "\">"
                  "<ServerSubHandles>x</ServerSubHandles></SubscriptionPolledRefresh>"),
         "E_NOSUBSCRIPTION"},
        {"oversized",
         Envelope("<GetStatus xmlns=\"" + kNs + "\">" + std::string(5 * 1024 * 1024, ' ') +
                  "</GetStatus>"),
         "Client"},
    };
    for (const auto& c : cases) {
        // Posts the text as it stands, since several of these bodies are no envelopes.
        auto r = PostRaw(port, c.body);
        EXPECT_EQ(r.status, 500) << c.what << "\n" << r.body;
        EXPECT_EQ(r.FaultCode(), c.code) << c.what << "\n" << r.body;
        // Asked after each case, so a request that harms the server is noticed before the next one
        // is sent.
        ExpectStillServing();
    }
}

TEST_F(XmlDa, AStoppingServerAnswersAsTheStandardSays) {
    // The subscription has to exist before the shutdown is announced, because the test follows one
    // refresh that is waiting at that moment and then uses the same handle afterwards.
    const std::string handle = SubscribeTo("Plc1.Group1.Temp");
    const auto t0 = Clock::now();
    auto pending = PendingPoll(handle);
    // Lets the refresh reach its wait, as the point is how a waiting call ends and not how a new
    // one is refused.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    b.entry.SendShutdownRequest("Server shutdown");
    auto p = pending.get();
    EXPECT_LT(Clock::now() - t0, std::chrono::seconds(20)) << "the pending refresh ends";
    EXPECT_EQ(AttrOf(Kid(p.Op(), "SubscriptionPolledRefreshResult"), "ServerState"), "suspended");

    auto st = Call("<GetStatus xmlns=\"" + kNs + "\"/>");
    EXPECT_EQ(AttrOf(Kid(st.Op(), "GetStatusResult"), "ServerState"), "suspended");
    EXPECT_EQ(Kid(Kid(st.Op(), "Status"), "StatusInfo")->text, "Server shutdown");
    // Reading and polling are refused because of the state of the server, while GetStatus above
    // still answers and gives the reason.
    EXPECT_EQ(Read("<Items ItemName=\"Plc1.Group1.Temp\"/>").FaultCode(), "E_SERVERSTATE");
    // The subscription still exists here, as the cancel after it shows, so this fault comes from
    // the state and not from a lost handle. The cancel therefore has to stay last.
    EXPECT_EQ(Poll(handle, "").FaultCode(), "E_SERVERSTATE");
    EXPECT_EQ(Cancel(handle).status, 200) << "clients may still clean up";
    EXPECT_TRUE(b.events->WaitReleased(1, 1000));
}

TEST_F(XmlDa, OtherPathsAreNotServed) {
    auto r = PostSoap(port, Envelope("<GetStatus xmlns=\"" + kNs + "\"/>"), "/other");
    EXPECT_EQ(r.status, 404);
}

// GET /DA?wsdl answers the WSDL with the address it was fetched from; a Host header that is
// no plain host never reaches the document; other GETs stay refused.
TEST_F(XmlDa, TheWsdlIsServedWithTheAddressAskedFor) {
    // Uses the HTTP client directly, because these requests are GETs with a Host header of their
    // own choice and carry no SOAP.
    httplib::Client client("127.0.0.1", port);
    const std::string own = "location=\"http://127.0.0.1:" + std::to_string(port) + "/DA\"";
    struct Case {
        const char* target;
        const char* host;  // none: the client's own
        int status;
        std::string location;
    };
    // The query is accepted in small and capital letters. A usable Host goes into the location
    // with its port, even though the server listens elsewhere. The third Host would close the
    // attribute and open an element of its own, so the server's own address stands in for it.
    // Without the query /DA refuses a GET with 405, while an unknown path is 404 even with it.
    const Case cases[] = {
        {"/DA?wsdl", nullptr, 200, own},
        {"/DA?WSDL", "plant-server:8081", 200, "location=\"http://plant-server:8081/DA\""},
        {"/DA?wsdl", "x\"/><y a=\"", 200, own},
        {"/DA", nullptr, 405, ""},
        {"/other?wsdl", nullptr, 404, ""},
    };
    for (const Case& c : cases) {
        httplib::Headers headers;
        if (c.host)
            headers.emplace("Host", c.host);
        auto r = client.Get(c.target, headers);
        ASSERT_TRUE(r) << c.target;
        EXPECT_EQ(r->status, c.status) << c.target;
        if (c.status != 200)
            continue;
        EXPECT_NE(r->body.find(c.location), std::string::npos) << c.target;
        EXPECT_EQ(r->body.find("<y a="), std::string::npos);
        std::string error;
        // Parsing the document proves it well-formed, which the search for a substring above
        // cannot do.
        auto doc = ParseSoap(r->body, SoapLimits{}, error);
        ASSERT_TRUE(doc) << error;
        EXPECT_EQ(doc->local, "definitions");
        EXPECT_EQ(*doc->Attr("targetNamespace"), kNs);
    }
}

TEST_F(XmlDa, TextsThatXmlCannotCarryStillGiveValidXml) {
    // The text holds three difficult parts: the control character 1, which XML 1.0 cannot carry
    // even as a reference; the byte C3, which begins a two-byte character but is followed by an
    // opening parenthesis; and E2 82 AC, a sound euro sign.
    b.workbook->FindItem("Plc1.Group1.Name")
        ->SetSim(Value::String("a\x01<b>&\xC3\x28\xE2\x82\xAC\""));
    auto r = Read("<Items ItemName=\"Plc1.Group1.Name\"/>");
    ASSERT_TRUE(r.doc) << "the reply parses: " << r.body;
    auto items = Kids(Kid(r.Op(), "RItemList"), "Items");
    ASSERT_EQ(items.size(), 1u);
    // Character 1 and the stray C3 each become the replacement character EF BF BD. The parenthesis
    // after C3 is kept because it is a character of its own, and the euro sign passes unchanged.
    EXPECT_EQ(ValueText(items[0]), "a\xEF\xBF\xBD<b>&\xEF\xBF\xBD(\xE2\x82\xAC\"");
    // In element text a quote stays as it is.
    EXPECT_NE(r.body.find(">a\xEF\xBF\xBD&lt;b&gt;&amp;\xEF\xBF\xBD(\xE2\x82\xAC\"</Value>"),
              std::string::npos)
        << r.body;

    // In an attribute quotes and white space other than blanks are escaped, so they read back.
    const std::string name = "No \"such\"\t'item'\r\n<&>";
    // An unknown item name comes back in the reply as it was sent, so it serves to test the
    // writing of attributes. Tab, carriage return and line feed must leave as character
    // references: a parser would turn the plain characters into blanks and the client would get a
    // different name.
    auto u = Read("<Items ItemName=\"No &quot;such&quot;&#9;'item'&#13;&#10;&lt;&amp;&gt;\"/>");
    ASSERT_TRUE(u.doc) << u.body;
    EXPECT_NE(u.body.find("ItemName=\"No &quot;such&quot;&#9;'item'&#13;&#10;&lt;&amp;&gt;\""),
              std::string::npos)
        << u.body;
    auto unknown = Kids(Kid(u.Op(), "RItemList"), "Items");
    ASSERT_EQ(unknown.size(), 1u);
    EXPECT_EQ(AttrOf(unknown[0], "ItemName"), name);
}

// Waiting refreshes hold no worker: fifty at once, more than the endpoint has workers, each
// answers no earlier than its hold time, and a Read beside them is answered meanwhile.
// (The bound of connections per address is the endpoint's matter, so it is out of the way.)
class XmlDaFewWorkers : public XmlDa {
protected:
    void SetLimits() override {
        // Four workers stand against fifty waiting calls, so a refresh that kept a worker while it
        // waits would block the rest. The clients all come from one address, and 200 connections
        // leave room for them and the Read.
        EntryLimits l;
        l.workers = 4;
        l.maxConnectionsPerAddress = 200;
        b.entry.SetLimits(l);
    }
};

TEST_F(XmlDaFewWorkers, ManyRefreshesAtOnceEachHonourTheirHoldTime) {
    constexpr int kClients = 50;
    std::vector<std::string> handles;
    for (int k = 0; k < kClients; ++k) {
        // The subscriptions are spread over two tags, neither of which is changed during the test,
        // so no refresh has a reason to end before its wait time.
        handles.push_back(SubscribeTo(k % 2 ? "Plc1.Group1.Temp" : "Plc1.Group1.Name"));
        ASSERT_FALSE(handles.back().empty());
        ASSERT_EQ(Poll(handles.back(), "").status, 200);  // the first values go
    }
    // Holds of 2 to 3 s, then a wait for a change that does not come (returns at WaitTime).
    struct Answer {
        SoapReply reply;
        std::chrono::system_clock::time_point hold, answered;
    };
    std::vector<std::future<Answer>> polls;
    for (int k = 0; k < kClients; ++k) {
        // The holds are staggered by 20 ms: 2000 ms for the first and 2980 ms for the last. Each
        // refresh thus has its own earliest moment, and one that was answered along with another's
        // would be found out.
        const auto hold =
            std::chrono::system_clock::now() + std::chrono::milliseconds(2000 + 20 * k);
        // Each thread uses handles by reference, so the vector must not change while they run. It
        // is declared before the futures and so outlives them, and their destructors wait for the
        // calls even when an ASSERT ends the test early. The index and the hold belong to the loop
        // and are copied.
        polls.push_back(std::async(std::launch::async, [this, &handles, k, hold] {
            Answer a;
            a.hold = hold;
            a.reply = Poll(handles[static_cast<std::size_t>(k)],
                           "HoldTime=\"" + FormatDateTime(hold) + "\" WaitTime=\"500\"");
            a.answered = std::chrono::system_clock::now();
            return a;
        }));
    }
    // Sent right after the refreshes were started and before the first hold can end.
    auto r = Read("<Items ItemName=\"Plc1.Group1.Temp\"/>");
    EXPECT_EQ(r.status, 200) << "a Read beside fifty waiting refreshes";
    for (auto& f : polls) {
        const Answer a = f.get();
        ASSERT_EQ(a.reply.status, 200) << a.reply.body;
        // FormatDateTime keeps milliseconds: the hold as the server read it.
        EXPECT_GE(a.answered + std::chrono::milliseconds(1), a.hold)
            << "answered before its hold time";
        EXPECT_TRUE(Kids(a.reply.Op(), "RItemList").empty()) << "nothing changed: " << a.reply.body;
    }
    for (const auto& h : handles)
        Cancel(h);
}

// A small reply bound: a Browse with all properties and values ends each page at it and
// goes on with continuation points, every element once; GetProperties past it is refused.
using XmlDaSmallReplies = XmlDaLimited<&EntryLimits::maxReplyBytes, 1500>;

TEST_F(XmlDaSmallReplies, LargeRepliesArePagedOrRefused) {
    std::vector<std::string> names;
    std::string cp;
    int pages = 0;
    // The counter goes up just when a page had a successor, since the last page leaves through
    // break. It ends at one less than the number of pages, which is why more than 0 means at least
    // two.
    for (; pages < 20; ++pages) {
        auto page = Call("<Browse xmlns=\"" + kNs +
                         "\" ItemName=\"Plc1.Group1\" ReturnAllProperties=\"true\" "
                         "ReturnPropertyValues=\"true\" ContinuationPoint=\"" +
                         cp + "\"/>");
        ASSERT_EQ(page.status, 200) << page.body;
        auto els = Kids(page.Op(), "Elements");
        // Each page has to bring at least one element even if that element alone is larger than
        // the bound; an empty page would mean that the browse makes no progress.
        ASSERT_FALSE(els.empty()) << page.body;
        EXPECT_LT(page.body.size(), 1500u + 4000u) << "one element past the bound at most";
        for (auto* e : els) {
            names.push_back(AttrOf(e, "ItemName"));
            EXPECT_EQ(Kids(e, "Properties").size(), 6u) << page.body;
        }
        cp = AttrOf(page.Op(), "ContinuationPoint");
        // The two signs that more is to come must agree on each page: a client may go by either of
        // them.
        EXPECT_EQ(AttrOf(page.Op(), "MoreElements"), cp.empty() ? "false" : "true");
        if (cp.empty())
            break;
    }
    EXPECT_GT(pages, 0) << "the bound made pages";
    EXPECT_EQ(names, (std::vector<std::string>{"Plc1.Group1.Command", "Plc1.Group1.Flags",
                                               "Plc1.Group1.Name", "Plc1.Group1.Setpoint",
                                               "Plc1.Group1.Status", "Plc1.Group1.Temp"}));

    std::string ids;
    for (const auto& n : names)
        ids += "<ItemIDs ItemName=\"" + n + "\"/>";
    // Asks for all properties of all six items in one reply. GetProperties has no continuation
    // points with which to split it, so passing the bound has to end in a fault.
    auto props = Call("<GetProperties xmlns=\"" + kNs +
                      "\" ReturnAllProperties=\"true\" ReturnPropertyValues=\"true\">" + ids +
                      "</GetProperties>");
    EXPECT_EQ(props.FaultCode(), "E_OUTOFMEMORY") << props.body;
    ExpectStillServing();
}

TEST(XmlDaStart, APortInUseFailsCleanly) {
    testkit::TempRoot tmp;
    TestBinding first, second;
    // The first entry stays started to the end of the test, so its port is taken for certain while
    // the second one tries it.
    ASSERT_EQ(first.entry.Start(0, "127.0.0.1"), S_OK);
    EXPECT_EQ(second.entry.Start(first.entry.BoundPort(), "127.0.0.1"), E_FAIL);
    EXPECT_FALSE(second.entry.IsStarted());
    // The message holds the address, the port and the system's own reason, which is what an
    // operator needs to find the conflict.
    EXPECT_EQ(second.entry.StartError(),
              "cannot listen on 127.0.0.1:" + std::to_string(first.entry.BoundPort()) +
                  ": Address already in use");
    // A failed start leaves the entry usable: the same object starts on another port and its old
    // error text is gone.
    EXPECT_EQ(second.entry.Start(0, "127.0.0.1"), S_OK);
    EXPECT_NE(second.entry.BoundPort(), first.entry.BoundPort());
    EXPECT_EQ(second.entry.StartError(), "");
}

TEST_F(XmlDa, DataCallsInTheStylesOfDifferentClients) {
    // Prefixed operation with its own xsd prefix, SOAP-ENV envelope with every attribute.
    const std::string write =
        "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
        "xmlns:SOAP-ENC=\"http://schemas.xmlsoap.org/soap/encoding/\" "
        "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
        "xmlns:s=\"http://www.w3.org/2001/XMLSchema\" "
        "SOAP-ENV:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><SOAP-ENV:Body>"
        "<da:Write xmlns:da=\"" +
        kNs +
        "\" ReturnValuesOnReply=\"false\">"
        "<da:Options ReturnErrorText=\"true\" ReturnDiagnosticInfo=\"false\" "
        "ReturnItemTime=\"false\" "
        "ReturnItemPath=\"false\" ReturnItemName=\"true\" ClientRequestHandle=\"7\" "
        "LocaleID=\"en-US\"/>"
        "<da:ItemList><da:Items ItemPath=\"\" ItemName=\"Plc1.Group1.Setpoint\" "
        "ClientItemHandle=\"1\">"
        "<da:Value xsi:type=\"s:short\">-12</da:Value></da:Items></da:ItemList></da:Write>"
        "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
    // The value is a short while the tag holds a 32-bit int; the smaller type is accepted and
    // widened, and -12 is read back below.
    auto w = PostSoap(port, write, "/DA", kNs + "Write");
    ASSERT_EQ(w.status, 200) << w.body;
    auto witems = Kids(Kid(w.Op(), "RItemList"), "Items");
    ASSERT_EQ(witems.size(), 1u);
    EXPECT_EQ(AttrOf(witems[0], "ResultID"), "");
    // A client whose default namespace is XML-DA's and whose types come without xsd prefix.
    const std::string read =
        "<Envelope xmlns=\"http://schemas.xmlsoap.org/soap/envelope/\"><Body>"
        "<Read xmlns=\"" +
        kNs +
        "\"><ItemList><Items ItemName=\"Plc1.Group1.Setpoint\" "
        "ReqType=\"q:double\" "
        "xmlns:q=\"http://www.w3.org/2001/XMLSchema\"/></ItemList></Read></Body></Envelope>";
    // Here the prefix q is declared on the same element that uses it, and after the attribute with
    // the use. A declaration holds for its whole element whatever the order of the attributes, so
    // the server has to collect the declarations before it resolves ReqType.
    auto r = PostSoap(port, read);
    ASSERT_EQ(r.status, 200) << r.body;
    auto items = Kids(Kid(r.Op(), "RItemList"), "Items");
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(TypeOf(Kid(items[0], "Value")).second, "double");
    // The int comes back as a double, and a whole number is written without decimals.
    EXPECT_EQ(ValueText(items[0]), "-12");
}

TEST_F(XmlDa, WrittenValuesOfEveryType) {
    // An item of type VT_EMPTY has no type to convert to, so it keeps what the Value element says.
    // That makes it possible to check how each XML type is understood.
    auto any = b.workbook->AddItem(b.entry, "Plc2", "Raw", "Any", VT_EMPTY, Value());
    TimePoint t;
    ASSERT_TRUE(ParseDateTime("2026-01-02T03:04:05Z", t));
    // An empty result means success, and the three fields after it count just then. An empty
    // readText goes with an array, whose content is in child elements. The limits are those of the
    // types: 256 is one too many for an unsignedByte and 200 is above the 127 of a byte. In base64
    // AQID is the bytes 1, 2, 3, and AQL/ is 1, 2, 255. An ArrayOfAnyType becomes a typed array if
    // its elements agree and is refused if they do not.
    struct Case {
        std::string value;  // the Value element
        const char* result;
        Value expected;
        const char* readType;  // xsi:type read back
        const char* readText;
    } cases[] = {
        {"<Value xsi:type=\"xsd:boolean\">1</Value>", "", Value::Bool(true), "boolean", "true"},
        {"<Value xsi:type=\"xsd:boolean\">maybe</Value>", "E_BADTYPE", {}, nullptr, nullptr},
        {"<Value xsi:type=\"xsd:dateTime\">2026-01-02T03:04:05Z</Value>", "",
         Value::Date(OleDateFromTime(t)), "dateTime", "2026-01-02T03:04:05.000Z"},
        {"<Value xsi:type=\"xsd:base64Binary\">AQID</Value>", "",
         Value::Array(VT_UI1, {Value::Ui1(1), Value::Ui1(2), Value::Ui1(3)}), "base64Binary",
         "AQID"},
        // Bytes element by element: the type base64Binary carries.
        {"<Value xsi:type=\"ArrayOfUnsignedByte\"><unsignedByte>1</unsignedByte>"
         "<unsignedByte>2</unsignedByte><unsignedByte>255</unsignedByte></Value>",
         "", Value::Array(VT_UI1, {Value::Ui1(1), Value::Ui1(2), Value::Ui1(255)}), "base64Binary",
         "AQL/"},
        {"<Value xsi:type=\"ArrayOfUnsignedByte\"><unsignedByte>256</unsignedByte></Value>",
         "E_BADTYPE",
         {},
         nullptr,
         nullptr},
        {"<Value xsi:type=\"ArrayOfAnyType\"><anyType xsi:type=\"xsd:int\">1</anyType>"
         "<anyType xsi:type=\"xsd:int\">2</anyType></Value>",
         "", Value::Array(VT_I4, {Value::I4(1), Value::I4(2)}), "ArrayOfInt", ""},
        {"<Value xsi:type=\"ArrayOfAnyType\"><anyType xsi:type=\"xsd:int\">1</anyType>"
         "<anyType xsi:type=\"xsd:string\">x</anyType></Value>",
         "E_BADTYPE",
         {},
         nullptr,
         nullptr},
        {"<Value>plain text</Value>", "", Value::String("plain text"), "string", "plain text"},
        {"<Value xsi:type=\"xsd:unsignedLong\">18446744073709551615</Value>", "",
         Value::Ui8(18446744073709551615ULL), "unsignedLong", "18446744073709551615"},
        {"<Value xsi:type=\"xsd:float\">-INF</Value>", "", Value::R4(-INFINITY), "float", "-INF"},
        {"<Value xsi:type=\"xsd:byte\">200</Value>", "E_BADTYPE", {}, nullptr, nullptr},
        {"<Value xsi:type=\"zz:int\">1</Value>", "E_BADTYPE", {}, nullptr, nullptr},
        {"<Value xsi:type=\"xsd:decimal\">1.5</Value>", "", Value::R8(1.5), "double", "1.5"},
        {"<Value xsi:type=\"xsd:anyType\">1</Value>", "E_BADTYPE", {}, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        // Asks for the values on the reply, so a single call shows the result code, what reached
        // the tag and how it is written back.
        auto w = Call("<Write xmlns=\"" + kNs +
                      "\" ReturnValuesOnReply=\"true\"><ItemList>"
                      "<Items ItemName=\"Plc2.Raw.Any\">" +
                      c.value + "</Items></ItemList></Write>");
        ASSERT_EQ(w.status, 200) << c.value << "\n" << w.body;
        auto items = Kids(Kid(w.Op(), "RItemList"), "Items");
        ASSERT_EQ(items.size(), 1u);
        EXPECT_EQ(AttrOf(items[0], "ResultID"), c.result) << c.value;
        // Tests the first character, so an empty string goes on to the checks. A refused write has
        // to stop here, because readType and readText are null in those cases and are used below.
        if (*c.result)
            continue;
        EXPECT_EQ(any->LastWritten(), c.expected) << c.value;
        const XmlNode* back = Kid(items[0], "Value");
        EXPECT_EQ(TypeOf(back).second, c.readType) << c.value << "\n" << w.body;
        if (*c.readText) {
            EXPECT_EQ(back ? back->text : "", c.readText) << c.value;
        }
    }
}
