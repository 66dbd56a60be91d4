// The SAIA worker against the stand-in S-Comm library: the bind, the channel's open and close,
// the media as the calls carry them, the error counting and the reconnect on a driven clock.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "SaiaFixture.h"
#include "drivers/saia/Media.h"
#include "drivers/saia/SpsChannel.h"
#include "testkit/DeviceText.h"

namespace saia::test {
namespace {

using Calls = std::vector<std::string>;

// The shortest text here that still connects. Its first field, 1, ends up in the first byte of the
// channel record, and the fields left out take defaults: the worker is online and its pause is 25
// ms.
constexpr const char* kOnline = "1,2,3";

TEST(SCommBinding, AllSixteenFunctionsOrNone) {
    struct Case {
        const char* name;
        // The path handed to SaiaRoot. A worker binds whatever library the current root names, so
        // the root has to exist before the worker does.
        std::string library;
        bool bound;
        Calls calls;
        const char* why;  // in the bind's error text
    };
    const Case cases[] = {
        {"stand-in", SCOMM_STAND_IN, true, {"PcdInitInterface()"}, ""},
        // Lacking a function that is never called still fails, and calls nothing.
        {"lacking", SCOMM_STAND_IN_LACKING, false, {}, "PcdComUnloadDrv"},
        {"missing", "/nonexistent/SCOMMDLL.so", false, {}, "/nonexistent/SCOMMDLL.so"},
        {"relative", "SCOMMDLL-none.so", false, {}, "SCOMMDLL-none.so"},
    };
    for (const Case& c : cases) {
        SaiaRoot root(c.library.c_str());
        // The lacking build keeps a log of its own: it is never called, so its log stays empty.
        {
            CSCOMMWorker worker;
            EXPECT_EQ(worker.IsBound(), c.bound) << c.name;
            // No open has been called yet, so a bound worker must already have made
            // PcdInitInterface by itself, and an unbound one must have made no call, although the
            // lacking library does load.
            EXPECT_EQ(StandIn::Get().Calls(), c.calls) << c.name;
            EXPECT_NE(worker.LibraryError().find(c.why), std::string::npos)
                << c.name << ": " << worker.LibraryError();
        }
        // The worker's destructor has run by now. A worker whose bind failed must not make
        // PcdExitInterface on its way out either.
        if (!c.bound) {
            EXPECT_TRUE(StandIn::Get().Calls().empty()) << c.name;
        }
    }
}

TEST(SCommBinding, EachWorkerInitialisesOnceAndExitsWhenItGoes) {
    SaiaRoot root;
    // The workers are held by pointers so that the test can end one while the other lives on, and
    // look at the log in between.
    auto first = std::make_unique<CSCOMMWorker>();
    auto second = std::make_unique<CSCOMMWorker>();
    // Both workers write to the one log behind StandIn::Get(), so the second PcdInitInterface
    // shows that the initialisation is made per worker and not once per process.
    EXPECT_EQ(StandIn::Get().Calls(), (Calls{"PcdInitInterface()", "PcdInitInterface()"}));
    StandIn::Get().clearLog();
    first.reset();
    EXPECT_EQ(StandIn::Get().Calls(), (Calls{"PcdExitInterface()"}));
    // The other worker's binding is its own.
    Image image;
    // The first worker has already made its exit call here. The open and the read fail if that
    // exit also took down the binding of the second worker.
    ASSERT_TRUE(testkit::OpenText(*second, saia::ReadSaiaText, kOnline, false));
    EXPECT_TRUE(second->ReadBlock(kRegisters, -1, 0, 1, image));
    second.reset();
    // Only the last entry is compared, since the connect and the read have been logged before it.
    EXPECT_EQ(StandIn::Get().Calls().back(), "PcdExitInterface()");
}

TEST(SCommWorker, OpenConnectsTheChannelWithTheRecord) {
    SaiaRoot root;
    CSCOMMWorker worker;
    // Building the worker logged PcdInitInterface. Without the clear, the check for an empty log
    // after the parse would fail.
    StandIn::Get().clearLog();
    ASSERT_TRUE(testkit::OpenText(worker, saia::ReadSaiaText, kOnline,
                                  true));  // check only: parses, calls nothing
    EXPECT_TRUE(StandIn::Get().Calls().empty());
    // The check alone settles the online switch from the text, before there is a channel.
    EXPECT_TRUE(worker.IsOnline());

    ASSERT_TRUE(testkit::OpenText(worker, saia::ReadSaiaText,
                                  kOnline + std::string(",,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,70"),
                                  false));
    EXPECT_EQ(StandIn::Get().Calls(), (Calls{"PcdConnectChannel(5,0)"}));
    EXPECT_TRUE(worker.IsConnected());
    EXPECT_EQ(worker.GetChannelHandle(), 1u);
    EXPECT_EQ(worker.GetPause(), 70u);
    SCommChannelRecord sent{};
    StandIn::Get().lastRecord(&sent);
    // The whole record is compared, so the library must receive exactly the bytes that the worker
    // keeps and not a rebuilt or partly filled copy.
    EXPECT_EQ(std::memcmp(sent.bytes, worker.GetRecord().bytes, sizeof sent.bytes), 0);
    // The text's first field is a 16-bit value at offset 0 of the record, low byte first, so 1
    // appears in byte 0.
    EXPECT_EQ(sent.bytes[0], 1);

    // A connect again opens with the settings the worker was given.
    ASSERT_TRUE(worker.Open("", false));
    EXPECT_EQ(worker.GetPause(), 70u);
    // The second connect is given handle 2. The disconnect below must name this one, so a worker
    // that kept the first handle would be caught there.
    EXPECT_EQ(worker.GetChannelHandle(), 2u);

    ASSERT_TRUE(worker.Disconnect());
    EXPECT_EQ(StandIn::Get().Calls().back(), "PcdDisconnectChannel(2,0,0)");
    // Release returns the link count after taking one off. AddLinkCount was not called, so 0
    // becomes -1, while a worker with one link would return 0.
    EXPECT_EQ(worker.Release(), -1);  // no link held it
}

TEST(SCommWorker, OfflineCallsNoLibraryAndNeedsNone) {
    const char* libraries[] = {SCOMM_STAND_IN, "/nonexistent/SCOMMDLL.so"};
    for (const char* library : libraries) {
        SaiaRoot root(library);
        CSCOMMWorker worker;
        StandIn::Get().clearLog();
        // The 34 commas put 25 into field 35, the pause, and OFFLINE into field 36, the switch.
        const std::string text = std::string(34, ',') + "25,OFFLINE";
        EXPECT_TRUE(testkit::OpenText(worker, saia::ReadSaiaText, text, true)) << library;
        EXPECT_FALSE(worker.IsOnline());
        EXPECT_TRUE(testkit::OpenText(worker, saia::ReadSaiaText, text, false)) << library;
        EXPECT_FALSE(worker.IsConnected());
        // Offline, a worker is ready without being connected, so readiness must not be read as a
        // sign that a channel exists.
        EXPECT_TRUE(worker.IsReady());
        EXPECT_TRUE(StandIn::Get().Calls().empty()) << library;
    }
}

TEST(SCommWorker, WithoutTheLibraryAnOnlineOpenFailsWithMinusOne) {
    SaiaRoot root("/nonexistent/SCOMMDLL.so");
    TraySpy tray;
    testkit::FakeTick tick(1000);
    DrivenWorker worker(&tick);
    // The check only parses the text, so it succeeds without a library. The real open on the next
    // line is the one that fails.
    EXPECT_TRUE(testkit::OpenText(worker, saia::ReadSaiaText, kOnline, true));
    EXPECT_FALSE(testkit::OpenText(worker, saia::ReadSaiaText, kOnline, false));
    // One UpdateState is enough here: a missing library is reported at once, while a failing
    // library call has to fail three times in a row before it sets the error.
    worker.UpdateState();
    EXPECT_EQ(worker.GetLastError(), CSCOMMWorker::kErrorConnection);
    EXPECT_EQ(worker.GetState(), driverkit::CXWorker::kStateError);
    EXPECT_EQ(tray.tray.load(), driverkit::kTrayError);
    Image image;
    EXPECT_FALSE(worker.ReadBlock(kRegisters, -1, 0, 1, image));
    // The worker keeps trying: the reconnect comes after 2000 ms, then the next open fails again.
    worker.SleepBetweenJobs();
    // The first pause is the wait before the reconnect, the second the ordinary pause between
    // steps, 25 ms because the text gives none.
    EXPECT_EQ(worker.pauses, (std::vector<uint32_t>{2000, 25}));
    // Phase 0 sends the job cycle back to its start, where the next open belongs.
    EXPECT_EQ(worker.GetPhase(), 0);
    EXPECT_FALSE(testkit::OpenText(worker, saia::ReadSaiaText, kOnline, false));
    worker.UpdateState();
    EXPECT_EQ(worker.GetLastError(), CSCOMMWorker::kErrorConnection);
}

// One block operation on a connected worker: what it does to the image and the PCD, and the
// calls it makes.
TEST(SCommWorker, MediaAsTheCallsCarryThem) {
    const StandIn& pcd = StandIn::Get();
    struct Case {
        const char* name;
        std::function<void()> setup;
        bool write;
        // The block is the number of a text or a data block, and -1 for the media that have none.
        int32_t medium, block, first, count;
        // For media other than texts, element n of the image belongs to address n, whatever the
        // first address of the call is. A read of registers 10 and 11 therefore fills elements 10
        // and 11, not 0 and 1.
        Image image;  // before
        bool ok;
        Calls calls;
        std::function<void(const Image&)> check;
    };
    const Case cases[] = {
        {"flags 1, 0, x read as 1, 0, 0",
         [&] { pcd.setChars('F', 4, "10x"); },
         false,
         kFlags,
         -1,
         4,
         3,
         Image(8, 7),
         true,
         {"PcdRdIOF(1,F,4,3)"},
         [](const Image& i) {
             // Addresses 4 to 6 land in elements 4 to 6 and the x counts as 0. The 7s on both
             // sides prove that the read writes nothing outside its block.
             EXPECT_EQ(i, (Image{7, 7, 7, 7, 1, 0, 0, 7}));
         }},
        {"outputs 5, 0, -1 written as 1, 0, 1",
         [] {},
         true,
         kOutputs,
         -1,
         0,
         3,
         Image{5, 0, 0xFFFFFFFF},
         true,
         {"PcdWrOF(1,O,0,3,\"101\")"},
         [&](const Image&) { EXPECT_EQ(pcd.Chars('O', 0, 3), "101"); }},
        {"a write to inputs calls nothing",
         [] {},
         true,
         kInputs,
         -1,
         0,
         2,
         Image{1, 1},
         true,
         {},
         [&](const Image&) { EXPECT_EQ(pcd.Chars('I', 0, 2), "00"); }},
        {"text 12 of 4 characters into elements 0 to 3 and a 0",
         [&] { pcd.setText(12, "abcd"); },
         false,
         kTexts,
         12,
         5,
         1,
         Image(10, 9),
         true,
         {"PcdRdBlockSize(1,E,12,1)", "PcdRdText(1,12,5)"},
         [](const Image& i) {
             // The first address, 5, does not shift a text: its characters start at element 0. The
             // 0 after them marks the end, and the elements behind it keep their 9.
             EXPECT_EQ(i, (Image{'a', 'b', 'c', 'd', 0, 9, 9, 9, 9, 9}));
         }},
        {"an empty text reads nothing and ends at element 0",
         [] {},
         false,
         kTexts,
         3,
         0,
         1,
         Image{'x', 'y'},
         true,
         {"PcdRdBlockSize(1,E,3,1)"},
         [](const Image& i) {
             // The size call answers 0, so PcdRdText is left out. The y stays because only the
             // closing 0 is written.
             EXPECT_EQ(i, (Image{0, 'y'}));
         }},
        {"a text written from element 0",
         [] {},
         true,
         kTexts,
         7,
         2,
         2,
         Image{'h', 'i', 'x'},
         true,
         {"PcdWrText(1,7,2,\"hi\")"},
         [&](const Image&) { EXPECT_EQ(pcd.Text(7), "hi"); }},
        {"registers read into their elements",
         [&] { pcd.setValue('R', 11, 0xDEADBEEF); },
         false,
         kRegisters,
         -1,
         10,
         2,
         Image{},
         true,
         {"PcdRdRTC(1,R,10,2)"},
         [](const Image& i) {
             // The read grows the empty image to first plus count, 10 + 2 = 12 elements. The
             // assertion leaves this lambda if the size is wrong, so that element 11 is not read
             // out of range.
             ASSERT_EQ(i.size(), 12u);
             EXPECT_EQ(i[11], 0xDEADBEEF);
         }},
        {"timers written from their elements",
         [] {},
         true,
         kTimers,
         -1,
         1,
         2,
         Image{0, 4, 5},
         true,
         {"PcdWrRTC(1,T,1,2,4 5)"},
         [&](const Image&) { EXPECT_EQ(pcd.getValue('T', 2), 5u); }},
        {"counters read",
         [&] { pcd.setValue('C', 0, 3); },
         false,
         kCounters,
         -1,
         0,
         1,
         Image{},
         true,
         {"PcdRdRTC(1,C,0,1)"},
         [](const Image& i) { EXPECT_EQ(i, (Image{3})); }},
        {"data block items read",
         [&] { pcd.setItem(5, 4, 42); },
         false,
         kDataBlocks,
         5,
         3,
         2,
         Image{},
         true,
         {"PcdRdDBItem(1,5,3,2)"},
         [](const Image& i) {
             // Item 4 goes to element 4. The image grows to 3 + 2 = 5 elements, and those below
             // the block are filled with 0.
             EXPECT_EQ(i, (Image{0, 0, 0, 0, 42}));
         }},
        {"data block items written",
         [] {},
         true,
         kDataBlocks,
         9,
         1,
         1,
         Image{0, 77},
         true,
         {"PcdWrDBItem(1,9,1,1,77)"},
         [&](const Image&) { EXPECT_EQ(pcd.getItem(9, 1), 77u); }},
        {"the last address of 16 bits",
         [] {},
         false,
         kRegisters,
         -1,
         65535,
         1,
         Image{},
         true,
         {"PcdRdRTC(1,R,65535,1)"},
         [](const Image& i) { EXPECT_EQ(i.size(), 65536u); }},
        {"a block across 65535 is never sent",
         [] {},
         false,
         kRegisters,
         -1,
         65535,
         2,
         Image{},
         false,
         {},
         [](const Image& i) { EXPECT_TRUE(i.empty()); }},
        {"R70000 is never sent",
         [] {},
         true,
         kFlags,
         -1,
         70000,
         1,
         Image{},
         false,
         {},
         [](const Image&) {}},
        {"no elements",
         [] {},
         false,
         kRegisters,
         -1,
         0,
         0,
         Image{},
         false,
         {},
         [](const Image&) {}},
        {"an unknown medium succeeds without a call",
         [] {},
         false,
         9,
         -1,
         0,
         1,
         Image{},
         true,
         {},
         [](const Image&) {}},
    };
    for (const Case& c : cases) {
        SaiaRoot root;
        CSCOMMWorker worker;
        ASSERT_TRUE(testkit::OpenText(worker, saia::ReadSaiaText, kOnline, false));
        c.setup();
        // The setup has to follow the root and the open, and the clear has to follow both, so that
        // the log holds nothing but the calls of the one block operation.
        pcd.clearLog();
        Image image = c.image;
        bool ok = c.write ? worker.WriteBlock(c.medium, c.block, c.first, c.count, image)
                          : worker.ReadBlock(c.medium, c.block, c.first, c.count, image);
        EXPECT_EQ(ok, c.ok) << c.name;
        EXPECT_EQ(pcd.Calls(), c.calls) << c.name;
        // This holds for the refused rows too: a block that is turned down before the library is
        // called leaves no device result behind.
        EXPECT_EQ(worker.GetLastDeviceResult(), 0) << c.name;
        c.check(image);
    }
}

TEST(SCommWorker, BlocksBeyondSixteenBitsCarryMinusNineteen) {
    struct Case {
        int32_t medium, block, first, count, code;
    };
    // The last address, first + count - 1, must not pass 65535: 65535 with count 1 fits, with
    // count 2 it reaches 65536 and gives -19. The count has a limit of its own, so 65536 elements
    // from 0 are refused although their last address is 65535. For a text the block number is
    // checked and the first address is not, hence 0 for text 12 at -1.
    const Case cases[] = {
        {kRegisters, -1, 70000, 1, -19}, {kFlags, -1, 65535, 1, 0},
        {kFlags, -1, 65535, 2, -19},     {kRegisters, -1, 0, 65535, 0},
        {kRegisters, -1, 0, 65536, -19}, {kDataBlocks, 32767, 7999, 1, 0},
        {kDataBlocks, 1, -1, 1, -19},    {kTexts, 12, -1, 1, 0},
        {kTexts, 70000, 0, 1, -19},      {kRegisters, -1, -1, 1, -19},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CSCOMMWorker::CheckBlock(c.medium, c.block, c.first, c.count), c.code)
            << c.medium << " " << c.first << " " << c.count;

    // R70000 is an address, but its block is never sent.
    AddressLink link;
    CSpsChannel r70000;
    ASSERT_TRUE(r70000.Parse(link, "R70000"));
    SaiaRoot root;
    CSCOMMWorker worker;
    ASSERT_TRUE(testkit::OpenText(worker, saia::ReadSaiaText, kOnline, false));
    StandIn::Get().clearLog();
    Image image;
    EXPECT_EQ(CSCOMMWorker::CheckBlock(r70000.GetMedium(), r70000.GetBlockNumber(),
                                       r70000.GetAddress(), 1),
              CSCOMMWorker::kErrorNoSuchData);
    // ReadBlock applies the same check before it calls the library, so a block refused there
    // returns false and leaves the log empty.
    EXPECT_FALSE(worker.ReadBlock(r70000.GetMedium(), r70000.GetBlockNumber(), r70000.GetAddress(),
                                  1, image));
    EXPECT_TRUE(StandIn::Get().Calls().empty());
}

TEST(SCommWorker, ALibraryTextSizeIsBounded) {
    SaiaRoot root;
    CSCOMMWorker worker;
    ASSERT_TRUE(testkit::OpenText(worker, saia::ReadSaiaText, kOnline, false));
    // The text is longer than kMaxTextSize, so the worker has to cut the size that the library
    // reports before it sizes the image by it.
    const std::string huge(70000, 'z');
    StandIn::Get().setText(1, huge.c_str());
    Image image;
    ASSERT_TRUE(worker.ReadBlock(kTexts, 1, 0, 1, image));
    EXPECT_EQ(image.size(), CSCOMMWorker::kMaxTextSize + 1);  // the characters and a 0
    EXPECT_EQ(image[CSCOMMWorker::kMaxTextSize - 1], uint32_t{'z'});
    EXPECT_EQ(image.back(), 0u);
}

// The error counting as the job cycle drives it: an open or a block call, then UpdateState
// after each failure, then the pause between steps.
TEST(SCommWorker, ErrorCountingAndReconnectOnADrivenClock) {
    struct Case {
        const char* name;
        const char* function;          // the call that fails
        std::vector<int32_t> results;  // its results in a row
        // The value of GetLastError after each step. It stays 0 while fewer than three failures
        // have come in a row.
        std::vector<int32_t> states;   // the error state after each
        int connection;                // the connection state at the end
        std::vector<uint32_t> pauses;  // of the pause after the last
    };
    const int error = driverkit::CXWorker::kStateError;
    const int running = driverkit::CXWorker::kStateRunning;
    // The third failure in a row sets the error, and the library's result decides which: 6 and 14
    // give -1, 9 gives -5, 5 gives -2. A success between them starts the count again, so 9, 9, 0,
    // 9, 9 sets none. Errors -1 and -2 bring the 2000 ms wait and a reconnect, -5 only the
    // ordinary pause. With -2 the connection state stays running although the channel is reopened.
    const Case cases[] = {
        {"open fails 6", "PcdConnectChannel", {6, 6, 6}, {0, 0, -1}, error, {2000, 25}},
        {"reads fail 14", "PcdRdRTC", {14, 14, 14, 14}, {0, 0, -1, -1}, error, {2000, 25}},
        {"9, 9, success", "PcdRdRTC", {9, 9, 0}, {0, 0, 0}, running, {25}},
        {"9, 9, success, 9, 9", "PcdRdRTC", {9, 9, 0, 9, 9}, {0, 0, 0, 0, 0}, running, {25}},
        {"9 three times", "PcdRdRTC", {9, 9, 9}, {0, 0, -5}, error, {25}},
        {"5 three times", "PcdWrRTC", {5, 5, 5}, {0, 0, -2}, running, {2000, 25}},
    };
    for (const Case& c : cases) {
        SaiaRoot root;
        TraySpy tray;
        testkit::FakeTick tick(5000);
        DrivenWorker worker(&tick);
        // The worker starts as running, so an error state at the end can only come from the steps
        // below, and a running one shows that they left it alone.
        worker.SetConnectionState(running);
        const bool opening = std::string(c.function) == "PcdConnectChannel";
        // Block rows need an open channel first. In the opening row the connect itself is what
        // fails, so it must not be made here.
        if (!opening) {
            ASSERT_TRUE(testkit::OpenText(worker, saia::ReadSaiaText, kOnline, false));
        }
        // An open is tried once; the steps after it only wait.
        for (size_t i = 0; i < (opening ? 1 : c.results.size()); ++i)
            StandIn::Get().script(c.function, c.results[i]);
        Image image(4);
        for (size_t i = 0; i < c.results.size(); ++i) {
            bool ok;
            if (opening)
                ok = i == 0 ? testkit::OpenText(worker, saia::ReadSaiaText, kOnline, false)
                            : false;  // later steps only wait
            else if (std::string(c.function) == "PcdWrRTC")
                ok = worker.WriteBlock(kRegisters, -1, 0, 1, image);
            else
                ok = worker.ReadBlock(kRegisters, -1, 0, 1, image);
            EXPECT_EQ(ok, c.results[i] == 0 && !opening) << c.name << " " << i;
            // UpdateState follows failures only, so the successful call itself has to clear the
            // count. If it did not, 9, 9, 0, 9, 9 would reach its third failure at the fourth step
            // and report -5.
            if (!ok)
                worker.UpdateState();
            EXPECT_EQ(worker.GetLastError(), c.states[i]) << c.name << " step " << i;
        }
        EXPECT_EQ(worker.GetState(), c.connection) << c.name;
        if (c.connection == error) {
            EXPECT_EQ(tray.tray.load(), driverkit::kTrayError) << c.name;
        }

        StandIn::Get().clearLog();
        const uint32_t before = tick.Peek();
        // A phase other than 0 shows whether the pause sent the job cycle back to its start.
        worker.SetPhase(2);
        worker.SleepBetweenJobs();
        EXPECT_EQ(worker.pauses, c.pauses) << c.name;
        uint32_t total = 0;
        for (uint32_t p : c.pauses)
            total += p;
        EXPECT_EQ(tick.Peek() - before, total) << c.name;
        // Two pauses mean the wait before a reconnect and then the ordinary one.
        const bool reconnect = c.pauses.size() == 2;
        EXPECT_EQ(worker.GetPhase(), reconnect ? 0 : 2) << c.name;
        // The reconnect only closes the channel and leaves the connecting to the next open, so
        // exactly one call is logged. This includes the row whose open failed.
        EXPECT_EQ(StandIn::Get().Calls().size(), reconnect ? 1u : 0u) << c.name;
        if (reconnect) {
            // Searching backwards from position 0 matches at the start only, so this tests the
            // prefix and leaves the handle open.
            EXPECT_EQ(StandIn::Get().Calls()[0].rfind("PcdDisconnectChannel(", 0), 0u);
            EXPECT_EQ(worker.GetLastError(), 0) << c.name;
            EXPECT_FALSE(worker.IsConnected()) << c.name;
            // The next open starts the count from 0.
            ASSERT_TRUE(testkit::OpenText(worker, saia::ReadSaiaText, kOnline, false)) << c.name;
            EXPECT_EQ(worker.GetErrorCount(), 0) << c.name;
        }
    }
}

TEST(SCommWorker, RefusedChannelKeepsReportingWithoutNewCalls) {
    SaiaRoot root;
    testkit::FakeTick tick(0);
    DrivenWorker worker(&tick);
    // One result is scripted, so a second connect would succeed. If the worker tried again, both
    // the error and the log below would differ.
    StandIn::Get().script("PcdConnectChannel", 9);
    EXPECT_FALSE(testkit::OpenText(worker, saia::ReadSaiaText, kOnline, false));
    // The third step sets the error. The two after it show that it stays and that further steps do
    // not start a reconnect.
    for (int step = 0; step < 5; ++step) {
        worker.UpdateState();
        worker.SleepBetweenJobs();
    }
    EXPECT_EQ(worker.GetLastError(), CSCOMMWorker::kErrorRefused);
    EXPECT_EQ(StandIn::Get().Calls(), (Calls{"PcdInitInterface()", "PcdConnectChannel(5,0)"}));
    // Five ordinary pauses make 125 ms. A reconnect would have added its 2000 ms wait.
    EXPECT_EQ(tick.Peek(), 5u * 25u);
}

}  // namespace
}  // namespace saia::test
