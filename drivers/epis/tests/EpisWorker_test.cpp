// The EPIS worker through the server class against the stand-in control: transfers as the
// control sees them, blocks, read before write, completions that never come, a control that
// never reports ready, and the connection texts.
#include "drivers/epis/EpisWorker.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "base/XParser.h"
#include "driverkit/tests/ObserverStrings.h"
#include "drivers/epis/EpisChannel.h"
#include "drivers/epis/EpisClass.h"
#include "drivers/epis/tests/EpisFixture.h"
#include "platform/com/Bstr.h"
#include "testkit/DeviceText.h"
#include "testkit/FakeTick.h"
#include "testkit/WaitFor.h"
#include "xtarvo/ArrayValue.h"

namespace epis::test {
namespace {

bool Has(const std::vector<std::string>& calls, const std::string& call) {
    return std::find(calls.begin(), calls.end(), call) != calls.end();
}

// Counts by prefix, so "ReadData" matches a call with any arguments, whereas Has needs the whole
// call text with its arguments.
size_t CountOf(const std::vector<std::string>& calls, const std::string& prefix) {
    return static_cast<size_t>(std::count_if(calls.begin(), calls.end(), [&](const auto& c) {
        return c.compare(0, prefix.size(), prefix) == 0;
    }));
}

// A text that does not parse is refused by the class with the field that breaks, and the
// client that asks gets the reason, also for a pause outside 10 to 500 ms (which the parse alone
// reads as the default).
TEST_F(EpisTest, ConnectionTextsGivePortPauseOrError) {
    // The error and the reason are separate verdicts. COM2,600 parses with error 0 and the default
    // pause of 25, yet the class refuses it, so its reason is not empty.
    const struct {
        const char* text;
        int32_t error;
        int port;
        int pause;
        const char* reason;
    } kCases[] = {
        {"COM2", 0, 2, 25, ""},
        {"com2:,100", 0, 2, 100, ""},
        {"COM2,5", 0, 2, 25, "field 2 (pause) '5' is outside 10 to 500"},
        {"COM2,600", 0, 2, 25, "field 2 (pause) '600' is outside 10 to 500"},
        {"COM2,501", 0, 2, 25, "field 2 (pause) '501' is outside 10 to 500"},
        {"COM2, 0000050 ", 0, 2, 50, ""},
        {"COM2,10", 0, 2, 10, ""},
        {"COM2,500", 0, 2, 500, ""},
        {"COM2,", 0, 2, 25, ""},
        {"COM12", 0, 12, 25, ""},
        {"COM1:", 0, 1, 25, ""},
        {"COM2,25ms", 0, 2, 25, "field 2 (pause) '25ms' is no whole number of ms"},
        {"COM2,25,9", 0, 2, 25, "the text has more than 2 fields (port, pause)"},
        {"COM", -8, 0, 25, "field 1 (port) 'COM' names no port COM1 to COM99"},
        {"COM0", -8, 0, 25, "field 1 (port) 'COM0' names no port COM1 to COM99"},
        {"COMX", -8, 0, 25, "field 1 (port) 'COMX' names no port COM1 to COM99"},
        {"COM123", -8, 0, 25, "field 1 (port) 'COM123' names no port COM1 to COM99"},
        {"LPT1", -8, 0, 25, "field 1 (port) 'LPT1' names no port COM1 to COM99"},
        {"keine", -8, 0, 25, "field 1 (port) 'keine' names no port COM1 to COM99"},
        {"", -9, 0, 25, "the text is empty; it names the port (COM1 to COM99)"},
        {",", -8, 0, 25, "field 1 (port) '' names no port COM1 to COM99"},
    };
    for (const auto& c : kCases) {
        int port = -1, pause = -1;
        EXPECT_EQ(CEMD_ActiveXWorker::ParseConnection(c.text, port, pause), c.error) << c.text;
        // The port and pause are compared only for texts without an error code.
        if (c.error == 0) {
            EXPECT_EQ(port, c.port) << c.text;
            EXPECT_EQ(pause, c.pause) << c.text;
        }
        CEMD_ActiveX* link = new CEMD_ActiveX;
        platform::Bstr text(c.text), device("Emd");
        // 7 is neither of the two VARIANT_BOOL values, so the comparison below fails if Open
        // leaves the flag unwritten.
        VARIANT_BOOL ok = 7;
        // A refused text is no COM failure: Open returns S_OK either way and puts its verdict in
        // the flag.
        ASSERT_EQ(link->Open(text.get(), device.get(), &ok), platform::S_OK);
        EXPECT_EQ(ok, *c.reason ? platform::VARIANT_FALSE : platform::VARIANT_TRUE) << c.text;
        // Request answers in the string it was asked with, so the same Bstr is parsed as the reply
        // afterwards.
        platform::Bstr asked("<?xml version=\"1.0\"?><request><ConnectionRefusal/></request>");
        driverkit::XItemInfo info{};
        ok = platform::VARIANT_FALSE;
        EXPECT_EQ(link->Request(asked.InOut(), &info, &ok), platform::S_OK);
        xbase::CXParser answer;
        const xbase::CXParserElement* refusal =
            answer.Parse(asked.Utf8())
                ? answer.Root().FindElement("result\\ConnectionRefusal", false)
                : nullptr;
        const xbase::CXAttribute* why = refusal ? refusal->FindAttribute("Reason", false) : nullptr;
        // The Reason attribute must be there after an accepted text too, where it is empty. A
        // missing attribute is therefore an error in every row.
        ASSERT_NE(why, nullptr) << asked.Utf8();
        EXPECT_EQ(why->TextValue(), c.reason);
        link->Release();
    }
}

TEST_F(EpisTest, OpenReachesTheControlAndReportsItsRefusals) {
    const struct {
        const char* text;
        bool started;
        int32_t error;
        const char* openCall;
    } kCases[] = {
        {"COM2", true, 0, "OpenPort(Dummy,2)"},
        {"COM7", false, -9, "OpenPort(Dummy,7)"},  // the control refuses the port
        // Texts the class refuses: a worker without settings opens no port and says so.
        {"COMX", false, -9, nullptr},
        {"", false, -9, nullptr},
    };
    for (const auto& c : kCases) {
        // A bare worker shows the result of the open itself. COM7 fails here with -9, although a
        // device started through the class on the same port counts as started further down.
        CEMD_ActiveXWorker worker;
        EXPECT_EQ(testkit::OpenText(worker, epis::ReadEpisText, c.text, false), c.started)
            << c.text;
        EXPECT_EQ(worker.GetLastError(), c.error) << c.text;
        // Taking the log in each row keeps the OpenPort call for COM7 out of the next rows, which
        // expect no such call at all.
        const auto calls = StandIn::Get().Calls();
        if (c.openCall) {
            EXPECT_TRUE(Has(calls, c.openCall)) << c.text;
            // Start is sent to the control only once it has accepted the port, so for COM7 the log
            // holds OpenPort but no Start.
            EXPECT_EQ(Has(calls, "Start"), c.started) << c.text;
        } else {
            EXPECT_EQ(CountOf(calls, "OpenPort"), 0u) << c.text;
        }
        worker.Close();
    }
    // Through the class: a text without a valid interface fails Start and leaves no worker.
    for (const char* text : {"COMX", "COM0", ""}) {
        LinkPtr link = NewLink();
        EXPECT_FALSE(OpenAndStart(link.get(), text)) << text;
        // A refused text must not leave a worker behind, in contrast to a refused port, which
        // keeps its worker so that it can try again.
        EXPECT_EQ(link->GetWorker(), nullptr) << text;
    }
    // A port the control refuses starts the worker; its items carry -9 while the port is
    // tried again.
    LinkPtr link = NewLink();
    EXPECT_TRUE(OpenAndStart(link.get(), "COM7"));
    ASSERT_NE(link->GetWorker(), nullptr);
    const XItemRef item = AddItem(link.get(), "%MW1");
    XItemValue v{};
    // The read itself succeeds and delivers an answer; the failure to open the port is carried in
    // the item's status.
    ASSERT_TRUE(ReadValue(link.get(), item.handle, v));
    EXPECT_EQ(v.status, CEMD_ActiveXWorker::kErrorNoPort);
}

TEST_F(EpisTest, AMissingControlIsAFailedOpenUntilItIsThere) {
    // With no control registered the worker cannot create one, and the open reports the same -9 as
    // a refused port.
    RegisterControl(false);
    CEMD_ActiveXWorker worker;
    EXPECT_FALSE(testkit::OpenText(worker, epis::ReadEpisText, "COM1", false));
    EXPECT_EQ(worker.GetLastError(), -9);
    // Through the class the device starts and its items say the port is not open...
    StandIn::Get().SetWord(20, 0x4242);
    LinkPtr link = NewLink();
    ASSERT_TRUE(OpenAndStart(link.get(), "COM1,10"));
    const XItemRef item = AddItem(link.get(), "%MW20");
    XItemValue v{};
    ASSERT_TRUE(ReadValue(link.get(), item.handle, v));
    EXPECT_EQ(v.status, CEMD_ActiveXWorker::kErrorNoPort);
    // ...until the control is registered: the next attempt, 5 s after the failure, reaches it.
    RegisterControl(true);
    // The poll asks for a fresh read each round, because reads made before the next open attempt
    // are answered with -9. Checking the value as well as the status shows that the answer came
    // from the control's words.
    ASSERT_TRUE(WaitFor([&] {
        XItemValue w{};
        return ReadValue(link.get(), item.handle, w) && w.status == 0 && w.value.u16 == 0x4242;
    }));
}

TEST_F(EpisTest, ReadsAndBlocksAsTheControlSeesThem) {
    const uint16_t words[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 0xFFFF};
    // The last word is 0xFFFF so that a value with all bits set is carried through the array
    // unchanged as well.
    StandIn::Get().poke(100, words, 10);
    LinkPtr link = NewLink();
    ASSERT_TRUE(OpenAndStart(link.get(), "COM1,10"));
    const XItemRef array = AddItem(link.get(), "%MW100-10");
    // A handle of 0 would mean that the item was not added.
    ASSERT_NE(array.handle, 0);
    XItemValue v{};
    ASSERT_TRUE(ReadValue(link.get(), array.handle, v));
    EXPECT_EQ(v.status, 0);
    ASSERT_EQ(v.type, XT_UINT16_ARRAY);
    std::vector<uint16_t> got;
    TakeArrayValue(v.value.array, 10, got);
    FreeXValue(v.type, v.value);
    EXPECT_EQ(got, std::vector<uint16_t>(words, words + 10));
    // The last argument counts bytes: ten words from 100 give 20.
    EXPECT_TRUE(Has(StandIn::Get().Calls(), "ReadData(11,100,20)"));
    link.reset();

    // Items far apart within 256 words share one block; farther ones take two.
    const struct {
        const char* second;
        std::vector<std::string> reads;
    } kBlocks[] = {
        {"%MW200", {"ReadData(11,1,400)"}},
        {"%MW300", {"ReadData(11,1,2)", "ReadData(11,300,2)"}},
    };
    for (const auto& b : kBlocks) {
        StandIn::Get().setMode(2, kNormal);
        LinkPtr two = NewLink();
        ASSERT_TRUE(OpenAndStart(two.get(), "COM3,10"));
        StandIn::Get().Calls();
        const XItemRef a = AddItem(two.get(), "%MW1");
        const XItemRef c = AddItem(two.get(), b.second);
        XItemValue va{}, vc{};
        // Each item is read once alone first, so that both have been answered before the joint
        // request goes out.
        ASSERT_TRUE(ReadValue(two.get(), a.handle, va));
        ASSERT_TRUE(ReadValue(two.get(), c.handle, vc));
        // The log must be emptied here: for %MW300 the two single reads above leave the very calls
        // expected of the joint request.
        StandIn::Get().Calls();
        // Both due at one time, a little ahead: the worker finds them together.
        XReadRequest both[2] = {{a.handle, 100, 0, 0}, {c.handle, 100, 0, 0}};
        int32_t* errors = nullptr;
        two->QueryRead(2, both, &errors);
        platform::CoTaskMemFree(errors);
        int answered = 0;
        // The two answers may come in one Read or in two, so the counts are added up until both
        // are in. Each batch is freed once counted.
        ASSERT_TRUE(WaitFor([&] {
            int32_t count = 0;
            XItemValue* values = nullptr;
            two->Read(&count, &values);
            answered += count;
            FreeXItemValues(values, count);
            return answered >= 2;
        }));
        const auto calls = StandIn::Get().Calls();
        for (const std::string& r : b.reads)
            EXPECT_TRUE(Has(calls, r)) << b.second << " " << r;
        two.reset();
    }
}

TEST_F(EpisTest, AWriteReadsItsBlockFirst) {
    // Bits 4 to 7 are set and bit 3 is clear, so the write of bit 3 must give 0x00F8. Without the
    // read before the write, the other bits of the word would be lost.
    StandIn::Get().SetWord(10, 0x00F0);
    LinkPtr link = NewLink();
    ASSERT_TRUE(OpenAndStart(link.get(), "COM2,10"));
    const XItemRef bit = AddItem(link.get(), "%MW10.3,rw");
    ASSERT_NE(bit.handle, 0);
    XItemValue v{};
    ASSERT_TRUE(ReadValue(link.get(), bit.handle, v));
    // The read above made the same ReadData(11,10,2) call. Dropping it ensures that the read found
    // below belongs to the write.
    StandIn::Get().Calls();
    XValue value{};
    value.b = 1;
    int32_t status = -1;
    ASSERT_TRUE(WriteValue(link.get(), bit.handle, XT_BOOL, value, &status));
    EXPECT_EQ(status, 0);
    EXPECT_EQ(StandIn::Get().Word(10), 0x00F8);
    const auto calls = StandIn::Get().Calls();
    const auto read = std::find(calls.begin(), calls.end(), "ReadData(11,10,2)");
    const auto write = std::find(calls.begin(), calls.end(), "WriteData(11,10,2)");
    ASSERT_NE(read, calls.end());
    ASSERT_NE(write, calls.end());
    // Both iterators point into the same copy of the log, so their distances from its start give
    // the order of the calls.
    EXPECT_LT(read - calls.begin(), write - calls.begin());

    // A double word is written low word first.
    const XItemRef dw = AddItem(link.get(), "%MD30,rw");
    ASSERT_TRUE(ReadValue(link.get(), dw.handle, v));
    value = XValue{};
    value.u32 = 0x12345678u;
    ASSERT_TRUE(WriteValue(link.get(), dw.handle, XT_UINT32, value, &status));
    EXPECT_EQ(status, 0);
    // %MD30 covers words 60 and 61, and 0x12345678 puts its lower half, 0x5678, into word 60.
    EXPECT_EQ(StandIn::Get().Word(60), 0x5678);
    EXPECT_EQ(StandIn::Get().Word(61), 0x1234);
}

TEST_F(EpisTest, TransfersThatNeverCompleteFailAfterFiveSeconds) {
    StandIn::Get().SetWord(500, 0x1111);
    LinkPtr link = NewLink();
    ASSERT_TRUE(OpenAndStart(link.get(), "COM4,10"));
    // The mode changes only after the device has started, so the port opens normally and it is the
    // transfer that hangs.
    StandIn::Get().setMode(2, kNeverCompletes);
    const XItemRef item = AddItem(link.get(), "%MW500,rw");
    const auto t0 = std::chrono::steady_clock::now();
    XItemValue v{};
    ASSERT_TRUE(ReadValue(link.get(), item.handle, v));
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_EQ(v.status, CEMD_ActiveXWorker::kErrorReadTimeout);
    // The bound lies a little below the 5000 ms completion timeout, to leave room for timing
    // differences.
    EXPECT_GE(seconds, 4.5);
    // The write's pre-read fails the same way: nothing is written, the write fails with it.
    StandIn::Get().Calls();
    XValue value{};
    value.u16 = 0x2222;
    int32_t status = 0;
    ASSERT_TRUE(WriteValue(link.get(), item.handle, XT_UINT16, value, &status));
    // The write reports the read timeout, -45, and not the write timeout, -44, because it was its
    // read that did not complete.
    EXPECT_EQ(status, CEMD_ActiveXWorker::kErrorReadTimeout);
    EXPECT_EQ(CountOf(StandIn::Get().Calls(), "WriteData"), 0u);
    // The word keeps its old value, which shows from the control's side that no write reached it.
    EXPECT_EQ(StandIn::Get().Word(500), 0x1111);
}

TEST_F(EpisTest, AControlThatNeverReportsReadyFailsReadsAtOnce) {
    // Set before the device starts, unlike in the timeout test, because here it is the control's
    // ready report that must stay away.
    StandIn::Get().setMode(2, kNeverReady);
    LinkPtr link = NewLink();
    ASSERT_TRUE(OpenAndStart(link.get(), "COM1,10"));
    const XItemRef item = AddItem(link.get(), "%MW7");
    const auto t0 = std::chrono::steady_clock::now();
    XItemValue v{};
    ASSERT_TRUE(ReadValue(link.get(), item.handle, v));
    EXPECT_EQ(v.status, CEMD_ActiveXWorker::kErrorNoPort);
    // Four seconds is less than the 5-second completion timeout, so passing shows that the read
    // was answered without waiting for a transfer.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(4));
    EXPECT_EQ(CountOf(StandIn::Get().Calls(), "ReadData"), 0u);
}

TEST_F(EpisTest, OtherAreasAreAnsweredWithoutACall) {
    // The worker is used without a link, so the test calls ReadWords and WriteWords itself and can
    // look at their results directly.
    CEMD_ActiveXWorker worker;
    ASSERT_TRUE(testkit::OpenText(worker, epis::ReadEpisText, "COM2", false));
    ASSERT_TRUE(WaitFor([] { return Has(StandIn::Get().Calls(), "Start"); }));
    // Event 1 arrives after the stand-in's delay (later on a loaded machine); asking another
    // area before it calls nothing either.
    ASSERT_TRUE(WaitFor([&] { return worker.ReadWords(1, 0, 0, 10); }));
    // Drops what the open and the polling left in the log, so that the empty log below speaks for
    // the next two calls alone.
    StandIn::Get().Calls();
    EXPECT_TRUE(worker.ReadWords(1, 0, 0, 10));
    EXPECT_TRUE(worker.WriteWords(1, 0, 0, 10));
    EXPECT_TRUE(StandIn::Get().Calls().empty());
    // Closing must stop the control and give its port back; both calls are looked for in the log
    // afterwards.
    worker.Close();
    const auto calls = StandIn::Get().Calls();
    EXPECT_TRUE(Has(calls, "Stop"));
    EXPECT_TRUE(Has(calls, "ClosePort(1)"));
}

TEST_F(EpisTest, RequestChecksAddressesOnly) {
    // The link is neither opened nor started: checking an address needs no worker.
    LinkPtr link = NewLink();
    const struct {
        const char* text;
        bool ok;
        const char* answer;
        int32_t access, type;
    } kCases[] = {
        {"%MW10RW", true, "%MW10,rw", XA_READ_WRITE, XT_UINT16},
        {"%mb7.3", true, "%MB7.3", XA_READ, XT_BOOL},
        {"", false, "", 0, 0},
        {"%EW1", false, "%EW1", 0, 0},
        {"<?xml version=\"1.0\"?><command><ShutdownDriver/></command>", false,
         "<?xml version=\"1.0\"?><command><ShutdownDriver/></command>", 0, 0},
    };
    for (const auto& c : kCases) {
        platform::Bstr text(c.text);
        // The fields start at -1, a value that no expected answer has, so each one compared below
        // must have been written by Request.
        XItemInfo info{-1, -1, -1};
        VARIANT_BOOL ok = platform::VARIANT_TRUE;
        ASSERT_EQ(link->Request(text.InOut(), &info, &ok), platform::S_OK);
        EXPECT_EQ(ok == platform::VARIANT_TRUE, c.ok) << c.text;
        // An accepted address comes back in canonical form and a refused text comes back as it
        // was. The shutdown command is among the refused ones: it is returned unchanged and not
        // carried out.
        EXPECT_EQ(text.Utf8(), c.answer) << c.text;
        if (c.ok) {
            EXPECT_EQ(info.reserved, 0);
            EXPECT_EQ(info.access, c.access) << c.text;
            EXPECT_EQ(info.type, c.type) << c.text;
        }
    }
    platform::Bstr name;
    ASSERT_EQ(link->GetTypeName(name.Put()), platform::S_OK);
    EXPECT_EQ(name.Utf8(), "EPIS EMD-Serie");
    int32_t code = 0;
    link->GetProtocolCode(&code);
    EXPECT_EQ(code, 17);
    // Successors through the class; an empty text stays empty.
    for (auto [in, out] :
         {std::pair{"%MW10", "%MW11"}, std::pair{"", ""}, std::pair{"garbage", "garbage"}}) {
        platform::Bstr t(in);
        VARIANT_BOOL ok = platform::VARIANT_FALSE;
        // Despite its name the call moves the address on to its successor: %MW10 becomes %MW11. A
        // text that is no address stays as it is.
        link->NormalizeItemText(t.InOut(), &ok);
        EXPECT_EQ(t.Utf8(), out) << in;
    }
}

}  // namespace
}  // namespace epis::test

