// OPC XML-DA against the real Quorvix service: hand-written SOAP envelopes in the styles of
// different clients, over HTTP, to a Quorvix whose device is the scripted fake communication
// server.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/opc/Value.h"
#include "testkit/Paths.h"
#include "testkit/QuorvixProcess.h"
#include "testkit/WaitFor.h"
#include "testkit/XmlDaClient.h"

using namespace testkit;
using platform::opc::XmlNode;
using testkit::WaitFor;
using Clock = std::chrono::steady_clock;
namespace xt = testkit;

namespace {

// Serves as the namespace in the styles below, as the start of the SOAPAction header and as the
// key for finding reply elements. The trailing slash matters, since Call appends the bare
// operation name to it. It must stay above kStyles, which concatenates it during static
// initialisation, and that runs from top to bottom within a source file.
const std::string kXmlDaNs = "http://opcfoundation.org/webservices/XMLDA/1.0/";

// How a client writes its envelopes. A request template marks the XML-DA prefix with "%", the
// operation element's namespace declaration with "$NS", and optional attributes that only
// the thorough client sends with "[[...]]".
struct ClientStyle {
    const char* name;
    // Goes out unchanged, because Compose replaces placeholders only in the body. "%" or "$NS" has
    // no meaning here.
    std::string envelopeOpen;
    std::string envelopeClose;
    std::string prefix;  // "" or "ns1:"
    // Empty when the envelope itself already declares the prefix, as the third style does with
    // "ns".
    std::string nsDecl;  // on the operation element
    // Also read by the tests: an echo of a handle or a list of properties is expected only from a
    // client that asked for it.
    bool everyAttribute;
    bool soapAction;  // some clients send no SOAPAction header
};

// With these styles "<%Read $NS>" turns into a Read with a default xmlns, an ns1:Read that
// declares ns1 on itself, or an ns:Read whose prefix comes from the envelope. Entry 0 is also the
// style of the short Call overload and of the stop and expiry tests, so a change to its position
// or flags reaches those too.
const ClientStyle kStyles[] = {
    {"default namespace",
     "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
     "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\" "
     "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
     "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\"><soap:Body>",
     "</soap:Body></soap:Envelope>", "", "xmlns=\"" + kXmlDaNs + "\"", false, true},
    {"prefixed",
     "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\" "
     "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
     "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\"><soapenv:Header/><soapenv:Body>",
     "</soapenv:Body></soapenv:Envelope>", "ns1:", "xmlns:ns1=\"" + kXmlDaNs + "\"", false, false},
    {"SOAP-ENV with every attribute",
     "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
     "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
     "xmlns:SOAP-ENC=\"http://schemas.xmlsoap.org/soap/encoding/\" "
     "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
     "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" xmlns:ns=\"" +
         kXmlDaNs +
         "\" SOAP-ENV:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">"
         "<SOAP-ENV:Header/><SOAP-ENV:Body>",
     "</SOAP-ENV:Body></SOAP-ENV:Envelope>", "ns:", "", true, true},
};

// Replaces all occurrences in a copy of the string. The text to find must not be empty, since an
// empty one matches at any position and the loop would not end.
std::string Replace(std::string s, const std::string& from, const std::string& to) {
    // The search resumes behind the inserted text, so a replacement that contains the searched
    // text is not replaced again.
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
    return s;
}

// Works in two passes: first the optional sections are kept or dropped, then the placeholders are
// filled in. This way a kept section may hold placeholders of its own.
std::string Compose(const ClientStyle& style, const std::string& body) {
    std::string out;
    for (size_t i = 0; i < body.size();) {
        if (body.compare(i, 2, "[[") == 0) {
            // The first "]]" closes the section, so sections cannot nest and each "[[" needs its
            // partner. For "a[[ b]]c" the thorough client gets "a bc" and the others get "ac".
            size_t end = body.find("]]", i);
            if (style.everyAttribute)
                out += body.substr(i + 2, end - i - 2);
            i = end + 2;
        } else {
            out += body[i++];
        }
    }
    // Only a "%" directly behind "<" or "</" counts as the prefix mark, so a percent sign in a
    // value or text stays as it is. The closing form needs its own pass because "</%" does not
    // contain "<%".
    out = Replace(out, "<%", "<" + style.prefix);
    out = Replace(out, "</%", "</" + style.prefix);
    out = Replace(out, "$NS", style.nsDecl);
    return style.envelopeOpen + out + style.envelopeClose;
}

// The Options element: the thorough client names every attribute.
const std::string kOptions =
    "<%Options ReturnItemName=\"true\"[[ ReturnErrorText=\"true\" ReturnDiagnosticInfo=\"false\""
    " ReturnItemTime=\"true\" ReturnItemPath=\"true\" ClientRequestHandle=\"req-7\""
    " LocaleID=\"en-US\" RequestDeadline=\"2999-01-01T00:00:00Z\"]]/>";

std::string ValueOf(const XmlNode* item) {
    const XmlNode* v = xt::Kid(item, "Value");
    return v ? v->text : "<none>";
}
// The field may be left out when the quality is good, so both a missing Quality element and a
// missing QualityField count as "good".
std::string QualityOf(const XmlNode* item) {
    const XmlNode* q = xt::Kid(item, "Quality");
    if (!q)
        return "good";
    std::string field = xt::AttrOf(q, "QualityField");
    return field.empty() ? "good" : field;
}
// Returns the IDs in reply order with their namespace prefix still on. Compare them through Local.
std::vector<std::string> ErrorIds(const XmlNode* op) {
    std::vector<std::string> ids;
    for (const XmlNode* e : xt::Kids(op, "Errors"))
        ids.push_back(xt::AttrOf(e, "ID"));
    return ids;
}
// Builds the deep and the crowded bodies for the bad request cases.
std::string Repeat(const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i)
        out += text;
    return out;
}
// The local name of a QName attribute ("E_UNKNOWNITEMNAME" from "q0:E_UNKNOWNITEMNAME").
std::string Local(const std::string& qname) {
    // The server is free to choose the prefix, so tests compare only what follows the first colon.
    // A name without a colon comes back whole.
    size_t colon = qname.find(':');
    return colon == std::string::npos ? qname : qname.substr(colon + 1);
}

