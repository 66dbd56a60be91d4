/*
 * Drives started links the way a client does: items are added by address text, reads and writes go
 * through the link to a fake worker, and the results are compared with that worker's registers.
 * The collector keeps one worker per connection text, so links on the same text share its
 * registers and channels. Tests use different connection texts and must stop and release their
 * links, because the collector and the count of living workers are shared by the whole program.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "SpsFixture.h"
#include "testkit/TempRoot.h"
#include "testkit/XTarvoCalls.h"

namespace driverkit1::test {
namespace {

using testkit::ReadValue;
using testkit::WriteValue;

// The cast holds because these links start on the fake worker. The result is null when the start
// was refused, and it must not be used after the last link on that worker has stopped.
FakeRegisterWorker* WorkerOf(CSpsLink* link) {
    return static_cast<FakeRegisterWorker*>(link->GetWorker());
}

// Links are reference counted, so the pointer gives back its one reference instead of deleting.
// Stop comes first to detach the link from its worker. It also runs on links that a test has
// already stopped or that never got a worker, so Stop has to accept both.
struct Released {
    void operator()(CSpsLink* link) const {
        link->Stop();
        link->Release();
    }
};
using LinkPtr = std::unique_ptr<TestSpsLink, Released>;

class SpsLinkTest : public ::testing::Test {
protected:
    // Runs after the test body, when its LinkPtr locals are gone. A link that was not stopped or a
    // worker that was not deleted shows up here.
    void TearDown() override {
        EXPECT_EQ(FakeCollector().GetWorkerCount(), 0);
        EXPECT_EQ(FakeRegisterWorker::s_alive.load(), 0);
    }
    testkit::TempRoot root;
    ModbusTexts texts;
};

TEST_F(SpsLinkTest, ValuesReachTheRegistersAndComeBack) {
    LinkPtr link(StartedLink("plc-a"));
    ASSERT_NE(WorkerOf(link.get()), nullptr);
    FakeRegisterWorker* worker = WorkerOf(link.get());
    // With word order 1 the lower address holds the high word: 0x1234 in register 20 and 0x5678 in
    // 21 read as 0x12345678, and the write below is split the same way.
    worker->SetWordOrder(1);
    worker->SetRegister(20, 0x1234);
    worker->SetRegister(21, 0x5678);

    XItemRef rd = Add(link.get(), "%rd 20 , rw");
    ASSERT_NE(rd.handle, 0);
    EXPECT_EQ(rd.access, XA_READ_WRITE);
    EXPECT_EQ(rd.type, XT_UINT32);
    EXPECT_EQ(rd.count, -1);
    XItemValue v{};
    ASSERT_TRUE(ReadValue(link.get(), rd.handle, v));
    EXPECT_EQ(v.type, XT_UINT32);
    EXPECT_EQ(v.value.u32, 0x12345678u);

    XValue w{};
    w.u32 = 0xCAFEBABE;
    ASSERT_TRUE(WriteValue(link.get(), rd.handle, XT_UINT32, w, nullptr));
    EXPECT_EQ(worker->GetRegister(20), 0xCAFE);
    EXPECT_EQ(worker->GetRegister(21), 0xBABE);

    // A second item over registers the double item has just written; its element 0 is register 20.
    XItemRef arr = Add(link.get(), "%RW20-3");
    EXPECT_EQ(arr.type, XT_UINT16_ARRAY);
    EXPECT_EQ(arr.count, 3);
    ASSERT_TRUE(ReadValue(link.get(), arr.handle, v));
    ASSERT_EQ(v.value.array.count, 3);
    EXPECT_EQ(static_cast<uint16_t*>(v.value.array.elements)[0], 0xCAFE);
    // The elements of an array value belong to the caller and have to be freed; the plain numbers
    // read above own nothing.
    FreeXValue(v.type, v.value);

    // Invalid addresses give no handle.
    EXPECT_EQ(Add(link.get(), "%RW10X").handle, 0);
    EXPECT_EQ(Add(link.get(), "%RW70000").handle, 0);
}

TEST_F(SpsLinkTest, LinksOnOneKeyShareTheWorkerAndEqualAddressesOneChannel) {
    LinkPtr a(StartedLink("plc-shared"));
    LinkPtr b(StartedLink("plc-shared"));
    LinkPtr other(StartedLink("plc-other"));
    ASSERT_EQ(a->GetWorker(), b->GetWorker());
    EXPECT_NE(a->GetWorker(), other->GetWorker());
    EXPECT_EQ(FakeCollector().GetWorkerCount(), 2);

    XItemRef ra = Add(a.get(), "%RW100");
    XItemRef rb = Add(b.get(), "%rw100");
    EXPECT_EQ(ra.handle, rb.handle);
    EXPECT_NE(Add(b.get(), "%RW100,w").handle, ra.handle);  // another access, another item
    // The read-only channel used by both links and the write-only one; the channels of "plc-other"
    // belong to its own worker.
    EXPECT_EQ(WorkerOf(a.get())->ChannelCount(), 2);

    WorkerOf(a.get())->SetRegister(100, 77);
    // Stopping one link must not take the worker or the shared channel from the other, which still
    // reads through the same handle.
    a->Stop();
    XItemValue v{};
    ASSERT_TRUE(ReadValue(b.get(), rb.handle, v));
    EXPECT_EQ(v.value.u16, 77);
    // The stopped link answers its old handle no more.
    XReadRequest r{ra.handle, 0, 1, 0};
    int32_t* errors = nullptr;
    a->QueryRead(1, &r, &errors);
    EXPECT_EQ(errors[0], -1);
    platform::CoTaskMemFree(errors);
}

TEST_F(SpsLinkTest, AFailedWriteReachesWriteReadyWithItsErrorAndTheOldValue) {
    LinkPtr link(StartedLink("plc-fail"));
    FakeRegisterWorker* worker = WorkerOf(link.get());
    worker->SetRegister(40, 5);
    XItemRef item = Add(link.get(), "%RW40,rw");
    XItemValue v{};
    ASSERT_TRUE(ReadValue(link.get(), item.handle, v));
    ASSERT_EQ(v.value.u16, 5);

    // Error -4 without a reply function code or exception. WriteValue still returns true, as the
    // answer did arrive; the failure is in its status, and its value is the 5 the register kept.
    worker->FailWrites({-4, -1, 0});
    XValue nine{};
    nine.u16 = 9;
    XItemValue result{};
    ASSERT_TRUE(WriteValue(link.get(), item.handle, XT_UINT16, nine, result));
    EXPECT_EQ(result.status, CSpsWorker::kBlockFailed);
    EXPECT_EQ(result.value.u16, 5);
    EXPECT_EQ(worker->GetRegister(40), 5);

    // A default Failure has error 0, so writes succeed again.
    worker->FailWrites({});
    ASSERT_TRUE(WriteValue(link.get(), item.handle, XT_UINT16, nine, result));
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.value.u16, 9);
    EXPECT_EQ(worker->GetRegister(40), 9);
}

TEST_F(SpsLinkTest, UnitsOnOneLineShareTheWorkerButNotTheirItems) {
    LinkPtr one(StartedLink("plc-line"));
    LinkPtr two(StartedLink("plc-line"));
    // The unit has to be set before the item is added, because it becomes part of the item's
    // identity. Equal texts then give two handles, one for each unit.
    two->SetUnit(2);
    ASSERT_EQ(one->GetWorker(), two->GetWorker());
    FakeRegisterWorker* worker = WorkerOf(one.get());
    worker->SetRegister(10, 1, 1);
    worker->SetRegister(10, 2, 2);
    XItemRef a = Add(one.get(), "%RW10");
    XItemRef b = Add(two.get(), "%RW10");
    ASSERT_NE(a.handle, 0);
    ASSERT_NE(b.handle, a.handle);
    XItemValue v{};
    ASSERT_TRUE(ReadValue(one.get(), a.handle, v));
    EXPECT_EQ(v.value.u16, 1);
    ASSERT_TRUE(ReadValue(two.get(), b.handle, v));
    EXPECT_EQ(v.value.u16, 2);
    // The first unit's item is still its own after the second one's came.
    ASSERT_TRUE(ReadValue(one.get(), a.handle, v));
    EXPECT_EQ(v.value.u16, 1);
}

TEST_F(SpsLinkTest, UnknownHandlesReadOnlyWritesAndEmptyReads) {
    LinkPtr link(StartedLink("plc-b"));
    XItemRef ro = Add(link.get(), "%RW5");
    XItemRef rw = Add(link.get(), "%RW6,rw");

    // A bad entry does not fail the call: it returns S_OK and reports -1 in that entry's place, so
    // one unknown handle does not spoil its neighbours. The error array is allocated by the link
    // and freed by the caller.
    const XReadRequest reads[] = {{ro.handle, 0, 1, 0}, {12345, 0, 1, 0}, {0, 0, 1, 0}};
    int32_t* errors = nullptr;
    ASSERT_EQ(link->QueryRead(3, reads, &errors), S_OK);
    EXPECT_EQ(errors[0], 0);
    EXPECT_EQ(errors[1], -1);
    EXPECT_EQ(errors[2], -1);
    platform::CoTaskMemFree(errors);

    XWriteRequest writes[3] = {};
    writes[0].handle = ro.handle;
    writes[1].handle = 999;
    writes[2].handle = rw.handle;
    for (auto& w : writes)
        w.type = XT_UINT16;
    ASSERT_EQ(link->Write(3, writes, &errors), S_OK);
    EXPECT_EQ(errors[0], -1);
    EXPECT_EQ(errors[1], -1);
    EXPECT_EQ(errors[2], 0);
    platform::CoTaskMemFree(errors);

    // Nothing asked: nothing comes, and the caller's 0 and null stay.
    LinkPtr idle(StartedLink("plc-b"));
    int32_t count = 0;
    XItemValue* values = nullptr;
    // This link shares its worker with the first one, whose accepted read must not be delivered
    // here.
    ASSERT_EQ(idle->Read(&count, &values), S_OK);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(values, nullptr);
}

TEST_F(SpsLinkTest, StartFailsOnARefusedConnection) {
    LinkPtr link(TestSpsLink::Create());
    platform::Bstr c("refused");
    // Preset to true, so the false checked below must have been written by the calls.
    VARIANT_BOOL ok = VARIANT_TRUE;
    link->Open(c.get(), nullptr, &ok);
    link->Start(&ok);
    EXPECT_EQ(ok, VARIANT_FALSE);
    EXPECT_EQ(link->GetWorker(), nullptr);
    EXPECT_EQ(FakeCollector().GetWorkerCount(), 0);
    EXPECT_EQ(Add(link.get(), "%RW1").handle, 0);

    // Without a worker every entry is refused and nothing is delivered.
    const XReadRequest r{1, 0, 1, 0};
    int32_t* errors = nullptr;
    ASSERT_EQ(link->QueryRead(1, &r, &errors), S_OK);
    ASSERT_NE(errors, nullptr);
    EXPECT_EQ(errors[0], -1);
    platform::CoTaskMemFree(errors);
    int32_t count = 0;
    XItemValue* values = nullptr;
    EXPECT_EQ(link->Read(&count, &values), S_OK);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(values, nullptr);
}

// The limit is twice the worker's long block, as each long covers two words: 60 gives 120, and 121
// is refused. It is asked from the worker at each call, so it falls back to 1024 once Stop has
// detached the link.
TEST_F(SpsLinkTest, ArrayLengthFollowsTheWorkersLongBlock) {
    LinkPtr link(StartedLink("plc-c"));
    EXPECT_EQ(link->GetMaxArrayLength(), 1024);
    WorkerOf(link.get())->SetMaxLongBlock(60);
    EXPECT_EQ(link->GetMaxArrayLength(), 120);
    EXPECT_NE(Add(link.get(), "%RW0-120").handle, 0);
    EXPECT_EQ(Add(link.get(), "%RW0-121").handle, 0);
    link->Stop();
    EXPECT_EQ(link->GetMaxArrayLength(), 1024);
}

// The file name joins the type name and the connection text, with dots turned into underscores and
// the colon dropped. In the line the first number is padded with zeros to four digits and the time
// with blanks, and angle brackets are escaped for HTML. The file is read while the worker still
// lives, so the line must be on disk when LogJobLine returns.
TEST_F(SpsLinkTest, DeviceLogNameAndJobLines) {
    LinkPtr link(StartedLink("10.1.2.3:502"));
    FakeRegisterWorker* worker = WorkerOf(link.get());
    worker->LogJobLine(7, 12, "%RW1 <read>");
    const std::string path = worker->GetLogPath();
    EXPECT_NE(path.find("Test Register PLC - 10_1_2_3502 ACTUAL.html"), std::string::npos) << path;
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("[0007   12 ms] %RW1 &lt;read&gt;"), std::string::npos) << text.str();
}

TEST_F(SpsLinkTest, ContractTextsAndWriteOnlyItems) {
    LinkPtr link(StartedLink("plc-d"));
    const std::pair<const char*, const char*> next[] = {
        {"%RW100", "%RW101"},
        {"%RD100", "%RD102"},
        {"PhoneNumber", "SetModemMode (0=Disconnect, 1=Connect)"},
        {"%RW10X", "%RW10X"}};
    for (const auto& [text, want] : next) {
        // The text is passed in and out: the call may replace the string, and the caller frees
        // whatever it holds afterwards. An invalid text also returns S_OK and stays unchanged.
        BSTR b = platform::BstrFromUtf8(text);
        VARIANT_BOOL ok = VARIANT_FALSE;
        ASSERT_EQ(link->NormalizeItemText(&b, &ok), S_OK);
        EXPECT_EQ(platform::Utf8FromBstr(b), want) << text;
        platform::SysFreeString(b);
    }
    BSTR list = nullptr;
    ASSERT_EQ(link->GetSpecialItems(&list), S_OK);
    EXPECT_EQ(platform::Utf8FromBstr(list).rfind(
                  "DeviceMode (0=Offline, 1=Modem, 2=COM)\nGetModemStatus", 0),
              0u);
    platform::SysFreeString(list);

    // A write-only item is read once, then leaves the read list.
    XItemRef w = Add(link.get(), "%QX3,w");
    EXPECT_EQ(w.type, XT_BOOL);
    XItemValue v{};
    ASSERT_TRUE(ReadValue(link.get(), w.handle, v));
    XReadRequest r{w.handle, 0, 1, 0};
    int32_t* errors = nullptr;
    link->QueryRead(1, &r, &errors);
    EXPECT_EQ(errors[0], -1);
    platform::CoTaskMemFree(errors);
    XValue one{};
    one.b = 1;
    // The handle still takes writes after its reads are refused. Bit address 3 is looked up as
    // register 3 because the fake worker keeps one register file for all areas.
    EXPECT_TRUE(WriteValue(link.get(), w.handle, XT_BOOL, one, nullptr));
    EXPECT_EQ(WorkerOf(link.get())->GetRegister(3), 1);
}

}  // namespace
}  // namespace driverkit1::test
