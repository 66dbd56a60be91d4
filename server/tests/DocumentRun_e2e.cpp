// A workbook whose device is the scripted fake communication server, run by the document with
// the real binding serving XML-DA: values reach the items cycle after cycle, the stop releases
// the device and empties the address space.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "base/Texte.h"
#include "platform/activation/Activation.h"
#include "platform/com/Guid.h"
#include "platform/opc/Entry.h"
#include "platform/registry/Registry.h"
#include "server/Data.h"
#include "server/Device.h"
#include "server/DocumentEnvironment.h"
#include "server/Namespace.h"
#include "server/QuorvixDoc.h"
#include "server/ServerApp.h"
#include "server/ServerCreator.h"
#include "server/ServerEventHandler.h"
#include "server/Var.h"
#include "server/ViewHint.h"
#include "server/tests/DocumentFakes.h"
#include "server/tests/FakeTarvoServer.h"
#include "testkit/Paths.h"
#include "testkit/TempRoot.h"
#include "testkit/WaitFor.h"

using testkit::WaitFor;

using namespace quorvix;

namespace {

class DocumentRunTest : public ::testing::Test {
protected:
    DocumentRunTest() : space(entry) {
        EXPECT_TRUE(platform::RegisterLocalServer(test::CLSID_FakeTarvo, FAKE_TARVO_SERVER));
        platform::Registry::SetString(platform::Hive::ClassesRoot, std::string("Tarvo\\") + Clsid(),
                                      "", "Fake Tarvo Server");
        SetItemEnvironment(&environment);
        SetNamespace(&space);
        creator = std::make_shared<CServerCreator>(app);
        entry.Initialize(kQuorvixServerType, "{E4EBF7FA-CCAC-4125-A611-EAC4981C00EA}");
        entry.SetCreator(creator);
        entry.SetXmlDaPath("/DA");
        app.SetToolkit(&entry, 0, "127.0.0.1");
    }
    ~DocumentRunTest() override {
        creator->ReleaseClientItems(entry);
        entry.Terminate();
        SetNamespace(nullptr);
        SetItemEnvironment(nullptr);
    }
    static std::string Clsid() { return platform::StringFromCLSID(test::CLSID_FakeTarvo); }
    void Script(const std::string& text) {
        std::ofstream(root.path() / "FakeTarvo.script", std::ios::trunc) << text;
    }
    std::vector<std::string> FakeCalls() {
        std::ifstream in(root.path() / "FakeTarvo.log");
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
    std::string Workbook() {
        auto path = root.path() / "Plant.opc";
        std::ofstream(path) << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<QuorvixWorkbook>\n"
                               "<Device Name=\"Plc1\" CLSID=\"" +
                                   Clsid() +
                                   "\" Connection=\"COM1,9600,OFFLINE\">\n"
                                   "<Group Name=\"Line\">\n"
                                   "<Item Name=\"Temp\" Address=\"8:T,rw\" DataType=\"8\" "
                                   "Conversion=\"0\" Readrate=\"10\" Format=\"0\"/>\n"
                                   "</Group>\n</Device>\n</QuorvixWorkbook>\n";
        return path.string();
    }

    testkit::TempRoot root;
    CDocumentEnvironment environment;
    platform::opc::Entry entry;
    CEntryNamespace space;
    CServerApp app;
    std::shared_ptr<CServerCreator> creator;
};

TEST_F(DocumentRunTest, ValuesReachTheItemsUntilTheRunStops) {
    Script("value T 8 0 42\n");
    CQuorvixDoc doc(&app);
    ASSERT_TRUE(doc.OnOpenDocument(Workbook()));
    CVar* temp = doc.GetData()->FindItemByPath("Plc1.Line.Temp");
    ASSERT_NE(temp, nullptr);

    ASSERT_TRUE(doc.StartRunning());
    ASSERT_TRUE(WaitFor([&] { return temp->GetValues().current.number == 42; }));
    CDevice* device = doc.GetData()->FindDeviceByName("Plc1");
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->GetState(), 3);
    ASSERT_TRUE(WaitFor([&] { return entry.IsStarted(); }));
    // Served while running: the configured item is in the address space.
    std::shared_ptr<platform::opc::Tag> tag;
    EXPECT_EQ(entry.ResolveTag("Plc1.Line.Temp", tag), platform::S_OK);

    // The next cycles bring the next values.
    Script("value T 8 0 43\n");
    ASSERT_TRUE(WaitFor([&] { return temp->GetValues().current.number == 43; }));

