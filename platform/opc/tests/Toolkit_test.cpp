/*
 * Checks the toolkit in three areas: the address space built by hand, the entry behind the test
 * binding, and the trace. The first group makes small trees and asks them directly. The binding
 * tests each make a new TestBinding and call its entry from the program's side, mostly by
 * resolving, reading, writing and subscribing, then compare the result codes with what the tags,
 * the workbook or the event handler recorded. Where a test uses a TempRoot it is declared first,
 * so it outlives the binding or trace made after it.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "platform/opc/Entry.h"
#include "platform/opc/Subscriptions.h"
#include "platform/opc/Trace.h"
#include "platform/opc/tests/TestBinding.h"
#include "testkit/Files.h"
#include "testkit/TempRoot.h"

using namespace platform::opc;
using namespace platform::opc::test;

namespace {

// Returns null both when the entry refuses the id and when the tag it finds is not a TestTag; hr
// tells the two apart. No pin is taken, so a dynamic tag got this way may be pushed out by later
// ones.
std::shared_ptr<TestTag> Resolve(TestBinding& b, const std::string& id, HRESULT* hr = nullptr) {
    std::shared_ptr<Tag> tag;
    HRESULT r = b.entry.ResolveTag(id, tag);
    if (hr)
        *hr = r;
    return std::dynamic_pointer_cast<TestTag>(tag);
}

// The result code is not checked, so pass ids that resolve. The pin travels inside the item, which
// keeps a dynamic tag from being released as long as the item holds it.
Subscriptions::NewItem Item(TestBinding& b, const std::string& id) {
    Subscriptions::NewItem ni;
    ni.itemName = id;
    b.entry.ResolveTag(id, ni.tag, &ni.pin);
    ni.samplingMs = 100;
    return ni;
}

}  // namespace

// A dot may separate levels or belong to a name, so Find cannot commit to the first split that
// fits. Below Plc1 sit both a tag DB10.DBW4 and a branch DB10, and each path must reach its own
// element.
TEST(OpcAddressSpace, FindsNamesThatHoldDots) {
    auto root = std::make_shared<Root>();
    auto plc = std::make_shared<Branch>("Plc1");
    ASSERT_TRUE(root->AddBranch(plc));
    auto dotted = std::make_shared<Tag>("DB10.DBW4");
    auto db = std::make_shared<Branch>("DB10");
    auto other = std::make_shared<Tag>("DBW2");
    ASSERT_TRUE(plc->AddLeaf(dotted));
    ASSERT_TRUE(plc->AddBranch(db));
    ASSERT_TRUE(db->AddLeaf(other));
    EXPECT_EQ(root->Find("Plc1.DB10.DBW4"), dotted);  // the branch DB10 has no DBW4
    EXPECT_EQ(root->Find("Plc1.DB10.DBW2"), other);
    EXPECT_EQ(root->Find("Plc1.DB10"), db);
    EXPECT_EQ(root->Find("Plc1.Nothing"), nullptr);
    EXPECT_EQ(root->Find(""), nullptr);
    EXPECT_EQ(dotted->ItemId(), "Plc1.DB10.DBW4");
    EXPECT_EQ(other->ItemId(), "Plc1.DB10.DBW2");
}

TEST(OpcAddressSpace, InsertionRules) {
    auto root = std::make_shared<Root>();
    auto a = std::make_shared<Branch>("A");
    EXPECT_TRUE(root->AddBranch(a));
    EXPECT_FALSE(root->AddBranch(a)) << "already inserted";
    EXPECT_FALSE(root->AddBranch(std::make_shared<Branch>("A"))) << "duplicate name";
    EXPECT_FALSE(root->AddBranch(std::make_shared<Branch>(""))) << "empty name";
    EXPECT_FALSE(a->SetName("B")) << "renaming an inserted element";
    auto t = std::make_shared<Tag>("T");
    // The refused call must leave T without a parent, since the next line inserts it for real.
    EXPECT_FALSE(std::make_shared<Tag>("X")->AddLeaf(t)) << "a tag holds no leaves";
    EXPECT_TRUE(a->AddLeaf(t));
    auto loose = std::make_shared<Branch>("Loose");
    auto inLoose = std::make_shared<Tag>("L");
    loose->AddLeaf(inLoose);
    // An item id exists only for an element connected to a root; having a parent is not enough.
    EXPECT_EQ(inLoose->ItemId(), "") << "not below a root";
    EXPECT_FALSE(inLoose->IsInTree());
    EXPECT_TRUE(t->IsInTree());

    root->RemoveChildren(true, false, true);  // leaves only, recursively
    EXPECT_FALSE(t->IsInTree());
    EXPECT_TRUE(a->IsInTree());
    // Removed recursively, a branch's subtree comes apart too: its tags need no removal of
    // their own afterwards.
    auto u = std::make_shared<Tag>("U");
    ASSERT_TRUE(a->AddLeaf(u));
    root->RemoveChildren(true, true, true);
    EXPECT_FALSE(root->HasChildren());
    EXPECT_EQ(a->Parent(), nullptr);
    EXPECT_EQ(u->Parent(), nullptr);
    EXPECT_FALSE(a->HasChildren());
}

// Browse order is the names' byte order (capitals first); lookups take names as they stand.
TEST(OpcAddressSpace, ChildrenInNameOrderFoundByExactName) {
    auto root = std::make_shared<Root>();
    auto plc = std::make_shared<Branch>("Plc1");
    ASSERT_TRUE(root->AddBranch(plc));
    std::vector<std::string> names{"b", "B", "a", "A", "_x", "10", "9", "DB1.DBW2", "DB1"};
    // 7919 and 3000 share no factor, so the names run through W0 to W2999 once each in scattered
    // order: W0, W1919, W838 and so on. A repeated name would make AddLeaf fail below.
    for (int i = 0; i < 3000; ++i)
        names.push_back("W" + std::to_string((i * 7919) % 3000));  // out of order
    for (const auto& n : names)
        ASSERT_TRUE(plc->AddLeaf(std::make_shared<Tag>(n))) << n;
    EXPECT_FALSE(plc->AddLeaf(std::make_shared<Tag>("W17"))) << "duplicate name";
    auto shown = [&] {
        std::vector<std::string> out;
        for (const auto& c : plc->Children())
            out.push_back(c->Name());
        return out;
    };
    // std::string compares bytes, so digits come before capitals, then the underscore, then small
    // letters; W10 comes before W2, and DB1 before DB1.DBW2.
    std::vector<std::string> sorted = names;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(shown(), sorted);
    for (const auto& n : names) {
        auto found = root->Find("Plc1." + n);
        ASSERT_NE(found, nullptr) << n;
        EXPECT_EQ(found->Name(), n);
    }
    // A wrong letter case in the branch, another in the leaf, and a trailing blank: each must
    // miss.
    EXPECT_EQ(root->Find("plc1.a"), nullptr);
    EXPECT_EQ(root->Find("Plc1.w17"), nullptr);
    EXPECT_EQ(root->Find("Plc1.W17 "), nullptr);

    // Removal keeps the order; a removed name is gone and may come again.
    for (std::size_t i = 0; i < sorted.size(); i += 3)
        ASSERT_TRUE(plc->RemoveChild(root->Find("Plc1." + sorted[i])));
    // Positions 0, 3, 6 and so on were removed, 1003 of the 3009 names, which leaves 2006 in their
    // old order.
    std::vector<std::string> kept;
    for (std::size_t i = 0; i < sorted.size(); ++i)
        if (i % 3 != 0)
            kept.push_back(sorted[i]);
    EXPECT_EQ(shown(), kept);
    // The first sorted name is 10, at position 0 and thus among the removed; it must be free again
    // for the insertion that follows.
    EXPECT_EQ(root->Find("Plc1." + sorted[0]), nullptr);
    EXPECT_TRUE(plc->AddLeaf(std::make_shared<Tag>(sorted[0])));

    // Emptied and filled again; a tag holds none, but takes a branch as before.
    plc->RemoveChildren(true, true, false);
    EXPECT_FALSE(plc->HasChildren());
    EXPECT_TRUE(plc->Children().empty());
    EXPECT_FALSE(plc->RemoveChild(std::make_shared<Tag>("a")));
    auto tag = std::make_shared<Tag>("T");
    ASSERT_TRUE(plc->AddLeaf(tag));
    EXPECT_FALSE(tag->HasChildren());
    // Looking below a tag that has no children must give null; the same path is found once Sub is
    // added.
    EXPECT_EQ(root->Find("Plc1.T.Sub"), nullptr);
    ASSERT_TRUE(tag->AddBranch(std::make_shared<Branch>("Sub")));
    EXPECT_EQ(root->Find("Plc1.T.Sub")->ItemId(), "Plc1.T.Sub");
}

// The value object gives back what was set, whatever the value holds.
TEST(OpcAddressSpace, TagValueObjectKeepsWhatWasSet) {
    // The odd 123 ms would be lost if the tag kept whole seconds.
    const TimePoint when = TimePoint{} + std::chrono::milliseconds(1765800000123);
    // The rows cover different kinds of content: no value, numbers, short and long text, an array,
    // and a value with an error text. NaN differs from itself under plain floating-point
    // comparison, so that row also needs a Value comparison that takes two stored NaNs as equal.
    const struct {
        const char* what;
        ValueQT v;
    } cases[] = {
        {"as made", ValueQT{}},
        {"i4 zero", {Value::I4(0), OPC_QUALITY_WAITING_FOR_INITIAL_DATA, {}, {}}},
        {"r8 NaN good", {Value::R8(NAN), OPC_QUALITY_GOOD, when, {}}},
        {"ui8 max", {Value::Ui8(UINT64_MAX), OPC_QUALITY_LAST_KNOWN | 1, when, {}}},
        {"short text", {Value::String("on"), OPC_QUALITY_GOOD, when, {}}},
        {"long text", {Value::String(std::string(100, 't')), OPC_QUALITY_GOOD, when, {}}},
        {"array", {Value::SignedArray(VT_I2, {1, -2}), OPC_QUALITY_GOOD, when, {}}},
        {"error text", {Value::I4(7), OPC_QUALITY_BAD, when, "device gone"}},
        {"empty bad", {Value(), OPC_QUALITY_COMM_FAILURE, when, {}}},
    };
    // A new tag has no value, the waiting quality and the clock's zero time, not the time it was
    // made.
    const ValueQT fresh = std::make_shared<Tag>("New")->GetValueQT();
    EXPECT_TRUE(fresh.value.IsEmpty());
    EXPECT_EQ(fresh.quality, OPC_QUALITY_WAITING_FOR_INITIAL_DATA);
    EXPECT_EQ(fresh.timestamp, TimePoint{});
    auto tag = std::make_shared<Tag>("T");
    // One tag through every case and back, so each follows a value held differently.
    for (int pass = 0; pass < 2; ++pass)
        for (const auto& c : cases) {
            // Each set replaces the whole object, error text included: the last row must clear the
            // "device gone" left by the row before it.
            tag->SetValueQT(c.v);
            const ValueQT back = tag->GetValueQT();
            EXPECT_EQ(back.value, c.v.value) << c.what;
            EXPECT_EQ(back.value.Type(), c.v.value.Type()) << c.what;
            EXPECT_EQ(back.quality, c.v.quality) << c.what;
            EXPECT_EQ(back.timestamp, c.v.timestamp) << c.what;
            EXPECT_EQ(back.errorText, c.v.errorText) << c.what;
        }

    // The default handler serves it: a write replaces the value, good, stamped now.
    Request write(tag, Value::String("x"));
    // A lower bound for the stamp the write must set, taken before the tag handles it.
    const TimePoint before = std::chrono::system_clock::now();
    tag->HandleRequest(write);
    EXPECT_EQ(write.ResultCode(), S_OK);
    Request read(RequestKind::Read, tag, VT_EMPTY);
    tag->HandleRequest(read);
    EXPECT_EQ(read.Result().value, Value::String("x"));
    EXPECT_EQ(read.Result().quality, OPC_QUALITY_GOOD);
    EXPECT_GE(read.Result().timestamp, before);
    tag->SetDataType(VT_R8);
    tag->SetAccessRights(OPC_ACCESS_READABLE);
    EXPECT_EQ(tag->DataType(), VT_R8);
    EXPECT_EQ(tag->AccessRights(), OPC_ACCESS_READABLE);
}

TEST(OpcBinding, ItemIdRule) {
    testkit::TempRoot tmp;
    TestBinding b;
    // The name is the address as Resolve gives it; the address field also carries the access
    // suffix, added as ,RW unless one is there in either letter case. So MW10 is named MW10 and
    // addressed MW10,RW, while MW6,wr stays as given.
    struct Case {
        const char* id;
        const char* device;
        const char* name;
        const char* address;
    } cases[] = {
        {"Plc1.DB10.DBW4", "Plc1", "DB10.DBW4", "DB10.DBW4,RW"},
        {"Plc1/DB10/DBW4,r", "Plc1", "DB10.DBW4,r", "DB10.DBW4,r"},
        {"Plc2|MW4", "Plc2", "MW4", "MW4,RW"},
        {"Plc2\\MW6,wr", "Plc2", "MW6,wr", "MW6,wr"},
        {"MW10", "Plc1", "MW10", "MW10,RW"},
        {"Unknown.MW10", "Plc1", "Unknown.MW10", "Unknown.MW10,RW"},
    };
    for (const auto& c : cases) {
        HRESULT hr;
        // Resolving again below must give the same object even for MW10, whose tag sits at
        // Plc1.MW10, so looking up the id as a path would not be enough.
        auto tag = Resolve(b, c.id, &hr);
        ASSERT_EQ(hr, S_OK) << c.id;
        ASSERT_TRUE(tag) << c.id;
        EXPECT_EQ(tag->device, c.device) << c.id;
        EXPECT_EQ(tag->Name(), c.name) << c.id;
        EXPECT_EQ(tag->address, c.address) << c.id;
        // The same id gives the same tag again.
        EXPECT_EQ(Resolve(b, c.id), tag) << c.id;
    }
    // The tag the program published below its device is found by its path too.
    EXPECT_EQ(b.entry.GetRoot()->Find("Plc1.DB10.DBW4"), Resolve(b, "Plc1.DB10.DBW4"));
}

TEST(OpcBinding, RefusedIdsLeaveNothingBehind) {
    testkit::TempRoot tmp;
    TestBinding b;
    // The binding's own seven items are already counted, so the comparison needs this starting
    // figure.
    const int created = b.workbook->tagsCreated;
    // CreateTag makes a tag even for an address the device refuses, so an unchanged count shows
    // that the entry turned these ids down beforehand. BAD has no device part and is taken as an
    // address on Plc1.
    for (const char* id : {"Plc1.BAD1", "BAD", ""}) {
        HRESULT hr;
        EXPECT_EQ(Resolve(b, id, &hr), nullptr) << id;
        EXPECT_TRUE(Failed(hr)) << id;
    }
    EXPECT_EQ(b.workbook->tagsCreated, created);
    EXPECT_EQ(b.entry.DynamicTagCount(), 0u);
    HRESULT hr;
    // The workbook alone would accept this id, as address Group1 on Plc1; the refusal comes from
    // the branch that already stands at that path.
    Resolve(b, "Plc1.Group1", &hr);
    EXPECT_EQ(hr, OPC_E_UNKNOWNITEMID) << "a branch is no item";
}

TEST(OpcBinding, ValidityAndDataTypeQuestions) {
    testkit::TempRoot tmp;
    TestBinding b;
    auto server = b.entry.GetServer();
    EXPECT_TRUE(server->MayServeUnknownItemIds());
    EXPECT_TRUE(server->ValidateItemId("Plc1.MW4"));
    EXPECT_FALSE(server->ValidateItemId("Plc1.BAD4"));
    EXPECT_FALSE(server->ValidateItemId(""));
    EXPECT_EQ(server->GetItemDataType("Plc1.Group1.Temp"), VT_R8);
    // Valid but not published: the server object accepts the id and still knows no type for it.
    EXPECT_EQ(server->GetItemDataType("Plc1.MW4"), VT_EMPTY);
}

TEST(OpcBinding, LeafInsertionRefusedWhileRunning) {
    testkit::TempRoot tmp;
    TestBinding b;
    auto root = b.entry.GetRoot();
    auto tagParent = b.workbook->FindItem("Plc1.Group1.Temp");
    // From here TestRoot and TestTag answer AddLeaf themselves, with true and no insertion.
    b.workbook->running = true;
    auto leaf = std::make_shared<Tag>("Extra");
    EXPECT_TRUE(root->AddLeaf(leaf)) << "answered with success";
    EXPECT_TRUE(tagParent->AddLeaf(leaf));
    EXPECT_EQ(root->Find("Extra"), nullptr) << "but nothing inserted";
    EXPECT_FALSE(leaf->IsInTree());
    // Branches keep the toolkit's insertion at all times.
    auto group = std::dynamic_pointer_cast<Branch>(root->Find("Plc1.Group1"));
    // The same leaf goes in now, which also shows that the two earlier calls left it without a
    // parent.
    EXPECT_TRUE(group->AddLeaf(leaf));
    EXPECT_EQ(root->Find("Plc1.Group1.Extra"), leaf);
    b.workbook->running = false;
    auto leaf2 = std::make_shared<Tag>("Extra2");
    EXPECT_TRUE(root->AddLeaf(leaf2));
    EXPECT_EQ(root->Find("Extra2"), leaf2);
    EXPECT_FALSE(tagParent->AddLeaf(std::make_shared<Tag>("Sub"))) << "the toolkit's own answer";
}

TEST(OpcBinding, DynamicTagsAreBoundedAndReleasedWhenIdle) {
    testkit::TempRoot tmp;
    TestBinding b;
    EntryLimits limits;
    limits.maxDynamicTags = 3;
    b.entry.SetLimits(limits);
    std::shared_ptr<Tag> held;
    std::shared_ptr<void> pin;
    ASSERT_EQ(b.entry.ResolveTag("Plc1.MW0", held, &pin), S_OK);
    // Seven ids compete for three places. MW0 is pinned, so the later ones push each other out and
    // MW0 stays beside the two that are left.
    for (int k = 1; k <= 6; ++k)
        Resolve(b, "Plc1.MW" + std::to_string(k));
    EXPECT_EQ(b.entry.DynamicTagCount(), 3u);
    std::shared_ptr<Tag> again;
    ASSERT_EQ(b.entry.ResolveTag("Plc1.MW0", again), S_OK);
    EXPECT_EQ(again, held) << "a pinned tag is never pushed out";
    EXPECT_TRUE(held->IsInTree());

    b.entry.SetClientCheck(30000, 0, 0);  // idle at once
    b.entry.ReleaseIdleTags();
    EXPECT_EQ(b.entry.DynamicTagCount(), 1u) << "only the pinned tag stays";
    EXPECT_EQ(b.entry.GetRoot()->Find("Plc1.MW5"), nullptr) << "released tags leave the tree";
    // Dropping the pin makes MW0 releasable, though held still keeps the object itself alive
    // outside the tree.
    pin.reset();
    b.entry.ReleaseIdleTags();
    EXPECT_EQ(b.entry.DynamicTagCount(), 0u);
    EXPECT_FALSE(held->IsInTree());
    // MW1 to MW6 are gone by now, six tags; held and again are the last references to MW0, so
    // letting go of both makes it seven. The workbook's own items are not among them, because its
    // table still owns them.
    const int destroyed = b.workbook->tagsDestroyed;
    held.reset();
    again.reset();
    EXPECT_EQ(b.workbook->tagsDestroyed, destroyed + 1) << "released tags are freed";
    EXPECT_EQ(b.workbook->tagsDestroyed, 7);
}

TEST(OpcBinding, WritesArriveInTheTagsType) {
    testkit::TempRoot tmp;
    TestBinding b;
    std::shared_ptr<Tag> setpoint, status, command;
    ASSERT_EQ(b.entry.ResolveTag("Plc1.Group1.Setpoint", setpoint), S_OK);
    ASSERT_EQ(b.entry.ResolveTag("Plc1.Group1.Status", status), S_OK);
    ASSERT_EQ(b.entry.ResolveTag("Plc1.Group1.Command", command), S_OK);
    auto sp = std::dynamic_pointer_cast<TestTag>(setpoint);
    // Setpoint is VT_I4, and the entry converts before the handler sees the value: the text 42
    // becomes the number 42, abc cannot become one, and 3e10 lies beyond the largest I4,
    // 2147483647.
    EXPECT_EQ(b.entry.WriteTag(setpoint, Value::String("42")), S_OK);
    EXPECT_EQ(sp->LastWritten(), Value::I4(42));
    EXPECT_EQ(b.entry.WriteTag(setpoint, Value::String("abc")), OPC_E_BADTYPE);
    EXPECT_EQ(b.entry.WriteTag(setpoint, Value::R8(3e10)), OPC_E_RANGE);
    EXPECT_EQ(sp->Writes(), 1) << "refused values never reach the handler";
    EXPECT_EQ(b.entry.WriteTag(status, Value::I4(1)), OPC_E_READONLY);
    ValueQT v;
    EXPECT_EQ(b.entry.ReadTag(command, VT_EMPTY, v), OPC_E_WRITEONLY);
    // Conversion works the other way too: the stored I4 42 is asked for as text.
    EXPECT_EQ(b.entry.ReadTag(setpoint, VT_BSTR, v), S_OK);
    EXPECT_EQ(v.value, Value::String("42"));
    EXPECT_EQ(v.quality, OPC_QUALITY_GOOD);

    sp->SetSim(Value(), OPC_QUALITY_GOOD);  // a handler that has no value but says good
    // The read succeeds, but the entry does not pass on good for an empty value; it reports the
    // waiting quality instead.
    EXPECT_EQ(b.entry.ReadTag(setpoint, VT_EMPTY, v), S_OK);
    EXPECT_EQ(v.quality, OPC_QUALITY_WAITING_FOR_INITIAL_DATA);
    sp->SetSim(Value(), OPC_QUALITY_BAD);
    EXPECT_EQ(b.entry.ReadTag(setpoint, VT_EMPTY, v), S_OK);
    EXPECT_EQ(v.quality, OPC_QUALITY_BAD) << "a bad quality stays";
}

TEST(OpcBinding, LastSubscriptionGoneReleasesTheLastObject) {
    testkit::TempRoot tmp;
    TestBinding b;
    ASSERT_EQ(b.entry.Start(0, "127.0.0.1"), S_OK);
    auto& subs = b.entry.GetSubscriptions();
    std::string h1, h2;
    ASSERT_EQ(subs.Create(0, {Item(b, "Plc1.Group1.Temp")}, h1), S_OK);
    ASSERT_EQ(subs.Create(0, {Item(b, "Plc2.Counter")}, h2), S_OK);
    EXPECT_NE(h1, h2);
    EXPECT_EQ(b.entry.ClientCount(), 2u);
    EXPECT_EQ(subs.Cancel(h1), S_OK);
    EXPECT_EQ(b.events->released, 0);
    EXPECT_EQ(subs.Cancel(h1), OPC_E_NOSUBSCRIPTION);
    EXPECT_EQ(subs.Cancel(h2), S_OK);
    // The notice gets up to a second, in case it does not come inside Cancel itself.
    EXPECT_TRUE(b.events->WaitReleased(1, 1000));
    EXPECT_FALSE(b.entry.HasClients());
}

// Each client address has its share of the subscriptions and their items: one that holds its
// share (and may have vanished) leaves room for the others, and its cancels give room back.
TEST(OpcBinding, EachAddressHasItsShareOfSubscriptions) {
    testkit::TempRoot tmp;
    TestBinding b;
    EntryLimits limits;
    limits.maxSubscriptions = 10;
    limits.maxSubscriptionsPerAddress = 2;
    limits.maxSubscribedItemsPerAddress = 3;
    b.entry.SetLimits(limits);
    ASSERT_EQ(b.entry.Start(0, "127.0.0.1"), S_OK);
    auto& subs = b.entry.GetSubscriptions();
    auto two = [&] { return std::vector{Item(b, "Plc1.Group1.Temp"), Item(b, "Plc2.Counter")}; };
    struct Step {
        const char* address;
        int items;
        HRESULT expected;
        const char* why;
    };
    // A holds 1 and then 1 + 2 = 3 items in two subscriptions, so a third is refused. B takes 2,
    // is refused 2 more (4 is past 3), takes 1, and is then full. Only four of the ten
    // subscriptions allowed overall are used, so the refusals come from the shares.
    const Step steps[] = {
        {"A", 1, S_OK, "first of A"},
        {"A", 2, S_OK, "A holds its three items"},
        {"A", 1, E_OUTOFMEMORY, "past A's items and subscriptions"},
        {"B", 2, S_OK, "B is not shut out by A"},
        {"B", 2, E_OUTOFMEMORY, "past B's items"},
        {"B", 1, S_OK, "B's second"},
        {"B", 1, E_OUTOFMEMORY, "past B's subscriptions"},
    };
    std::vector<std::string> ofA;
    for (const Step& s : steps) {
        std::string h;
        auto items = s.items == 1 ? std::vector{Item(b, "Plc1.Group1.Temp")} : two();
        EXPECT_EQ(subs.Create(0, std::move(items), h, s.address), s.expected) << s.why;
        if (s.expected == S_OK && std::string(s.address) == "A")
            ofA.push_back(h);
    }
    ASSERT_EQ(ofA.size(), 2u);
    // A's first subscription has one item, so the cancel leaves A with one subscription of two
    // items, and one more item fits exactly.
    EXPECT_EQ(subs.Cancel(ofA[0]), S_OK);
    std::string h;
    EXPECT_EQ(subs.Create(0, {Item(b, "Plc1.Group1.Temp")}, h, "A"), S_OK) << "room given back";
}

TEST(OpcBinding, SubscriptionExpiresWhenNotPolled) {
    testkit::TempRoot tmp;
    TestBinding b;
    ASSERT_EQ(b.entry.Start(0, "127.0.0.1"), S_OK);
    std::string h;
    // Nothing polls this subscription, so only the expiry can release it.
    ASSERT_EQ(b.entry.GetSubscriptions().Create(500, {Item(b, "Plc1.Group1.Temp")}, h), S_OK);
    // Ping rate 500 ms: gone after twice the (at least one second) rate, well within 10 s.
    EXPECT_TRUE(b.events->WaitReleased(1, 10000));
    EXPECT_EQ(b.entry.ClientCount(), 0u);
}

TEST(OpcBinding, ShutdownNoticeAndStop) {
    testkit::TempRoot tmp;
    TestBinding b;
    ASSERT_EQ(b.entry.Start(0, "127.0.0.1"), S_OK);
    EXPECT_EQ(b.entry.Start(0, "127.0.0.1"), S_FALSE) << "already serving";
    std::string h;
    // Stays open until Stop, which has to drop it for the release notice below to come.
    ASSERT_EQ(b.entry.GetSubscriptions().Create(0, {Item(b, "Plc1.Group1.Temp")}, h), S_OK);
    EXPECT_TRUE(b.entry.HasClients());
    // The notice changes the state and the status text but does not end the run: Stop still has a
    // server to stop and returns S_OK, not S_FALSE.
    b.entry.SendShutdownRequest("Server shutdown");
    EXPECT_EQ(b.entry.State(), ServerState::Suspended);
    EXPECT_EQ(b.entry.StatusInfo(), "Server shutdown");
    EXPECT_EQ(b.entry.Stop(), S_OK);
    EXPECT_TRUE(b.events->WaitReleased(1, 1000)) << "stopping drops the subscriptions";
    // A new run serves again, running.
    ASSERT_EQ(b.entry.Start(0, "127.0.0.1"), S_OK);
    // The state and text set by the shutdown notice must not carry over into the new run.
    EXPECT_EQ(b.entry.State(), ServerState::Running);
    EXPECT_EQ(b.entry.StatusInfo(), "");
}

TEST(OpcBinding, CallsAfterTerminationAreHarmless) {
    testkit::TempRoot tmp;
    TestBinding b;
    ASSERT_EQ(b.entry.Start(0, "127.0.0.1"), S_OK);
    // Fetched before termination; the workbook keeps the tag alive, so it can still be asked once
    // the tree is cleared.
    auto temp = b.workbook->FindItem("Plc1.Group1.Temp");
    EXPECT_EQ(b.entry.Terminate(), S_OK);
    EXPECT_TRUE(b.entry.IsTerminated());
    EXPECT_FALSE(temp->IsInTree()) << "the address space is cleared";
    // A repeated call has to be harmless here, because TestBinding's destructor terminates the
    // entry once more.
    EXPECT_EQ(b.entry.Terminate(), S_FALSE);
    EXPECT_EQ(b.entry.Start(0, "127.0.0.1"), E_FAIL);
    EXPECT_EQ(b.entry.Stop(), S_FALSE);
    EXPECT_EQ(b.entry.GetRoot(), nullptr);
    EXPECT_EQ(b.entry.GetServer(), nullptr);
    EXPECT_EQ(b.entry.CreateBranch("X"), nullptr);
    std::shared_ptr<Tag> tag;
    EXPECT_TRUE(Failed(b.entry.ResolveTag("Plc1.MW4", tag)));
    b.entry.SendShutdownRequest("late");
    EXPECT_EQ(b.entry.Initialize(1, "x"), E_FAIL);
}

TEST(OpcTrace, UserMasksAndFilesInTheDataRoot) {
    testkit::TempRoot tmp;
    Trace trace;
    auto handler = std::make_shared<TestTraceHandler>();
    // The U1 to U4 in the expected lines come from this handler, so it is set before the first
    // write.
    trace.SetHandler(handler);
    TraceOptions o;
    o.errorMask = 0xFF00000F;
    o.infoMask = TG_USER1 | TG_USER2 | TG_USER3 | TG_USER4;
    o.file = "/etc/../tmp/quorvix.trace";  // only the name counts
    o.fileEnable = true;
    trace.SetOptions(o);
    const auto file = tmp.path() / "trace" / "quorvix.trace";
    EXPECT_EQ(trace.CurrentFile(), file);
    const std::uint32_t users[] = {TG_USER1, TG_USER2, TG_USER3, TG_USER4};
    for (std::uint32_t u : users)
        trace.Write(TraceLevel::Info, u, "T", "user %08x", u);
    // The info mask lets TG_USER1 through, but masks are kept per level and this test sets none
    // for Debug.
    trace.Write(TraceLevel::Debug, TG_USER1, "T", "filtered out");
    // A line break inside a message becomes a blank, so one message stays one line in the file.
    trace.Write(TraceLevel::Error, TG_XMLDA, "T", "two\nlines");
    const std::string text = testkit::ReadFile(file);
    for (const char* u :
         {" I U1 T: user 10000000", " I U2 T: user 20000000", " I U3 T: user 40000000",
          " I U4 T: user 80000000", " E XML T: two lines"})
        EXPECT_NE(text.find(u), std::string::npos) << u << "\n" << text;
    EXPECT_EQ(text.find("filtered out"), std::string::npos);
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // Only the owner may read and write the file.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(OpcTrace, AlternatesBetweenTwoFilesAndSavesChanges) {
    testkit::TempRoot tmp;
    Trace trace;
    auto handler = std::make_shared<TestTraceHandler>();
    trace.SetHandler(handler);
    TraceOptions o;
    o.file = "a.trace";
    o.file2nd = "b.trace";
    o.fileMaxSize = 300;
    o.fileEnable = true;
    EXPECT_EQ(trace.ChangeOptions(o), S_OK);
    EXPECT_EQ(handler->saves, 1);
    for (int k = 0; k < 20; ++k)
        trace.Write(TraceLevel::Error, TG_ENTRY, "T", "line %d", k);
    const auto a = tmp.path() / "trace" / "a.trace", bfile = tmp.path() / "trace" / "b.trace";
    // file_size throws for a missing file, so these two checks also show that both files exist.
    EXPECT_LE(std::filesystem::file_size(a), 300u);
    EXPECT_LE(std::filesystem::file_size(bfile), 300u);
    // Exactly one of the two files may hold the newest line: comparing the two not-found answers
    // for inequality fails when both or neither have it.
    EXPECT_NE(testkit::ReadFile(a).find("line 19") == std::string::npos,
              testkit::ReadFile(bfile).find("line 19") == std::string::npos);

    o.fileEnable = false;
    trace.SetOptions(o);
    EXPECT_EQ(trace.CurrentFile(), "");
    trace.Write(TraceLevel::Error, TG_ENTRY, "T", "not written");
}

TEST(OpcBinding, AFailingHandlerFailsOnlyItsRequest) {
    testkit::TempRoot tmp;
    TestBinding b;
    // Throws a standard exception first and later an int, which a catch for std::exception would
    // let through; the entry must turn both into E_FAIL.
    struct Throwing : Tag {
        using Tag::Tag;
        bool standard = true;
        void HandleRequest(Request&) override {
            if (standard)
                throw std::runtime_error("Out of memory");
            throw 42;
        }
    };
    auto t = std::make_shared<Throwing>("Broken");
    ASSERT_TRUE(b.entry.GetRoot()->AddLeaf(t));
    ValueQT v;
    EXPECT_EQ(b.entry.ReadTag(t, VT_EMPTY, v), E_FAIL);
    EXPECT_EQ(b.entry.WriteTag(t, Value::I4(1)), E_FAIL);
    t->standard = false;
    EXPECT_EQ(b.entry.ReadTag(t, VT_EMPTY, v), E_FAIL);
    // Returning without Complete leaves the request unanswered, which must count as a failure and
    // not as success with an empty value.
    struct Silent : Tag {
        using Tag::Tag;
        void HandleRequest(Request&) override {}  // never completes
    };
    EXPECT_EQ(b.entry.ReadTag(std::make_shared<Silent>("S"), VT_EMPTY, v), E_FAIL);
}
