// The Vistrel class through IXTarvo against the network server simulator: values read and
// written through the worker's thread, four writes per call, the read-at-once flag, shared
// workers, and the reconnect after a reset.

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "driverkit/XShell.h"
#include "drivers/vistrel/Vistrel.h"
#include "drivers/vistrel/VistrelWorker.h"
#include "platform/com/Bstr.h"
#include "sim/vistrel/VistrelSimProcess.h"
#include "testkit/TempRoot.h"
#include "testkit/WaitFor.h"

namespace vistrel {
namespace {

using namespace std::chrono_literals;
using platform::VARIANT_TRUE;

// Drives CVistrel objects through their interface calls while one collector supplies the workers
// that talk to the simulator process. A test opens and starts a link with Started, adds items,
// then asks with QueryRead or Write and polls Read or WriteReady until the worker's thread has
// done the work. Items added before Start get no handle, so that order matters. The helpers also
// take care of the arrays and strings that pass between caller and driver.
class LinkTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server.Start()) << server.Error(); }
    // Some tests stop their links themselves, so Stop has to bear a second call, and also a call
    // on a link that was never started. The links go here, before the collector they refer to is
    // destroyed.
    void TearDown() override {
        for (CVistrel* link : links) {
            link->Stop();
            link->Release();
        }
    }

    // The host is inserted as it stands, so a test can pass another spelling of it. The fields
    // after the port are an empty application and a pause of 5.
    std::string Connection(const std::string& host = "127.0.0.1") const {
        return host + "," + std::to_string(server.Port()) + ",,5";
    }
    CVistrel* Started(const std::string& connection) {
        auto* link = new CVistrel(collector);
        // Recorded before anything can fail, so TearDown releases the link in every case.
        links.push_back(link);
        platform::Bstr text(connection), device("Plc1");
        VARIANT_BOOL ok = 0;
        EXPECT_EQ(link->Open(text.get(), device.get(), &ok), platform::S_OK);
        EXPECT_EQ(ok, VARIANT_TRUE);
        // Start succeeds even when no server listens: connecting is the worker's business, and a
        // failure shows later in GetState.
        EXPECT_EQ(link->Start(&ok), platform::S_OK);
        EXPECT_EQ(ok, VARIANT_TRUE);
        return link;
    }
    // A refused address still answers S_OK; the refusal shows as handle 0.
    XItemRef Add(CVistrel* link, const std::string& address) {
        platform::Bstr text(address);
        XItemRef ref{};
        EXPECT_EQ(link->AddItem(text.get(), &ref), platform::S_OK);
        return ref;
    }
    std::vector<int32_t> QueryRead(CVistrel* link, const std::vector<XReadRequest>& requests) {
        int32_t* errors = nullptr;
        EXPECT_EQ(link->QueryRead(static_cast<int32_t>(requests.size()), requests.data(), &errors),
                  platform::S_OK);
        // One error per request, in the order of the requests, copied before the driver's array is
        // freed.
        std::vector<int32_t> out(errors, errors + requests.size());
        platform::CoTaskMemFree(errors);
        return out;
    }
    // Values handed out by Read: handle -> (text, status).
    std::map<int32_t, std::pair<std::string, int32_t>> Read(CVistrel* link) {
        std::map<int32_t, std::pair<std::string, int32_t>> out;
        int32_t count = 0;
        XItemValue* values = nullptr;
        EXPECT_EQ(link->Read(&count, &values), platform::S_OK);
        for (int32_t i = 0; i < count; ++i) {
            EXPECT_EQ(values[i].type, XT_TEXT);
            out[values[i].handle] = {platform::Utf8FromBstr(values[i].value.text),
                                     values[i].status};
        }
        // With nothing to hand out there may be no array to free.
        if (values)
            FreeXItemValues(values, count);
        return out;
    }
    // Asks for a read of the item until one comes, and answers it.
    std::pair<std::string, int32_t> ReadOnce(CVistrel* link, int32_t handle, uint16_t atOnce = 0,
                                             int32_t delay = 0) {
        // One request is enough; only Read is repeated. Values of other items that come up in
        // these polls are dropped, so use it where one item is awaited at a time.
        QueryRead(link, {XReadRequest{handle, delay, atOnce, 0}});
        // Stays as it is when the wait runs out, so a failed comparison shows that no value came.
        std::pair<std::string, int32_t> value{"(none)", 1};
        EXPECT_TRUE(testkit::WaitFor([&] {
            auto values = Read(link);
            if (!values.count(handle))
                return false;
            value = values[handle];
            return true;
        }));
        return value;
    }
    std::vector<int32_t> Write(CVistrel* link,
                               const std::vector<std::pair<int32_t, std::string>>& w) {
        std::vector<XWriteRequest> requests;
        for (auto& [handle, text] : w) {
            XWriteRequest r{};
            r.handle = handle;
            r.type = XT_TEXT;
            // Each text is allocated here and stays the caller's; the loop after the call frees
            // them all, accepted or refused.
            r.value.text = platform::BstrFromUtf8(text);
            requests.push_back(r);
        }
        int32_t* errors = nullptr;
        EXPECT_EQ(link->Write(static_cast<int32_t>(requests.size()), requests.data(), &errors),
                  platform::S_OK);
        std::vector<int32_t> out(errors, errors + requests.size());
        platform::CoTaskMemFree(errors);
        for (auto& r : requests)
            platform::SysFreeString(r.value.text);
        return out;
    }
    // Write results handed out by WriteReady: handle -> status.
    std::map<int32_t, int32_t> WriteReady(CVistrel* link) {
        // Only the status counts here; a handle that appears twice keeps its last one.
        std::map<int32_t, int32_t> out;
        int32_t count = 0;
        XItemValue* values = nullptr;
        EXPECT_EQ(link->WriteReady(&count, &values), platform::S_OK);
        for (int32_t i = 0; i < count; ++i)
            out[values[i].handle] = values[i].status;
        if (values)
            FreeXItemValues(values, count);
        return out;
    }

    testkit::TempRoot root;
    sim::VistrelSimProcess server;
    // Shared by all links of a test, which is what lets links with equal settings end up on one
    // worker.
    driverkit::CXCollector collector{QUORVIX_CLASS(CVistrelWorker)};
    std::vector<CVistrel*> links;
};