// GoogleTest makes a new fixture object for each test, so each one starts its own service on a
// free port with temp back at 42. Values travel from Script to the fake, from there into the
// service, and return to the test through SOAP replies. A scripted change therefore takes a while
// to show and has to be awaited with WaitFor or a waiting poll.
class XmlDaProgram : public ::testing::Test {
protected:
    // The order matters: the workbook needs the class id that registering the fake returns, and
    // port, script and workbook must be in place before the service starts. A failed assertion
    // here makes GoogleTest skip the test body.
    void SetUp() override {
        q.UseFreePort();
        std::string clsid = q.RegisterFakeTarvo();
        Script("");
        auto item = [](const char* name, const char* address) {
            return std::string("<Item Name=\"") + name + "\" Address=\"" + address +
                   "\" DataType=\"8\" Conversion=\"0\" Readrate=\"10\" Format=\"0\"/>\n";
        };
        // Item names are the path through this tree, such as Plc1.Line.Temp. Cold has no value in
        // the script; it serves as the third child that the paged browse needs. Adding an item to
        // the group changes the counts that BrowseDownToAnItem expects.
        q.ServiceFile(q.WriteWorkbook(
            "Plant.opc", "<Device Name=\"Plc1\" CLSID=\"" + clsid +
                             "\" Connection=\"COM1,9600,OFFLINE\">\n<Group Name=\"Line\">\n" +
                             item("Temp", "8:T,rw") + item("Level", "8:L,rw") +
                             item("Cold", "8:C,rw") + "</Group>\n</Device>\n"));
        ASSERT_TRUE(q.StartService()) << q.Notifications() << q.Log() << q.ErrFile();
        // A running service may not have its first device value yet. Waiting for 42 lets the tests
        // expect good values from their first request on.
        ASSERT_TRUE(
            WaitFor([&] { return ReadOne("Plc1.Line.Temp") == "42"; }, std::chrono::seconds(30)))
            << q.Log();
    }

    // The fake's values; `extra` goes after them (later lines win).
    void Script(const std::string& extra) {
        // T always takes the current temp, so a test moves the temperature by changing that field
        // and calling Script(""). L starts at 7 and can be overridden through extra: after "value
        // L 8 0 4701" the later line counts.
        q.FakeScript("value T 8 0 " + std::to_string(temp) + "\nvalue L 8 0 7\nrefuse Refused\n" +
                     extra);
    }

    void StopBesideAWaitingRefresh(bool cancels);

    // Sends one request in the given style. The operation name is used only for the SOAPAction
    // header, so it has to match the element in the body; for a style without that header an empty
    // string is passed.
    xt::SoapReply Call(const ClientStyle& style, const std::string& op, const std::string& body) {
        return xt::PostSoap(q.Port(), Compose(style, body), "/DA",
                            style.soapAction ? kXmlDaNs + op : std::string());
    }
    xt::SoapReply Call(const std::string& op, const std::string& body) {
        return Call(kStyles[0], op, body);
    }
    std::string ReadOne(const std::string& name) {
        auto r = Call("Read", "<%Read $NS><%ItemList><%Items ItemName=\"" + name +
                                  "\"/></%ItemList></%Read>");
        auto items = xt::Kids(xt::Kid(r.Op(), "RItemList"), "Items");
        return items.size() == 1 ? ValueOf(items[0]) : "<no item>";
    }
    // The items text is pasted in before Compose runs, so it may use "%" and "[[...]]" itself.
    // Only the thorough client states a ping rate; the other styles leave that to the server.
    xt::SoapReply Subscribe(const ClientStyle& style, const std::string& items) {
        return Call(
            style, "Subscribe",
            "<%Subscribe $NS ReturnValuesOnReply=\"true\"[[ SubscriptionPingRate=\"60000\"]]>" +
                kOptions +
                "<%ItemList[[ ItemPath=\"\" Deadband=\"0\" RequestedSamplingRate=\"0\""
                " EnableBuffering=\"false\"]]>" +
                items + "</%ItemList></%Subscribe>");
    }
    // The attributes decide whether the call blocks. With HoldTime and WaitTime the server may
    // hold the answer back, so tests that act meanwhile run this in std::async; with
    // ReturnAllItems alone it is used as an immediate query.
    xt::SoapReply Poll(const ClientStyle& style, const std::string& handle,
                       const std::string& attrs) {
        return Call(style, "SubscriptionPolledRefresh",
                    "<%SubscriptionPolledRefresh $NS " + attrs + ">" + kOptions +
                        "<%ServerSubHandles>" + handle +
                        "</%ServerSubHandles></%SubscriptionPolledRefresh>");
    }
    // Here the handle is an attribute of the operation, whereas the polled refresh carries it as a
    // child element.
    xt::SoapReply Cancel(const ClientStyle& style, const std::string& handle) {
        return Call(style, "SubscriptionCancel",
                    "<%SubscriptionCancel $NS ServerSubHandle=\"" + handle +
                        "\"[[ ClientRequestHandle=\"cancel-1\"]]/>");
    }
    // Used as the HoldTime of a poll: a hold that ends now is already over, which leaves WaitTime
    // as the only thing that delays the answer.
    static std::string Now(int offsetMs = 0) {
        return platform::opc::FormatDateTime(std::chrono::system_clock::now() +
                                             std::chrono::milliseconds(offsetMs));
    }

