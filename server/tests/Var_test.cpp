/*
 * Pins the behaviour of CVar, from the tables that turn a data type and conversion into a tag
 * type, through address checks, start and stop, to reads, writes and storage. Items come from the
 * fixture, either bound to its device "D" or internal, and the fixture's environment stands in for
 * the device's address check, registration and cycle time. A value reaches an item from the device
 * as its current value, from a client as its desired value, and for internal variables the two
 * move together. What a client reads depends on state, status and whether a value has arrived, so
 * many tests start the item, set state 3 and supply a value before they look. Marks in two flag
 * words tell the cycle what is new or waiting, and tests clear them between steps to see who sets
 * them.
 */
#include "server/Var.h"

#include <gtest/gtest.h>

#include <cmath>

#include "base/XParserElement.h"
#include "platform/classlib/Archive.h"
#include "platform/opc/Entry.h"
#include "platform/opc/OpcResult.h"
#include "server/tests/ItemFixture.h"
#include "xtarvo/XTarvo.h"

using namespace quorvix;
namespace opc = platform::opc;

using Items = itemtest::ItemTest;

// ---- canonical type --------------------------------------------------------------------------

TEST(CanonicalType, FollowsTheTypeTable) {
    using namespace platform::opc;
    using VARTYPE = VarType;
    const VARTYPE A = VT_ARRAY;
    // The conversion can change the tag type of the same data: type 9 is VT_I4 by default, VT_UI4
    // with conversion 1 and VT_R4 with 4 or 8. VT_EMPTY marks pairs that have no value. Defaults
    // differ between neighbours: type 5 without a conversion is signed, type 6 unsigned.
    const struct {
        int type, conversion;
        VARTYPE vt;
    } cases[] = {
        {1, 0, VT_R8},       {1, 9, VT_R8},      {2, 0, VT_BSTR},      {2, 4, VT_R4},
        {2, 5, VT_UI1},      {2, 6, VT_UI2},     {2, 7, VT_UI4},       {2, 1, VT_EMPTY},
        {3, 2, VT_R4},       {4, 0, VT_BOOL},    {4, 3, VT_BOOL},      {5, 1, VT_UI1},
        {5, 3, VT_UI1},      {5, 0, VT_I1},      {5, 2, VT_I1},        {5, 4, VT_EMPTY},
        {6, 0, VT_UI1},      {6, 1, VT_UI1},     {6, 3, VT_UI1},       {6, 2, VT_I1},
        {7, 0, VT_I2},       {7, 2, VT_I2},      {7, 1, VT_UI2},       {7, 3, VT_UI2},
        {7, 9, VT_UI2},      {7, 4, VT_EMPTY},   {8, 0, VT_UI2},       {8, 1, VT_UI2},
        {8, 3, VT_UI2},      {8, 9, VT_UI2},     {8, 2, VT_I2},        {9, 0, VT_I4},
        {9, 2, VT_I4},       {9, 1, VT_UI4},     {9, 3, VT_UI4},       {9, 4, VT_R4},
        {9, 8, VT_R4},       {9, 9, VT_EMPTY},   {10, 0, VT_UI4},      {10, 1, VT_UI4},
        {10, 3, VT_UI4},     {10, 2, VT_I4},     {10, 4, VT_R4},       {10, 8, VT_R4},
        {11, 0, VT_EMPTY},   {12, 4, VT_EMPTY},  {14, 4, VT_EMPTY},    {16, 0, VT_BSTR},
        {16, 1, A | VT_UI1}, {16, 2, A | VT_I1}, {16, 3, VT_EMPTY},    {18, 0, A | VT_UI2},
        {18, 1, A | VT_UI2}, {18, 2, A | VT_I2}, {18, 3, VT_EMPTY},    {20, 0, A | VT_UI4},
        {20, 1, A | VT_UI4}, {20, 2, A | VT_I4}, {22, 0, A | VT_BOOL}, {22, 7, A | VT_BOOL},
        {0, 0, VT_EMPTY},    {99, 0, VT_EMPTY},
    };
    for (const auto& c : cases) {
        // CanonicalType can write to its last argument, so each row starts from a fresh kind.
        int32_t kind = kVarNumber;
        EXPECT_EQ(CanonicalType(c.type, c.conversion, kind), c.vt) << c.type << "/" << c.conversion;
    }
    // The kind goes in and comes out. Type 16 is a text without a conversion and an array with
    // conversion 2, so the call has to correct it; a word array leaves the caller's kind alone,
    // even a wrong one.
    int32_t kind = kVarNumber;
    CanonicalType(16, 0, kind);
    EXPECT_EQ(kind, kVarText);
    CanonicalType(16, 2, kind);
    EXPECT_EQ(kind, kVarArray);
    kind = kVarNumber;
    CanonicalType(22, 0, kind);
    EXPECT_EQ(kind, kVarArray);
    kind = kVarText;
    CanonicalType(18, 0, kind);
    EXPECT_EQ(kind, kVarText) << "only byte and bit arrays decide the kind";
}

// The third argument, 99, is the kind returned when the type decides none, as for type 13. Types
// 15 and 16 need the old conversion to choose between text and array, so the kind has to be worked
// out before a default replaces that conversion.
TEST(AddressRules, ValueKindAndDefaultConversion) {
    const struct {
        int type, oldConversion, kind, conversion;
    } cases[] = {
        {1, 0, kVarNumber, 4},  {2, 0, kVarText, 0},    {3, 0, kVarNumber, 4},
        {4, 0, kVarNumber, 0},  {5, 0, kVarNumber, 2},  {6, 0, kVarNumber, 1},
        {7, 0, kVarNumber, 2},  {8, 0, kVarNumber, 1},  {9, 0, kVarNumber, 2},
        {10, 0, kVarNumber, 1}, {11, 0, kVarNumber, 2}, {12, 0, kVarArray, 4},
        {13, 0, 99, 0},         {14, 0, kVarArray, 4},  {15, 0, kVarText, 2},
        {15, 1, kVarArray, 1},  {16, 0, kVarText, 0},   {16, 2, kVarArray, 2},
        {17, 0, kVarArray, 2},  {18, 0, kVarArray, 1},  {19, 0, kVarArray, 2},
        {20, 0, kVarArray, 1},  {21, 0, kVarArray, 2},  {22, 0, kVarArray, 0},
        {8, 3, kVarNumber, 3},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ValueKindOfType(c.type, c.oldConversion, 99), c.kind) << c.type;
        // A default is taken only from conversion 0. The last row shows the other side: type 8
        // would default to 1, but a conversion of 3 already set stays.
        const int conversion =
            c.oldConversion == 0 ? DefaultConversion(c.type, 0) : c.oldConversion;
        EXPECT_EQ(conversion, c.conversion) << c.type;
    }
    // Case does not count, and no suffix means the same as read and write in either letter order.
    // A read-only suffix is a real difference, and two equal texts do not count as differing at
    // all.
    EXPECT_TRUE(DiffersOnlyByAccessSuffix("DB1.DBW0", "DB1.DBW0,rw"));
    EXPECT_TRUE(DiffersOnlyByAccessSuffix("db1.dbw0,WR", "DB1.DBW0"));
    EXPECT_FALSE(DiffersOnlyByAccessSuffix("DB1.DBW0,r", "DB1.DBW0"));
    EXPECT_FALSE(DiffersOnlyByAccessSuffix("DB1.DBW0", "DB1.DBW0"));
    EXPECT_FALSE(DiffersOnlyByAccessSuffix(",rw", "x"));
}

// ---- S5 time ---------------------------------------------------------------------------------