    EXPECT_FALSE(doc.StopRunning());
    EXPECT_FALSE(entry.IsStarted());
    EXPECT_FALSE(device->HasRuntimeObject()) << "the device is released";
    EXPECT_FALSE(entry.GetRoot()->HasChildren()) << "the address space is emptied";
    // Items take their document's cycle time.
    EXPECT_EQ(environment.CycleTime(*temp).GetDate(), doc.GetCycleTime().GetDate());
    auto calls = FakeCalls();
    auto stop = std::find(calls.begin(), calls.end(), "Stop");
    ASSERT_NE(stop, calls.end());
    EXPECT_EQ(std::count(stop, calls.end(), "Read"), 0) << "no pass after the stop";

    auto messages = test::LogMessages();
    auto index = [&](const std::string& m) {
        return std::find(messages.begin(), messages.end(), m) - messages.begin();
    };
    EXPECT_LT(index("INFO  - CQuorvixDoc::OnOpenDocument('" + Workbook() + "');"),
              index("INFO  - CQuorvixDoc::OnOpenDocument done"));
    EXPECT_LT(index("INFO  - Starting CylceThread..."), static_cast<long>(messages.size()));
    EXPECT_LT(index("INFO  - Start opc toolkit"), static_cast<long>(messages.size()));
}

TEST_F(DocumentRunTest, HiddenModeRunsOnOpenAndAFailedToolkitStartReleasesTheDevice) {
    Script("value T 8 0 7\n");
    app.SetHidden(true);
    CQuorvixDoc doc(&app);
    ASSERT_TRUE(doc.OnOpenDocument(Workbook()));
    CVar* temp = doc.GetData()->FindItemByPath("Plc1.Line.Temp");
    ASSERT_NE(temp, nullptr);
    ASSERT_TRUE(WaitFor([&] { return temp->GetValues().current.number == 7; }));
    EXPECT_FALSE(doc.StopRunning());

    // The toolkit refuses to start: the run ends, the device is stopped again.
    entry.Terminate();
    ASSERT_TRUE(doc.StartRunning() || !doc.IsRunning());
    ASSERT_TRUE(WaitFor([&] { return !doc.IsRunning(); }));
    EXPECT_TRUE(test::LogHas("INFO  - entry->start fails"));
    CDevice* device = doc.GetData()->FindDeviceByName("Plc1");
    EXPECT_FALSE(device->HasRuntimeObject());
    EXPECT_FALSE(doc.StopRunning());
}

}  // namespace

namespace {

TEST_F(DocumentRunTest, NewWorkbookHasFreshContents) {
    // The title in the profile's language.
    for (const auto& [language, title] : {std::pair{0, "Unbenannt"}, std::pair{1, "Untitled"}}) {
        app.WriteProfileInt("Settings", "Language", language);
        CQuorvixDoc doc(&app);
        ASSERT_TRUE(doc.OnNewDocument());
        EXPECT_EQ(doc.GetTitle(), title);
        EXPECT_EQ(doc.GetData()->GetRootObject()->GetName(), title);
        ASSERT_TRUE(doc.OnNewDocument());  // a second one keeps the language
        EXPECT_EQ(doc.GetData()->GetRootObject()->GetName(), title);
    }
    CQuorvixDoc doc(&app);
    ASSERT_TRUE(doc.OnNewDocument());
    EXPECT_NE(doc.GetData(), nullptr);
    EXPECT_NE(doc.GetDevices(), nullptr);
    EXPECT_NE(doc.GetTexts(), nullptr);
    EXPECT_NE(doc.GetHistory(), nullptr);
    EXPECT_FALSE(doc.IsModified());
    EXPECT_EQ(doc.GetTitle(), "Untitled");
    std::string title;
    EXPECT_TRUE(doc.FindDriverTitle(Clsid(), title));
    EXPECT_EQ(title, "Fake Tarvo Server");
    // Saved and opened again, the workbook keeps its device.
    ASSERT_TRUE(doc.OnOpenDocument(Workbook()));
    auto copy = (root.path() / "Copy.opc").string();
    ASSERT_TRUE(doc.OnSaveDocument(copy));
    CQuorvixDoc other(&app);
    ASSERT_TRUE(other.OnOpenDocument(copy));
    EXPECT_NE(other.GetData()->FindItemByPath("Plc1.Line.Temp"), nullptr);
}

}  // namespace

