// CSCOMM as Quorvix drives it, with the worker's own thread against the stand-in PCD: Open and
// Start, workers shared by the whole text, Stop, the data calls and the device log.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "SaiaFixture.h"
#include "base/Format.h"
#include "driverkit/tests/ObserverStrings.h"
#include "drivers/saia/SaiaProgram.h"
#include "drivers/saia/SaiaStrings.h"
#include "drivers/saia/SpsChannel.h"
#include "platform/com/Bstr.h"
#include "testkit/WaitFor.h"
#include "xtarvo/Outcome.h"
#include "xtarvo/XTarvo.h"

namespace saia::test {
namespace {

using namespace xtarvo;
using platform::S_OK;
using platform::VARIANT_FALSE;
using platform::VARIANT_TRUE;

// A fast pause: the thread runs on the real clock.
const std::string kLinkOnline = std::string("1,2,3") + std::string(32, ',') + "5,ONLINE";
const std::string kLinkOffline = std::string(34, ',') + "5,OFFLINE";

struct Link {
    explicit Link(const std::string& text) : link(new CSCOMM) {
        platform::Bstr t(text), device("");
        VARIANT_BOOL ok = VARIANT_FALSE;
        EXPECT_EQ(link->Open(t.get(), device.get(), &ok), S_OK);
        EXPECT_EQ(ok, VARIANT_TRUE);
    }
    ~Link() { link->Release(); }
    bool Start() {
        VARIANT_BOOL ok = 7;
        EXPECT_EQ(link->Start(&ok), S_OK);
        return ok == VARIANT_TRUE;
    }
    int32_t Add(const std::string& address) {
        platform::Bstr a(address);
        XItemRef ref{};
        EXPECT_EQ(link->AddItem(a.get(), &ref), S_OK);
        return ref.handle;
    }
    void QueryRead(int32_t handle, int32_t delay = 0, uint16_t atOnce = 0) {
        XReadRequest r{handle, delay, atOnce, 0};
        int32_t* errors = nullptr;
        EXPECT_EQ(link->QueryRead(1, &r, &errors), S_OK);
        platform::CoTaskMemFree(errors);
    }
    void Write(int32_t handle, uint32_t value) {
        XWriteRequest w{};
        w.handle = handle;
        w.type = XT_UINT32;
        w.value.u32 = value;
        int32_t* errors = nullptr;
        EXPECT_EQ(link->Write(1, &w, &errors), S_OK);
        platform::CoTaskMemFree(errors);
    }
    // The answers of one Read (reads) or WriteReady call: handle, value, status.
    std::vector<XItemValue> Ready(bool reads) {
        int32_t count = -1;
        XItemValue* values = nullptr;
        EXPECT_EQ(reads ? link->Read(&count, &values) : link->WriteReady(&count, &values), S_OK);
        std::vector<XItemValue> out(values, values + (count > 0 ? count : 0));
        for (const XItemValue& v : out)
            (reads ? readsAnswered : writesAnswered).insert(v.handle);
        for (XItemValue& v : out)
            if (v.type == XT_TEXT) {
                platform::SysFreeString(v.value.text);  // not looked at
                v.value.text = nullptr;
            }
        platform::CoTaskMemFree(values);
        return out;
    }
    // Waits for the answer of one item.
    XItemValue Await(int32_t handle, bool reads) {
        XItemValue found{};
        found.handle = 0;
        EXPECT_TRUE(testkit::WaitFor([&] {
            for (const XItemValue& v : Ready(reads))
                if (v.handle == handle)
                    found = v;
            return found.handle == handle;
        }));
        return found;
    }
    CSpsWorker* Worker() { return static_cast<CSpsWorker*>(link->GetWorker()); }