    // Owns the service process and the directory where its files lie, among them the fake's log
    // that the write test reads.
    QuorvixProcess q;
    // The value the fake reports for Plc1.Line.Temp. Tests that leave it alone may expect a
    // literal 42; one that raises it must compare with this field.
    int temp = 42;
};

}  // namespace

// Sends the same request in all three styles and expects the same status from each; only the
// echoed handle differs.
TEST_F(XmlDaProgram, GetStatus) {
    for (const auto& style : kStyles) {
        SCOPED_TRACE(style.name);
        auto r = Call(style, "GetStatus",
                      "<%GetStatus $NS[[ LocaleID=\"en-US\" ClientRequestHandle=\"c1\"]]/>");
        ASSERT_EQ(r.status, 200) << r.body;
        // Checks the namespace as well as the name, so a reply element of the right name in a
        // wrong namespace fails.
        ASSERT_TRUE(r.Op() && r.Op()->Is(kXmlDaNs, "GetStatusResponse")) << r.body;
        const XmlNode* result = r.Op()->Child(kXmlDaNs, "GetStatusResult");
        EXPECT_EQ(xt::AttrOf(result, "ServerState"), "running");
        EXPECT_FALSE(xt::AttrOf(result, "RcvTime").empty());
        EXPECT_FALSE(xt::AttrOf(result, "ReplyTime").empty());
        // The handle is echoed only if the client sent one; a missing attribute reads as an empty
        // string.
        EXPECT_EQ(xt::AttrOf(result, "ClientRequestHandle"), style.everyAttribute ? "c1" : "");
        const XmlNode* status = r.Op()->Child(kXmlDaNs, "Status");
        ASSERT_TRUE(status) << r.body;
        EXPECT_FALSE(xt::AttrOf(status, "StartTime").empty());
        EXPECT_FALSE(xt::AttrOf(status, "ProductVersion").empty());
        // Must stop the test on failure, because the next line dereferences this element.
        ASSERT_TRUE(xt::Kid(status, "SupportedInterfaceVersions"));
        EXPECT_EQ(xt::Kid(status, "SupportedInterfaceVersions")->text, "XML_DA_Version_1_0");
        EXPECT_TRUE(xt::Kid(status, "SupportedLocaleIDs"));
    }
}