TEST(S5Time, BothDirections) {
    // The word holds three decimal digits and, above them, a base of 10, 100, 1000 or 10000 ms.
    // The smallest base that can hold the time is taken: 9990 ms is still 999 steps of 10, while
    // 9995 ms moves to base 100 and rounds to 100 steps, 0x1100. An exact half rounds down, so 15
    // ms is one step and 16 ms two. Times above 9990000 ms stay at the largest word, 0x3999.
    const struct {
        uint32_t ms;
        uint16_t word;
    } toWord[] = {{9990000, 0x3999}, {9990001, 0x3999}, {4000000000u, 0x3999}, {9995, 0x1100},
                  {1234, 0x0123},    {0, 0x0000},       {15, 0x0001},          {16, 0x0002},
                  {9990, 0x0999},    {99900, 0x1999},   {99901, 0x2100},       {999000, 0x2999},
                  {999001, 0x3100},  {123456, 0x2123},  {123501, 0x2124}};
    for (const auto& c : toWord)
        EXPECT_EQ(MsToS5Time(c.ms), c.word) << c.ms;
    // Reading back is lenient. A digit above 9 counts as 0, so 0x0A10 is 10 steps of 10 ms, and a
    // top digit above 3 falls back to the 10 ms base: 0x4123 is 1230 ms and 0xF001 is 10 ms.
    const struct {
        uint16_t word;
        uint32_t ms;
    } toMs[] = {{0x2123, 123000},  {0x00AF, 0},    {0x0123, 1230}, {0x1999, 99900},
                {0x3999, 9990000}, {0x4123, 1230}, {0xF001, 10},   {0x0A10, 100}};
    for (const auto& c : toMs)
        EXPECT_EQ(S5TimeToMs(c.word), c.ms) << std::hex << c.word;
}

// ---- construction and address --------------------------------------------------------------

TEST_F(Items, ConstructionTakesTheOptions) {
    // An item made without the fixture's helpers has no parent, no registration and a value whose
    // time is not valid. Reads use that missing time to tell "no value yet" from a real zero.
    CVar v;
    EXPECT_EQ(v.GetKind(), xbase::kKindItem);
    EXPECT_EQ(v.GetTypeName(), "Var");
    EXPECT_EQ(v.GetFlagsA(), kVarWritesToDevice);
    EXPECT_EQ(v.GetFlagsB(), 0);
    EXPECT_EQ(v.GetValueKind(), kVarNumber);
    EXPECT_EQ(v.GetReadRate(), 500);
    EXPECT_EQ(v.GetAddress(), ",rw");
    EXPECT_NE(v.GetValues().current.time.GetStatus(), xbase::CXDateTime::valid);
}

// The steps build on each other: each address is set on the item as the last one left it, because
// the conversion already there decides whether the new type's default is taken. Moving or removing
// a step changes the expected values after it.
TEST_F(Items, SetAddressChecksThroughTheDeviceAndSetsDefaults) {
    CVar* v = NewItem("I", "");
    // A pure access suffix is never checked.
    EXPECT_TRUE(v->SetAddress(",r"));
    EXPECT_EQ(v->GetDataType(), 0);

    // The text stays as written; the device's normal form of it only types it.
    ASSERT_TRUE(v->SetAddress("dbw0"));
    EXPECT_EQ(v->GetAddress(), "dbw0");
    EXPECT_EQ(v->GetDataType(), 8);
    EXPECT_EQ(v->GetConversion(), 1) << "unsigned default for data type 8";
    EXPECT_EQ(v->GetValueKind(), kVarNumber);
    EXPECT_EQ(v->GetAccess(), 2);

    // Only the access suffix changes: the conversion stays.
    v->SetConversion(3);
    ASSERT_TRUE(v->SetAddress("DBW0,rw"));
    EXPECT_EQ(v->GetConversion(), 3);
    EXPECT_EQ(v->GetAddress(), "DBW0,rw");

    // Another address with a conversion set keeps it; the kind follows the type.
    ASSERT_TRUE(v->SetAddress("TEXT1"));
    EXPECT_EQ(v->GetConversion(), 3);
    EXPECT_EQ(v->GetValueKind(), kVarText);

    // A refused address leaves everything as it was.
    EXPECT_FALSE(v->SetAddress("BAD1"));
    EXPECT_EQ(v->GetAddress(), "TEXT1");
    EXPECT_EQ(v->GetDataType(), 2);
    EXPECT_EQ(v->GetConversion(), 3);
    EXPECT_EQ(v->GetAccess(), 2);

    // From conversion 0, a new address takes the type's default.
    v->SetConversion(0);
    ASSERT_TRUE(v->SetAddress("MD4"));
    EXPECT_EQ(v->GetConversion(), 2);
    // MD4 left conversion 2 behind, and type 16 with conversion 2 is an array. The second try
    // starts from conversion 0, where the same type is a text and the default is 0 again.
    ASSERT_TRUE(v->SetAddress("BYTES1"));
    EXPECT_EQ(v->GetValueKind(), kVarArray) << "kind by the conversion of before";
    v->SetConversion(0);
    ASSERT_TRUE(v->SetAddress("BYTES2"));
    EXPECT_EQ(v->GetValueKind(), kVarText);
    EXPECT_EQ(v->GetConversion(), 0);

    // An empty text clears access, type and conversion.
    ASSERT_TRUE(v->SetAddress(""));
    EXPECT_EQ(v->GetAccess(), 0);
    EXPECT_EQ(v->GetDataType(), 0);
}

// A server whose normal form drops a type suffix: "MB2,CHAR" is a signed byte, "MB2" an unsigned
// one. Every address keeps the text it was given, so a workbook read again gives the same item
// and a save writes back what the engineer wrote, also where the normal form only differs in
// case.
class TypeDroppingEnvironment : public itemtest::FakeEnvironment {
public:
    // The address comes in by reference and leaves as the device's normal form: the five
    // characters of ",CHAR" are cut before the base check sees it. The type is set after that
    // check, which fills in a type of its own, and a refusal passes through before it.
    bool CheckAddress(CVar& item, const std::string& device, std::string& address,
                      std::int32_t& access, std::int32_t& type) override {
        const size_t suffix = address.find(",CHAR");
        if (suffix != std::string::npos)
            address.erase(suffix, 5);
        if (!FakeEnvironment::CheckAddress(item, device, address, access, type))
            return false;
        type = suffix != std::string::npos ? 5 : 6;
        return true;
    }
};

TEST_F(Items, AnAddressWhoseNormalFormLosesItsTypeKeepsItsText) {
    TypeDroppingEnvironment dropping;
    SetItemEnvironment(&dropping);
    CVar* v = NewItem("C", "");
    const struct {
        const char* given;
        const char* kept;
        int type;
    } cases[] = {{"MB2,CHAR,rw", "MB2,CHAR,rw", 5},
                 {"MB2,CHAR", "MB2,CHAR", 5},
                 {"mb2,rw", "mb2,rw", 6},  // the normal form "MB2,RW" is not taken either
                 {"mb4,CHAR", "mb4,CHAR", 5}};
    for (const auto& c : cases) {
        ASSERT_TRUE(v->SetAddress(c.given)) << c.given;
        EXPECT_EQ(v->GetAddress(), c.kept) << c.given;
        EXPECT_EQ(v->GetDataType(), c.type) << c.given;
    }
    // The replacement lives only as long as this test body, while the fixture's teardown runs
    // later, so the fixture's own environment has to be back by then.
    SetItemEnvironment(&env);
}

// Without a device nobody can refuse an address, so even "BAD" is taken and any address matches.
// For a device's item a match does not mean the same address: "mw4" matches an item at MW2, while
// "BAD", which the device refuses, does not.
TEST_F(Items, AnItemWithoutDeviceTakesAnyAddress) {
    CVar* v = NewInternal("X");
    EXPECT_TRUE(v->SetAddress("BAD"));
    EXPECT_EQ(v->GetAddress(), "BAD");
    EXPECT_TRUE(v->MatchesAddress("anything"));
    CVar* d = NewItem("Y", "MW2");
    EXPECT_TRUE(d->MatchesAddress("MW2"));
    EXPECT_TRUE(d->MatchesAddress("mw4"));
    EXPECT_FALSE(d->MatchesAddress("BAD"));
}

// ---- start, stop, reset ----------------------------------------------------------------------

TEST_F(Items, StartRegistersAndPublishesStopRemoves) {
    // Start both registers the item with its device and hangs its tag below the device's branch,
    // where clients find it as "D.Temp". DBW4 is an unsigned word, hence VT_UI2. Stop undoes both
    // and leaves state and handle as for an item that is not running.
    CVar* v = NewItem("Temp", "DBW4");
    EXPECT_EQ(v->Start(), 1);
    EXPECT_EQ(env.registered, std::vector<std::string>{"Temp"});
    auto tag = env.root->Find("D.Temp");
    ASSERT_TRUE(tag);
    EXPECT_EQ(std::static_pointer_cast<opc::Tag>(tag)->DataType(), opc::VT_UI2);
    EXPECT_EQ(std::static_pointer_cast<opc::Tag>(tag)->AccessRights(),
              opc::OPC_ACCESS_READABLE | opc::OPC_ACCESS_WRITEABLE);
    EXPECT_TRUE(v->HasFlagsA(kVarValueUpdated | kVarDesiredUpdated | kVarStatusUpdated));
    v->Stop();
    EXPECT_FALSE(env.root->Find("D.Temp"));
    EXPECT_EQ(v->GetState(), kStateDisconnected);
    EXPECT_EQ(v->GetHandle(), 0);
}

