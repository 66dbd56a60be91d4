// The S5 H1 class's text and worker against the stand-in H1 library: the text's faults, the
// blocks as the worker fills them, the status table, the job waits, a missing library or
// function, and the reconnection after a lost connection.

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "driverkit/sps/SpsChannel.h"
#include "drivers/siemens/S5H1DlgLogic.h"
#include "drivers/siemens/S5H1Settings.h"
#include "drivers/siemens/S5H1Worker.h"
#include "drivers/siemens/tests/WorkerTest.h"
#include "platform/os/SharedLibrary.h"
#include "platform/registry/Registry.h"
#include "testkit/TempRoot.h"

using namespace siemens;
using driverkit::CSpsChannel;
using driverkit::CXWorker;
using platform::Hive;
using platform::Registry;

using siemens::test::OpenText;

namespace {

// Holds just the five required fields, the address and four TSAPs. Tests append timeout, interval
// and OFFLINE in that order; without them the values are 10, 25 and online.
constexpr const char* kText = "080006010000,LT-RECEI,LT-RECEI,LT-FETCH,LT-FETCH";

// The stand-in's test controls, from the same loaded library the worker uses.
struct StandIn {
    // Clears what earlier tests left in the library, which stays loaded for the whole run.
    void (*reset)();
    void (*setStatus)(int32_t, int32_t);
    void (*setDelay)(int32_t);
    void (*setHang)(int32_t);
    // Fills in, in this order, the blocks opened, the blocks closed and the jobs started.
    void (*counts)(int32_t*, int32_t*, int32_t*);
    // Takes the kind (0 for DB, 1 for DX), the block number and the size. The tests add a block
    // here before they read or write it through the worker.
    int32_t (*addBlock)(int32_t, int32_t, int32_t);
    // Takes an area name, a block number, an offset in bytes, the data and its length in bytes.
    // The worker counts in words, so its word 3 is offset 6 here.
    int32_t (*poke)(const char*, int32_t, int32_t, const uint8_t*, int32_t);
    int32_t (*peek)(const char*, int32_t, int32_t, uint8_t*, int32_t);