TEST_F(XmlDaProgram, BrowseDownToAnItem) {
    for (const auto& style : kStyles) {
        SCOPED_TRACE(style.name);
        auto browse = [&](const std::string& name, const std::string& more = {}) {
            return Call(style, "Browse",
                        "<%Browse $NS ItemName=\"" + name + "\"" + more +
                            "[[ LocaleID=\"en-US\" ClientRequestHandle=\"b1\" ItemPath=\"\""
                            " ContinuationPoint=\"\" BrowseFilter=\"all\" ElementNameFilter=\"\""
                            " VendorFilter=\"\" ReturnAllProperties=\"true\""
                            " ReturnPropertyValues=\"true\" ReturnErrorText=\"true\"]]/>");
        };
        // Indexes the elements by full item name, a later duplicate replacing an earlier one. The
        // map holds bare node pointers taken from the reply, so the reply has to live as long as
        // the map; that is why root, device and line are named variables.
        auto names = [](const xt::SoapReply& r) {
            std::map<std::string, const XmlNode*> out;
            for (const XmlNode* e : xt::Kids(r.Op(), "Elements"))
                out[xt::AttrOf(e, "ItemName")] = e;
            return out;
        };
        auto root = browse("");
        ASSERT_EQ(root.status, 200) << root.body;
        auto top = names(root);
        ASSERT_TRUE(top.count("Plc1")) << root.body;
        // A device is a pure branch: it has children but cannot be read as an item itself.
        EXPECT_EQ(xt::AttrOf(top["Plc1"], "IsItem"), "false");
        EXPECT_EQ(xt::AttrOf(top["Plc1"], "HasChildren"), "true");

        auto device = browse("Plc1");
        auto groups = names(device);
        ASSERT_TRUE(groups.count("Plc1.Line")) << device.body;
        // Name is the last step of the path, while ItemName is the full path that the next browse
        // takes.
        EXPECT_EQ(xt::AttrOf(groups["Plc1.Line"], "Name"), "Line");

        auto line = browse("Plc1.Line");
        auto items = names(line);
        ASSERT_TRUE(items.count("Plc1.Line.Temp")) << line.body;
        EXPECT_EQ(xt::AttrOf(items["Plc1.Line.Temp"], "IsItem"), "true");
        EXPECT_EQ(xt::AttrOf(items["Plc1.Line.Temp"], "Name"), "Temp");
        EXPECT_EQ(xt::AttrOf(line.Op(), "MoreElements"), "false");
        // The thorough client asks for the properties with their values.
        auto props = xt::Kids(items["Plc1.Line.Temp"], "Properties");
        if (style.everyAttribute) {
            bool value = false;
            for (const XmlNode* p : props)
                value = value || (Local(xt::AttrOf(p, "Name")) == "value" && ValueOf(p) == "42");
            EXPECT_TRUE(value) << line.body;
        } else {
            // This client did not ask for properties, so none may be sent along.
            EXPECT_TRUE(props.empty()) << line.body;
        }

        // Two at a time: the third comes with the continuation point.
        auto first = Call(style, "Browse",
                          "<%Browse $NS ItemName=\"Plc1.Line\" MaxElementsReturned=\"2\"/>");
        // The group holds three items, so a limit of two splits them into pages of two and one.
        EXPECT_EQ(xt::Kids(first.Op(), "Elements").size(), 2u) << first.body;
        std::string point = xt::AttrOf(first.Op(), "ContinuationPoint");
        ASSERT_FALSE(point.empty()) << first.body;
        EXPECT_EQ(xt::AttrOf(first.Op(), "MoreElements"), "true");
        // The follow-up repeats the item name and the limit and adds the continuation point, which
        // goes back just as the server gave it.
        auto rest = Call(style, "Browse",
                         "<%Browse $NS ItemName=\"Plc1.Line\" MaxElementsReturned=\"2\" "
                         "ContinuationPoint=\"" +
                             point + "\"/>");
        EXPECT_EQ(xt::Kids(rest.Op(), "Elements").size(), 1u) << rest.body;
        // An empty continuation point marks the last page.
        EXPECT_TRUE(xt::AttrOf(rest.Op(), "ContinuationPoint").empty()) << rest.body;

        // Only items whose name matches.
        auto filtered = Call(style, "Browse",
                             "<%Browse $NS ItemName=\"Plc1.Line\" BrowseFilter=\"item\" "
                             "ElementNameFilter=\"T*\"/>");
        auto matching = names(filtered);
        // Of Temp, Level and Cold only Temp begins with T.
        EXPECT_EQ(matching.size(), 1u) << filtered.body;
        EXPECT_TRUE(matching.count("Plc1.Line.Temp")) << filtered.body;
    }
}

TEST_F(XmlDaProgram, GetProperties) {
    for (const auto& style : kStyles) {
        SCOPED_TRACE(style.name);
        auto r =
            Call(style, "GetProperties",
                 "<%GetProperties $NS ReturnAllProperties=\"true\" "
                 "ReturnPropertyValues=\"true\"[[ LocaleID=\"en-US\" ClientRequestHandle=\"p1\""
                 " ItemPath=\"\" ReturnErrorText=\"true\"]]>"
                 "<%ItemIDs ItemName=\"Plc1.Line.Temp\"[[ ItemPath=\"\"]]/>"
                 "<%ItemIDs ItemName=\"Plc1.Line.Missing\"/></%GetProperties>");
        ASSERT_EQ(r.status, 200) << r.body;
        auto lists = xt::Kids(r.Op(), "PropertyLists");
        // Each requested id gets its own list, in the order of the request, so the unknown item
        // fails in lists[1] without spoiling lists[0] or the HTTP status.
        ASSERT_EQ(lists.size(), 2u) << r.body;
        EXPECT_EQ(xt::AttrOf(lists[0], "ItemName"), "Plc1.Line.Temp");
        EXPECT_TRUE(xt::AttrOf(lists[0], "ResultID").empty()) << r.body;
        std::map<std::string, const XmlNode*> props;
        for (const XmlNode* p : xt::Kids(lists[0], "Properties"))
            props[Local(xt::AttrOf(p, "Name"))] = p;
        for (const char* name :
             {"dataType", "value", "quality", "timestamp", "accessRights", "scanRate"})
            EXPECT_TRUE(props.count(name)) << name << "\n" << r.body;
        EXPECT_EQ(ValueOf(props["value"]), "42");
        EXPECT_EQ(ValueOf(props["accessRights"]), "readWritable");
        // The item's own Readrate, not the server's minimum update rate.
        EXPECT_EQ(ValueOf(props["scanRate"]), "10") << r.body;
        // The quality property holds its state in an attribute of the Value element and not in its
        // text, so ValueOf cannot be used for it.
        EXPECT_EQ(xt::AttrOf(xt::Kid(props["quality"], "Value"), "QualityField"), "good") << r.body;
        EXPECT_EQ(Local(xt::AttrOf(lists[1], "ResultID")), "E_UNKNOWNITEMNAME") << r.body;
    }
}