TEST_F(LinkTest, ReadsAndWritesThroughTheWorker) {
    ASSERT_TRUE(server.Set("Level", "7.5"));
    CVistrel* link = Started(Connection());
    // The blanks around the name and the flag are not part of them: the item is found on the
    // server as "Level" and is writable.
    XItemRef level = Add(link, "Level , rw");
    XItemRef unknown = Add(link, "Nobody");
    EXPECT_EQ(level.access, XA_READ_WRITE);
    EXPECT_EQ(level.type, XT_TEXT);
    EXPECT_EQ(level.count, -1);
    EXPECT_EQ(ReadOnce(link, level.handle), std::make_pair(std::string("7.5"), 0));
    // The server has no such item; that gives a status of the item's own, while the link goes on
    // working.
    EXPECT_EQ(ReadOnce(link, unknown.handle).second, -64);

    EXPECT_EQ(Write(link, {{level.handle, "8"}}), std::vector<int32_t>({0}));
    std::map<int32_t, int32_t> done;
    // Results are gathered over several polls, because each call hands out only what is ready by
    // then.
    ASSERT_TRUE(testkit::WaitFor([&] {
        for (auto& [h, s] : WriteReady(link))
            done[h] = s;
        return done.count(level.handle) > 0;
    }));
    EXPECT_EQ(done[level.handle], 0);
    // No answer comes to a write: done means sent, and the server may not have taken it yet.
    // A read asked for now travels behind it, so its answer is the written value, and by then
    // the server holds it.
    EXPECT_EQ(ReadOnce(link, level.handle), std::make_pair(std::string("8"), 0));
    EXPECT_EQ(server.Get("Level"), "8");
}

