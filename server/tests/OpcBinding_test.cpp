// The binding in the toolkit: item ids of clients bound to devices, the server object's
// questions, leaf insertion while the run is on, client items started and ended on the cycle
// side, the end of a client-started run, and the trace handler.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "platform/opc/Subscriptions.h"
#include "platform/opc/Trace.h"
#include "platform/registry/Registry.h"
#include "server/ServerRoot.h"
#include "server/ServerTraceHandler.h"
#include "server/tests/BindingFixture.h"

using namespace quorvix;
using namespace bindingtest;
namespace opc = platform::opc;

namespace {

struct IdCase {
    const char* id;
    const char* device;  // nullptr: the id is refused
    const char* name;    // the item's name
    const char* asked;   // the address text the device was asked to check
};

TEST_F(BindingTest, ClientItemIdsBindToDevices) {
    const IdCase cases[] = {
        {"Plc1.DB10.DBW4", "Plc1", "DB10.DBW4", "DB10.DBW4,RW"},
        {"Plc1/DB10/DBW4,r", "Plc1", "DB10.DBW4,r", "DB10.DBW4,r"},
        {"Plc1|DB10|DBW4", "Plc1", "DB10.DBW4", "DB10.DBW4,RW"},
        {"Plc2\\MW10", "Plc2", "MW10", "MW10,RW"},
        {"Plc2.MW12,w", "Plc2", "MW12,w", "MW12,w"},
        {"Plc2.MW14,Wr", "Plc2", "MW14,Wr", "MW14,Wr"},
        {"Plc2.MW16,rw", "Plc2", "MW16,rw", "MW16,rw"},
        {"MW10", "Plc1", "MW10", "MW10,RW"},
        {"Unknown.MW10", "Plc1", "Unknown.MW10", "Unknown.MW10,RW"},
        // Without a device of that name the id stays as the client gave it.
        {"Unknown/MW20", "Plc1", "Unknown/MW20", "Unknown/MW20,RW"},
        {"Plc1.", nullptr, nullptr, nullptr},
        {"Plc1.MW.BAD", nullptr, nullptr, nullptr},
    };
    for (const IdCase& c : cases) {
        SCOPED_TRACE(c.id);
        std::shared_ptr<opc::Tag> tag;
        const platform::HRESULT hr = entry.ResolveTag(c.id, tag);
        if (!c.device) {
            EXPECT_EQ(hr, opc::OPC_E_UNKNOWNITEMID);
            EXPECT_FALSE(tag);
            continue;
        }
        ASSERT_EQ(hr, platform::S_OK);
        CVar* item = ItemOf(tag);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->GetParent()->GetName(), c.device);
        EXPECT_EQ(item->GetDeviceName(), c.device);
        EXPECT_TRUE(item->IsDeviceBound());
        EXPECT_TRUE(item->GetMark());
        EXPECT_EQ(item->GetName(), c.name);
        EXPECT_EQ(env.LastChecked(), c.asked);
        EXPECT_EQ(item->GetDocument(), &host.document);
    }
    // Plc1.DB10.DBW4 ends up with the device's normal form of its address, read and write.
    std::shared_ptr<opc::Tag> tag;
    ASSERT_EQ(entry.ResolveTag("Plc1.DB10.DBW4", tag), platform::S_OK);
    EXPECT_EQ(ItemOf(tag)->GetAddress(), "DB10.DBW4,RW");
    EXPECT_EQ(ItemOf(tag)->GetAccess(), 2);
    ASSERT_EQ(entry.ResolveTag("Plc1/DB10/DBW4,r", tag), platform::S_OK);
    EXPECT_EQ(ItemOf(tag)->GetAccess(), 1);
}

TEST_F(BindingTest, TheSameIdGivesTheSameTag) {
    std::shared_ptr<opc::Tag> a, b;
    ASSERT_EQ(entry.ResolveTag("Plc1.MW10", a), platform::S_OK);
    ASSERT_EQ(entry.ResolveTag("Plc1.MW10", b), platform::S_OK);
    EXPECT_EQ(a, b);
    EXPECT_EQ(creator->ClientItemCount(), 1u);
}

