// The configuration tree: nodes, lookups by name and path, unique names, path texts, walks.

#include "server/Data.h"

#include <gtest/gtest.h>

#include "server/Device.h"
#include "server/Identifier.h"
#include "server/Var.h"
#include "server/tests/TreeFixture.h"

using namespace quorvix;

namespace {

// Grows a small tree through the same Add calls that the tests examine. A node that was added
// belongs to the tree and is not deleted here; one that was refused stays with the caller.
class DataTest : public treetest::TreeTest {
protected:
    int32_t Device(const char* name) {
        auto* d = new CDevice;
        d->SetDocument(&doc);
        d->SetName(name);
        return doc.data.AddDevice(d);
    }
    int32_t Group(const char* name, int32_t parent) {
        auto* g = new CIdentifier;
        g->SetDocument(&doc);
        g->SetName(name);
        return doc.data.AddIdentifier(g, parent);
    }
    // Returns the node and not an id, since the tests compare lookups with the pointer. A refused
    // add is reported, but the test runs on.
    CVar* Item(const char* name, int32_t parent) {
        auto* v = new CVar;
        v->SetDocument(&doc);
        v->SetName(name);
        EXPECT_TRUE(doc.data.AddVar(v, parent));
        return v;
    }

    treetest::TreeDocument doc;
};

TEST_F(DataTest, MakeUniqueNameSuffixesTheFirstFreeNumber) {
    const int32_t d = Device("D");
    // The taken names are groups directly below D, the parent that the calls below ask about.
    for (const char* n : {"T", "T_1", "T_2", "50%", "%s%d", "a_1_1"})
        Group(n, d);
    // The number is joined to the whole name, even if that already ends in one: a_1 is not counted
    // up to a_2 but tries a_1_1, which is taken, and then a_1_2.
    const struct {
        const char* name;
        const char* unique;
    } cases[] = {
        {"T", "T_3"},      // T, T_1 and T_2 are taken
        {"U", "U_1"},      // always suffixed, even when free
        {"50%", "50%_1"},  // names are joined, never used as a format
        {"%s%d", "%s%d_1"}, {"%n%n%n", "%n%n%n_1"}, {"a_1", "a_1_2"},  // a_1_1 is taken
        {"", "_1"},
    };
    // The results are not added to the tree, so each case meets the same taken names and the order
    // of the rows does not matter.
    for (const auto& c : cases) {
        std::string name = c.name;
        doc.data.MakeUniqueName(d, name);
        EXPECT_EQ(name, c.unique) << c.name;
    }
    // Case counts: t is not T.
    std::string lower = "t";
    // T_1 is taken, yet t_1 counts as free.
    doc.data.MakeUniqueName(d, lower);
    EXPECT_EQ(lower, "t_1");
}

TEST_F(DataTest, PathTextNamesWorkbookDeviceAndGroups) {
    doc.data.GetRootObject()->SetName("Plant");
    const int32_t d = Device("D");
    const int32_t g = Group("G", d);
    const int32_t h = Group("H", g);
    // The root's name comes first, then " - ", then the device and its groups joined by dots. Id
    // 0, the root itself and an id that no node has give an empty text.
    const struct {
        int32_t id;
        const char* text;
    } cases[] = {
        {0, ""},
        {doc.data.GetRootId(), ""},
        {d, "Plant - D"},
        {g, "Plant - D.G"},
        {h, "Plant - D.G.H"},
        {9999, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(doc.data.GetPathText(c.id), c.text) << c.id;
}

TEST_F(DataTest, FindItemByPathWalksDevicesAndGroupsExactly) {
    const int32_t d = Device("D");
    const int32_t g = Group("G", d);
    const int32_t h = Group("H", g);
    CVar* i = Item("I", g);
    CVar* di = Item("I", d);
    CVar* deep = Item("Deep item", h);
    // The refused paths lie close to good ones. "D..I" fails although D.I exists, so an empty part
    // is not skipped, and "D.G.H.I" fails although G holds an I, so the search does not fall back
    // to an outer group.
    const struct {
        const char* path;
        CVar* found;
    } cases[] = {
        {"D.G.I", i},
        {"D.I", di},
        {"D.G.H.Deep item", deep},
        {"D", nullptr},  // one part
        {"", nullptr},
        {nullptr, nullptr},
        {"d.G.I", nullptr},  // device name differs in case
        {"D.g.I", nullptr},
        {"D.G.i", nullptr},
        {"D.G", nullptr},  // a group is no item
        {"D.X.I", nullptr},
        {"D..I", nullptr},
        {"D.G.I.", nullptr},
        {".D.G.I", nullptr},
        {"D.G.H.I", nullptr},
    };
    for (const auto& c : cases)
        EXPECT_EQ(doc.data.FindItemByPath(c.path), c.found) << (c.path ? c.path : "null");
}

TEST_F(DataTest, NodesGoOnlyUnderFitParents) {
    const int32_t d = Device("D");
    const int32_t root = doc.data.GetRootId();
    // One node serves both refused calls: a refusal leaves it unowned, so it can be tried again
    // and must be deleted here. AddIdentifier reports refusal as id 0, AddVar as false.
    auto* g = new CIdentifier;
    EXPECT_EQ(doc.data.AddIdentifier(g, root), 0);  // the root is no device or group
    EXPECT_EQ(doc.data.AddIdentifier(g, 4711), 0);
    delete g;
    auto* v = new CVar;
    EXPECT_FALSE(doc.data.AddVar(v, root));
    EXPECT_FALSE(doc.data.AddVar(v, 4711));
    delete v;
    // A group's parent object is its device; an item learns its device through the group.
    const int32_t gid = Group("G", d);
    EXPECT_EQ(doc.data.GetIdentifierById(gid)->GetParent(), doc.data.GetObjectById(d));
    CVar* item = Item("I", gid);
    // The item was added with the group's id alone. Its direct parent is the group, while the
    // device name and FindParentDevice reach one level further up, to D.
    EXPECT_EQ(item->GetDeviceName(), "D");
    EXPECT_TRUE(item->IsDeviceBound());
    EXPECT_EQ(item->GetParent(), doc.data.GetObjectById(gid));
    EXPECT_EQ(FindParentDevice(item), doc.data.GetObjectById(d));
}

TEST_F(DataTest, DeviceLookups) {
    EXPECT_EQ(doc.data.GetFirstDevice(), nullptr);
    const int32_t a = Device("A");
    Device("B");
    EXPECT_EQ(doc.data.GetFirstDevice(), doc.data.GetObjectById(a));
    EXPECT_EQ(doc.data.FindDeviceByName("B")->GetName(), "B");
    EXPECT_EQ(doc.data.FindDeviceByName("b"), nullptr);
    // The document's device list is asked here, not the tree: it finds the device that was added
    // through the tree, and an empty name finds none.
    EXPECT_EQ(doc.devices.FindDevice(""), nullptr);
    EXPECT_EQ(doc.devices.FindDevice("A"), doc.data.GetObjectById(a));
    // Starts as a junk pointer that is never followed, so the null seen afterwards must have been
    // written by the failed lookup.
    xbase::CXObject* out = reinterpret_cast<xbase::CXObject*>(1);
    EXPECT_FALSE(doc.data.FindChildByName(a, "none", &out));
    EXPECT_EQ(out, nullptr);
}

TEST_F(DataTest, GroupWalksNeedARoot) {
    // A tree on which NewRoot was not called. The group walks report failure there, whereas
    // connecting devices counts as done; with a root but no groups, the group walks succeed.
    CData empty;
    EXPECT_FALSE(empty.StartGroups());
    EXPECT_FALSE(empty.StopGroups());
    EXPECT_TRUE(empty.ConnectDevices());  // no root: nothing to connect
    EXPECT_TRUE(doc.data.StartGroups());
    EXPECT_TRUE(doc.data.StopGroups());
}

// Counts the walks' calls of devices and groups.
struct CountingDevice : CDevice {
    // The comma operator counts the call first and then answers `result`, so a failing device is
    // counted too.
    bool Start() override { return ++starts, result; }
    bool Stop() override { return ++stops, result; }
    int starts = 0, stops = 0;
    bool result = true;
};

// The groups of a test write to one shared log, which shows the order across the whole tree. They
// answer false throughout, to show that the walk does not stop at it. The log is held by reference
// and must outlive the last Start or Stop.
struct CountingGroup : CIdentifier {
    explicit CountingGroup(std::vector<std::string>& log) : m_log(log) {}
    bool Start() override { return m_log.push_back("start " + GetName()), false; }
    bool Stop() override { return m_log.push_back("stop " + GetName()), false; }
    std::vector<std::string>& m_log;
};

TEST_F(DataTest, WalksReachEveryDeviceAndEveryGroupInPreOrder) {
    auto* a = new CountingDevice;
    a->SetName("A");
    a->result = false;
    auto* b = new CountingDevice;
    b->SetName("B");
    const int32_t ida = doc.data.AddDevice(a);
    const int32_t idb = doc.data.AddDevice(b);
    std::vector<std::string> log;
    auto group = [&](const char* name, int32_t parent) {
        auto* g = new CountingGroup(log);
        g->SetName(name);
        return doc.data.AddIdentifier(g, parent);
    };
    // G11 lies below G1, so pre-order visits it before G2; a walk level by level would reach G2
    // first.
    const int32_t g1 = group("G1", ida);
    group("G11", g1);
    group("G2", ida);
    group("G3", idb);

    // One device fails; the other is called all the same, and the walk reports the failure.
    EXPECT_FALSE(doc.data.ConnectDevices());
    // A fails and comes first, so the single call counted on B proves that the walk went on after
    // the failure.
    EXPECT_FALSE(doc.data.StopDevices());
    for (CountingDevice* d : {a, b}) {
        EXPECT_EQ(d->starts, 1);
        EXPECT_EQ(d->stops, 1);
    }
    // With A answering true again, the same walk succeeds, so the earlier failure is not
    // remembered.
    a->result = true;
    EXPECT_TRUE(doc.data.ConnectDevices());

    // Groups answer false; the walk goes on and answers true.
    EXPECT_TRUE(doc.data.StartGroups());
    EXPECT_TRUE(doc.data.StopGroups());
    // Stopping visits the groups in the same order as starting, not in reverse.
    EXPECT_EQ(log, (std::vector<std::string>{"start G1", "start G11", "start G2", "start G3",
                                             "stop G1", "stop G11", "stop G2", "stop G3"}));
}

}  // namespace