TEST_F(Items, StartResults) {
    // Access stays 0: published all the same, answering with why it cannot be served.
    CVar* unaccepted = NewItem("U", "");
    // A bare suffix is stored without a check, so access and type stay 0. Clients still find the
    // tag and get the reason with every try, instead of an unknown name.
    unaccepted->SetAddress(",r");
    EXPECT_EQ(unaccepted->Start(), 1);
    auto refused = std::static_pointer_cast<opc::Tag>(env.root->Find("D.U"));
    ASSERT_TRUE(refused);
    opc::Request read(opc::RequestKind::Read, refused, opc::VT_EMPTY);
    refused->HandleRequest(read);
    EXPECT_EQ(read.ResultCode(), platform::E_FAIL);
    EXPECT_EQ(read.Result().errorText, "The item has no address.");
    opc::Request write(refused, opc::Value::I4(1));
    refused->HandleRequest(write);
    EXPECT_EQ(write.ResultCode(), platform::E_FAIL);
    std::string status;
    unaccepted->GetStatusText(status, false);
    EXPECT_EQ(status, "The item has no address.");

    // Without a parent Start gives 0, and below a parent of kind 9 it gives 9. The item was made
    // by hand, not by the fixture, so it is released by hand as well.
    CVar* orphan = new CVar;
    EXPECT_EQ(orphan->Start(), 0);
    xbase::CXObject plain;
    plain.SetKind(9);
    orphan->SetParent(&plain);
    EXPECT_EQ(orphan->Start(), 9);
    orphan->ReleaseShared();

    CVar* ro = NewItem("R", "MW2,r");
    EXPECT_EQ(ro->Start(), 1);
    auto tag = std::static_pointer_cast<opc::Tag>(env.root->Find("D.R"));
    ASSERT_TRUE(tag);
    EXPECT_EQ(tag->AccessRights(), opc::OPC_ACCESS_READABLE);
    EXPECT_EQ(tag->GetValueQT().value, opc::Value::I4(0));
}

TEST_F(Items, StartValueOfAnInternalVariable) {
    CVar* v = NewInternal("X");
    // The error state is set on purpose: good quality after Start shows that an internal variable
    // does not depend on what a device reported.
    v->SetState(kStateError);
    v->SetAccess(2);
    v->AddFlagsA(kVarHasStartValue);
    v->SetStartNumber(42);
    v->Start();
    CVarValues values = v->GetValues();
    EXPECT_EQ(values.desired.number, 42);
    EXPECT_EQ(values.current.number, 42);
    EXPECT_EQ(values.current.time.GetStatus(), xbase::CXDateTime::valid);
    EXPECT_TRUE(env.registered.empty());
    EXPECT_EQ(v->QualityOfState(), 0xC0) << "an internal variable is good from its first run";

    // For a device's item the start value becomes only the desired one. The current value stays
    // without a valid time, because only a record from the device may supply it.
    CVar* d = NewItem("Y", "MW2");
    d->AddFlagsA(kVarHasStartValue);
    d->SetStartNumber(7);
    d->Start();
    values = d->GetValues();
    EXPECT_EQ(values.desired.number, 7);
    EXPECT_NE(values.current.time.GetStatus(), xbase::CXDateTime::valid);
}

// The answer says only whether the call was acknowledged. Even when it is true the item takes no
// child, so a caller must not expect to find the leaf below it.
TEST_F(Items, LeafBelowAnItemIsAcknowledgedOnlyWhileRunning) {
    CVar* v = NewItem("T", "MW2");
    auto leaf = std::make_shared<opc::Tag>("x");
    document.running = true;
    EXPECT_TRUE(v->AddLeaf(leaf));
    EXPECT_FALSE(v->HasChildren());
    document.running = false;
    EXPECT_FALSE(v->AddLeaf(leaf));
}

// ---- quality and reads -----------------------------------------------------------------------

TEST_F(Items, QualityByStateAndStatus) {
    // In state 3 the sign of the status decides: negative means device failure, 0 or a positive
    // number stays good. State 2 shows a failure only with an error, state 1 is "not connected"
    // whatever the status, and other states count as failures.
    const struct {
        int state, status;
        uint16_t quality;
    } cases[] = {
        {3, 0, 0xC0}, {3, 5, 0xC0},   {3, -45, 0x0C}, {2, 0, 0x08}, {2, -1, 0x0C},
        {1, 0, 0x08}, {1, -45, 0x08}, {0, 0, 0x0C},   {7, 0, 0x0C}, {-1, 0, 0x0C},
    };
    CVar* v = NewItem("Q", "MW2");
    v->Start();
    // The item needs a value first. Without one, state 3 with status 0 would answer with "waiting
    // for initial data" and no value.
    v->SetCurrentNumber(12);
    for (const auto& c : cases) {
        v->SetState(c.state);
        v->SetStatus(c.status);
        opc::Value value;
        uint16_t quality = 0;
        v->ReadValue(opc::VT_I2, value, quality);
        EXPECT_EQ(quality, c.quality) << c.state << "/" << c.status;
        EXPECT_EQ(value, opc::Value::I2(12));
    }
}

// The substitute steps in as soon as the item is not good, also in state 3 with an error status.
// It replaces only the value: the quality still tells the client that 7 did not come from the
// device.
TEST_F(Items, SubstituteValueWhileNotConnected) {
    CVar* v = NewItem("S", "MW2");
    v->Start();
    v->AddFlagsA(kVarHasSubstitute);
    v->SetSubstituteNumber(7);
    v->SetCurrentNumber(99);
    const struct {
        int state, status;
        int16_t value;
        uint16_t quality;
    } cases[] = {{1, 0, 7, 0x08}, {3, -45, 7, 0x0C}, {3, 0, 99, 0xC0}};
    for (const auto& c : cases) {
        v->SetState(c.state);
        v->SetStatus(c.status);
        opc::Value value;
        uint16_t quality = 0;
        v->ReadValue(opc::VT_I2, value, quality);
        EXPECT_EQ(value, opc::Value::I2(c.value));
        EXPECT_EQ(quality, c.quality);
    }
}

// An array item has no substitute of its own to give, so the client gets an array of the right
// type without elements, not the last real values 1 and 2.
TEST_F(Items, SubstituteOfAnArrayIsEmpty) {
    opc::Entry entry;
    CVar* a = NewItem("A", "WORDS1");
    a->Start();
    a->SetCurrentArray({1, 2});
    a->AddFlagsA(kVarHasSubstitute);
    a->SetState(1);
    opc::ValueQT out;
    ASSERT_EQ(entry.ReadTag(std::static_pointer_cast<opc::Tag>(a->shared_from_this()),
                            opc::VT_EMPTY, out),
              opc::S_OK);
    EXPECT_EQ(out.value.Type(), opc::VT_ARRAY | opc::VT_UI2);
    EXPECT_EQ(out.value.Size(), 0u);
    EXPECT_EQ(out.quality, opc::OPC_QUALITY_NOT_CONNECTED);
}

namespace {

xtarvo::XValue Int16Record(std::int16_t value) {
    xtarvo::XValue x{};
    x.i16 = value;
    return x;
}

// The record only points at the caller's elements; they have to live until the item has taken the
// record.
xtarvo::XValue ArrayRecord(std::int32_t count, void* elements) {
    xtarvo::XValue x{};
    x.array = {count, 0, elements};
    return x;
}

}  // namespace

