// OPC XML-DA against the real Quorvix service: hand-written SOAP envelopes in the styles of
// different clients, over HTTP, to a Quorvix whose device is the scripted fake communication
// server.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/opc/Value.h"
#include "platform/opc/tests/XmlDaClient.h"
#include "platform/tests/WaitFor.h"
#include "server/tests/QuorvixProcess.h"

extern char** environ;

using namespace quorvix::test;
using platform::opc::XmlNode;
using platform::test::WaitFor;
using Clock = std::chrono::steady_clock;
namespace xt = platform::opc::test;

namespace {

const std::string kNs = "http://opcfoundation.org/webservices/XMLDA/1.0/";

// How a client writes its envelopes. A request template marks the XML-DA prefix with "%", the
// operation element's namespace declaration with "$NS", and optional attributes that only
// the thorough client sends with "[[...]]".
struct ClientStyle {
    const char* name;
    std::string envelopeOpen;
    std::string envelopeClose;
    std::string prefix;  // "" or "ns1:"
    std::string nsDecl;  // on the operation element
    bool everyAttribute;
};

const ClientStyle kStyles[] = {
    {"default namespace",
     "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
     "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\" "
     "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
     "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\"><soap:Body>",
     "</soap:Body></soap:Envelope>", "", "xmlns=\"" + kNs + "\"", false},
    {"prefixed",
     "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\" "
     "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
     "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\"><soapenv:Header/><soapenv:Body>",
     "</soapenv:Body></soapenv:Envelope>", "ns1:", "xmlns:ns1=\"" + kNs + "\"", false},
    {"SOAP-ENV with every attribute",
     "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
     "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
     "xmlns:SOAP-ENC=\"http://schemas.xmlsoap.org/soap/encoding/\" "
     "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
     "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" xmlns:ns=\"" +
         kNs +
         "\" SOAP-ENV:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">"
         "<SOAP-ENV:Header/><SOAP-ENV:Body>",
     "</SOAP-ENV:Body></SOAP-ENV:Envelope>", "ns:", "", true},
};

std::string Replace(std::string s, const std::string& from, const std::string& to) {
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
    return s;
}

std::string Compose(const ClientStyle& style, const std::string& body) {
    std::string out;
    for (size_t i = 0; i < body.size();) {
        if (body.compare(i, 2, "[[") == 0) {
            size_t end = body.find("]]", i);
            if (style.everyAttribute)
                out += body.substr(i + 2, end - i - 2);
            i = end + 2;
        } else {
            out += body[i++];
        }
    }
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
std::string QualityOf(const XmlNode* item) {
    const XmlNode* q = xt::Kid(item, "Quality");
    if (!q)
        return "good";
    std::string field = xt::AttrOf(q, "QualityField");
    return field.empty() ? "good" : field;
}
std::vector<std::string> ErrorIds(const XmlNode* op) {
    std::vector<std::string> ids;
    for (const XmlNode* e : xt::Kids(op, "Errors"))
        ids.push_back(xt::AttrOf(e, "ID"));
    return ids;
}
// The local name of a QName attribute ("E_UNKNOWNITEMNAME" from "q0:E_UNKNOWNITEMNAME").
std::string Local(const std::string& qname) {
    size_t colon = qname.find(':');
    return colon == std::string::npos ? qname : qname.substr(colon + 1);
}

class XmlDaProgram : public ::testing::Test {
protected:
    void SetUp() override {
        q.UseFreePort();
        std::string clsid = q.RegisterFakeTarvo();
        Script("");
        auto item = [](const char* name, const char* address) {
            return std::string("<Item Name=\"") + name + "\" Address=\"" + address +
                   "\" DataType=\"8\" Conversion=\"0\" Readrate=\"10\" Format=\"0\"/>\n";
        };
        q.ServiceFile(q.WriteWorkbook(
            "Plant.opc", "<Device Name=\"Plc1\" CLSID=\"" + clsid +
                             "\" Connection=\"COM1,9600,OFFLINE\">\n<Group Name=\"Line\">\n" +
                             item("Temp", "8:T,rw") + item("Level", "8:L,rw") +
                             item("Cold", "8:C,rw") + "</Group>\n</Device>\n"));
        ASSERT_TRUE(q.StartService()) << q.Notifications() << q.Log() << q.ErrFile();
        ASSERT_TRUE(WaitFor([&] { return ReadOne("Plc1.Line.Temp") == "42"; },
                            std::chrono::seconds(30)))
            << q.Log();
    }

    // The fake's values; `extra` goes after them (later lines win).
    void Script(const std::string& extra) {
        q.FakeScript("value T 8 0 " + std::to_string(temp) + "\nvalue L 8 0 7\nrefuse Refused\n" +
                     extra);
    }

    xt::SoapReply Call(const ClientStyle& style, const std::string& op, const std::string& body) {
        return xt::PostSoap(q.Port(), Compose(style, body), "/DA", kNs + op);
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
    xt::SoapReply Subscribe(const ClientStyle& style, const std::string& items) {
        return Call(style, "Subscribe",
                    "<%Subscribe $NS ReturnValuesOnReply=\"true\"[[ SubscriptionPingRate=\"60000\"]]>" +
                        kOptions +
                        "<%ItemList[[ ItemPath=\"\" Deadband=\"0\" RequestedSamplingRate=\"0\""
                        " EnableBuffering=\"false\"]]>" +
                        items + "</%ItemList></%Subscribe>");
    }
    xt::SoapReply Poll(const ClientStyle& style, const std::string& handle,
                       const std::string& attrs) {
        return Call(style, "SubscriptionPolledRefresh",
                    "<%SubscriptionPolledRefresh $NS " + attrs + ">" + kOptions +
                        "<%ServerSubHandles>" + handle +
                        "</%ServerSubHandles></%SubscriptionPolledRefresh>");
    }
    xt::SoapReply Cancel(const ClientStyle& style, const std::string& handle) {
        return Call(style, "SubscriptionCancel",
                    "<%SubscriptionCancel $NS ServerSubHandle=\"" + handle +
                        "\"[[ ClientRequestHandle=\"cancel-1\"]]/>");
    }
    static std::string Now(int offsetMs = 0) {
        return platform::opc::FormatDateTime(std::chrono::system_clock::now() +
                                             std::chrono::milliseconds(offsetMs));
    }

    QuorvixProcess q;
    int temp = 42;
};

}  // namespace

TEST_F(XmlDaProgram, GetStatus) {
    for (const auto& style : kStyles) {
        SCOPED_TRACE(style.name);
        auto r = Call(style, "GetStatus",
                      "<%GetStatus $NS[[ LocaleID=\"en-US\" ClientRequestHandle=\"c1\"]]/>");
        ASSERT_EQ(r.status, 200) << r.body;
        ASSERT_TRUE(r.Op() && r.Op()->Is(kNs, "GetStatusResponse")) << r.body;
        const XmlNode* result = r.Op()->Child(kNs, "GetStatusResult");
        EXPECT_EQ(xt::AttrOf(result, "ServerState"), "running");
        EXPECT_FALSE(xt::AttrOf(result, "RcvTime").empty());
        EXPECT_FALSE(xt::AttrOf(result, "ReplyTime").empty());
        EXPECT_EQ(xt::AttrOf(result, "ClientRequestHandle"), style.everyAttribute ? "c1" : "");
        const XmlNode* status = r.Op()->Child(kNs, "Status");
        ASSERT_TRUE(status) << r.body;
        EXPECT_FALSE(xt::AttrOf(status, "StartTime").empty());
        EXPECT_FALSE(xt::AttrOf(status, "ProductVersion").empty());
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
                            " VendorFilter=\"\" ReturnAllProperties=\"false\""
                            " ReturnPropertyValues=\"false\" ReturnErrorText=\"true\"]]/>");
        };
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
        EXPECT_EQ(xt::AttrOf(top["Plc1"], "IsItem"), "false");
        EXPECT_EQ(xt::AttrOf(top["Plc1"], "HasChildren"), "true");

        auto device = browse("Plc1");
        auto groups = names(device);
        ASSERT_TRUE(groups.count("Plc1.Line")) << device.body;
        EXPECT_EQ(xt::AttrOf(groups["Plc1.Line"], "Name"), "Line");

        auto line = browse("Plc1.Line");
        auto items = names(line);
        ASSERT_TRUE(items.count("Plc1.Line.Temp")) << line.body;
        EXPECT_EQ(xt::AttrOf(items["Plc1.Line.Temp"], "IsItem"), "true");
        EXPECT_EQ(xt::AttrOf(items["Plc1.Line.Temp"], "Name"), "Temp");
        EXPECT_EQ(xt::AttrOf(line.Op(), "MoreElements"), "false");

        // Two at a time: the third comes with the continuation point.
        auto first = Call(style, "Browse",
                          "<%Browse $NS ItemName=\"Plc1.Line\" MaxElementsReturned=\"2\"/>");
        EXPECT_EQ(xt::Kids(first.Op(), "Elements").size(), 2u) << first.body;
        std::string point = xt::AttrOf(first.Op(), "ContinuationPoint");
        ASSERT_FALSE(point.empty()) << first.body;
        EXPECT_EQ(xt::AttrOf(first.Op(), "MoreElements"), "true");
        auto rest = Call(style, "Browse",
                         "<%Browse $NS ItemName=\"Plc1.Line\" MaxElementsReturned=\"2\" "
                         "ContinuationPoint=\"" + point + "\"/>");
        EXPECT_EQ(xt::Kids(rest.Op(), "Elements").size(), 1u) << rest.body;
        EXPECT_TRUE(xt::AttrOf(rest.Op(), "ContinuationPoint").empty()) << rest.body;

        // Only items whose name matches.
        auto filtered = Call(style, "Browse",
                             "<%Browse $NS ItemName=\"Plc1.Line\" BrowseFilter=\"item\" "
                             "ElementNameFilter=\"T*\"/>");
        auto matching = names(filtered);
        EXPECT_EQ(matching.size(), 1u) << filtered.body;
        EXPECT_TRUE(matching.count("Plc1.Line.Temp")) << filtered.body;
    }
}

