// A client reads the running workbook's item while the cycle thread brings values and the
// document stops and starts the run.

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "platform/activation/Activation.h"
#include "platform/com/Guid.h"
#include "platform/opc/Entry.h"
#include "server/Data.h"
#include "server/DocumentEnvironment.h"
#include "server/Namespace.h"
#include "server/QuorvixDoc.h"
#include "server/ServerApp.h"
#include "server/ServerCreator.h"
#include "server/ServerEventHandler.h"
#include "server/tests/FakeTarvoServer.h"
#include "testkit/Paths.h"
#include "testkit/TempRoot.h"

using namespace quorvix;

TEST(DocumentRunRace, ClientReadsWhileTheRunStartsAndStops) {
    testkit::TempRoot root;
    ASSERT_TRUE(platform::RegisterLocalServer(test::CLSID_FakeTarvo, FAKE_TARVO_SERVER));
    std::ofstream(root.path() / "FakeTarvo.script") << "value T 8 0 5\n";
    auto workbook = (root.path() / "Plant.opc").string();
    std::ofstream(workbook) << "<QuorvixWorkbook><Device Name=\"Plc1\" CLSID=\""
                            << platform::StringFromCLSID(test::CLSID_FakeTarvo)
                            << "\" Connection=\"COM1,OFFLINE\"><Item Name=\"Temp\" "
                               "Address=\"8:T,rw\" DataType=\"8\" Readrate=\"10\"/>"
                               "</Device></QuorvixWorkbook>";
    CDocumentEnvironment environment;
    SetItemEnvironment(&environment);
    platform::opc::Entry entry;
    CEntryNamespace space(entry);
    SetNamespace(&space);
    {
        CServerApp app;
        auto creator = std::make_shared<CServerCreator>(app);
        entry.Initialize(kQuorvixServerType, "{E4EBF7FA-CCAC-4125-A611-EAC4981C00EA}");
        entry.SetCreator(creator);
        app.SetToolkit(&entry, 0, "127.0.0.1");
        CQuorvixDoc doc(&app);
        ASSERT_TRUE(doc.OnOpenDocument(workbook));

        std::atomic<bool> done{false};
        std::atomic<int> reads{0};
        std::thread client([&] {
            while (!done) {
                std::shared_ptr<platform::opc::Tag> tag;
                std::shared_ptr<void> pin;
                if (entry.ResolveTag("Plc1.Temp", tag, &pin) == platform::S_OK && tag) {
                    platform::opc::ValueQT value;
                    entry.ReadTag(tag, platform::opc::VT_EMPTY, value);
                    ++reads;
                }
                (void)app.GetCurrentDocument();
                std::this_thread::yield();
            }
        });
        for (int i = 0; i < 3; ++i) {
            ASSERT_TRUE(doc.StartRunning());
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            EXPECT_FALSE(doc.StopRunning());
        }
        done = true;
        client.join();
        creator->ReleaseClientItems(entry);
        entry.Terminate();
    }
    SetNamespace(nullptr);
    SetItemEnvironment(nullptr);
}