namespace epis::test {
namespace {

TEST_F(EpisTest, JobListsStayInTheLogFolder) {
    LinkPtr link = NewLink();
    // The port field reads "COM1" and ignores the rest, which the title still carries.
    ASSERT_TRUE(OpenAndStart(link.get(), "COM1/../x:.y,10"));
    auto* worker = dynamic_cast<CEMD_ActiveXWorker*>(link->GetWorker());
    ASSERT_NE(worker, nullptr);
    // The title becomes a single file name: the four characters /../ turn into four underscores,
    // so the text cannot lead out of the log folder.
    const std::filesystem::path expected =
        m_root.path() / "log" / "EPIS EMD-Serie - COM1____x_y,10.html";
    EXPECT_EQ(worker->JobListPath(), expected);
    // The list is written only while this switch is on, so it must be set before the read that is
    // to appear in it.
    worker->SetLogSwitch(driverkit::CXWorker::kSwitchReadJobs, true);
    const XItemRef item = AddItem(link.get(), "%MW3,rw");
    XItemValue v{};
    ASSERT_TRUE(ReadValue(link.get(), item.handle, v));
    // The worker may write its list after the value has gone out.
    std::string text;
    // The file is opened anew in each round. While it does not exist yet the text stays empty and
    // the wait goes on.
    EXPECT_TRUE(testkit::WaitFor([&] {
        std::ifstream in(expected);
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        return text.find("<td>%MW3,rw</td>") != std::string::npos;
    })) << text;
    worker->SetLogSwitch(driverkit::CXWorker::kSwitchReadJobs, false);
    EXPECT_NE(text.find("<table border=1><tr><th>Readjobs</th></tr>\r\n"), std::string::npos);
    // Had the text been used as a path, something named x could have appeared beside the log
    // folder.
    EXPECT_FALSE(std::filesystem::exists(m_root.path() / "x"));
}

}  // namespace
}  // namespace epis::test