TEST_F(XmlDaProgram, GetProperties) {
    for (const auto& style : kStyles) {
        SCOPED_TRACE(style.name);
        auto r = Call(style, "GetProperties",
                      "<%GetProperties $NS ReturnAllProperties=\"true\" "
                      "ReturnPropertyValues=\"true\"[[ LocaleID=\"en-US\" ClientRequestHandle=\"p1\""
                      " ItemPath=\"\" ReturnErrorText=\"true\"]]>"
                      "<%ItemIDs ItemName=\"Plc1.Line.Temp\"[[ ItemPath=\"\"]]/>"
                      "<%ItemIDs ItemName=\"Plc1.Line.Missing\"/></%GetProperties>");
        ASSERT_EQ(r.status, 200) << r.body;
        auto lists = xt::Kids(r.Op(), "PropertyLists");
        ASSERT_EQ(lists.size(), 2u) << r.body;
        EXPECT_EQ(xt::AttrOf(lists[0], "ItemName"), "Plc1.Line.Temp");
        EXPECT_TRUE(xt::AttrOf(lists[0], "ResultID").empty()) << r.body;
        std::map<std::string, const XmlNode*> props;
        for (const XmlNode* p : xt::Kids(lists[0], "Properties"))
            props[Local(xt::AttrOf(p, "Name"))] = p;
        for (const char* name : {"dataType", "value", "quality", "timestamp", "accessRights",
                                 "scanRate"})
            EXPECT_TRUE(props.count(name)) << name << "\n" << r.body;
        EXPECT_EQ(ValueOf(props["value"]), "42");
        EXPECT_EQ(ValueOf(props["accessRights"]), "readWritable");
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
        EXPECT_EQ(errors, std::vector<std::string>{"E_UNKNOWNITEMNAME"}) << r.body;
        if (style.everyAttribute) {
            EXPECT_EQ(xt::AttrOf(items[0], "ClientItemHandle"), "h1");
            EXPECT_FALSE(xt::AttrOf(items[0], "Timestamp").empty()) << r.body;
            EXPECT_EQ(xt::AttrOf(xt::Kid(r.Op(), "ReadResult"), "ClientRequestHandle"), "req-7");
        }
    }
}