TEST_F(LinkTest, RefusedNamesAndValues) {
    CVistrel* link = Started(Connection());
    // The name holds the mark that separates name and value in a message, so the server would
    // split it in the wrong place.
    XItemRef bad = Add(link, "a<_...=..._>b");
    EXPECT_EQ(bad.handle, 0);
    EXPECT_EQ(bad.count, -1);
    // This name would end the list of a read request early.
    XItemRef closing = Add(link, "x</READ>,rw");
    EXPECT_EQ(closing.handle, 0);
    XItemRef ok = Add(link, "Tank,rw");
    ASSERT_NE(ok.handle, 0);
    // Sent as it stands, the first value would become two pairs, Tank = 1 and Other = 9; the
    // second holds "</", the start of a closing tag. Each is refused with -41 on its own.
    EXPECT_EQ(Write(link, {{ok.handle, "1<_..._NEXT_..._>Other<_...=..._>9"}, {ok.handle, "a</b"}}),
              std::vector<int32_t>({-41, -41}));
    // An item added before Start has no worker: handle 0.
    auto* early = new CVistrel(collector);
    links.push_back(early);
    EXPECT_EQ(Add(early, "Tank").handle, 0);
}

// Of six writes in one call the first four get 0 and the last two -1. The refused ones are not
// kept for later: the server never hears of W4 and W5.
TEST_F(LinkTest, AtMostFourWritesPerCall) {
    CVistrel* link = Started(Connection());
    std::vector<std::pair<int32_t, std::string>> writes;
    for (int i = 0; i < 6; ++i)
        writes.emplace_back(Add(link, "W" + std::to_string(i) + ",rw").handle, std::to_string(i));
    XItemRef reader = Add(link, "R");
    EXPECT_EQ(Write(link, writes), std::vector<int32_t>({0, 0, 0, 0, -1, -1}));
    // An item without ",rw" and a handle that was never given out are refused alike.
    EXPECT_EQ(Write(link, {{reader.handle, "x"}, {999999, "y"}}), std::vector<int32_t>({-1, -1}));
    // W3 is the last one accepted; the loop below reads the others without waiting and so relies
    // on their arriving no later.
    ASSERT_TRUE(testkit::WaitFor([&] { return server.Get("W3") == "3"; }));
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(server.Get("W" + std::to_string(i)), std::to_string(i));
    EXPECT_EQ(server.Get("W4"), std::nullopt);
    EXPECT_EQ(server.Get("W5"), std::nullopt);
}

TEST_F(LinkTest, TheReadAtOnceFlagIsIgnored) {
    ASSERT_TRUE(server.Set("A", "1"));
    CVistrel* link = Started(Connection());
    XItemRef a = Add(link, "A");
    // With the flag the read would be due at once; it waits for its delay instead.
    QueryRead(link, {XReadRequest{a.handle, 600000, 1, 0}});
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(Read(link).empty());
    // A new request with no delay is served although the long one was still waiting.
    EXPECT_EQ(ReadOnce(link, a.handle, 1, 0).first, "1");
}

// Links share a worker when they name one server, however they write its name, with one port,
// application and pause; one on another port of that address reads its own server.
TEST_F(LinkTest, NamesOfOneServerShareOneWorkerAndAnotherPortGetsItsOwn) {
    CVistrel* byName = Started(Connection("localhost"));
    // Blanks around the address and a name in place of it must both lead to the same worker.
    CVistrel* byAddress = Started(Connection(" 127.0.0.1 "));
    CVistrel* otherPort = Started("127.0.0.1,1,,100");
    CVistrel* otherApp = Started("127.0.0.1," + std::to_string(server.Port()) + ",other,5");
    ASSERT_TRUE(server.Set("A", "2"));
    EXPECT_EQ(byName->GetWorker(), byAddress->GetWorker());
    EXPECT_NE(byName->GetWorker(), otherPort->GetWorker());
    EXPECT_NE(byName->GetWorker(), otherApp->GetWorker());
    // Four links make three workers: one for the first two, one for port 1 and one for the
    // application "other".
    EXPECT_EQ(collector.GetWorkerCount(), 3);
    XItemRef a = Add(byAddress, "A");
    EXPECT_EQ(ReadOnce(byAddress, a.handle).first, "2");
    // Nothing listens on port 1: that link's device fails, where the shared worker ran it.
    Add(otherPort, "A");
    EXPECT_TRUE(testkit::WaitFor([&] {
        // Starts from a value that is no expected state, so a call that sets nothing does not pass
        // for an answer.
        int32_t state = -1;
        otherPort->GetState(&state);
        return state == XS_ERROR;
    }));
}