TEST_F(XmlDaProgram, ReadSeveralItemsWithOneUnknown) {
    for (const auto& style : kStyles) {
        SCOPED_TRACE(style.name);
        auto r = Call(style, "Read",
                      "<%Read $NS>" + kOptions +
                          "<%ItemList[[ ItemPath=\"\" MaxAge=\"0\"]]>"
                          "<%Items ItemName=\"Plc1.Line.Temp\"[[ ClientItemHandle=\"h1\"]]/>"
                          "<%Items ItemName=\"Plc1.Refused\"[[ ClientItemHandle=\"h2\"]]/>"
                          "<%Items ItemName=\"Plc1.Line.Level\"[[ ClientItemHandle=\"h3\"]]/>"
                          "</%ItemList></%Read>");
        ASSERT_EQ(r.status, 200) << r.body;
        auto items = xt::Kids(xt::Kid(r.Op(), "RItemList"), "Items");
        // The refused item keeps its place between the two good ones, so replies can be matched to
        // requests by position.
        ASSERT_EQ(items.size(), 3u) << r.body;
        EXPECT_EQ(xt::AttrOf(items[0], "ItemName"), "Plc1.Line.Temp");
        EXPECT_EQ(ValueOf(items[0]), "42");
        EXPECT_EQ(QualityOf(items[0]), "good");
        EXPECT_EQ(Local(xt::AttrOf(items[1], "ResultID")), "E_UNKNOWNITEMNAME") << r.body;
        EXPECT_EQ(xt::Kid(items[1], "Value"), nullptr);
        EXPECT_EQ(ValueOf(items[2]), "7");
        std::vector<std::string> errors;
        for (const auto& id : ErrorIds(r.Op()))
            errors.push_back(Local(id));
        // One unknown item gives exactly one entry in the error list, beside the ResultID on the
        // item itself.
        EXPECT_EQ(errors, std::vector<std::string>{"E_UNKNOWNITEMNAME"}) << r.body;
        if (style.everyAttribute) {
            EXPECT_EQ(xt::AttrOf(items[0], "ClientItemHandle"), "h1");
            EXPECT_FALSE(xt::AttrOf(items[0], "Timestamp").empty()) << r.body;
            // The request handle comes from kOptions and returns on the result element; the item
            // handles return on the items.
            EXPECT_EQ(xt::AttrOf(xt::Kid(r.Op(), "ReadResult"), "ClientRequestHandle"), "req-7");
        }
    }
}

TEST_F(XmlDaProgram, WriteThenReadBack) {
    int value = 4700;
    for (const auto& style : kStyles) {
        SCOPED_TRACE(style.name);
        // Each style writes a number of its own, 4701 to 4703, so neither a log line nor a value
        // left by the previous round can satisfy the checks.
        ++value;
        auto w =
            Call(style, "Write",
                 "<%Write $NS ReturnValuesOnReply=\"false\">" + kOptions +
                     "<%ItemList[[ ItemPath=\"\"]]><%Items ItemName=\"Plc1.Line.Level\""
                     "[[ ItemPath=\"\" ClientItemHandle=\"w1\"]]><%Value xsi:type=\"xsd:int\">" +
                     std::to_string(value) + "</%Value></%Items></%ItemList></%Write>");
        ASSERT_EQ(w.status, 200) << w.body;
        auto witems = xt::Kids(xt::Kid(w.Op(), "RItemList"), "Items");
        ASSERT_EQ(witems.size(), 1u) << w.body;
        EXPECT_EQ(xt::AttrOf(witems[0], "ResultID"), "") << w.body;
        EXPECT_EQ(xt::Kid(witems[0], "Value"), nullptr) << "no values without ReturnValuesOnReply";
        if (style.everyAttribute) {
            EXPECT_EQ(xt::AttrOf(witems[0], "ClientItemHandle"), "w1");
        }

        // The device gets the value in its own type (an unsigned 16-bit word)...
        char record[64];
        // For 4701 this gives "Write 1002:8:0x125D". The digits are upper case and must match the
        // fake's log exactly.
        std::snprintf(record, sizeof record, "Write 1002:8:0x%X", static_cast<unsigned>(value));
        // The log has to be checked before the script changes: Script sets L to the same number,
        // and from then on a Read would match even if the write had never reached the device.
        ASSERT_TRUE(WaitFor([&] {
            return QuorvixProcess::ReadFile(q.Root() / "FakeTarvo.log").find(record) !=
                   std::string::npos;
        })) << record;
        // ...and once the PLC holds it, a Read gives it back.
        Script("value L 8 0 " + std::to_string(value) + "\n");
        EXPECT_TRUE(WaitFor([&] { return ReadOne("Plc1.Line.Level") == std::to_string(value); }))
            << ReadOne("Plc1.Line.Level");
    }

    // A value that is no number for a numeric item is refused for that item alone.
    auto bad = Call("Write",
                    "<%Write $NS ReturnValuesOnReply=\"false\"><%ItemList>"
                    "<%Items ItemName=\"Plc1.Line.Level\"><%Value xsi:type=\"xsd:string\">many"
                    "</%Value></%Items><%Items ItemName=\"Plc1.Line.Temp\"><%Value "
                    "xsi:type=\"xsd:int\">43</%Value></%Items></%ItemList></%Write>");
    // A refused value is an error of its item, not of the request, so the status stays 200 and the
    // second item is still written.
    ASSERT_EQ(bad.status, 200) << bad.body;
    auto items = xt::Kids(xt::Kid(bad.Op(), "RItemList"), "Items");
    ASSERT_EQ(items.size(), 2u) << bad.body;
    EXPECT_FALSE(xt::AttrOf(items[0], "ResultID").empty()) << bad.body;
    EXPECT_EQ(xt::AttrOf(items[1], "ResultID"), "") << bad.body;
}