    // The library is loaded and its functions looked up once, on the first call. Later tests get
    // the same pointers and therefore the same library state.
    static const StandIn& Get() {
        static StandIn s = [] {
            StandIn c{};
            void* lib = platform::LoadSharedLibrary(H1_STAND_IN);
            // The pointer type is taken from the member being filled, so the cast agrees with the
            // declaration above. The compiler cannot check that the declaration agrees with the
            // library's function, so a changed signature has to be changed here by hand.
            auto sym = [&](auto& f, const char* name) {
                f = reinterpret_cast<std::remove_reference_t<decltype(f)>>(
                    platform::FindSymbol(lib, name));
            };
            sym(c.reset, "H1TestReset");
            sym(c.setStatus, "H1TestSetStatus");
            sym(c.setDelay, "H1TestSetDelay");
            sym(c.setHang, "H1TestSetHang");
            sym(c.counts, "H1TestCounts");
            sym(c.addBlock, "H1TestAddBlock");
            sym(c.poke, "H1TestPoke");
            sym(c.peek, "H1TestPeek");
            return c;
        }();
        return s;
    }
    // Returns a snapshot, so a test can keep one number or compare all three at once; it does not
    // follow later calls.
    std::array<int32_t, 3> Counts() const {
        std::array<int32_t, 3> c{};
        counts(&c[0], &c[1], &c[2]);
        return c;
    }
};

// Pauses recorded, and the job wait on a driven clock: a job that has not ended after the
// wait's time has passed fails at once.
class S5H1TestWorker : public siemens::test::PausedWorker<CS5H1Worker> {
public:
    // Holds the time the worker asked for, even when the driven clock replaces the real wait.
    std::vector<uint32_t> waits;
    bool drivenClock = false;

protected:
    bool WaitJobEnd(uint32_t ms) override {
        waits.push_back(ms);
        // A time of 0 still goes through the real wait code, so its failure path is tested without
        // spending the full time.
        return CS5H1Worker::WaitJobEnd(drivenClock ? 0 : ms);
    }
};

class S5H1Test : public ::testing::Test {
protected:
    // Checks the pointer before using it, so a library that failed to load fails the test and does
    // not crash it. The reset matters because tests compare absolute counts, such as exactly two
    // opened blocks.
    void SetUp() override {
        ASSERT_NE(lib.reset, nullptr);
        lib.reset();
        UseLibrary(H1_STAND_IN);
    }
    // The path has to be in the registry before the worker that should use it is created. A failed
    // ASSERT leaves only this helper, and the calling test goes on.
    void UseLibrary(const std::string& path) {
        ASSERT_TRUE(Registry::SetString(Hive::LocalMachine, kH1SettingsKey, "Library", path));
    }
    // As a member it exists before SetUp writes the registry value and lasts until the test is
    // over.
    testkit::TempRoot root;
    const StandIn& lib = StandIn::Get();
};

// Code -9 means fewer than five fields and -22 a field too many. Code -23 is a timeout outside 1
// to 120, -24 an interval outside 0 to 1000, and -25 an address that is not twelve hex digits.
// Codes -26 to -29 stand for the four TSAPs in text order, each refused when empty or longer than
// eight characters.
TEST(S5H1Text, FaultsAndFields) {
    struct Case {
        std::string text;
        int code;
    } cases[] = {
        {"080006010000,A,B,C", -9},
        {"", -9},
        {std::string(kText) + ",10,25,OFFLINE,X", -22},
        {std::string(kText) + ",10,25,OFFLINE", 0},
        {std::string(kText) + ",0", -23},
        {std::string(kText) + ",121", -23},
        {std::string(kText) + ",120,1001", -24},
        {std::string(kText) + ",120,-1", -24},
        {"08000601000G,A,B,C,D", -25},
        {"08000601000,A,B,C,D", -25},
        {"080006010000,,B,C,D", -26},
        {"080006010000,A,123456789,C,D", -27},
        {"080006010000,A,B,123456789,D", -28},
        {"080006010000,A,B,12345678,", -29},
        {"0800060100ab,A,B,12345678,D", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        S5H1Settings s;
        EXPECT_EQ(ParseS5H1Connection(c.text, s), c.code);
    }
    S5H1Settings s;
    // The lower-case word is accepted as well, and the address text is turned into six bytes, two
    // hex digits each.
    ASSERT_EQ(ParseS5H1Connection(std::string(kText) + ",120,40,offline", s), 0);
    EXPECT_EQ(s.addressBytes, (std::array<uint8_t, 6>{0x08, 0x00, 0x06, 0x01, 0x00, 0x00}));
    EXPECT_EQ(s.timeout, 120);
    EXPECT_EQ(s.interval, 40);
    EXPECT_TRUE(s.offline);
    // The job blocks carry the timeout in these units and not as typed: 120 becomes 470, the
    // number the open test finds in both blocks.
    EXPECT_EQ(S5H1TimeoutUnits(10), 39);
    EXPECT_EQ(S5H1TimeoutUnits(120), 470);
    // A TSAP fills a fixed field of eight characters. A full one has no terminating zero, so it
    // must not be handled as a C string; a shorter one is padded with zeros.
    EXPECT_EQ(S5H1Tsap("LT-FETCH"), (std::array<char, 8>{'L', 'T', '-', 'F', 'E', 'T', 'C', 'H'}));
    EXPECT_EQ(S5H1Tsap("AB"), (std::array<char, 8>{'A', 'B', 0, 0, 0, 0, 0, 0}));
}

TEST(S5H1Text, DialogStartAndShortestText) {
    S5H1Settings d = S5H1DialogStart("");
    EXPECT_EQ(d.address, "080006010000");
    EXPECT_EQ(d.receiveOwn, "LT-RECEI");
    EXPECT_EQ(d.receivePartner, "LT-RECEI");
    EXPECT_EQ(d.fetchOwn, "LT-FETCH");
    EXPECT_EQ(d.fetchPartner, "LT-FETCH");
    EXPECT_EQ(d.timeout, 10);
    EXPECT_EQ(d.interval, 25);
    EXPECT_FALSE(d.offline);
    // Unlike the parser, the dialog start refuses nothing and repairs field by field. The short
    // address, the timeout of 0 and the interval of 5000 fall back to the defaults, an empty
    // partner TSAP takes its own TSAP's value, and OFFLINE is kept.
    d = S5H1DialogStart("0800,R1,,F1,,0,5000,OFFLINE");
    EXPECT_EQ(d.address, "080006010000");
    EXPECT_EQ(d.receivePartner, "R1");
    EXPECT_EQ(d.fetchPartner, "F1");
    EXPECT_EQ(d.timeout, 10);
    EXPECT_EQ(d.interval, 25);
    EXPECT_TRUE(d.offline);

    // Defaults are dropped only from the end: an interval of 50 needs the timeout of 10 written
    // before it, and OFFLINE needs both numbers.
    struct Case {
        int timeout, interval;
        bool offline;
        std::string text;
    } cases[] = {
        {10, 25, false, kText},
        {30, 25, false, std::string(kText) + ",30"},
        {10, 50, false, std::string(kText) + ",10,50"},
        {10, 25, true, std::string(kText) + ",10,25,OFFLINE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        S5H1Settings s = S5H1DialogStart(kText);
        s.timeout = c.timeout;
        s.interval = c.interval;
        s.offline = c.offline;
        EXPECT_EQ(FormatS5H1Connection(s), c.text);
        // Reading the text back shows that the parser fills dropped fields with the same defaults
        // that the writer left out.
        S5H1Settings back;
        ASSERT_EQ(ParseS5H1Connection(c.text, back), 0);
        EXPECT_EQ(back.timeout, c.timeout);
        EXPECT_EQ(back.interval, c.interval);
    }
}

TEST(S5H1Dlg, OkWritesTheTextOrNamesTheControl) {
    using C = S5H1DlgControl;
    // The address must have exactly twelve digits; the rows try eleven, thirteen and none.
    struct Case {
        std::string address, receiveOwn;
        C problem;
        std::string text;
    } cases[] = {
        {"080006010000", "LT-RECEI", C::kNone, kText},
        {"08000601000", "LT-RECEI", C::kAddress, ""},
        {"0800060100000", "LT-RECEI", C::kAddress, ""},
        {"", "LT-RECEI", C::kAddress, ""},
        {"080006010000", "A,B", C::kReceiveOwnTsap, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address + " " + c.receiveOwn);
        CS5H1DlgLogic logic("");
        logic.Values().address = c.address;
        logic.Values().receiveOwn = c.receiveOwn;
        // The partner gets the same text, so in the "A,B" row both are faulty and the own TSAP is
        // the one named.
        logic.Values().receivePartner = c.receiveOwn;
        // A marker that shows a refused OK leaves the caller's text untouched.
        std::string text = "kept";
        C problem = C::kNone;
        EXPECT_EQ(logic.Ok(text, problem), c.problem == C::kNone);
        EXPECT_EQ(problem, c.problem);
        EXPECT_EQ(text, c.problem == C::kNone ? c.text : "kept");
    }
    EXPECT_EQ(CS5H1DlgLogic::Caption(), "Settings -  SINEC H1 Protocoll");
    EXPECT_EQ(CS5H1DlgLogic::PcAddress(), "000000000000");
}

TEST_F(S5H1Test, OpenFillsBothBlocksAndRefusesFaultyTexts) {
    {
        // The inner scope destroys the worker before the closed blocks are counted below.
        S5H1TestWorker w;
        ASSERT_TRUE(w.HasLibrary()) << w.LibraryError();
        ASSERT_TRUE(OpenText(w, std::string(kText) + ",120", false));
        EXPECT_EQ(w.GetState(), CXWorker::kStateRunning);
        for (const uint8_t* b : {w.ReadJobBlock(), w.WriteJobBlock()}) {
            EXPECT_EQ(h1::Get<uint16_t>(b, h1::kTimeoutAt), 470);
            // The block stores a pointer to the base class, so the test worker is cast to that
            // class before the addresses are compared.
            EXPECT_EQ(h1::Get<CS5H1Worker*>(b, h1::kWorkerAt), static_cast<CS5H1Worker*>(&w));
            EXPECT_NE(h1::Get<h1::Callback>(b, h1::kCallbackAt), nullptr);
        }
        // One block for reading and one for writing, both opened when the connection opens.
        EXPECT_EQ(lib.Counts()[0], 2);
    }
    EXPECT_EQ(lib.Counts()[1], 2);  // both blocks closed with the worker

    // Texts the class refuses (ReadS5H1Text names the fault): a worker without settings
    // shows that it has no usable text and opens no block.
    struct Case {
        std::string text;
        int code;
    } cases[] = {
        {"080006010000,A,B,C", -9},
        {std::string(kText) + ",10,25,ONLINE,X", -9},
        {"08000601000G,A,B,C,D", -9},
        {"080006010000,A,B,123456789,D", -9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        S5H1TestWorker w;
        EXPECT_FALSE(OpenText(w, c.text, false));
        EXPECT_EQ(w.GetLastError(), c.code);
        EXPECT_EQ(w.GetState(), CXWorker::kStateError);
        // The cycle rates a failed connection again: the text's fault stands.
        w.UpdateState();
        EXPECT_EQ(w.GetLastError(), c.code);
        EXPECT_EQ(w.GetState(), CXWorker::kStateError);
    }
    EXPECT_EQ(lib.Counts()[0], 2);  // no block opened for a faulty text

    S5H1TestWorker sim;
    EXPECT_TRUE(OpenText(sim, std::string(kText) + ",10,25,OFFLINE", true));
    EXPECT_FALSE(sim.IsOnline());
}

TEST_F(S5H1Test, ReadsAndWritesEachAreaThroughItsJob) {
    ASSERT_TRUE(lib.addBlock(0, 5, 300));
    ASSERT_TRUE(lib.addBlock(1, 7, 16));
    // Words are stored high byte first, so the bytes 0x12 and 0x34 must come back as the word
    // 0x1234.
    ASSERT_TRUE(lib.poke("M", 0, 8, std::vector<uint8_t>{0x12, 0x34, 0x56, 0x78}.data(), 4));
    S5H1TestWorker w;
    ASSERT_TRUE(OpenText(w, kText, false));
    // Flag words from word 4: bytes 8 on.
    ASSERT_TRUE(w.ReadBlock(CSpsChannel::kFlags, -1, 4, 2));
    EXPECT_EQ(w.GetBlockBuffer()[0], 0x1234);
    EXPECT_EQ(w.GetBlockBuffer()[1], 0x5678);

    struct Case {
        int32_t area, block;
        const char* name;
    } cases[] = {
        {CSpsChannel::kDataBlock, 5, "DB"}, {CSpsChannel::kExtDataBlock, 7, "DX"},
        {CSpsChannel::kFlags, 0, "M"},      {CSpsChannel::kOutputs, 0, "A"},
        {CSpsChannel::kCounters, 0, "Z"},   {CSpsChannel::kTimers, 0, "T"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        w.GetBlockBuffer()[0] = 0xA1B2;
        w.GetBlockBuffer()[1] = 0xC3D4;
        ASSERT_TRUE(w.WriteBlock(c.area, c.block, 3, 2));
        uint8_t bytes[4] = {};
        // Looks into the library's memory directly. A byte order that was wrong in both writing
        // and reading would cancel out if only the worker's own read were checked.
        ASSERT_TRUE(lib.peek(c.name, c.block, 6, bytes, 4));
        EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 4),
                  (std::vector<uint8_t>{0xA1, 0xB2, 0xC3, 0xD4}));
        // Clears the first word so that the check after the read cannot pass on what the write
        // left in the buffer.
        w.GetBlockBuffer()[0] = 0;
        ASSERT_TRUE(w.ReadBlock(c.area, c.block, 3, 2));
        EXPECT_EQ(w.GetBlockBuffer()[0], 0xA1B2);
        EXPECT_EQ(w.GetBlockBuffer()[1], 0xC3D4);
    }
    // Inputs are read, never written.
    int32_t jobs = lib.Counts()[2];
    EXPECT_FALSE(w.WriteBlock(CSpsChannel::kInputs, 0, 0, 1));
    EXPECT_EQ(lib.Counts()[2], jobs);
    EXPECT_TRUE(w.ReadBlock(CSpsChannel::kInputs, 0, 0, 1));
    // A full block of 256 words.
    EXPECT_TRUE(w.ReadBlock(CSpsChannel::kDataBlock, 5, 0, 256));
    // Starts at 1 so that the 0 expected below must have come from the call.
    uint16_t status = 1;
    EXPECT_TRUE(w.ReadPlcStatus(status));
    EXPECT_EQ(status, 0);
}

// Each row makes one read fail with a library status and checks the error code, the state and the
// single pause that follow. Statuses without an entry of their own, here -3 and 99, share code -2.
// Only -4 pauses for 500; the others pause for 50.
TEST_F(S5H1Test, StatusTable) {
    struct Case {
        int32_t status;
        int32_t code;
        int state;  // -1 unchanged (running)
        uint32_t pause;
    } cases[] = {
        {1, -19, -1, 50},
        {2, -20, -1, 50},
        {3, -21, -1, 50},
        {-1, -1, CXWorker::kStateError, 50},
        {-2, -14, CXWorker::kStateError, 50},
        {-4, -15, CXWorker::kStateError, 500},
        {-5, -16, CXWorker::kStateStandby, 50},
        {-6, -17, -1, 50},
        {-7, -18, -1, 50},
        {-3, -2, -1, 50},
        {99, -2, -1, 50},
    };
    ASSERT_TRUE(lib.addBlock(0, 5, 16));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        // The status must be good while the connection opens, because a bad one already makes
        // opening fail, as the end of this test shows.
        lib.setStatus(0, 1);
        // A new worker for each row starts with an empty list of pauses, so exactly one entry is
        // expected.
        S5H1TestWorker w;
        ASSERT_TRUE(OpenText(w, kText, false));
        lib.setStatus(c.status, 1);
        EXPECT_FALSE(w.ReadBlock(CSpsChannel::kDataBlock, 5, 0, 4));
        EXPECT_EQ(w.GetLastError(), c.code);
        EXPECT_EQ(w.GetState(), c.state < 0 ? CXWorker::kStateRunning : c.state);
        EXPECT_EQ(w.pauses, std::vector<uint32_t>{c.pause});
        // Good again: running with no error.
        lib.setStatus(0, 1);
        // One good job is enough to clear the error and to leave the error or standby state,
        // without opening the connection again.
        EXPECT_TRUE(w.ReadBlock(CSpsChannel::kDataBlock, 5, 0, 4));
        EXPECT_EQ(w.GetLastError(), 0);
        EXPECT_EQ(w.GetState(), CXWorker::kStateRunning);
    }
    // A block that cannot be opened: its status rated, nothing connected.
    lib.setStatus(-5, 1);
    S5H1TestWorker w;
    // Opening rates the status by the same table as a job: -5 gives -16 and standby.
    EXPECT_FALSE(OpenText(w, kText, false));
    EXPECT_EQ(w.GetLastError(), -16);
    EXPECT_EQ(w.GetState(), CXWorker::kStateStandby);
}

TEST_F(S5H1Test, EachWaitEndsWithItsOwnJob) {
    ASSERT_TRUE(lib.addBlock(0, 5, 16));
    ASSERT_TRUE(lib.poke("DB", 5, 0, std::vector<uint8_t>{0x11, 0x11}.data(), 2));
    S5H1TestWorker w;
    ASSERT_TRUE(OpenText(w, kText, false));
    ASSERT_TRUE(w.ReadBlock(CSpsChannel::kDataBlock, 5, 0, 1));
    EXPECT_EQ(w.GetBlockBuffer()[0], 0x1111);
    // The second job ends late: its wait must not end with the first job's signal.
    ASSERT_TRUE(lib.poke("DB", 5, 0, std::vector<uint8_t>{0x22, 0x22}.data(), 2));
    // If the first job's signal were still set, the second wait would return at once and the
    // buffer would not yet hold 0x2222.
    lib.setDelay(300);
    ASSERT_TRUE(w.ReadBlock(CSpsChannel::kDataBlock, 5, 0, 1));
    EXPECT_EQ(w.GetBlockBuffer()[0], 0x2222);
    // One wait for each job, each with the full time; the delay does not lead to a second wait.
    EXPECT_EQ(w.waits, (std::vector<uint32_t>{10000, 10000}));
}

TEST_F(S5H1Test, AJobThatNeverEndsFailsAfterItsWait) {
    ASSERT_TRUE(lib.addBlock(0, 5, 16));
    S5H1TestWorker w;
    w.drivenClock = true;
    ASSERT_TRUE(OpenText(w, kText, false));
    // Set only after opening, so that the read job is the one that hangs.
    lib.setHang(1);
    EXPECT_FALSE(w.ReadBlock(CSpsChannel::kDataBlock, 5, 0, 1));
    EXPECT_EQ(w.waits, std::vector<uint32_t>{CS5H1Worker::kJobWaitMs});
    // A wait that runs out is not rated, so the caller learns of the failure only from the false
    // result.
    EXPECT_EQ(w.GetLastError(), 0);  // what the last rating left
    // Lifted before the worker is destroyed, so that it does not close its blocks against a
    // library that still hangs.
    lib.setHang(0);
}

// A library that lacks one needed function is treated like a library that cannot be loaded. The
// error text names the path or the function, and the worker stays usable for simulation.
TEST_F(S5H1Test, MissingLibraryOrFunctionRefusesWithoutCalls) {
    struct Case {
        std::string path;
        const char* named;
    } cases[] = {
        {"/nonexistent/libtarvoh1.so", "/nonexistent/libtarvoh1.so"},
        {H1_STAND_IN_LACKING, "H1WrTW"},
        {"libtarvoh1.so", "libtarvoh1.so"},  // the program's folder, where none is installed
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // Replaces the path that SetUp wrote; it has to come before the worker is created.
        UseLibrary(c.path);
        S5H1TestWorker w;
        EXPECT_FALSE(w.HasLibrary());
        EXPECT_NE(w.LibraryError().find(c.named), std::string::npos) << w.LibraryError();
        EXPECT_FALSE(OpenText(w, kText, false));
        EXPECT_EQ(w.GetLastError(), -14);
        EXPECT_EQ(w.GetState(), CXWorker::kStateError);
        // The state update must not clear the error: a missing library still shows as -14, the
        // same code that status -2 gives.
        w.UpdateState();
        EXPECT_EQ(w.GetLastError(), -14);
        EXPECT_EQ(w.GetState(), CXWorker::kStateError);
        EXPECT_FALSE(w.ReadBlock(CSpsChannel::kDataBlock, 5, 0, 1));
        // Disconnecting succeeds although no block was ever opened.
        EXPECT_TRUE(w.Disconnect());
        // Simulation needs no library.
        EXPECT_TRUE(OpenText(w, std::string(kText) + ",10,25,OFFLINE", true));
    }
    EXPECT_EQ(lib.Counts(), (std::array<int32_t, 3>{0, 0, 0}));
}

// The read only records the loss; the closing happens later, in the sleep between jobs. That sleep
// also clears the error and resets the phase, so the next cycle can open the connection from the
// start.
TEST_F(S5H1Test, ALostConnectionClosesBothBlocksForTheNextCycle) {
    ASSERT_TRUE(lib.addBlock(0, 5, 16));
    S5H1TestWorker w;
    ASSERT_TRUE(OpenText(w, std::string(kText) + ",10,40", false));
    lib.setStatus(-1, 1);
    EXPECT_FALSE(w.ReadBlock(CSpsChannel::kDataBlock, 5, 0, 1));
    EXPECT_EQ(w.GetLastError(), -1);
    // Any phase other than 0 would do; it makes the reset to 0 visible.
    w.SetPhase(2);
    // Drops the pause that the failed read recorded, leaving only the one from the sleep.
    w.pauses.clear();
    w.SleepBetweenJobs();
    EXPECT_EQ(w.pauses, (std::vector<uint32_t>{1000}));
    EXPECT_EQ(lib.Counts()[1], 2);
    EXPECT_EQ(w.GetLastError(), 0);
    EXPECT_FALSE(w.IsConnected());
    EXPECT_EQ(w.GetPhase(), 0);
    lib.setStatus(0, 1);
    ASSERT_TRUE(OpenText(w, std::string(kText) + ",10,40", false));
    // Two blocks from the first opening and two from the second, since the closed ones are not
    // reused.
    EXPECT_EQ(lib.Counts()[0], 4);
    EXPECT_TRUE(w.ReadBlock(CSpsChannel::kDataBlock, 5, 0, 1));
    // Without an error no pause: the interval of 40 ms is owed.
    w.pauses.clear();
    // Taken before the call, so the 40 ms are measured from a moment no later than the one the
    // worker starts from.
    const auto from = std::chrono::steady_clock::now();
    w.SleepBetweenJobs();
    EXPECT_TRUE(w.pauses.empty());
    ExpectIntervalOwed(w, from, 40);
}

}  // namespace