TEST_F(BindingTest, WithoutDocumentOrDevicesNothingIsMade) {
    host.hasDocument = false;
    EXPECT_FALSE(creator->CreateTag("Plc1.MW10"));
    EXPECT_FALSE(creator->CreateNode());
    EXPECT_FALSE(creator->CreateRoot());
    EXPECT_TRUE(creator->CreateServer(0));  // the server object is made all the same
    CServerRoot server(host, 0);
    EXPECT_FALSE(server.ValidateItemId("Plc1.MW10"));
    EXPECT_EQ(server.GetItemDataType("Plc1.Group1.Temp"), opc::VT_EMPTY);

    host.hasDocument = true;
    host.devices.clear();
    EXPECT_FALSE(creator->CreateTag("Plc1.MW10"));
    EXPECT_FALSE(creator->CreateTag("MW10"));
    EXPECT_FALSE(server.ValidateItemId("MW10"));
    EXPECT_EQ(creator->ClientItemCount(), 0u);
}

TEST_F(BindingTest, RefusedAddressGivesNoTagAndLeavesNothingBehind) {
    EXPECT_FALSE(creator->CreateTag("Plc1.MW.BAD"));
    EXPECT_EQ(creator->ClientItemCount(), 0u);
    EXPECT_EQ(creator->PendingStartCount(), 0u);
    creator->ServeClientItems();
    EXPECT_TRUE(env.registered.empty());
}

TEST_F(BindingTest, ValidityQuestion) {
    auto server = entry.GetServer();
    ASSERT_TRUE(server);
    EXPECT_TRUE(server->MayServeUnknownItemIds());
    const std::pair<const char*, bool> cases[] = {
        {"Plc1.MW10", true},
        {"Plc2/DB1/DBW0,r", true},
        {"MW10", true},
        {"Unknown.MW10", true},
        {"Plc1.MW.BAD", false},
        {"BAD", false},
        {"", false},
        {"Plc1.", false},
    };
    for (const auto& [id, valid] : cases)
        EXPECT_EQ(server->ValidateItemId(id), valid) << id;
    // The probe items leave nothing behind.
    EXPECT_TRUE(env.registered.empty());
    EXPECT_EQ(creator->ClientItemCount(), 0u);
    EXPECT_EQ(entry.DynamicTagCount(), 0u);
    EXPECT_FALSE(env.branches[&plc1]->HasChildren());
}

TEST_F(BindingTest, DataTypeQuestion) {
    auto server = entry.GetServer();
    EXPECT_EQ(server->GetItemDataType("Plc1.Group1.Temp"), opc::VT_R8);
    EXPECT_EQ(server->GetItemDataType("Plc1.Group1.Other"), opc::VT_EMPTY);
    EXPECT_EQ(server->GetItemDataType("Plc1.MW10"), opc::VT_EMPTY);
    EXPECT_EQ(server->GetItemDataType(""), opc::VT_EMPTY);
}

TEST_F(BindingTest, LeafInsertionIsRefusedWhileTheRunIsOn) {
    auto root = entry.GetRoot();
    auto branch = env.branches[&plc1];
    auto leaf = [](const char* name) { return std::make_shared<opc::Tag>(name); };

    host.document.running = true;
    auto a = leaf("A");
    EXPECT_TRUE(root->AddLeaf(a));  // acknowledged ...
    EXPECT_FALSE(a->IsInTree());    // ... and not inserted
    auto below = leaf("B");
    EXPECT_TRUE(temp->AddLeaf(below));
    EXPECT_FALSE(below->IsInTree());
    auto c = leaf("C");
    EXPECT_TRUE(branch->AddLeaf(c));  // branches insert at all times
    EXPECT_TRUE(c->IsInTree());

    host.document.running = false;
    auto d = leaf("D");
    EXPECT_TRUE(root->AddLeaf(d));
    EXPECT_TRUE(d->IsInTree());
    EXPECT_EQ(root->Find("D"), d);
}