// Covers two ids that the workbook lacks: one the device accepts, which starts without a value,
// and one it refuses, which must be reported as unknown.
TEST_F(XmlDaProgram, ATagWithoutValueYetWaitsForInitialData) {
    // An id the workbook does not hold becomes an item of its device on this first Read, so
    // no value can have come yet.
    auto r = Call("Read",
                  "<%Read $NS><%ItemList><%Items ItemName=\"Plc1.8:F,rw\"/>"
                  "</%ItemList></%Read>");
    ASSERT_EQ(r.status, 200) << r.body;
    auto items = xt::Kids(xt::Kid(r.Op(), "RItemList"), "Items");
    ASSERT_EQ(items.size(), 1u) << r.body;
    // Only this first Read can see the waiting state. ReadOne below reads the same item again
    // until its value has arrived.
    EXPECT_EQ(QualityOf(items[0]), "badWaitingForInitialData") << r.body;
    EXPECT_EQ(xt::Kid(items[0], "Value"), nullptr) << "a bad quality carries no value";
    EXPECT_TRUE(WaitFor([&] { return ReadOne("Plc1.8:F,rw") == "0"; })) << ReadOne("Plc1.8:F,rw");

    // The fake takes a bare name but refuses it with the access Quorvix adds ("Fresh,RW"):
    // the id is unknown rather than waiting for ever.
    auto refused = Call("Read",
                        "<%Read $NS><%ItemList><%Items ItemName=\"Plc1.Fresh\"/>"
                        "</%ItemList></%Read>");
    auto one = xt::Kids(xt::Kid(refused.Op(), "RItemList"), "Items");
    ASSERT_EQ(one.size(), 1u) << refused.body;
    EXPECT_EQ(Local(xt::AttrOf(one[0], "ResultID")), "E_UNKNOWNITEMNAME") << refused.body;
}

TEST_F(XmlDaProgram, SubscribeThenPolledRefreshesReturnOnChangeAndAfterTheWaitTime) {
    for (const auto& style : kStyles) {
        SCOPED_TRACE(style.name);
        auto s = Subscribe(style,
                           "<%Items ItemName=\"Plc1.Line.Temp\" RequestedSamplingRate=\"10\""
                           "[[ ItemPath=\"\" ClientItemHandle=\"s1\" Deadband=\"0\""
                           " EnableBuffering=\"false\"]]/>"
                           "<%Items ItemName=\"Plc1.Line.Level\"/>");
        ASSERT_EQ(s.status, 200) << s.body;
        std::string handle = xt::AttrOf(s.Op(), "ServerSubHandle");
        ASSERT_FALSE(handle.empty()) << s.body;
        auto items = xt::Kids(xt::Kid(s.Op(), "RItemList"), "Items");
        ASSERT_EQ(items.size(), 2u) << s.body;
        // Faster sampling than the server's 100 ms is revised.
        EXPECT_EQ(xt::AttrOf(items[0], "RevisedSamplingRate"), "100") << s.body;
        // Compared with temp and not with 42, since each earlier style has already raised it by
        // one. In a Subscribe reply the value sits one level deeper, inside ItemValue.
        EXPECT_EQ(ValueOf(xt::Kid(items[0], "ItemValue")), std::to_string(temp)) << s.body;

        // Nothing changes: the refresh comes back empty after its wait time.
        auto begin = Clock::now();
        auto idle = Poll(style, handle,
                         "HoldTime=\"" + Now() + "\" WaitTime=\"600\" ReturnAllItems=\"false\"");
        auto took = Clock::now() - begin;
        ASSERT_EQ(idle.status, 200) << idle.body;
        // The lower limit is a little under the 600 ms asked for, to allow for timing differences;
        // the upper one is wide so that a loaded machine does not fail the test.
        EXPECT_GE(took, std::chrono::milliseconds(500));
        EXPECT_LT(took, std::chrono::seconds(15));
        EXPECT_TRUE(xt::Kids(xt::Kid(idle.Op(), "RItemList"), "Items").empty()) << idle.body;

        // A change ends a long wait early, with only the changed item.
        auto pending = std::async(std::launch::async, [&] {
            return Poll(style, handle,
                        "HoldTime=\"" + Now() + "\" WaitTime=\"30000\" ReturnAllItems=\"false\"");
        });
        begin = Clock::now();
        // Gives the poll time to reach the service and start waiting. Without the pause the change
        // could come first, and the test would no longer show that a change ends a wait.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ++temp;
        Script("");
        // The limit of 20 s lies below the WaitTime of 30 s, so an answer in time must have come
        // from the change and not from the wait running out.
        ASSERT_EQ(pending.wait_for(std::chrono::seconds(20)), std::future_status::ready);
        took = Clock::now() - begin;
        auto changed = pending.get();
        ASSERT_EQ(changed.status, 200) << changed.body;
        EXPECT_LT(took, std::chrono::seconds(20));
        auto changes = xt::Kids(xt::Kid(changed.Op(), "RItemList"), "Items");
        // Level is subscribed too but did not change, so it must be missing here.
        ASSERT_EQ(changes.size(), 1u) << changed.body;
        EXPECT_EQ(xt::AttrOf(changes[0], "ItemName"), "Plc1.Line.Temp");
        EXPECT_EQ(ValueOf(changes[0]), std::to_string(temp));
        if (style.everyAttribute) {
            EXPECT_EQ(xt::AttrOf(changes[0], "ClientItemHandle"), "s1");
        }

        // Return-all gives every item at once.
        auto all = Poll(style, handle, "ReturnAllItems=\"true\"");
        EXPECT_EQ(xt::Kids(xt::Kid(all.Op(), "RItemList"), "Items").size(), 2u) << all.body;

        auto c = Cancel(style, handle);
        EXPECT_EQ(c.status, 200) << c.body;
        auto gone = Poll(style, handle, "ReturnAllItems=\"true\"");
        // A cancelled handle is unknown to the server, which answers with a fault and not with an
        // empty list.
        EXPECT_EQ(Local(gone.FaultCode()), "E_NOSUBSCRIPTION") << gone.body;
    }
}