// A value is good only once it came from the device: before the first record of a run a
// device's item has no value, whatever its value kind, and its quality is never good.
TEST_F(Items, NoValueAndNoGoodQualityBeforeTheFirstRecord) {
    using namespace platform::opc;
    opc::Entry entry;
    CVar* n = NewItem("N", "MW2");     // number, VT_I2
    CVar* t = NewItem("T", "TEXT1");   // text, VT_BSTR
    CVar* a = NewItem("A", "WORDS1");  // array, VT_ARRAY | VT_UI2
    std::uint16_t words[] = {7, 65000};
    const double when = env.cycleTime.GetDate() - 0.25;

    // In state 3 a missing value turns "good" into "waiting", but an error status still comes
    // through as a device failure. State 0 shows both sides: an error is a failure, no error means
    // that the device has simply not reported yet.
    const struct {
        int state, status;
        std::uint16_t quality;
    } states[] = {
        {3, 0, OPC_QUALITY_WAITING_FOR_INITIAL_DATA},
        {3, 5, OPC_QUALITY_WAITING_FOR_INITIAL_DATA},
        {3, -45, OPC_QUALITY_DEVICE_FAILURE},
        {2, 0, OPC_QUALITY_NOT_CONNECTED},
        {1, 0, OPC_QUALITY_NOT_CONNECTED},
        {0, -45, OPC_QUALITY_DEVICE_FAILURE},
        // Also an item its device has not told a state yet.
        {0, 0, OPC_QUALITY_WAITING_FOR_INITIAL_DATA},
    };
    // The type here is that of the record, which need not be the item's own: the text item
    // receives a number and has to show it as "42".
    const struct {
        CVar* item;
        std::int32_t type;  // of the record the server sends
        xtarvo::XValue value;
        Value expected;
    } kinds[] = {
        {n, xtarvo::XT_INT16, Int16Record(-1234), Value::I2(-1234)},
        {t, xtarvo::XT_INT16, Int16Record(42), Value::String("42")},
        {a, xtarvo::XT_UINT16_ARRAY, ArrayRecord(2, words),
         Value::Array(VT_UI2, {Value::Ui2(7), Value::Ui2(65000)})},
    };
    for (const auto& k : kinds) {
        SCOPED_TRACE(k.item->GetName());
        k.item->Start();
        auto tag = std::static_pointer_cast<Tag>(k.item->shared_from_this());
        for (const auto& c : states) {
            SCOPED_TRACE(testing::Message() << c.state << "/" << c.status);
            k.item->SetState(c.state);
            k.item->SetStatus(c.status);
            ValueQT out;
            // An item that failed on its own while its device runs is answered with the error.
            const platform::HRESULT hr = c.state == 3 && c.status < 0 ? platform::E_FAIL : S_OK;
            ASSERT_EQ(entry.ReadTag(tag, VT_EMPTY, out), hr);
            EXPECT_EQ(out.quality, c.quality);
            EXPECT_TRUE(out.value.IsEmpty()) << "no PLC sent " << out.value.Type();
            // Asking for a certain type must not hide the missing value: the result code and the
            // quality are the same as for the item's own type.
            ASSERT_EQ(entry.ReadTag(tag, VT_R8, out), hr);
            EXPECT_EQ(out.quality, c.quality);
        }

        // The first record makes it good with the device's value and time.
        k.item->SetState(3);
        // The status left by the last row of the table is cleared first; a remaining error would
        // keep the quality bad even with a value in place.
        k.item->SetStatus(0);
        ASSERT_TRUE(k.item->SetValueFromRecord(k.type, k.value, when));
        ValueQT out;
        ASSERT_EQ(entry.ReadTag(tag, VT_EMPTY, out), S_OK);
        EXPECT_EQ(out.quality, OPC_QUALITY_GOOD);
        EXPECT_EQ(out.value, k.expected);
        // A later error of the item's own, while its device runs, is answered with the error.
        k.item->SetStatus(-45);
        ASSERT_EQ(entry.ReadTag(tag, VT_EMPTY, out), platform::E_FAIL);
        EXPECT_EQ(out.quality, OPC_QUALITY_DEVICE_FAILURE);

        // A new run starts without the last run's value.
        k.item->Stop();
        // Start has to forget the value of the last run. Otherwise a client would get an old PLC
        // value with good quality before the device has sent anything.
        k.item->Start();
        k.item->SetState(3);
        ASSERT_EQ(entry.ReadTag(tag, VT_EMPTY, out), S_OK);
        EXPECT_EQ(out.quality, OPC_QUALITY_WAITING_FOR_INITIAL_DATA);
        EXPECT_TRUE(out.value.IsEmpty());
    }

    // What the rule leaves alone: a substitute value while the device is away, an internal
    // variable (its value is what clients write) and the built-in status item (it shows the
    // device's state, never a PLC's value).
    CVar* s = NewItem("S", "MW4");
    s->Start();
    s->AddFlagsA(kVarHasSubstitute);
    s->SetSubstituteNumber(7);
    s->SetState(1);
    Value value;
    std::uint16_t quality = 0;
    s->ReadValue(VT_I2, value, quality);
    EXPECT_EQ(value, Value::I2(7));
    EXPECT_EQ(quality, OPC_QUALITY_NOT_CONNECTED);
    s->SetState(3);
    // Back in state 3 the substitute no longer applies, yet there is still no record, so the
    // answer changes from 7 to no value at all.
    s->ReadValue(VT_I2, value, quality);
    EXPECT_TRUE(value.IsEmpty());
    EXPECT_EQ(quality, OPC_QUALITY_WAITING_FOR_INITIAL_DATA);

    CVar* i = NewInternal("I");
    i->Start();
    i->ReadValue(VT_I2, value, quality);
    EXPECT_EQ(value, Value::I2(0));
    EXPECT_EQ(quality, OPC_QUALITY_GOOD);

    CVar* b = NewItem("B", "");
    // The address text is put in directly, without the device's check, and the read-only mark
    // makes this a built-in item. It answers with its value, 0, although no record ever came.
    b->SetAddressText(",r");
    b->SetReadOnly(true);
    b->SetState(1);
    b->ReadValue(VT_I2, value, quality);
    EXPECT_EQ(value, Value::I2(0));
    EXPECT_EQ(quality, OPC_QUALITY_NOT_CONNECTED);
}

TEST_F(Items, ReadsBuildTheRequestedType) {
    using namespace platform::opc;
    using VARTYPE = VarType;
    CVar* n = NewItem("N", "MW2");
    n->Start();
    n->SetState(3);
    // A fraction is cut towards zero, so -3.9 reads as -3, and as a VT_UI1 that wraps to 256 - 3 =
    // 253. Any value other than zero is true.
    n->SetCurrentNumber(-3.9);
    CVar* t = NewItem("T", "TEXT1");
    t->Start();
    t->SetState(3);
    t->SetCurrentText("12.75");
    CVar* a = NewItem("A", "WORDS1");
    a->Start();
    a->SetState(3);
    // The elements are chosen for the same rules: 1.9 becomes 1, -2.5 becomes -2, and 70000 as a
    // 16-bit number wraps to 70000 - 65536 = 4464.
    a->SetCurrentArray({1.9, -2.5, 70000});

    struct Case {
        CVar* item;
        VARTYPE type;
        VARTYPE got;
        double number;
    } cases[] = {
        {n, VT_I2, VT_I2, -3},     {n, VT_I4, VT_I4, -3},
        {n, VT_R8, VT_R8, -3.9},   {n, VT_BOOL, VT_BOOL, 1},
        {n, VT_UI1, VT_UI1, 253},  {n, VT_I8, VT_I8, -3},
        {n, VT_BSTR, VT_EMPTY, 0}, {n, VT_ARRAY | VT_I2, VT_EMPTY, 0},
        {t, VT_R4, VT_R4, 12.75},  {t, VT_I4, VT_I4, 12},
        {a, VT_I4, VT_EMPTY, 0},   {a, VT_BSTR, VT_EMPTY, 0},
    };
    for (const Case& c : cases) {
        Value value;
        uint16_t quality = 0;
        c.item->ReadValue(c.type, value, quality);
        EXPECT_EQ(value.Type(), c.got) << c.item->GetName() << " as " << c.type;
        // A type that cannot be built from the item's kind gives an empty value with quality 0, so
        // the caller can tell it from a good answer even though the item itself is fine.
        EXPECT_EQ(quality, c.got == VT_EMPTY ? 0 : 0xC0);
        if (c.got == VT_EMPTY)
            continue;
        EXPECT_FLOAT_EQ(static_cast<float>(value.GetDouble()), static_cast<float>(c.number));
    }

    Value text;
    uint16_t quality = 0;
    t->ReadValue(VT_BSTR, text, quality);
    EXPECT_EQ(text, Value::String("12.75"));

    Value i2;
    a->ReadValue(VT_ARRAY | VT_I2, i2, quality);
    EXPECT_EQ(i2, Value::Array(VT_I2, {Value::I2(1), Value::I2(-2),
                                       Value::I2(static_cast<int16_t>(70000))}));
    Value r4;
    a->ReadValue(VT_ARRAY | VT_R4, r4, quality);
    ASSERT_EQ(r4.Type(), VT_ARRAY | VT_R8) << "float arrays travel as doubles";
    EXPECT_EQ(r4.Element(1).GetDouble(), -2.5);
    Value bits;
    a->ReadValue(VT_ARRAY | VT_BOOL, bits, quality);
    EXPECT_EQ(bits,
              Value::Array(VT_BOOL, {Value::Bool(true), Value::Bool(true), Value::Bool(true)}));
}

