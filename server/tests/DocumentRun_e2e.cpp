// A workbook whose device is the scripted fake communication server, run by the document with
// the real binding serving XML-DA: values reach the items cycle after cycle, the stop releases
// the device and empties the address space.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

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