TEST_F(BindingTest, ClientItemsStartOnTheCycleSideAndServeValues) {
    std::shared_ptr<opc::Tag> tag;
    ASSERT_EQ(entry.ResolveTag("Plc1.MW10", tag), platform::S_OK);
    CVar* item = ItemOf(tag);
    // Made on a toolkit thread: not yet registered with its device.
    EXPECT_TRUE(env.registered.empty());
    EXPECT_EQ(creator->PendingStartCount(), 1u);

    creator->ServeClientItems();
    EXPECT_EQ(creator->PendingStartCount(), 0u);
    ASSERT_EQ(env.registered.size(), 1u);
    EXPECT_EQ(env.registered[0], "MW10");
    EXPECT_EQ(entry.GetRoot()->Find("Plc1.MW10"), tag);

    // The cycle stores a value; a client reads it with the quality of the device state.
    item->SetState(kStateConnected);
    item->SetCurrentNumber(42);
    opc::ValueQT v;
    ASSERT_EQ(entry.ReadTag(tag, opc::VT_R8, v), platform::S_OK);
    EXPECT_EQ(v.quality, opc::OPC_QUALITY_GOOD);
    EXPECT_DOUBLE_EQ(v.value.GetDouble(), 42.0);
    item->SetState(kStateDisconnected);
    ASSERT_EQ(entry.ReadTag(tag, opc::VT_R8, v), platform::S_OK);
    EXPECT_EQ(v.quality, opc::OPC_QUALITY_NOT_CONNECTED);

    // A client write reaches the write pass through the item's mark; a device that does not
    // run refuses it at once.
    EXPECT_EQ(entry.WriteTag(tag, opc::Value::I4(7)), platform::E_FAIL);
    EXPECT_FALSE(item->HasFlagsB(kVarWriteRequested));
    item->SetState(kStateConnected);
    EXPECT_EQ(entry.WriteTag(tag, opc::Value::I4(7)), platform::S_OK);
    EXPECT_TRUE(item->HasFlagsB(kVarWriteRequested));
}

TEST_F(BindingTest, UnusedClientItemsAreDetachedAndEnded) {
    entry.SetClientCheck(30000, 0, 0);  // every unused dynamic tag is idle at once
    std::shared_ptr<opc::Tag> tag;
    ASSERT_EQ(entry.ResolveTag("Plc1.MW10", tag), platform::S_OK);
    creator->ServeClientItems();
    std::weak_ptr<opc::Tag> watch = tag;
    CVar* item = ItemOf(tag);
    tag.reset();

    entry.ReleaseIdleTags();
    EXPECT_EQ(entry.DynamicTagCount(), 0u);
    EXPECT_FALSE(watch.expired());  // ended on the cycle side, not on the toolkit's thread
    creator->ServeClientItems();
    ASSERT_EQ(host.detached.size(), 1u);
    EXPECT_EQ(host.detached[0], item);
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(creator->ClientItemCount(), 0u);
    EXPECT_FALSE(entry.GetRoot()->Find("Plc1.MW10"));
}

TEST_F(BindingTest, ClientItemsAreBounded) {
    opc::EntryLimits limits;
    limits.maxDynamicTags = 3;
    entry.SetLimits(limits);
    std::vector<std::weak_ptr<opc::Tag>> made;
    for (int i = 0; i < 10; ++i) {
        std::shared_ptr<opc::Tag> tag;
        ASSERT_EQ(entry.ResolveTag("Plc2.MW" + std::to_string(i * 2), tag), platform::S_OK);
        made.push_back(tag);
        creator->ServeClientItems();
    }
    EXPECT_EQ(entry.DynamicTagCount(), 3u);
    EXPECT_EQ(creator->ClientItemCount(), 3u);
    EXPECT_EQ(host.detached.size(), 7u);
    int alive = 0;
    for (auto& w : made)
        alive += w.expired() ? 0 : 1;
    EXPECT_EQ(alive, 3);
}

TEST_F(BindingTest, StopReleasesEveryClientItem) {
    std::shared_ptr<opc::Tag> started, pending;
    ASSERT_EQ(entry.ResolveTag("Plc1.MW10", started), platform::S_OK);
    creator->ServeClientItems();
    ASSERT_EQ(entry.ResolveTag("Plc1.MW12", pending), platform::S_OK);
    std::weak_ptr<opc::Tag> w1 = started, w2 = pending;
    started.reset();
    pending.reset();

    creator->ReleaseClientItems(entry);
    EXPECT_EQ(entry.DynamicTagCount(), 0u);
    EXPECT_EQ(creator->ClientItemCount(), 0u);
    EXPECT_EQ(host.detached.size(), 1u);  // only the started one was registered
    EXPECT_TRUE(w1.expired());
    EXPECT_TRUE(w2.expired());
    creator->ServeClientItems();  // nothing left to start
    EXPECT_EQ(env.registered.size(), 1u);
}