TEST_F(XmlDaProgram, CancelDuringAPendingRefreshEndsIt) {
    for (const auto& style : kStyles) {
        SCOPED_TRACE(style.name);
        auto s = Subscribe(style, "<%Items ItemName=\"Plc1.Line.Temp\"/>");
        std::string handle = xt::AttrOf(s.Op(), "ServerSubHandle");
        ASSERT_FALSE(handle.empty()) << s.body;
        auto begin = Clock::now();
        auto pending = std::async(std::launch::async, [&] {
            return Poll(style, handle,
                        "HoldTime=\"" + Now() + "\" WaitTime=\"60000\" ReturnAllItems=\"false\"");
        });
        // The first poll must already be waiting, or the second one would find the subscription
        // idle and get its values instead of E_BUSY.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        // A second poll of the same subscription meanwhile is busy.
        auto busy = Poll(style, handle, "ReturnAllItems=\"true\"");
        EXPECT_EQ(Local(busy.FaultCode()), "E_BUSY") << busy.body;
        auto c = Cancel(style, handle);
        // The cancel must succeed although a refresh is still waiting on the subscription.
        ASSERT_EQ(c.status, 200) << c.body;
        if (style.everyAttribute) {
            EXPECT_EQ(xt::AttrOf(c.Op(), "ClientRequestHandle"), "cancel-1") << c.body;
        }
        // The refresh asked for up to 60 s, so an answer within 20 s shows that the cancel ended
        // it.
        ASSERT_EQ(pending.wait_for(std::chrono::seconds(20)), std::future_status::ready);
        EXPECT_LT(Clock::now() - begin, std::chrono::seconds(20));
        auto ended = pending.get();
        // Either a normal reply or a SOAP fault will do; what counts is that the waiting client
        // gets an HTTP answer.
        EXPECT_TRUE(ended.status == 200 || ended.status == 500) << ended.body;
    }
}

