// A client reads the running workbook's item while the cycle thread brings values and the
// document stops and starts the run.

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <string>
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
#include "server/Var.h"
#include "server/tests/FakeTarvoServer.h"
#include "testkit/Paths.h"
#include "testkit/TempRoot.h"

using namespace quorvix;

namespace {

// The workbook opened as the program opens it, with the toolkit's entry; `body` runs with the
// application, the document and the entry.
template <class Body>
void WithOpenDocument(const std::string& workbook, Body body) {
    // These three are declared ahead of the inner block so that they outlive the application and
    // the document, which work through the two global pointers set here. Moving them inside would
    // leave the globals pointing at destroyed objects while the document closes.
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
        EXPECT_TRUE(doc.OnOpenDocument(workbook));
        // A failed open is recorded with EXPECT, not ASSERT, so the run is skipped but the
        // teardown below still takes place. Any failure recorded earlier in the same test skips
        // the body as well.
        if (!::testing::Test::HasFailure())
            body(app, doc, entry);
        // The creator lets go of the clients' items before the toolkit is terminated, and both
        // steps happen while the document and the application still exist.
        creator->ReleaseClientItems(entry);
        entry.Terminate();
    }
    // Reset only after the inner block has destroyed the document, and before the objects pointed
    // to go out of scope.
    SetNamespace(nullptr);
    SetItemEnvironment(nullptr);
}

}  // namespace