    CSCOMM* link;
    std::set<int32_t> readsAnswered, writesAnswered;  // every handle answered so far
};

class SaiaLinkTest : public ::testing::Test {
protected:
    SaiaRoot root;
    TraySpy tray;
};

TEST_F(SaiaLinkTest, WorkersAreSharedByTheWholeText) {
    auto a = std::make_unique<Link>(kLinkOffline);
    auto b = std::make_unique<Link>(kLinkOffline);
    // Differs only in the pause.
    auto c = std::make_unique<Link>(std::string(34, ',') + "6,OFFLINE");
    EXPECT_TRUE(a->Start());
    EXPECT_FALSE(a->Start());  // a second Start
    EXPECT_TRUE(b->Start());
    EXPECT_TRUE(c->Start());
    EXPECT_EQ(a->Worker(), b->Worker());
    EXPECT_NE(a->Worker(), c->Worker());
    EXPECT_EQ(SaiaCollector().GetWorkerCount(), 2);
    EXPECT_EQ(a->Worker()->GetTitle(), "SAIA S-Comm - " + kLinkOffline);

    // Stopping one leaves the other served.
    const int32_t item = b->Add("R4,rw");
    ASSERT_NE(item, 0);
    EXPECT_EQ(a->link->Stop(), S_OK);
    b->Write(item, 33);
    EXPECT_EQ(b->Await(item, false).status, 0);
    b->QueryRead(item);
    EXPECT_EQ(b->Await(item, true).value.u32, 33u);
    EXPECT_EQ(SaiaCollector().GetWorkerCount(), 2);
    EXPECT_EQ(b->link->Stop(), S_OK);
    EXPECT_EQ(SaiaCollector().GetWorkerCount(), 1);
    // A link released without Stop leaves no worker behind.
    c.reset();
    EXPECT_EQ(SaiaCollector().GetWorkerCount(), 0);
    a.reset();
    b.reset();
}

TEST_F(SaiaLinkTest, OpenTakesEveryTextAndTheAnswersAreTheClasss) {
    Link empty("");
    int32_t code = 0;
    EXPECT_EQ(empty.link->GetProtocolCode(&code), S_OK);
    EXPECT_EQ(code, 18);
    platform::BSTR name = nullptr;
    EXPECT_EQ(empty.link->GetTypeName(&name), S_OK);
    EXPECT_EQ(platform::Utf8FromBstr(name), "SAIA S-Comm");
    platform::SysFreeString(name);
    int32_t state = -1;
    EXPECT_EQ(empty.link->GetState(&state), S_OK);
    EXPECT_EQ(state, 1);
    // A text that is no address; a command form is an address too, and not one.
    for (const char* text : {"<?xml version=\"1.0\"?><command><ShowObserver/></command>", "Q1"}) {
        platform::Bstr t(text);
        XItemInfo info{};
        VARIANT_BOOL ok = VARIANT_TRUE;
        EXPECT_EQ(empty.link->Request(t.InOut(), &info, &ok), S_OK);
        EXPECT_EQ(ok, VARIANT_FALSE) << text;
    }
    // ConfigConnection without a dialog: Cancel, the caller's text as it was.
    platform::Bstr text("1,2,3");
    VARIANT_BOOL changed = VARIANT_TRUE;
    EXPECT_EQ(empty.link->ConfigConnection(text.InOut(), &changed), S_OK);
    EXPECT_EQ(changed, VARIANT_FALSE);
    EXPECT_EQ(text.Utf8(), "1,2,3");
    // The empty text starts a worker with the defaults: online, the pause 25.
    EXPECT_TRUE(empty.Start());
    auto* worker = static_cast<CSCOMMWorker*>(empty.Worker());
    EXPECT_TRUE(worker->IsOnline());
    EXPECT_EQ(worker->GetPause(), 25u);
    EXPECT_EQ(empty.link->Stop(), S_OK);
}

// A client that names ever new items and gives each up again: the released items leave
// neither a channel nor an image behind. Any other command form is still an address.
TEST_F(SaiaLinkTest, ReleasedClientItemsLeaveNothingBehind) {
    Link device(kLinkOffline);
    ASSERT_TRUE(device.Start());
    const int32_t kept = device.Add("R10,rw");
    ASSERT_NE(kept, 0);
    CSpsWorker* worker = device.Worker();
    const auto release = [&](int32_t handle) {
        platform::Bstr t("<?xml version=\"1.0\"?><command><ReleaseItem Handle=\"" +
                         std::to_string(handle) + "\"/></command>");
        XItemInfo info{};
        VARIANT_BOOL ok = VARIANT_FALSE;
        EXPECT_EQ(device.link->Request(t.InOut(), &info, &ok), S_OK);
        EXPECT_EQ(ok, VARIANT_TRUE);
        EXPECT_EQ(t.Utf8(), "");
    };
    const int images = worker->GetImageCount();
    for (const char* format : {"R%d", "DB%d[7999]", "X%d"}) {
        SCOPED_TRACE(format);
        for (int i = 1; i <= 20; ++i) {
            // Registers far beyond the PCD's reach, each data block and text its own image.
            const int number = format[0] == 'R' ? 1000000 + i : i;
            const int32_t handle = device.Add(xbase::Format(format, number));
            ASSERT_NE(handle, 0);
            device.QueryRead(handle);
            device.Await(handle, true);
            release(handle);
            EXPECT_EQ(worker->GetChannelCount(), 1);
            EXPECT_EQ(worker->GetImageCount(), images);
        }
    }
    // The item that stays is still served.
    device.Write(kept, 7);
    EXPECT_EQ(device.Await(kept, false).status, 0);
    // Only the release is a command: other command texts are addresses that do not parse.
    platform::Bstr other("<?xml version=\"1.0\"?><command><ShutdownDriver/></command>");
    XItemInfo info{};
    VARIANT_BOOL ok = VARIANT_TRUE;
    EXPECT_EQ(device.link->Request(other.InOut(), &info, &ok), S_OK);
    EXPECT_EQ(ok, VARIANT_FALSE);
    EXPECT_EQ(device.link->Stop(), S_OK);
}

// The link asks for every read as an ordinary one: the at-once flag does not hurry it.
TEST_F(SaiaLinkTest, AReadWithTheFlagIsDueAfterItsDelay) {
    // Every look at the clock moves it 1 ms on: the cycle runs, but slowly against the delay.
    testkit::FakeTick tick(1000, 1);
    Link link(kLinkOffline);
    ASSERT_TRUE(link.Start());
    const int32_t late = link.Add("R1");
    const int32_t other = link.Add("R2");
    link.QueryRead(late, 5000, 1);
    for (int i = 0; i < 3; ++i) {
        link.QueryRead(other);
        EXPECT_EQ(link.Await(other, true).status, 0);
    }
    link.Ready(true);
    EXPECT_EQ(link.readsAnswered.count(late), 0u);
    tick.Advance(5000);
    EXPECT_EQ(link.Await(late, true).status, 0);
    EXPECT_EQ(link.link->Stop(), S_OK);
}

TEST_F(SaiaLinkTest, ReadGivesUpOnABusyWorker) {
    Link link(kLinkOffline);
    ASSERT_TRUE(link.Start());
    const int32_t item = link.Add("R1");
    link.QueryRead(item);
    // The cycle's answer is there; while the worker is held Read answers no items at once.
    ASSERT_TRUE(testkit::WaitFor([&] { return link.Worker()->GetCompletions(true) > 0; }));
    link.Worker()->Lock(xbase::CLockAble::kInfinite);
    int32_t count = -1;
    XItemValue* values = reinterpret_cast<XItemValue*>(1);
    EXPECT_EQ(link.link->Read(&count, &values), S_OK);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(values, nullptr);
    EXPECT_EQ(link.link->WriteReady(&count, &values), S_OK);
    EXPECT_EQ(count, 0);
    link.Worker()->Unlock();
    EXPECT_EQ(link.Await(item, true).status, 0);
    EXPECT_EQ(link.link->Stop(), S_OK);
}

TEST_F(SaiaLinkTest, FailedWriteAndTheLowLevelLog) {
    Link link(kLinkOnline);
    ASSERT_TRUE(link.Start());
    const int32_t log = link.Add("LogLowLevelAPI (0=NO, 1=YES)");
    const int32_t item = link.Add("R2,rw");
    ASSERT_NE(log, 0);
    link.Write(log, 1);
    EXPECT_EQ(link.Await(log, false).status, 0);
    link.QueryRead(item);
    EXPECT_EQ(link.Await(item, true).status, 0);
    link.Write(item, 5);
    EXPECT_EQ(link.Await(item, false).status, 0);
    StandIn::Get().script("PcdWrRTC", 9);
    link.Write(item, 6);
    EXPECT_EQ(link.Await(item, false).status, -41);
    EXPECT_EQ(StandIn::Get().getValue('R', 2), 5u);

    // The device log is named after the worker's title.
    const std::string path = link.Worker()->GetLogPath();
    EXPECT_NE(path.find("SAIA S-Comm - 1"), std::string::npos) << path;
    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (const char* line :
         {"READ entry", "READ done", "WRITE entry", "WRITE done", "WRITE failed"})
        EXPECT_NE(text.find(line), std::string::npos) << line;
    EXPECT_EQ(link.link->Stop(), S_OK);
}

// The client is told that a write went out unanswered (-65), and the write is not sent again.
TEST_F(SaiaLinkTest, AWriteOfUnknownFateIsToldSoAndNotSentAgain) {
    Link link(kLinkOnline);
    ASSERT_TRUE(link.Start());
    const int32_t item = link.Add("R2,rw");
    ASSERT_NE(item, 0);
    StandIn::Get().script("PcdWrRTC", 14);
    link.Write(item, 7);
    EXPECT_EQ(link.Await(item, false).status, kWriteUnanswered);
    link.Write(item, 8);
    EXPECT_EQ(link.Await(item, false).status, 0);
    EXPECT_EQ(StandIn::Get().getValue('R', 2), 8u);
    const std::vector<std::string> calls = StandIn::Get().Calls();
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(),
                            [](const std::string& call) {
                                return call.starts_with("PcdWrRTC(") && call.ends_with(",R,2,1,7)");
                            }),
              1)
        << ::testing::PrintToString(calls);
    EXPECT_EQ(link.link->Stop(), S_OK);
}

TEST(SaiaProgram, CarriesTheObserverSettingsNames) {
    AddSaiaStrings();
    driverkit::test::ExpectObserverStrings(SaiaProgram());
}

}  // namespace
}  // namespace saia::test