TEST_F(Items, AReadMarksTheItemDueInReadModeZero) {
    CVar* v = NewItem("D1", "MW2");
    opc::Value value;
    uint16_t quality = 0;
    // Mode 1 is tried first on a fresh item, so the mark seen in mode 0 can only come from the
    // second read.
    v->SetReadMode(1);
    v->ReadValue(opc::VT_I2, value, quality);
    EXPECT_FALSE(v->HasFlagsB(kVarDue));
    v->SetReadMode(0);
    v->ReadValue(opc::VT_I2, value, quality);
    EXPECT_TRUE(v->HasFlagsB(kVarDue));
}

// ---- writes ----------------------------------------------------------------------------------

TEST_F(Items, WriteToAnInternalVariableShowsAtOnce) {
    // No device will confirm the value, so a write sets the current and the desired value in one
    // go and the next read already shows it.
    CVar* v = NewInternal("X");
    ASSERT_EQ(v->WriteValue(opc::Value::I4(5)), platform::S_OK);
    CVarValues values = v->GetValues();
    EXPECT_EQ(values.current.number, 5);
    EXPECT_EQ(values.desired.number, 5);
    std::string text;
    v->FormatValue(text);
    EXPECT_TRUE(v->HasFlagsA(kVarClientWritten | kVarDesiredUpdated));
}

TEST_F(Items, WriteToADeviceItemWaitsForTheWritePass) {
    CVar* v = NewItem("W", "MW2");
    v->Start();
    v->SetCurrentNumber(1);
    // A boolean true is -1 in its OPC form; stored like that it would reach the PLC as all bits
    // set, so it has to become 1 on the way in.
    ASSERT_EQ(v->WriteValue(opc::Value::Bool(true)), platform::S_OK);
    CVarValues values = v->GetValues();
    EXPECT_EQ(values.desired.number, 1) << "true is 1";
    ASSERT_EQ(v->WriteValue(opc::Value::R8(5)), platform::S_OK);
    values = v->GetValues();
    EXPECT_EQ(values.desired.number, 5);
    // The current value stays at 1 until the device reports the new one. Clients go on seeing what
    // the PLC last sent, while the mark below hands the 5 to the write pass.
    EXPECT_EQ(values.current.number, 1);
    EXPECT_TRUE(v->HasFlagsB(kVarWriteRequested));
    EXPECT_TRUE(v->HasFlagsA(kVarClientWritten));
    EXPECT_EQ(values.desired.time.GetDate(), env.cycleTime.GetDate());

    v->ClearFlagsA(kVarWritesToDevice);
    // The earlier write left its request behind. It has to go first, or the check below could not
    // show that an item that does not write to its device takes the value without asking for a
    // write.
    v->ClearFlagsB(kVarWriteRequested);
    ASSERT_EQ(v->WriteValue(opc::Value::String(" 6.5 ")), platform::S_OK);
    EXPECT_EQ(v->GetValues().desired.number, 6.5);
    EXPECT_FALSE(v->HasFlagsB(kVarWriteRequested));
}

TEST_F(Items, WritesThatDoNotFitAreRefusedAndQueueNothing) {
    CVar* n = NewItem("N", "MW2");
    CVar* t = NewItem("T", "TEXT1");
    CVar* a = NewItem("A", "WORDS1");
    const opc::Value twoInts = opc::Value::SignedArray(opc::VT_I4, {0, 0});
    // One bad part refuses the whole value: "12abc" is not read as 12, and "1,x,3" is not stored
    // as a shorter array. Dates and empty values are refused as well, and so is a single number
    // for an array item.
    const struct {
        CVar* item;
        opc::Value value;
    } cases[] = {
        {n, opc::Value::String("12abc")},
        {n, twoInts},
        {n, opc::Value::Date(1.5)},
        {t, twoInts},
        {a, opc::Value::I4(3)},
        {a, opc::Value::String("1,x,3")},
        {a, opc::Value::Array(opc::VT_BSTR, {opc::Value::String("1"), opc::Value::String("x")})},
        {a, opc::Value()},
    };
    for (const auto& c : cases) {
        // Taken before each write, because the items are shared by several rows.
        const CVarValues before = c.item->GetValues();
        EXPECT_EQ(c.item->WriteValue(c.value), opc::OPC_E_BADTYPE)
            << c.item->GetName() << " " << c.value.Type();
        EXPECT_FALSE(c.item->HasFlagsB(kVarWriteRequested));
        EXPECT_FALSE(c.item->HasFlagsA(kVarClientWritten));
        EXPECT_EQ(c.item->GetValues().desired.number, before.desired.number);
    }
}

// An array is written whole: one of another length than the device gave its item is refused
// (a client hears E_RANGE) and changes nothing; while the device gave no length, any is taken.
TEST_F(Items, ArraysOfAnotherLengthThanTheirItemAreRefused) {
    using opc::Value;
    const Value five = Value::UnsignedArray(opc::VT_UI2, {1, 2, 3, 4, 5});
    const Value three = Value::UnsignedArray(opc::VT_UI2, {1, 2, 3});
    const Value four = Value::UnsignedArray(opc::VT_UI2, {1, 2, 3, 4});
    const struct Case {
        std::int32_t elements;
        Value value;
        const char* text;  // the same through SetDesiredFromText; null: not tried
        opc::HRESULT result;
    } cases[] = {
        {4, five, "1,2,3,4,5", opc::OPC_E_RANGE},
        {4, three, "1,2,3", opc::OPC_E_RANGE},
        {4, Value::String("1,2,3,4,5"), nullptr, opc::OPC_E_RANGE},
        {4, four, "1,2,3,4", platform::S_OK},
        {-1, five, "1,2,3,4,5", platform::S_OK},
        {0, three, "1,2,3", platform::S_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.elements << " elements, " << c.value.Size());
        // Each row runs twice, as a client's write and through SetDesiredFromText, so both ways in
        // must apply the same length rule. The text way reports only success or failure, not the
        // reason.
        for (bool asText : {false, true}) {
            if (asText && !c.text)
                continue;
            CVar* a = NewItem("A", "WORDS1");
            a->SetElementCount(c.elements);
            if (asText)
                EXPECT_EQ(a->SetDesiredFromText(c.text), c.result == platform::S_OK);
            else
                EXPECT_EQ(a->WriteValue(c.value), c.result);
            const bool taken = c.result == platform::S_OK;
            EXPECT_EQ(a->HasFlagsB(kVarWriteRequested), taken);
            // The size starts at 0 on each new item, so a refused array that was stored in part
            // would show here. Only rows that are taken compare with the size of the written
            // value.
            EXPECT_EQ(a->GetValues().desired.array.size(), taken ? c.value.Size() : 0u);
        }
    }
}