TEST_F(XmlDaProgram, BadRequestsGetAFaultAndTheServerKeepsServing) {
    // These bodies do not pass through Compose, so the namespace is written out and no placeholder
    // may appear in them.
    const std::string ns = "<Read xmlns=\"" + kXmlDaNs + "\">";
    // Each oversized case aims at one limit. The 250000 elements take four bytes each, about 1 MB
    // in all, far less than the 6 MiB of blanks in the "too big" case, so they test the number of
    // elements and not the size.
    const struct {
        const char* what;
        std::string body;
    } cases[] = {
        {"broken XML", xt::Envelope(ns + "<ItemList><Items ItemName=\"Plc1.Line.Temp\"")},
        {"no envelope", ns + "<ItemList/></Read>"},
        {"unknown operation", xt::Envelope("<Explode xmlns=\"" + kXmlDaNs + "\"/>")},
        {"right name, wrong namespace",
         xt::Envelope("<Read xmlns=\"urn:other\"><ItemList><Items ItemName=\"Plc1.Line.Temp\"/>"
                      "</ItemList></Read>")},
        {"a DTD", "<?xml version=\"1.0\"?><!DOCTYPE x [<!ENTITY a \"aaaa\">]>" +
                      xt::Envelope(ns + "<ItemList/></Read>")},
        {"too deep", xt::Envelope(ns + Repeat("<a>", 500) + Repeat("</a>", 500) + "</Read>")},
        {"too big", xt::Envelope(ns + "<ItemList>" + std::string(6 * 1024 * 1024, ' ') +
                                 "</ItemList></Read>")},
        {"too many elements",
         xt::Envelope(ns + "<ItemList>" + Repeat("<b/>", 250000) + "</ItemList></Read>")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = xt::PostRaw(q.Port(), c.body);
        // Any HTTP error status will do; the two checks below make sure that the body is a SOAP
        // fault with a code.
        EXPECT_GE(r.status, 400) << r.body.substr(0, 500);
        EXPECT_NE(r.body.find("Fault"), std::string::npos) << r.body.substr(0, 500);
        EXPECT_FALSE(r.FaultCode().empty()) << r.body.substr(0, 500);
        // Reading after each case, and not once at the end, shows which request harmed the
        // service.
        EXPECT_EQ(ReadOne("Plc1.Line.Temp"), "42") << "still serving";
    }
}

TEST_F(XmlDaProgram, CurlReadsAndWritesAnItem) {
    // The script is taken from the source tree, so the test needs the sources at run time.
    const std::string script =
        (testkit::SourceDir() / "server/tests/xmlda_curl_quorvix.sh").string();
    const std::string port = std::to_string(q.Port());
    const auto out = q.Root() / "curl.out";
    Program curl;
    // The argument list begins with the program's own name, as argv[0], followed by the script and
    // its one argument, the port.
    ASSERT_TRUE(Spawn(curl, "/bin/bash", {"/bin/bash", script, port}, out, true));
    ASSERT_TRUE(curl.Wait(300)) << QuorvixProcess::ReadFile(out);
    // The script's exit status is the verdict; its captured output is shown when that is not 0.
    EXPECT_EQ(curl.Status(), 0) << QuorvixProcess::ReadFile(out);
}

// A stop answers the waiting refreshes at once, saying why, and ends after a short wait for
// the clients that cancel; one that never does holds it up no longer (before: 10 s each stop).
void XmlDaProgram::StopBesideAWaitingRefresh(bool cancels) {
    // Ends the service, so a test can do nothing more with it afterwards. Its fatal assertions
    // return only from this helper and not from the calling test.
    auto s = Subscribe(kStyles[0], "<%Items ItemName=\"Plc1.Line.Temp\"/>");
    const std::string handle = xt::AttrOf(s.Op(), "ServerSubHandle");
    ASSERT_FALSE(handle.empty()) << s.body;
    // The first refresh has the values; the next one waits for a change.
    Poll(kStyles[0], handle, "ReturnAllItems=\"true\"");
    auto pending = std::async(std::launch::async, [&] {
        return Poll(kStyles[0], handle,
                    "HoldTime=\"" + Now() + "\" WaitTime=\"60000\" ReturnAllItems=\"false\"");
    });
    // A timeout is the wanted result here: it proves that the refresh is really waiting when the
    // signal is sent, and was not answered at once.
    ASSERT_EQ(pending.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    // Taken just before the signal, so the time measured at the end covers the whole stop,
    // including the answer to the refresh and the cancel.
    const auto begin = Clock::now();
    q.Service().Signal(SIGTERM);

    // The refresh may wait 60 s, so only the stop can have answered it within 20 s.
    ASSERT_EQ(pending.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    const auto refresh = pending.get();
    EXPECT_EQ(xt::AttrOf(xt::Kid(refresh.Op(), "SubscriptionPolledRefreshResult"), "ServerState"),
              "suspended")
        << refresh.body;
    if (cancels)
        Cancel(kStyles[0], handle);
    // The process has to end whether or not the client has cancelled; without a cancel the
    // subscription is still open at this point.
    ASSERT_TRUE(q.Service().Wait(30));
    EXPECT_EQ(q.Service().Status(), 0);
    // Well below the 10 s it waited before, however loaded the machine.
    EXPECT_LT(Clock::now() - begin, std::chrono::seconds(7));
}

TEST_F(XmlDaProgram, AStopAnswersAWaitingClientThatCancelsAndEndsSoon) {
    StopBesideAWaitingRefresh(true);
}

TEST_F(XmlDaProgram, AStopEndsSoonBesideAClientThatNeverLetsGo) {
    StopBesideAWaitingRefresh(false);
}

TEST_F(XmlDaProgram, ASubscriptionNotPolledWithinItsPingRateExpires) {
    // Returns only the handle, which is empty if subscribing failed; the caller checks for that.
    auto subscribe = [&](const char* pingRate) {
        auto s = Call("Subscribe", std::string("<%Subscribe $NS ReturnValuesOnReply=\"false\" "
                                               "SubscriptionPingRate=\"") +
                                       pingRate +
                                       "\"><%ItemList><%Items ItemName=\"Plc1.Line.Temp\"/>"
                                       "</%ItemList></%Subscribe>");
        return xt::AttrOf(s.Op(), "ServerSubHandle");
    };
    // The two subscriptions differ only in their ping rate. The kept one is the control: if it
    // were lost as well, the expiry would not be due to the rate.
    const std::string forgotten = subscribe("500"), kept = subscribe("60000");
    ASSERT_FALSE(forgotten.empty());
    ASSERT_FALSE(kept.empty());
    // Asked only now and then, each time well after twice its ping rate (at least a second)
    // has passed: a poll would keep it.
    bool expired = false;
    // Up to ten tries of 3 s each, about 30 s in all, which stays within the 60 s ping rate of the
    // kept subscription.
    for (int i = 0; i < 10 && !expired; ++i) {
        std::this_thread::sleep_for(std::chrono::seconds(3));
        expired = Local(Poll(kStyles[0], forgotten, "ReturnAllItems=\"true\"").FaultCode()) ==
                  "E_NOSUBSCRIPTION";
    }
    EXPECT_TRUE(expired);
    // This is the first poll of the kept subscription, so it has lived until now on its ping rate
    // alone.
    auto alive = Poll(kStyles[0], kept, "ReturnAllItems=\"true\"");
    EXPECT_TRUE(alive.FaultCode().empty()) << alive.body;
    Cancel(kStyles[0], kept);
}