namespace {

TEST_F(DocumentRunTest, CatalogueChangesReachTheViews) {
    CQuorvixDoc doc(&app);
    ASSERT_TRUE(doc.OnNewDocument());
    test::HintRecorder views;
    doc.AddObserver(&views);
    int column = doc.GetTexts()->GetLanguage() == 2 ? 3 : 2;
    ASSERT_TRUE(doc.GetTexts()->SetLanguage(column));
    EXPECT_EQ(views.codes, std::vector<int>{kHintLanguageChanged});
}

}  // namespace

namespace {

// A device of the order test: its items, then its groups, each with items and groups.
struct OrderGroup {
    std::string name;
    std::vector<std::string> items;
    std::vector<OrderGroup> groups;
};
struct OrderDevice {
    std::string name, connection;
    OrderGroup content;
};
using OrderItem = std::pair<std::string, std::string>;  // item name, address

// The device's own items are under "D", a group's under its path ("G1_G2").
std::string SubPath(const std::string& path, const std::string& group) {
    return path == "D" ? group : path + "_" + group;
}

// Unique per device object and node; "BAD" ones are refused by the script.
std::string OrderAddress(const std::string& connection, const std::string& path,
                         const std::string& item) {
    return "8:" + connection + "_" + path + "_" + item + ",rw";
}

bool Refused(const std::string& item) {
    return item.find("BAD") != std::string::npos;
}

std::string OrderXml(const OrderDevice& d, const std::string& path, const OrderGroup& g) {
    std::string text;
    for (const std::string& item : g.items)
        text += "<Item Name=\"" + item + "\" Address=\"" + OrderAddress(d.connection, path, item) +
                "\" DataType=\"" + (Refused(item) ? "0" : "8") +
                "\" Conversion=\"0\" Readrate=\"1000\" Format=\"0\"/>\n";
    for (const OrderGroup& sub : g.groups)
        text += "<Group Name=\"" + sub.name + "\">\n" + OrderXml(d, SubPath(path, sub.name), sub) +
                "</Group>\n";
    return text;
}

// A group's items, then its groups' in pre-order.
void GroupItems(const OrderDevice& d, const std::string& path, const OrderGroup& g,
                std::vector<OrderItem>& out) {
    for (const std::string& item : g.items)
        out.emplace_back(item, OrderAddress(d.connection, path, item));
    for (const OrderGroup& sub : g.groups)
        GroupItems(d, SubPath(path, sub.name), sub, out);
}

std::vector<OrderItem> OwnItems(const OrderDevice& d) {
    std::vector<OrderItem> out;
    for (const std::string& item : d.content.items)
        out.emplace_back(item, OrderAddress(d.connection, "D", item));
    return out;
}

std::vector<OrderItem> GroupItemsOf(const OrderDevice& d) {
    std::vector<OrderItem> out;
    for (const OrderGroup& sub : d.content.groups)
        GroupItems(d, sub.name, sub, out);
    return out;
}

// The record lines of each object of the fake ("#N line"), by N.
std::map<int, std::vector<std::string>> ByObject(const std::vector<std::string>& lines) {
    std::map<int, std::vector<std::string>> objects;
    for (const std::string& line : lines) {
        const auto blank = line.find(' ');
        if (line.empty() || line[0] != '#' || blank == std::string::npos)
            continue;
        std::string call = line.substr(blank + 1);
        // A handle is the fake's count over all objects: what matters is the address.
        if (call.rfind("AddItem ", 0) == 0)
            call = call.substr(0, call.rfind(' '));
        objects[std::stoi(line.substr(1, blank - 1))].push_back(call);
    }
    return objects;
}

// The leading calls of a record that are among `kinds`.
std::vector<std::string> Leading(const std::vector<std::string>& calls,
                                 const std::vector<std::string>& kinds) {
    std::vector<std::string> out;
    for (const std::string& call : calls) {
        const std::string kind = call.substr(0, call.find(' '));
        if (std::find(kinds.begin(), kinds.end(), kind) == kinds.end())
            break;
        out.push_back(call);
    }
    return out;
}

}  // namespace