TEST(DocumentRunRace, ClientReadsWhileTheRunStartsAndStops) {
    testkit::TempRoot root;
    ASSERT_TRUE(platform::RegisterLocalServer(test::CLSID_FakeTarvo, FAKE_TARVO_SERVER));
    // Name T, type 8, status 0, payload 5: the fake answers each requested read of the item at
    // 8:T,rw with it.
    std::ofstream(root.path() / "FakeTarvo.script") << "value T 8 0 5\n";
    auto workbook = (root.path() / "Plant.opc").string();
    std::ofstream(workbook) << "<QuorvixWorkbook><Device Name=\"Plc1\" CLSID=\""
                            << platform::StringFromCLSID(test::CLSID_FakeTarvo)
                            << "\" Connection=\"COM1,OFFLINE\"><Item Name=\"Temp\" "
                               "Address=\"8:T,rw\" DataType=\"8\" Readrate=\"10\"/>"
                               "</Device></QuorvixWorkbook>";
    WithOpenDocument(workbook, [&](CServerApp& app, CQuorvixDoc& doc, platform::opc::Entry& entry) {
        std::atomic<bool> done{false};
        std::atomic<int> reads{0};
        // The client keeps running through all three rounds, the pauses between stop and start
        // included, so a failed resolve is normal here and is simply tried again.
        std::thread client([&] {
            while (!done) {
                std::shared_ptr<platform::opc::Tag> tag;
                // Declared inside the loop, so the tag and its pin last through the read and are
                // let go before the next attempt; the client carries nothing over from one resolve
                // to the next.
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
            // Leaves the cycle thread and the client time to overlap before the run is stopped
            // under them.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            EXPECT_FALSE(doc.StopRunning());
        }
        // The flag must be set before the join, or the client would loop on. The join in turn must
        // come before the lambda returns, because the thread uses its locals and the entry that is
        // terminated right afterwards.
        done = true;
        client.join();
    });
}

// Several devices are read and started at once, one thread each, while a client browses the
// address space and reads every item it finds.
TEST(DocumentRunRace, ClientReadsWhileSeveralDevicesStartAtOnce) {
    testkit::TempRoot root;
    ASSERT_TRUE(platform::RegisterLocalServer(test::CLSID_FakeTarvo, FAKE_TARVO_SERVER));
    // The word BAD is matched anywhere in an address, so 8:T7BAD,rw is refused. The value for T1
    // serves both the item Own and the item I1 of each group.
    std::ofstream(root.path() / "FakeTarvo.script") << "value T1 8 0 5\nrefuse BAD\n";
    constexpr int kDevices = 6;
    std::string xml = "<QuorvixWorkbook>";
    for (int d = 1; d <= kDevices; ++d) {
        // Each device gets its own connection text, C1 to C6, but the same item addresses: handles
        // belong to the single fake object, so equal addresses on different devices do not meet.
        xml += "<Device Name=\"Plc" + std::to_string(d) + "\" CLSID=\"" +
               platform::StringFromCLSID(test::CLSID_FakeTarvo) + "\" Connection=\"C" +
               std::to_string(d) + "\"><Item Name=\"Own\" Address=\"8:T1,rw\" DataType=\"8\"/>";
        // Two groups of 20 items and one nested item, plus Own, make 43 items per device and 258
        // in the workbook; I7 of each group is the one refused.
        for (const char* group : {"A", "B"}) {
            xml += std::string("<Group Name=\"") + group + "\">";
            for (int i = 0; i < 20; ++i)
                xml += "<Item Name=\"I" + std::to_string(i) + "\" Address=\"8:T" +
                       std::to_string(i) + (i == 7 ? "BAD" : "") + ",rw\" DataType=\"8\"/>";
            // One level deeper than the other items, so that registration and browsing both have
            // to descend into nested groups.
            xml += "<Group Name=\"Inner\"><Item Name=\"X\" Address=\"8:X,rw\"/></Group></Group>";
        }
        xml += "</Device>";
    }
    xml += "</QuorvixWorkbook>";
    auto workbook = (root.path() / "Plant.opc").string();
    std::ofstream(workbook) << xml;
    WithOpenDocument(workbook, [&](CServerApp&, CQuorvixDoc& doc, platform::opc::Entry& entry) {
        std::atomic<bool> done{false};
        std::thread client([&] {
            // Depth first through whatever is published now; every tag found is read.
            std::function<void(const std::shared_ptr<platform::opc::Element>&)> visit =
                [&](const std::shared_ptr<platform::opc::Element>& element) {
                    for (const auto& child : element->Children()) {
                        // Only leaves can be resolved to a tag; a branch is descended into
                        // instead.
                        if (child->IsBranch()) {
                            visit(child);
                            continue;
                        }
                        std::shared_ptr<platform::opc::Tag> tag;
                        std::shared_ptr<void> pin;
                        // The element may have been withdrawn since its parent was listed, so a
                        // failed resolve is skipped and not counted as an error.
                        if (entry.ResolveTag(child->ItemId(), tag, &pin) == platform::S_OK && tag) {
                            platform::opc::ValueQT value;
                            entry.ReadTag(tag, platform::opc::VT_EMPTY, value);
                        }
                    }
                };
            while (!done) {
                // The root is fetched anew for each walk and may be missing, in which case the
                // client just tries again.
                if (auto top = entry.GetRoot())
                    visit(top);
                std::this_thread::yield();
            }
        });
        for (int i = 0; i < 3; ++i) {
            ASSERT_TRUE(doc.StartRunning());
            CData* data = doc.GetData();
            for (int d = 1; d <= kDevices; ++d) {
                const std::string device = "Plc" + std::to_string(d);
                // Checked right after the start returns, without waiting: by then the nested
                // groups' items must already be registered, although the devices start in
                // parallel.
                CVar* inner = data->FindItemByPath((device + ".B.Inner.X").c_str());
                CVar* refused = data->FindItemByPath((device + ".A.I7").c_str());
                ASSERT_NE(inner, nullptr);
                ASSERT_NE(refused, nullptr);
                EXPECT_NE(inner->GetHandle(), 0) << device;
                // Handle 0 marks an item without a registration, so one refused address must not
                // keep its neighbours from getting theirs.
                EXPECT_EQ(refused->GetHandle(), 0) << device;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            EXPECT_FALSE(doc.StopRunning());
        }
        done = true;
        client.join();
    });
}