TEST_F(LinkTest, AResetPeerGivesMinusOneAndAReconnectAfterAboutTwoSeconds) {
    ASSERT_TRUE(server.Set("A", "1"));
    CVistrel* link = Started(Connection());
    XItemRef a = Add(link, "A");
    EXPECT_EQ(ReadOnce(link, a.handle).first, "1");
    EXPECT_EQ(server.Accepts(), 1);
    ASSERT_TRUE(server.Fault("reset"));
    // The failed read still hands out a value: the last one known, "1", with status -1 to mark it
    // as stale.
    EXPECT_EQ(ReadOnce(link, a.handle), std::make_pair(std::string("1"), -1));
    // Taken when the test sees the failure, a little after the worker did, so the measured gap is
    // shorter than the real pause; the limit of 1500 ms allows for that.
    auto failed = std::chrono::steady_clock::now();
    ASSERT_TRUE(testkit::WaitFor([&] { return server.Accepts() == 2; }));
    auto gap = std::chrono::steady_clock::now() - failed;
    EXPECT_GE(gap, 1500ms);
    ASSERT_TRUE(server.Set("A", "3"));
    // The same handle works on the new connection; the item need not be added again.
    EXPECT_EQ(ReadOnce(link, a.handle), std::make_pair(std::string("3"), 0));
    int32_t state = -1;
    link->GetState(&state);
    EXPECT_EQ(state, XS_COMMUNICATING);
}

// Records the tray pictures the workers ask for.
class TrayShell : public driverkit::IXShell {
public:
    void SetTrayState(int state) override {
        // Workers call this from their own threads while the test reads the list, hence the lock.
        // Repeats of the current state are left out, so the list holds changes only.
        std::lock_guard<std::mutex> lock(mutex);
        if (states.empty() || states.back() != state)
            states.push_back(state);
    }
    std::vector<int> States() {
        // Returns a copy made under the lock, which the test can examine while more states come
        // in.
        std::lock_guard<std::mutex> lock(mutex);
        return states;
    }
    std::mutex mutex;
    std::vector<int> states;
};

TEST_F(LinkTest, TheTrayShowsTheFirstGenerationPictures) {
    TrayShell shell;
    // The shell is a local object known to the drivers by its address. It must be taken out again
    // before the test returns, so only EXPECTs, which do not return early, stand in between.
    driverkit::SetShell(&shell);
    const int port = server.Port();
    CVistrel* link = Started(Connection());
    // Connecting (4), then communicating (0).
    EXPECT_TRUE(testkit::WaitFor([&] {
        // One copy for all the checks, so the size and the elements belong together.
        auto s = shell.States();
        return s.size() >= 2 && s[0] == 4 && s[1] == 0;
    }));
    link->Stop();
    // Checked without waiting: the standby picture must be set by the time Stop returns.
    EXPECT_EQ(shell.States().back(), 3);  // standby
    server.Stop();
    // The same port with nobody listening any more; the application and the pause are left out.
    Started("127.0.0.1," + std::to_string(port));
    EXPECT_TRUE(testkit::WaitFor([&] { return shell.States().back() == 2; }));  // error
    // TearDown would stop the links too late, after the shell is gone, so they are stopped here
    // before it is removed.
    for (CVistrel* l : links)
        l->Stop();
    driverkit::SetShell(nullptr);
}

TEST_F(LinkTest, AServerThatIsNotThereShowsAsTheErrorState) {
    // Read while the server still runs, since the link needs the port after the stop.
    const int port = server.Port();
    server.Stop();
    CVistrel* link = Started("127.0.0.1," + std::to_string(port));
    XItemRef a = Add(link, "A");
    // Adding an item needs a started link, not a connection.
    EXPECT_NE(a.handle, 0);
    // The items keep what they had; the device's state tells.
    EXPECT_TRUE(testkit::WaitFor([&] {
        int32_t state = -1;
        link->GetState(&state);
        return state == XS_ERROR;
    }));
}

TEST_F(LinkTest, StoppingTheLastLinkSendsQuit) {
    CVistrel* link = Started(Connection());
    XItemRef a = Add(link, "A");
    // The finished read proves that the connection is up; without it Stop could come before there
    // is anyone to send "quit" to.
    ReadOnce(link, a.handle);
    link->Stop();
    // The server is a process of its own and may count the message a little after Stop has
    // returned.
    ASSERT_TRUE(testkit::WaitFor([&] { return server.Quits() == 1; }));
}

}  // namespace
}  // namespace vistrel