namespace epis::test {
namespace {

// States 0 to 3 each have their own tray state, and 7, which lies outside them, falls back to 3,
// the same as state 1.
TEST(EpisTray, WorkerStatesShowTheFirstGenerationsPictures) {
    // Tray states of the first-generation shell: 0 running, 2 error, 4 connecting, 3 standby.
    const struct { int state, tray; } kCases[] = {{0, 2}, {1, 3}, {2, 4}, {3, 0}, {7, 3}};
    CEMD_ActiveXWorker worker;
    for (const auto& c : kCases)
        EXPECT_EQ(worker.GetTrayState(c.state), c.tray) << c.state;
}

// The PLC layer over an image of marker words in place of the control: transfers over a
// refused word fail, as ones the control never completes do.
class ImageWorker : public CEpisSpsWorker {
public:
    bool Open(const std::string&, bool) override {
        // Being connected is all that IsReady asks for here, so the cycle can go on to its job
        // steps without a port.
        SetConnected(true);
        return true;
    }
    bool IsReady() const override { return IsConnected(); }
    bool ReadWords(int32_t, int32_t, int32_t start, int32_t count) override {
        // One flag chooses which direction fails: with refuseReads set only reads over the refused
        // word fail, otherwise only writes do.
        if (refuseReads && Covers(start, count))
            return false;
        // As the base class expects, the transfer uses the first count words of the buffer,
        // wherever in the controller the block starts.
        std::copy_n(image.begin() + start, count, Words().begin());
        return true;
    }
    bool WriteWords(int32_t, int32_t, int32_t start, int32_t count) override {
        if (!refuseReads && Covers(start, count))
            return false;
        std::copy_n(Words().begin(), count, image.begin() + start);
        return true;
    }
    bool Covers(int32_t start, int32_t count) const {
        // The range ends before start + count: words 10 and 11 cover a refused 11, words 9 and 10
        // do not. The default of -1 is never covered, as blocks start at 0 or above.
        return refused >= start && refused < start + count;
    }
    // Pauses return at once, so the steps of the cycle run without real waiting.
    void Pause(uint32_t) override {}