namespace {

// Devices are read and started at once, but the server of each sees its calls in the order of
// the walks: at load its configuration object checks the items in the file's order; at the
// start its run-time object is opened and started, registers the device's own items and, once
// every device has started, its groups' items in pre-order. Devices of one name are one
// device to their items (the first of that name).
TEST_F(DocumentRunTest, EveryDeviceSeesItsCallsInTheWalksOrder) {
    const std::vector<OrderDevice> devices = {
        {"Plc1",
         "C1",
         {"", {"A", "B"}, {{"G1", {"C", "D"}, {{"G2", {"E"}, {}}}}, {"G3", {"F", "BAD"}, {}}}}},
        {"Plc2", "C2", {"", {"A"}, {{"G1", {"B"}, {}}}}},
        {"Plc3", "C3", {"", {}, {{"G1", {"A", "B", "C"}, {{"G2", {"D"}, {}}}}}}},
        {"Plc2", "C2b", {"", {"X"}, {{"G9", {"Y"}, {}}}}},
        {"Plc4", "C4", {"", {"A", "BAD"}, {}}},
    };
    Script("numbered 1\nrefuse BAD\n");
    std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<QuorvixWorkbook>\n";
    for (const OrderDevice& d : devices)
        xml += "<Device Name=\"" + d.name + "\" CLSID=\"" + Clsid() + "\" Connection=\"" +
               d.connection + "\">\n" + OrderXml(d, "D", d.content) + "</Device>\n";
    xml += "</QuorvixWorkbook>\n";
    const auto path = root.path() / "Order.opc";
    std::ofstream(path) << xml;

    // What one walk after the other makes of it, by the connection of the object called.
    std::map<std::string, std::string> firstOfName;  // device name -> its first connection
    for (const OrderDevice& d : devices)
        firstOfName.try_emplace(d.name, d.connection);
    std::map<std::string, std::vector<std::string>> load, run;
    for (const OrderDevice& d : devices)
        load[d.connection] = {"Open '" + d.connection + "' ''", "GetTypeName"};
    for (const OrderDevice& d : devices) {
        std::vector<OrderItem> items = OwnItems(d);
        for (const OrderItem& item : GroupItemsOf(d))
            items.push_back(item);
        for (const auto& [name, address] : items) {
            auto& calls = load[firstOfName[d.name]];
            // A refused address of an unknown type is asked again as it stands.
            for (int i = 0; i < (Refused(name) ? 2 : 1); ++i)
                calls.push_back("Request '" + address + "'");
        }
        // Once every address is checked, the server is asked why it refused each one.
        for (const auto& [name, address] : items)
            if (Refused(name))
                load[firstOfName[d.name]].push_back(
                    "Request '<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"no\"?>  "
                    "<request>     <AddressRefusal Address=\"" +
                    address + "\"/>  </request>  '");
    }
    auto registration = [&](const OrderDevice& d, const std::vector<OrderItem>& items) {
        auto& calls = run[firstOfName[d.name]];
        for (const auto& [name, address] : items) {
            calls.push_back("Request '" + address + "'");
            if (!Refused(name))
                calls.push_back("AddItem " + address);
        }
    };
    for (const OrderDevice& d : devices) {
        run[d.connection].push_back("Open '" + d.connection + "' ''");
        run[d.connection].push_back("Start");
        registration(d, OwnItems(d));
    }
    for (const OrderDevice& d : devices)
        registration(d, GroupItemsOf(d));

    CQuorvixDoc doc(&app);
    ASSERT_TRUE(doc.OnOpenDocument(path.string()));
    ASSERT_TRUE(doc.StartRunning());
    const std::vector<std::string> lines = FakeCalls();
    EXPECT_FALSE(doc.StopRunning());

    std::map<std::string, std::vector<std::string>> loaded, started;
    for (const auto& [number, calls] : ByObject(lines)) {
        ASSERT_GE(calls.size(), 2u) << "object " << number;
        const std::string open = calls[0];
        ASSERT_EQ(open.rfind("Open '", 0), 0u) << open;
        const std::string connection = open.substr(6, open.find('\'', 6) - 6);
        if (calls[1] == "GetTypeName")
            loaded[connection] = Leading(calls, {"Open", "GetTypeName", "Request"});
        else
            started[connection] = Leading(calls, {"Open", "Start", "Request", "AddItem"});
    }
    EXPECT_EQ(loaded, load);
    EXPECT_EQ(started, run);

    // Every device had started before the first group's item was registered.
    std::size_t lastStart = 0, firstGroupItem = lines.size();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].find(" Start") != std::string::npos)
            lastStart = i;
        if (lines[i].find(" AddItem ") != std::string::npos &&
            lines[i].find("_D_") == std::string::npos)
            firstGroupItem = std::min(firstGroupItem, i);
    }
    EXPECT_LT(lastStart, firstGroupItem);
}

}  // namespace