// An item whose data type has no value with its conversion (a signed array, a word array read
// as BCD) takes no value: a client's write, as an array or as text, is answered E_BADTYPE with
// the reason, whatever the device's state, and nothing is marked for the device. A conversion
// that gives the type a value takes the same write.
TEST_F(Items, AnItemWithoutAValueOfItsTypeTakesNoWrite) {
    const opc::Value array = opc::Value::SignedArray(opc::VT_I4, {1, 2, 3, 4});
    const struct Case {
        const char* address;
        std::int32_t conversion;
        const char* why;  // empty: a value of its type
    } cases[] = {
        {"DINTS1", kConvSigned,
         "The item's data type 19 has no value with any conversion: it is neither read nor "
         "written."},
        {"WORDS1", kConvBcd,
         "The item's data type 18 has no value with conversion 3: it is neither read nor written "
         "(conversion 1 gives it one)."},
        {"WORDS2", kConvSigned, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        CVar* v = NewItem(c.address, c.address);
        // The conversion is set after the address, which may have put in a default of its own.
        // WORDS1 would have a value with its default; only conversion 3 takes it away.
        v->SetConversion(c.conversion);
        ASSERT_EQ(v->Start(), 1);
        EXPECT_EQ(v->NoValueReason(), c.why);
        auto tag = std::static_pointer_cast<opc::Tag>(v->shared_from_this());
        for (const opc::Value& value : {array, opc::Value::String("1,2,3,4")}) {
            opc::Request write(tag, value);
            v->HandleRequest(write);
            if (*c.why) {
                EXPECT_EQ(write.ResultCode(), opc::OPC_E_BADTYPE);
                EXPECT_EQ(write.Result().errorText, c.why);
                // The direct call is tried as well as the request, so the refusal cannot sit in
                // the request handling alone.
                EXPECT_EQ(v->WriteValue(value), opc::OPC_E_BADTYPE);
                EXPECT_FALSE(v->HasFlagsA(kVarClientWritten));
            } else {
                EXPECT_EQ(v->WriteValue(value), platform::S_OK);
                EXPECT_TRUE(v->HasFlagsB(kVarWriteRequested));
            }
        }
    }
}

TEST_F(Items, WritesByValueKind) {
    using namespace platform::opc;
    // Internal variables are used because their current value follows at once, which makes the
    // converted result visible without a device. Numbers become text with six decimals, and a text
    // for an array is split at its commas, with blanks around the pieces ignored.
    CVar* t = NewInternal("T");
    t->SetValueKind(kVarText);
    ASSERT_EQ(t->WriteValue(opc::Value::R8(2.5)), S_OK);
    EXPECT_EQ(t->GetValues().current.text, "2.500000");
    ASSERT_EQ(t->WriteValue(opc::Value::String("hello")), S_OK);
    EXPECT_EQ(t->GetValues().current.text, "hello");

    CVar* a = NewInternal("A");
    a->SetValueKind(kVarArray);
    ASSERT_EQ(a->WriteValue(opc::Value::String("1, 2.5,-3")), S_OK);
    EXPECT_EQ(a->GetValues().current.array, (std::vector<double>{1, 2.5, -3}));
    // Booleans from any non-zero number are 1.
    ASSERT_EQ(a->WriteValue(Value::Array(VT_BOOL, {Value::I4(-1), Value::I4(0), Value::I4(5)})),
              S_OK);
    EXPECT_EQ(a->GetValues().current.array, (std::vector<double>{1, 0, 1}));
    // 4000000000 is above the largest signed 32-bit number; it has to arrive unchanged and not
    // turn negative on its way to a double.
    ASSERT_EQ(a->WriteValue(Value::UnsignedArray(VT_UI4, {0, 4000000000u})), S_OK);
    EXPECT_EQ(a->GetValues().current.array, (std::vector<double>{0, 4000000000.0}));
    // Texts in an array are read as decimal numbers.
    ASSERT_EQ(a->WriteValue(Value::Array(VT_BSTR, {Value::String(" 7"), Value::String("-0.5")})),
              S_OK);
    EXPECT_EQ(a->GetValues().current.array, (std::vector<double>{7, -0.5}));
}

// A client is never told of a write that cannot land: a device that does not run refuses it at
// once, and a write that failed later shows on every read until a later write is done.
TEST_F(Items, WritesThatCannotLandAreNeverAnsweredAsSuccess) {
    opc::Entry entry;
    CVar* v = NewItem("N", "MW2");
    v->Start();
    auto tag = std::static_pointer_cast<opc::Tag>(v->shared_from_this());
    struct Case {
        std::int32_t state;
        opc::HRESULT expected;
    };
    // State 0: no device has told the item a state, and it holds no handle: its device has not
    // registered it (a client's new item before its first cycle), which is what the client
    // hears, not the connection error of a device that may well run.
    for (const Case& c : {Case{0, opc::OPC_E_UNKNOWNITEMID}, Case{1, opc::E_FAIL},
                          Case{2, opc::E_FAIL}, Case{3, opc::S_OK}}) {
        SCOPED_TRACE(c.state);
        v->SetState(c.state);
        // The item is used for all four states, so the mark is cleared before each try to show
        // what that one write did.
        v->ClearFlagsB(kVarWriteRequested);
        std::string text;
        EXPECT_EQ(entry.WriteTag(tag, opc::Value::I2(5), &text), c.expected);
        EXPECT_EQ(v->HasFlagsB(kVarWriteRequested), c.expected == opc::S_OK);
        std::string status;
        v->GetStatusText(status, false);
        EXPECT_EQ(text, c.expected == opc::S_OK                  ? ""
                        : c.expected == opc::OPC_E_UNKNOWNITEMID ? "The item is not registered "
                                                                   "with its device."
                                                                 : status);
    }

    v->SetCurrentNumber(9);
    // A failed write sets the status and is also remembered apart from it, because the next good
    // read record resets the status and would otherwise hide the failure from the client.
    v->FailWrite(-45);
    EXPECT_EQ(v->GetStatus(), -45);
    // A later read record sets the status back; the write's error stays until a write is done.
    v->SetStatus(0);
    opc::ValueQT out;
    EXPECT_EQ(entry.ReadTag(tag, opc::VT_EMPTY, out), opc::E_FAIL);
    std::string status;
    v->GetStatusText(status, false);
    EXPECT_NE(status.find("Timeout reading the PLC"), std::string::npos) << status;
    EXPECT_EQ(out.errorText, status);
    // Clearing the write error is what makes reads work again; the value 9 was kept all the while
    // and comes back with good quality.
    v->SetWriteError(0);
    ASSERT_EQ(entry.ReadTag(tag, opc::VT_EMPTY, out), opc::S_OK);
    EXPECT_EQ(out.quality, opc::OPC_QUALITY_GOOD);
    EXPECT_EQ(out.value, opc::Value::I2(9));
}

// Through the toolkit: the client's value is converted to the tag's type on the way in, the
// stored one to the client's type on the way out.
TEST_F(Items, ThroughTheToolkit) {
    opc::Entry entry;
    CVar* v = NewItem("N", "MW2");  // data type 7, signed: VT_I2
    v->Start();
    v->SetState(3);
    auto tag = v->shared_from_this();
    auto asTag = std::static_pointer_cast<opc::Tag>(tag);
    EXPECT_EQ(entry.WriteTag(asTag, opc::Value::String("300")), opc::S_OK);
    EXPECT_EQ(v->GetValues().desired.number, 300);
    // Two kinds of refusal: 1e6 is a number but above 32767, the limit of VT_I2, so it is out of
    // range; "abc" is no number and gives a wrong type. Neither reaches the item, whose desired
    // value stays 300.
    EXPECT_EQ(entry.WriteTag(asTag, opc::Value::R8(1e6)), opc::OPC_E_RANGE);
    EXPECT_EQ(entry.WriteTag(asTag, opc::Value::String("abc")), opc::OPC_E_BADTYPE);
    EXPECT_EQ(v->GetValues().desired.number, 300);

    v->SetCurrentNumber(42);
    opc::ValueQT out;
    ASSERT_EQ(entry.ReadTag(asTag, opc::VT_BSTR, out), opc::S_OK);
    EXPECT_EQ(out.value, opc::Value::String("42"));
    EXPECT_EQ(out.quality, opc::OPC_QUALITY_GOOD);
    ASSERT_EQ(entry.ReadTag(asTag, opc::VT_EMPTY, out), opc::S_OK);
    EXPECT_EQ(out.value, opc::Value::I2(42));
    // A device that is away is not an error for reads: the call succeeds and only the quality
    // tells the client.
    v->SetState(1);
    ASSERT_EQ(entry.ReadTag(asTag, opc::VT_R8, out), opc::S_OK);
    EXPECT_EQ(out.quality, opc::OPC_QUALITY_NOT_CONNECTED);

    CVar* t = NewItem("T", "TEXT1");
    t->Start();
    t->SetState(3);
    auto textTag = std::static_pointer_cast<opc::Tag>(t->shared_from_this());
    EXPECT_EQ(entry.WriteTag(textTag, opc::Value::I4(7)), opc::S_OK);
    EXPECT_EQ(t->GetValues().desired.text, "7");

    CVar* a = NewItem("A", "WORDS1");  // VT_ARRAY | VT_UI2
    a->Start();
    a->SetState(3);
    auto arrayTag = std::static_pointer_cast<opc::Tag>(a->shared_from_this());
    // The doubles are turned into unsigned words by the toolkit before the item sees them, so a
    // client need not match the tag's element type.
    EXPECT_EQ(entry.WriteTag(arrayTag,
                             opc::Value::Array(opc::VT_R8, {opc::Value::R8(1), opc::Value::R8(2)})),
              opc::S_OK);
    EXPECT_EQ(a->GetValues().desired.array, (std::vector<double>{1, 2}));
    a->SetCurrentArray({3, 4});
    ASSERT_EQ(entry.ReadTag(arrayTag, opc::VT_EMPTY, out), opc::S_OK);
    EXPECT_EQ(out.value, opc::Value::Array(opc::VT_UI2, {opc::Value::Ui2(3), opc::Value::Ui2(4)}));
}

// ---- value texts -----------------------------------------------------------------------------

TEST_F(Items, FormatValueByTagType) {
    // The text shows the number as a client would get it in the tag's type, not as it is stored.
    // 70000 in a signed word shows 4464, 300 in an unsigned byte shows 300 - 256 = 44, and -1 in
    // an unsigned word shows 65535. A very small float such as 1e-7 shows as 0.
    const struct {
        const char* address;
        double number;
        const char* text;
    } cases[] = {
        {"MW2", -3.7, "-3"},
        {"MW2", 70000, "4464"},
        {"MD2", -5, "-5"},
        {"LREAL1", 2.5, "2.5"},
        {"LREAL1", 3, "3"},
        {"LREAL1", -0.125, "-0.125"},
        {"DBX1", 257, "1"},
        {"DBB1", 300, "44"},
        {"MB1", -1, "-1"},
        {"DBW1", -1, "65535"},
        {"DBD1", 4294967295.0, "4294967295"},
        {"REAL1", 1e-7, "0"},
    };
    for (const auto& c : cases) {
        CVar* v = NewItem("F", c.address);
        v->Start();
        v->SetCurrentNumber(c.number);
        std::string text;
        EXPECT_TRUE(v->FormatValue(text));
        EXPECT_EQ(text, c.text) << c.address << " " << c.number;
        // The next row starts another item of the same name below the same device, so this one's
        // tag has to be gone first.
        v->Stop();
    }
    CVar* a = NewItem("A", "WORDS1");
    a->Start();
    a->SetCurrentArray({1, 2.9, 65536});
    std::string text;
    a->FormatValue(text);
    EXPECT_EQ(text, "1,2,0");
    // Only the desired array is changed, past the usual checks and marks, to show that the two
    // texts come from different values.
    a->ModifyValues([](CVarValues& v) { v.desired.array = {7}; });
    a->FormatDesiredValue(text);
    EXPECT_EQ(text, "7");
    CVar* t = NewItem("T", "TEXT1");
    t->Start();
    t->SetCurrentText("abc");
    t->FormatValue(text);
    EXPECT_EQ(text, "abc");
}

// ---- workbook and archive --------------------------------------------------------------------

TEST_F(Items, WorkbookAttributesRoundTrip) {
    CVar* v = NewItem("Temp", "DBW4");
    v->SetComment("Boiler");
    v->SetConversion(3);
    v->SetReadRate(2000);
    v->SetFormat(1);
    xbase::CXParserElement element;
    ASSERT_TRUE(v->StoreXML(element));
    // Both the number and the order of the attributes are pinned, since a saved workbook has to
    // keep its column layout.
    ASSERT_EQ(element.AttributeCount(), 7u);
    const char* names[] = {"Name",       "Comment",  "Address", "DataType",
                           "Conversion", "Readrate", "Format"};
    for (size_t i = 0; i < 7; ++i)
        EXPECT_EQ(element.AttributeAt(i)->Name(), names[i]);

    // Dots and slashes in a loaded name become underscores, blanks stay. A dot parts the levels of
    // a tag's path, as in "D.Temp", so one inside a name would be mistaken for another level.
    element.SetAttribute("Name", "A.b/c d");
    CVar* back = NewInternal("");
    ASSERT_TRUE(back->LoadXML(element, &device));
    EXPECT_EQ(back->GetName(), "A_b_c d");
    EXPECT_EQ(back->GetComment(), "Boiler");
    EXPECT_EQ(back->GetAddress(), "DBW4");
    EXPECT_EQ(back->GetDataType(), 8);
    EXPECT_EQ(back->GetConversion(), 3);
    EXPECT_EQ(back->GetReadRate(), 2000);
    EXPECT_EQ(back->GetFormat(), 1);
    EXPECT_TRUE(back->IsDeviceBound());
    EXPECT_EQ(back->GetDeviceName(), "D");

    // Loading needs a device as the parent and a name in the element. A group, no parent or a
    // nameless element is refused.
    xbase::CXObject group;
    group.SetKind(xbase::kKindGroup);
    EXPECT_FALSE(back->LoadXML(element, &group));
    EXPECT_FALSE(back->LoadXML(element, nullptr));
    xbase::CXParserElement nameless;
    EXPECT_FALSE(back->LoadXML(nameless, &device));

    v->SetReadOnly(true);
    xbase::CXParserElement none;
    EXPECT_FALSE(v->StoreXML(none)) << "built-in items never go to the workbook";
}

TEST_F(Items, LoadKeepsAnAddressTheDeviceCannotCheckNow) {
    // The device refuses this address, as "BAD" shows elsewhere, but loading must not lose what
    // the engineer entered. The type and conversion from the element are used instead of the
    // device's answer: type 16 with conversion 1 is an array.
    xbase::CXParserElement element;
    element.AddAttribute("Name", "X");
    element.AddAttribute("Address", "BAD.DBW4");
    element.AddIntAttribute("DataType", 16);
    element.AddIntAttribute("Conversion", 1);
    CVar* v = NewInternal("");
    ASSERT_TRUE(v->LoadXML(element, &device));
    EXPECT_EQ(v->GetAddress(), "BAD.DBW4");
    EXPECT_EQ(v->GetDataType(), 16);
    EXPECT_EQ(v->GetValueKind(), kVarArray) << "the address rule decides the kind";
}

TEST_F(Items, ArchiveRoundTripAndOldSchemas) {
    CVar* v = NewItem("Temp", "DBW4");
    v->SetComment("c");
    // The bits 0x0180 are marks of a running item; they are set here only to see them dropped.
    v->AddFlagsA(kVarHasStartValue | kVarHasExtraText | 0x0180);
    v->SetStartNumber(2.5);
    v->SetExtraText("extra");
    v->SetReadMode(2);
    std::vector<uint8_t> bytes;
    {
        platform::CArchive ar(bytes, platform::CArchive::store);
        v->Serialize(ar);
    }
    CVar* back = NewInternal("");
    {
        platform::CArchive ar(bytes, platform::CArchive::load);
        back->Serialize(ar);
        EXPECT_FALSE(ar.Failed());
        // Nothing may be left over: a field that is stored but not loaded would shift whatever
        // follows the item in a larger archive.
        EXPECT_EQ(ar.Remaining(), 0u);
    }
    EXPECT_EQ(back->GetName(), "Temp");
    EXPECT_EQ(back->GetComment(), "c");
    EXPECT_EQ(back->GetAddress(), "DBW4");
    EXPECT_EQ(back->GetStartNumber(), 2.5);
    EXPECT_EQ(back->GetExtraText(), "extra");
    EXPECT_EQ(back->GetReadMode(), 2);
    EXPECT_EQ(back->GetDataType(), 8);
    EXPECT_EQ(back->GetAccess(), 2);
    EXPECT_EQ(back->GetFlagsA() & 0x0180, 0) << "transient marks are not archived";

    // Schema 3: the name first, flags with the high byte reduced, no read mode, kind minus 1,
    // device and address, a one-byte read rate; no access bytes below schema 6.
    std::vector<uint8_t> old;
    {
        platform::CArchive ar(old, platform::CArchive::store);
        ar << uint16_t(3) << std::string("Old") << uint16_t(0xE301) << uint8_t(0)
           << std::string("D") << std::string("MW2") << uint8_t(9) << 1.25;
    }
    CVar* loaded = NewInternal("");
    platform::CArchive ar(old, platform::CArchive::load);
    loaded->Serialize(ar);
    EXPECT_FALSE(ar.Failed());
    EXPECT_EQ(loaded->GetName(), "Old");
    // Of the high byte 0xE3, bits 13 to 15 fall away and 8 and 9 stay, giving 0x03. Setting bit 11
    // makes it 0x0B, and clearing bit 8 leaves 0x0A; the low byte 0x01 is unchanged.
    EXPECT_EQ(loaded->GetFlagsA(), 0x0A01)
        << "bits 8, 9, 10, 12 kept, 11 set, then 7 and 8 cleared";
    EXPECT_EQ(loaded->GetReadMode(), 1);
    EXPECT_EQ(loaded->GetValueKind(), kVarNumber);
    EXPECT_EQ(loaded->GetDeviceName(), "D");
    EXPECT_EQ(loaded->GetAccess(), 0);

    // A newer schema is refused; a short archive fails without harm.
    std::vector<uint8_t> newer{10, 0};
    platform::CArchive n(newer, platform::CArchive::load);
    loaded->Serialize(n);
    EXPECT_TRUE(n.Failed());
    // Cuts the good archive at every possible length, so each field is once the one that ends too
    // early. A fresh item takes each try, and the loop asks only that loading comes to an end.
    for (size_t cut = 0; cut < bytes.size(); ++cut) {
        platform::CArchive s(bytes.data(), cut);
        CVar scratch;
        scratch.Serialize(s);
    }
}

// ---- life ------------------------------------------------------------------------------------

TEST_F(Items, ReleasedItemLivesWhileTheToolkitHoldsIt) {
    // Made by hand so that the test decides when the owner's reference goes. After ReleaseShared
    // only the device's branch holds the item.
    auto* v = new CVar;
    v->SetParent(&device);
    v->SetName("L");
    v->SetAccess(1);
    ASSERT_EQ(v->Start(), 1);
    std::weak_ptr<opc::Element> watch = env.root->Find("D.L");
    v->ReleaseShared();
    ASSERT_FALSE(watch.expired());
    opc::Value value;
    uint16_t quality = 0;
    // The pointer locked here is a temporary that ends with this statement; kept in a variable it
    // would hold the item alive past the last check.
    static_cast<CVar*>(std::static_pointer_cast<opc::Tag>(watch.lock()).get())
        ->ReadValue(opc::VT_R8, value, quality);
    // Taking the tags out of the branch drops the last reference, and only then is the item freed.
    env.branches[&device]->RemoveChildren(true, false, false);
    EXPECT_TRUE(watch.expired());
}

// ---- desired value from text ---------------------------------------------------------------

TEST_F(Items, DesiredValueFromTextByValueKind) {
    // A number has to use up the whole text apart from blanks around it, and the decimal sign is a
    // point: "1,5" is refused. An empty text is no number but a valid array without elements. Kind
    // 99 takes nothing.
    const struct {
        int kind;
        const char* text;
        bool stored;
        double number;
        std::vector<double> array;
    } cases[] = {
        {kVarNumber, "1e3", true, 1000, {}},
        {kVarNumber, " 12.5 ", true, 12.5, {}},
        {kVarNumber, "abc", false, 0, {}},
        {kVarNumber, "", false, 0, {}},
        {kVarNumber, "1,5", false, 0, {}},
        {kVarArray, "", true, 0, {}},
        // An empty piece is no number, also after a trailing comma (as a client's text).
        {kVarArray, "4,", false, 0, {}},
        {kVarArray, "1,2,,3", false, 0, {}},
        {kVarArray, "4, 5 ", true, 0, {4, 5}},
        {kVarArray, "1, x", false, 0, {}},
        {99, "1", false, 0, {}},
    };
    for (const auto& c : cases) {
        CVar* v = NewInternal("X");
        v->SetValueKind(c.kind);
        v->SetFlagsA(0);  // internal: the current value follows
        EXPECT_EQ(v->SetDesiredFromText(c.text), c.stored) << c.text;
        const CVarValues values = v->GetValues();
        // A refused text must leave no trace, so the time stamp and the marks are checked as well
        // as the result.
        const bool stamped = values.desired.time.GetStatus() == xbase::CXDateTime::valid;
        EXPECT_EQ(stamped, c.stored) << c.text;
        EXPECT_EQ(v->HasFlagsA(kVarDesiredUpdated | kVarClientWritten), c.stored) << c.text;
        if (!c.stored)
            continue;
        if (c.kind == kVarNumber) {
            EXPECT_EQ(values.desired.number, c.number) << c.text;
            EXPECT_EQ(values.current.number, c.number) << c.text;
        } else {
            EXPECT_EQ(values.desired.array, c.array) << c.text;
            EXPECT_EQ(values.current.array, c.array) << c.text;
        }
        EXPECT_TRUE(v->HasFlagsA(kVarValueUpdated)) << c.text;
        EXPECT_TRUE(v->HasFlagsB(kVarRefresh)) << c.text;
        EXPECT_EQ(values.current.time.GetStatus(), xbase::CXDateTime::valid) << c.text;
    }
}

TEST_F(Items, DesiredTextKeepsBlanksAndResetsTheTextNumber) {
    // Unlike numbers, a text is stored with its outer blanks, as they may be part of what the PLC
    // expects. The text no longer comes from the catalogue, so no text number may be in use
    // afterwards.
    CVar* v = NewInternal("T");
    v->SetValueKind(kVarText);
    EXPECT_TRUE(v->SetDesiredFromText("  two words  "));
    EXPECT_EQ(v->GetValues().desired.text, "  two words  ");
    EXPECT_EQ(v->GetTextNumberInUse(), 0);
}

TEST_F(Items, DesiredValueMarksByFlags) {
    // The two flags act independently: being bound to a device stops the current value from
    // following, and writing to the device asks for a write. An item can have both or neither.
    const struct {
        uint16_t flags;
        bool currentFollows, writeRequested;
    } cases[] = {
        {0, true, false},
        {kVarDeviceBound, false, false},
        {kVarWritesToDevice, true, true},
        {kVarDeviceBound | kVarWritesToDevice, false, true},
    };
    for (const auto& c : cases) {
        CVar* v = NewInternal("F");
        v->SetValueKind(kVarNumber);
        v->SetFlagsA(c.flags);
        // Starts from 5 so that a current value that follows to 7 differs from one that stays.
        v->SetCurrentNumber(5, true);
        v->ClearFlagsB(kVarRefresh);
        ASSERT_TRUE(v->SetDesiredFromText("7"));
        const CVarValues values = v->GetValues();
        EXPECT_EQ(values.desired.number, 7);
        EXPECT_EQ(values.current.number, c.currentFollows ? 7 : 5) << c.flags;
        EXPECT_EQ(v->HasFlagsA(kVarValueUpdated), c.currentFollows) << c.flags;
        EXPECT_EQ(v->HasFlagsB(kVarWriteRequested), c.writeRequested) << c.flags;
    }
}

TEST_F(Items, MarkValueChangedStampsTheCurrentValue) {
    // The value itself is not changed; it only gets a valid time and the marks that make the cycle
    // publish it.
    CVar* v = NewInternal("M");
    v->MarkValueChanged();
    EXPECT_TRUE(v->HasFlagsA(kVarValueUpdated));
    EXPECT_TRUE(v->HasFlagsB(kVarRefresh));
    EXPECT_EQ(v->GetValues().current.time.GetStatus(), xbase::CXDateTime::valid);
    // TakeFlagsA returns those of the requested marks that were set and clears them in the same
    // step. Two are asked for, but only the value mark was set, so only that one comes back.
    EXPECT_EQ(v->TakeFlagsA(kVarValueUpdated | kVarStatusUpdated), kVarValueUpdated);
    EXPECT_FALSE(v->HasFlagsA(kVarValueUpdated));
}