// ---- end of a client-started run ------------------------------------------------------------

struct LastObjectCase {
    bool hidden;
    std::uint32_t serverType;
    bool closes;
};

TEST_F(BindingTest, LastObjectReleasedClosesOnlyAHiddenServer) {
    const LastObjectCase cases[] = {
        {true, kQuorvixServerType, true},
        {false, kQuorvixServerType, false},
        {true, 2, false},
    };
    for (const auto& c : cases) {
        host.hidden = c.hidden;
        host.revokes = host.closes = host.waiterSignals = 0;
        entry.Initialize(c.serverType, entry.ClassId());
        events->OnLastObjectReleased();
        EXPECT_EQ(host.waiterSignals, 1);
        EXPECT_EQ(host.revokes, c.closes ? 1 : 0);
        EXPECT_EQ(host.closes, c.closes ? 1 : 0);
    }
}

TEST_F(BindingTest, ClientStartedInstanceClosesWhenItsLastClientGoes) {
    host.hidden = true;
    ASSERT_EQ(entry.Start(0, "127.0.0.1"), platform::S_OK);
    auto& subs = entry.GetSubscriptions();
    std::string first, second;
    ASSERT_EQ(subs.Create(60000, {}, first), platform::S_OK);
    ASSERT_EQ(subs.Create(60000, {}, second), platform::S_OK);
    EXPECT_TRUE(entry.HasClients());

    ASSERT_EQ(subs.Cancel(first), platform::S_OK);
    EXPECT_EQ(host.closes, 0);  // one client is still there
    ASSERT_EQ(subs.Cancel(second), platform::S_OK);
    EXPECT_EQ(host.waiterSignals, 1);
    EXPECT_EQ(host.revokes, 1);
    EXPECT_EQ(host.closes, 1);
    entry.Stop();
}

// ---- trace ----------------------------------------------------------------------------------

TEST(ServerTraceHandler, UserMasksPrintAsU1ToU4) {
    CServerTraceHandler handler;
    const std::pair<std::uint32_t, const char*> cases[] = {
        {opc::TG_USER1, "U1 "},
        {opc::TG_USER2, "U2 "},
        {opc::TG_USER3, "U3 "},
        {opc::TG_USER4, "U4 "},
        {opc::TG_ENTRY, "keep"},
        {0x30000000, "keep"},
        {0, "keep"},
    };
    for (const auto& [mask, text] : cases) {
        std::string buffer = "keep";
        handler.GetUserMaskText(mask, buffer);
        EXPECT_EQ(buffer, text) << std::hex << mask;
    }
}

TEST(ServerTraceHandler, TraceLinesNameTheUserGroup) {
    testkit::TempRoot root;
    opc::Trace trace;
    trace.SetHandler(std::make_shared<CServerTraceHandler>());
    opc::TraceOptions options;
    options.file = "quorvix.trace";
    options.fileEnable = true;
    trace.SetOptions(options);
    trace.Write(opc::TraceLevel::Error, opc::TG_USER3, "Doc", "cycle %d", 7);
    std::ifstream in(trace.CurrentFile());
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find(" E U3 Doc: cycle 7"), std::string::npos) << text.str();
}

class TraceOptionsTest : public ::testing::Test {
protected:
    static void Set(const char* name, std::uint32_t v) {
        ASSERT_TRUE(
            platform::Registry::SetDword(platform::Hive::LocalMachine, kTraceOptionsKey, name, v));
    }
    static void Set(const char* name, const std::string& v) {
        ASSERT_TRUE(
            platform::Registry::SetString(platform::Hive::LocalMachine, kTraceOptionsKey, name, v));
    }
    testkit::TempRoot root;
};

TEST_F(TraceOptionsTest, DefaultsWithoutKey) {
    const opc::TraceOptions o = ReadTraceOptions();
    EXPECT_EQ(o.errorMask, 0xFF00000Fu);
    EXPECT_EQ(o.warningMask, 0xFF00000Fu);
    EXPECT_EQ(o.infoMask, 0u);
    EXPECT_EQ(o.debugMask, 0u);
    EXPECT_EQ(o.fileMaxSize, 1000000u);
    EXPECT_FALSE(o.fileEnable);
}