    // Holds words 0 to 1023; the addresses given to this worker must lie within them.
    std::vector<uint16_t> image = std::vector<uint16_t>(1024, 0);
    int32_t refused = -1;
    bool refuseReads = false;
};

// A write that cannot go out is answered failed in its own step, and the writes asked for
// after it go out in the steps that follow.
TEST(EpisJobs, AWriteThatCannotGoOutHoldsUpNoOther) {
    struct Case {
        const char* stuck;
        int32_t refused;
        bool refuseReads;  // else its write fails
        int32_t error;
    };
    // In the first row the write of word 10 itself fails, giving -44. %MD5 covers words 10 and 11,
    // so refusing reads of word 11 already fails the read before its write, giving -45.
    const Case cases[] = {
        {"%MW10,rw", 10, false, CEMD_ActiveXWorker::kErrorWriteTimeout},
        {"%MD5,rw", 11, true, CEMD_ActiveXWorker::kErrorReadTimeout},  // its read first fails
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stuck);
        testkit::FakeTick tick(1000);
        ImageWorker worker;
        worker.refused = c.refused;
        worker.refuseReads = c.refuseReads;
        // No thread runs the worker. Two steps from phase 0 bring it to phase 2, where the job
        // turns begin, and from there the test chooses the phase itself.
        worker.SetPhase(0);
        worker.DoYourWork();
        worker.DoYourWork();
        ASSERT_EQ(worker.GetPhase(), 2);
        std::vector<CEpisChannel*> items;
        for (const char* address : {c.stuck, "%MW40,rw", "%MB101,rw"}) {
            auto* created = new CEpisChannel;
            ASSERT_TRUE(created->Parse(address, CEpisChannel::kBufferWords)) << address;
            // The worker decides which channel is used, so the test keeps the pointer that
            // ShareChannel returns and later hands that one to ReleaseChannel.
            items.push_back(static_cast<CEpisChannel*>(worker.ShareChannel(created)));
        }
        auto request = [&](CEpisChannel* item, uint32_t value) {
            XValue v{};
            v.u32 = value;
            // Channel values and job marks change only under the worker lock, so the value and its
            // write request are set in one locked stretch.
            worker.Lock(xbase::CLockAble::kInfinite);
            ASSERT_TRUE(item->SetWriteValue(item->GetType(), v, 45000.0));
            item->RequestWrite();
            worker.Unlock();
        };
        request(items[0], 0x9999);
        // The others are asked for later.
        tick.Advance(10);
        // The qualified call runs the base class's step instead of the PLC layer's override,
        // between the first request and the two later ones.
        worker.driverkit::CXWorker::DoYourWork();
        request(items[1], 0x1234);
        request(items[2], 0xAB);
        for (int i = 0; i < 3; ++i) {
            // The phase is put back to 3, the writing step, in every round. Three rounds are
            // enough for the failing write and the two requested after it.
            worker.SetPhase(3);
            worker.DoYourWork();
        }
        worker.Lock(xbase::CLockAble::kInfinite);
        // The failed write must not stay pending either: it is finished with its error code. If it
        // were kept, it could stand at the head of the list again and hold up the others.
        for (CEpisChannel* item : items)
            EXPECT_FALSE(item->IsWritePending());
        EXPECT_EQ(items[0]->GetWriteErrorCode(), c.error);
        EXPECT_EQ(items[1]->GetWriteErrorCode(), 0);
        EXPECT_EQ(items[2]->GetWriteErrorCode(), 0);
        worker.Unlock();
        EXPECT_EQ(worker.image[40], 0x1234);
        EXPECT_EQ(worker.image[50], 0xAB00);  // byte 101: the high byte of word 50
        // The value 0x9999 never arrived, whether the write itself failed or the read before it.
        EXPECT_EQ(worker.image[10], 0);
        for (CEpisChannel* item : items)
            worker.ReleaseChannel(item);
    }
}

// At rest the worker waits for its next job: a read from 19 ms before it is due, a write at
// once; outside the job turns it never waits.
TEST(EpisJobs, AnIdleWorkerKnowsWhenItsNextJobIsDue) {
    testkit::FakeTick tick(1000);
    ImageWorker worker;
    worker.SetPhase(0);
    worker.DoYourWork();
    worker.DoYourWork();
    ASSERT_EQ(worker.GetPhase(), 2);
    std::vector<CEpisChannel*> items;
    // From word 10 to word 300 is 291 words, more than the 256 of one block. Serving the read of
    // one item therefore leaves the other's request standing, which the later cases rely on.
    for (const char* address : {"%MW10,rw", "%MW300"}) {
        auto* created = new CEpisChannel;
        ASSERT_TRUE(created->Parse(address, CEpisChannel::kBufferWords)) << address;
        items.push_back(static_cast<CEpisChannel*>(worker.ShareChannel(created)));
    }
    // Requests change channel state, so each case makes them through this helper, under the worker
    // lock.
    auto locked = [&](const std::function<void()>& call) {
        worker.Lock(xbase::CLockAble::kInfinite);
        call();
        worker.Unlock();
    };
    struct Case {
        const char* what;
        std::function<void()> then;
        uint32_t ms;  // MsToNextJob afterwards
    };
    // The cases build on each other and must stay in this order. The reads are due after 500 and
    // 200 ms, each less the 19 ms of lead: 481, then 181. After 150 ms 31 are left; after 190 ms
    // the nearer read is only 10 ms away, inside the lead, so the wait is 0.
    const Case cases[] = {
        {"nothing asked", [] {}, CEpisSpsWorker::kLongestIdleMs},
        {"a read in 500 ms", [&] { locked([&] { items[0]->RequestRead(500, 0); }); }, 481},
        {"the earlier of two reads", [&] { locked([&] { items[1]->RequestRead(200, 0); }); }, 181},
        {"150 ms later", [&] { tick.Advance(150); }, 31},
        {"within the read's start", [&] { tick.Advance(40); }, 0},
        {"answered, the other read is next",
         [&] {
             // Phase 2 is the reading step. It serves the read of %MW300, and the wait then
             // follows from the read of %MW10, due at 500: 500 - 190 - 19 = 291.
             worker.SetPhase(2);
             worker.DoYourWork();
         },
         500 - 190 - 19},
        {"a write is due at once",
         [&] {
             locked([&] {
                 XValue v{};
                 v.u16 = 7;
                 ASSERT_TRUE(items[0]->SetWriteValue(items[0]->GetType(), v, 45000.0));
                 items[0]->RequestWrite();
             });
         },
         0},
        {"connecting", [&] { worker.SetPhase(0); }, 0},
    };
    for (const Case& c : cases) {
        c.then();
        EXPECT_EQ(worker.MsToNextJob(), c.ms) << c.what;
    }
    for (CEpisChannel* item : items)
        worker.ReleaseChannel(item);
}

TEST(EpisProgram, CarriesTheObserverSettingsNames) {
    // The strings are added before the program is looked at, in the same order as in main.
    AddEpisStrings();
    driverkit::test::ExpectObserverStrings(EpisProgram());
}

}  // namespace
}  // namespace epis::test