TEST_F(TraceOptionsTest, FileTraceFollowsTheNamedFileAndTheSwitch) {
    Set("TraceInfo", 0x10000001u);
    Set("TraceFile", std::string("q.trace"));
    const std::string longName(259, 'x');  // the longest a value's buffer holds
    Set("TraceFile2nd", longName);
    Set("TraceFileMaxSize", 5000u);
    opc::TraceOptions o = ReadTraceOptions();
    EXPECT_TRUE(o.fileEnable);  // a named file switches file trace on
    EXPECT_EQ(o.file, "q.trace");
    EXPECT_EQ(o.file2nd, longName);
    EXPECT_EQ(o.fileMaxSize, 5000u);
    EXPECT_EQ(o.infoMask, 0x10000001u);

    Set("TraceFileEnable", 0u);
    EXPECT_FALSE(ReadTraceOptions().fileEnable);

    // Loaded into the toolkit's trace: the file lives in the data root, private to the user.
    Set("TraceFileEnable", 1u);
    opc::Trace trace;
    CServerTraceHandler().LoadTraceOptions(trace);
    const auto path = trace.CurrentFile();
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(path.filename(), "q.trace");
    EXPECT_EQ(path.string().rfind(root.path().string(), 0), 0u);
    const auto perms = std::filesystem::status(path).permissions();
    EXPECT_EQ(perms & (std::filesystem::perms::group_all | std::filesystem::perms::others_all),
              std::filesystem::perms::none);
}

TEST_F(TraceOptionsTest, SavingNeedsTheKey) {
    CServerTraceHandler handler;
    opc::TraceOptions o;
    o.debugMask = 0x80000000u;
    o.file = "a.trace";
    o.fileEnable = true;
    EXPECT_EQ(handler.SaveTraceOptions(o), platform::HResultFromWin32(2));
    EXPECT_FALSE(platform::Registry::KeyExists(platform::Hive::LocalMachine, kTraceOptionsKey));

    ASSERT_TRUE(platform::Registry::CreateKey(platform::Hive::LocalMachine, kTraceOptionsKey));
    EXPECT_EQ(handler.SaveTraceOptions(o), platform::S_OK);
    const opc::TraceOptions back = ReadTraceOptions();
    EXPECT_EQ(back.debugMask, 0x80000000u);
    EXPECT_EQ(back.file, "a.trace");
    EXPECT_TRUE(back.fileEnable);
}

// Every option saved comes back under the name the start reads it by.
TEST_F(TraceOptionsTest, SavedOptionsReadBackWhole) {
    ASSERT_TRUE(platform::Registry::CreateKey(platform::Hive::LocalMachine, kTraceOptionsKey));
    opc::TraceOptions o;
    o.errorMask = 0x11;
    o.warningMask = 0x22;
    o.infoMask = 0x33;
    o.debugMask = 0x44;
    o.fileMaxSize = 4096;
    o.file = "one.trace";
    o.file2nd = "two.trace";
    o.fileEnable = true;
    ASSERT_EQ(CServerTraceHandler().SaveTraceOptions(o), platform::S_OK);
    const opc::TraceOptions back = ReadTraceOptions();
    EXPECT_EQ(back.errorMask, o.errorMask);
    EXPECT_EQ(back.warningMask, o.warningMask);
    EXPECT_EQ(back.infoMask, o.infoMask);
    EXPECT_EQ(back.debugMask, o.debugMask);
    EXPECT_EQ(back.fileMaxSize, o.fileMaxSize);
    EXPECT_EQ(back.file, o.file);
    EXPECT_EQ(back.file2nd, o.file2nd);
    EXPECT_TRUE(back.fileEnable);

    // Switched off although a file is named.
    o.fileEnable = false;
    ASSERT_EQ(CServerTraceHandler().SaveTraceOptions(o), platform::S_OK);
    EXPECT_FALSE(ReadTraceOptions().fileEnable);
}

}  // namespace

namespace {

TEST_F(BindingTest, TerminationHandsClientItemsBack) {
    std::shared_ptr<opc::Tag> tag;
    ASSERT_EQ(entry.ResolveTag("Plc1.MW10", tag), platform::S_OK);
    creator->ServeClientItems();
    std::weak_ptr<opc::Tag> watch = tag;
    tag.reset();
    entry.Terminate();
    creator->ServeClientItems();
    EXPECT_EQ(host.detached.size(), 1u);
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(creator->ClientItemCount(), 0u);
}

}  // namespace
