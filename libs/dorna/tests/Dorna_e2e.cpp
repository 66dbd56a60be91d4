// The access exports against the soft-PLC simulator in another process.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "libs/dorna/Dorna32.h"
#include "libs/dorna/DornaMux.h"
#include "libs/dorna/PlcRequest.h"
#include "libs/dorna/tests/DornaRuntime.h"

namespace dorna::test {
namespace {

using Clock = std::chrono::steady_clock;

// Narrows ints to 16 bits, so characters, numbers and hex constants can be mixed in one expected
// request.
std::vector<std::uint16_t> Words(std::initializer_list<int> w) {
    return std::vector<std::uint16_t>(w.begin(), w.end());
}

// Each step builds on what earlier ones left in the simulator: the value written to flag byte 4 is
// read again under the forced status 7 and under the forced failure, so the writes in between go
// elsewhere or must fail.
TEST_F(DornaRuntime, ValueExportsRoundTripAndTakeANonZeroStatusAsSuccess) {
    ASSERT_TRUE(StartSim());
    struct Case {
        const char* area;
        int address;  // bytes, or words in D
        int block;
        int count;       // bytes, or words in D
        int byteOffset;  // where the simulator keeps it
    };
    // In D, address and count are words while the simulator's image is read in bytes: address 3
    // with count 3 covers bytes 6 to 11.
    const Case cases[] = {
        {"M", 10, 0, 6, 10}, {"E", 301, 0, 3, 301},
        {"A", 7, 0, 4, 7},   {"D", 3, 5, 3, 6},  // data block 5, words 3 to 5
        {"D", 0, 260, 2, 0},                     // extended data block 5 is block 260
    };
    std::uint8_t data[8] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.area) + " " + std::to_string(c.address));
        const int bytes = c.area[0] == 'D' ? 2 * c.count : c.count;
        std::int32_t status = -1;
        wrVals(c.area, c.address, c.block, c.count, data, &status);
        EXPECT_EQ(status, 1);
        // The seven words are opcode, area, high and low address, block, count and the first data
        // word. Bytes 0x11, 0x22 read as a little-endian word give 0x2211.
        EXPECT_EQ(LastWords(), Words({37, c.area[0], 0, c.address, c.block, c.count, 0x2211}));
        // The image comes as two hex digits per byte, so 3 bytes compare with "112233" and 6 bytes
        // with the whole text.
        EXPECT_EQ(Get(c.area[0] == 'D' ? "D" : c.area, c.block, c.byteOffset, bytes),
                  std::string("112233445566").substr(0, 2 * bytes));

        std::uint8_t back[8] = {};
        rdVals(c.area, c.address, c.block, c.count, back, &status);
        EXPECT_EQ(status, 1);
        EXPECT_EQ(std::memcmp(back, data, bytes), 0);
        // The byte after the requested range must still be zero, which shows that the copy did not
        // run over. This needs cases of at most 7 bytes.
        EXPECT_EQ(back[bytes], 0);

        // The numbered forms: the answer's status word is the result.
        std::uint8_t other[8] = {};
        EXPECT_EQ(ReadVals(c.area[0], c.address, c.block, c.count, other), 1);
        EXPECT_EQ(std::memcmp(other, data, bytes), 0);
        const std::uint8_t zeros[8] = {};
        // Zeros replace the pattern, so the check that follows proves that WriteVals itself
        // reached the image.
        EXPECT_EQ(WriteVals(c.area[0], c.address, c.block, c.count, zeros), 1);
        EXPECT_EQ(Get(c.area[0] == 'D' ? "D" : c.area, c.block, c.byteOffset, 1), "00");
    }

    // Single values: the address splits into two words; the value travels as two words.
    std::int32_t status = -1;
    wrVal("M", 0x10004, 0, 4, 0x0A0B0C0D, &status);
    EXPECT_EQ(status, 0);  // past the simulator's 64 KiB of flags
    // The high half of the address arrives as 1 and the low half as 4. The last word shown is the
    // high half of the value, 0x0A0B.
    EXPECT_EQ(LastWords(), Words({35, 'M', 1, 4, 0, 4, 0x0A0B}));
    wrVal("M", 4, 0, 4, 0x0A0B0C0D, &status);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(Get("M", 0, 4, 4), "0a0b0c0d");
    EXPECT_EQ(rdVal("M", 4, 0, 4, &status), 0x0A0B0C0D);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(WriteVal('D', 2, 7, 2, 0x01020304), 1);
    // Word address 2 is byte 4. The words 0x0102 and 0x0304 are stored low byte first, hence 02 01
    // 04 03.
    EXPECT_EQ(Get("D", 7, 4, 4), "02010403");  // first word high, each word first byte low
    std::int32_t value = 0;
    EXPECT_EQ(ReadVal('D', 2, 7, 2, &value), 1);
    EXPECT_EQ(value, 0x01020304);

    // Any non-zero status is success: the text forms pass it on, but rdVals reports 1.
    ASSERT_EQ(plc_.Command("answer status 7"), "ok");
    std::uint8_t seven[8] = {};
    rdVals("M", 4, 0, 4, seven, &status);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(seven[0], 0x0A);
    // Written to byte 20, away from the value at byte 4 that the next read expects.
    wrVals("M", 20, 0, 2, data, &status);
    EXPECT_EQ(status, 7);
    EXPECT_EQ(rdVal("M", 4, 0, 4, &status), 0x0A0B0C0D);
    EXPECT_EQ(status, 7);
    EXPECT_EQ(ReadVals('M', 4, 0, 4, seven), 7);
    EXPECT_EQ(WriteVal('M', 20, 0, 1, 1), 7);

    // A runtime that reports failure: status 0, results 0, the buffer left alone.
    ASSERT_EQ(plc_.Command("answer fail"), "ok");
    std::uint8_t keep[8];
    // A filler other than zero tells an untouched buffer from a cleared one.
    std::memset(keep, 0x55, sizeof keep);
    rdVals("M", 10, 0, 6, keep, &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(keep[0], 0x55);
    EXPECT_EQ(keep[5], 0x55);
    wrVals("M", 10, 0, 6, data, &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(rdVal("M", 4, 0, 4, &status), 0x0A0B0C0D);  // the value words as answered
    EXPECT_EQ(status, 0);
    wrVal("M", 4, 0, 4, 1, &status);
    EXPECT_EQ(status, 0);
    // The numbered form is expected to differ from rdVals on the same failure: it clears a byte
    // that rdVals left at 0x55.
    EXPECT_EQ(ReadVals('M', 10, 0, 6, keep), 0);
    EXPECT_EQ(keep[0], 0);  // the first byte cleared
    EXPECT_EQ(keep[1], 0x55);
    EXPECT_EQ(WriteVals('M', 10, 0, 6, data), 0);
    EXPECT_EQ(WriteVal('M', 4, 0, 4, 1), 0);
    EXPECT_EQ(ReadVal('M', 4, 0, 4, &value), 0);
}

// Writes blocks and system data, compares request and image, reads them back, and then repeats the
// calls with a simulator told to fail or to claim too many words. The count is set again before
// most calls because they overwrite it.
TEST_F(DornaRuntime, BlockExportsRoundTripAndTakeAZeroStatusAsSuccess) {
    ASSERT_TRUE(StartSim());
    const std::uint16_t words[4] = {0x1111, 0x2222, 0x3333, 0x4444};
    std::uint16_t back[8] = {};
    std::int32_t count = 4, success = -1;

    EXPECT_EQ(WriteDB(9, words, &count, 0), 1);
    EXPECT_EQ(count, 4);
    // For block requests the words are opcode, kind, block and count, followed by data. Seven
    // words are reported, so the fourth data word, 0x4444, is not among them.
    EXPECT_EQ(LastWords(), Words({33, 0, 9, 4, 0x1111, 0x2222, 0x3333}));
    EXPECT_EQ(Get("D", 9, 0, 4), "11112222");
    // Asking for 3 of the 4 stored words leaves back[3] at zero and so shows that the count limits
    // the copy.
    count = 3;
    EXPECT_EQ(ReadDB(9, back, &count, 0), 1);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(back[2], 0x3333);
    EXPECT_EQ(back[3], 0);

    count = 2;
    WrDB(11, words + 2, &count, 0x1FF, &success);  // only the kind's low byte is sent
    EXPECT_EQ(success, 1);
    // The kind 0x1FF arrives as 0xFF. The two words sent are the last two of the array, and the
    // final 0 is the unused part of the zeroed record.
    EXPECT_EQ(LastWords(), Words({33, 0xFF, 11, 2, 0x3333, 0x4444, 0}));
    count = 2;
    RdDB(11, back, &count, 0, &success);
    EXPECT_EQ(success, 1);
    EXPECT_EQ(back[0], 0x3333);

    count = 4;
    EXPECT_EQ(WriteBS(3, 100, words, &count), 1);
    EXPECT_EQ(LastWords(), Words({13, 3, 100, 4, 0x1111, 0x2222, 0x3333}));
    // Offset 100 counts words, so the data starts at byte 200 of the image.
    EXPECT_EQ(Get("S", 0, 200, 2), "1111");
    count = 4;
    std::memset(back, 0, sizeof back);
    // Starts one word later than the write: the first three words are 0x2222, 0x3333 and 0x4444,
    // and the fourth was never written, so it reads as zero.
    EXPECT_EQ(ReadBS(3, 101, back, &count), 1);
    EXPECT_EQ(count, 4);
    EXPECT_EQ(back[0], 0x2222);
    EXPECT_EQ(back[3], 0);

    // Two bytes longer than the 512 that ReadDIR fills; the filler in byte 512 shows where the
    // copy ended.
    std::uint8_t directory[514];
    std::memset(directory, 0x55, sizeof directory);
    EXPECT_EQ(ReadDIR(2, directory), 1);
    EXPECT_EQ(directory[0], 2);
    // The simulator's directory bytes count up from the kind: 511 + 2 is 513, which wraps to 1 in
    // a byte.
    EXPECT_EQ(directory[511], static_cast<std::uint8_t>(511 + 2));
    EXPECT_EQ(directory[512], 0x55);

    // A runtime reporting failure still delivers words: they are copied, the result is 0.
    ASSERT_EQ(plc_.Command("answer fail"), "ok");
    count = 2;
    std::memset(back, 0, sizeof back);
    EXPECT_EQ(ReadDB(9, back, &count, 0), 0);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(back[1], 0x2222);
    count = 2;
    RdDB(9, back, &count, 0, &success);
    EXPECT_EQ(success, 0);
    count = 2;
    EXPECT_EQ(WriteDB(9, words, &count, 0), 0);
    WrDB(9, words, &count, 0, &success);
    EXPECT_EQ(success, 0);
    EXPECT_EQ(ReadBS(0, 0, back, &count), 0);
    EXPECT_EQ(WriteBS(0, 0, words, &count), 0);
    EXPECT_EQ(ReadDIR(0, directory), 0);

    // An answer that claims more words than were asked for: only those asked for are copied.
    ASSERT_EQ(plc_.Command("answer overcount 10"), "ok");
    std::uint16_t guarded[8];
    // Eight words of filler stand behind a request for four, so an unlimited copy would show up in
    // guarded[4].
    std::fill(std::begin(guarded), std::end(guarded), 0x5555);
    count = 4;
    EXPECT_EQ(ReadDB(9, guarded, &count, 0), 1);
    EXPECT_EQ(count, 4);
    EXPECT_EQ(guarded[3], 0x4444);
    EXPECT_EQ(guarded[4], 0x5555);
    count = 2;
    EXPECT_EQ(ReadBS(0, 100, guarded, &count), 1);
    EXPECT_EQ(count, 2);
    // Left over from the previous read: this one may replace the first two words and no more.
    EXPECT_EQ(guarded[2], 0x3333);
}

// Runs each export at its largest accepted count and just above it, and compares the simulator's
// exchange counter before and after, so that a refusal is proved by silence and not just by the
// result.
TEST_F(DornaRuntime, CountsTheRecordCannotCarryAreRefusedAndNothingIsSent) {
    ASSERT_TRUE(StartSim());
    // Static, so the lambdas can use both without capturing them. Each holds 70000 bytes, more
    // than the largest count in the table moves.
    static std::vector<std::uint8_t> buffer(70000);
    static std::vector<std::uint16_t> words(35000);
    struct Case {
        const char* what;
        int count;
        bool sent;
        std::function<bool(int count)> call;  // true when the call reports success
    };
    auto rd = [](const char* area) {
        return [area](int n) {
            std::int32_t status = -1;
            rdVals(area, 0, 1, n, buffer.data(), &status);
            return status == 1;
        };
    };
    auto wr = [](int n) {
        std::int32_t status = -1;
        wrVals("M", 0, 0, n, buffer.data(), &status);
        return status == 1;
    };
    // n is the lambda's own copy, which ReadDB overwrites with the number of words copied. The
    // comparison therefore also checks that the full 16379 came back.
    auto readDb = [](int n) { return ReadDB(1, words.data(), &n, 0) == 1 && n == 16379; };
    auto writeBs = [](int n) { return WriteBS(0, 0, words.data(), &n) == 1; };
    auto rdDb = [](int n) {
        std::int32_t success = -1;
        RdDB(1, words.data(), &n, 0, &success);
        return success == 1;
    };
    auto value = [](int n) {
        std::int32_t status = -1;
        rdVal("M", 0, 0, n, &status);
        return status != 0;
    };
    // The D and M reads share one byte limit: 16381 words are 32762 bytes and fit, 16382 words are
    // 32764 and do not, and M stops at 32763. The write limit is lower, at 32755 bytes.
    const Case cases[] = {
        {"D read", 16381, true, rd("D")},  {"D read", 16382, false, rd("D")},
        {"M read", 32763, true, rd("M")},  {"M read", 32764, false, rd("M")},
        {"M read", -1, false, rd("M")},    {"M write", 32755, true, wr},
        {"M write", 32756, false, wr},     {"ReadDB", 16379, true, readDb},
        {"ReadDB", 16380, false, readDb},  {"RdDB", 16380, false, rdDb},
        {"WriteBS", 16379, true, writeBs}, {"WriteBS", 16380, false, writeBs},
        {"WriteBS", -1, false, writeBs},   {"rdVal", 32766, false, value},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.what) + " " + std::to_string(c.count));
        const auto before = Exchanges();
        const bool ok = c.call(c.count);
        EXPECT_EQ(Exchanges(), before + (c.sent ? 1 : 0));
        if (c.sent) {
            EXPECT_TRUE(ok);
            auto last = LastWords();
            ASSERT_EQ(last.size(), 7u);
            // Value requests, whose labels start with M or D, carry the count in word 5; block and
            // system-data requests carry it in word 3. A new label has to follow this pattern.
            EXPECT_EQ(last[c.what[0] == 'M' || c.what[0] == 'D' ? 5 : 3],
                      static_cast<std::uint16_t>(c.count));
        } else {
            EXPECT_FALSE(ok);
        }
    }

    // A null area text: 0, the status at 1, nothing sent. Null buffers and out-pointers: like
    // a failed exchange, nothing sent.
    const auto before = Exchanges();
    std::int32_t status = -1;
    EXPECT_EQ(rdVal(nullptr, 0, 0, 1, &status), 0);
    EXPECT_EQ(status, 1);
    rdVals(nullptr, 0, 0, 1, buffer.data(), &status);
    EXPECT_EQ(status, 1);
    rdVals("M", 0, 0, 1, nullptr, &status);
    EXPECT_EQ(status, 0);
    wrVals("M", 0, 0, 1, nullptr, &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(rdVal("M", 0, 0, 1, nullptr), 0);
    EXPECT_EQ(ReadVal('M', 0, 0, 1, nullptr), 0);
    EXPECT_EQ(ReadVals('M', 0, 0, 1, nullptr), 0);
    EXPECT_EQ(ReadDB(1, words.data(), nullptr, 0), 0);
    std::int32_t count = 1;
    words[0] = 0x5555;
    // A null buffer is refused before anything is sent, yet the count is still set to 0.
    EXPECT_EQ(ReadDB(1, nullptr, &count, 0), 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(ReadDIR(0, nullptr), 0);
    EXPECT_EQ(Vexa7Send_Receive(nullptr), 0);
    EXPECT_EQ(Exchanges(), before);
}

TEST_F(DornaRuntime, TheMemoryDecidesTheNamespace) {
    // Only plain names: they are used. Both: the global ones, and the plain ones never.
    sim::SoftPlcProcess plain;
    ASSERT_TRUE(StartSim(plain, {"--plain"}));
    std::int32_t status = -1;
    wrVal("M", 0, 0, 1, 7, &status);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(Exchanges(plain), 1u);

    // The library keeps its open objects between calls, so without this close the next write would
    // go on using the plain ones.
    Vexa7Close();
    ASSERT_TRUE(StartSim());
    wrVal("M", 0, 0, 1, 7, &status);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(Exchanges(plc_), 1u);
    // The first simulator is still running, so an unchanged counter shows that it was passed over
    // in favour of the global names.
    EXPECT_EQ(Exchanges(plain), 1u);
}

// Opening needs all four objects. When one is missing, those already opened are dropped again, so
// the next call starts from the beginning and can succeed without a close.
TEST_F(DornaRuntime, AMemoryWithoutItsSemaphoreLeavesNothingOpenUntilItExists) {
    ASSERT_TRUE(StartSim({"--no-semaphore"}));
    std::int32_t status = -1;
    wrVal("M", 0, 0, 1, 7, &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(MappedObjects(), 0);
    EXPECT_EQ(Exchanges(), 0u);

    ASSERT_EQ(plc_.Command("semaphore"), "ok");
    wrVal("M", 0, 0, 1, 7, &status);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(MappedObjects(), 4);  // memory, two events, semaphore
    EXPECT_EQ(Vexa7Close(), 1);
    EXPECT_EQ(MappedObjects(), 0);
}

TEST_F(DornaRuntime, WithoutARuntimeEveryCallFailsAtOnce) {
    EXPECT_EQ(Vexa7Close(), 1);  // never opened
    // A runtime that went away (its objects removed) after an exchange.
    ASSERT_TRUE(StartSim());
    std::int32_t status = -1;
    wrVal("M", 0, 0, 1, 7, &status);
    ASSERT_EQ(status, 1);
    plc_.Stop();
    // Drops the objects kept from the first exchange. Otherwise the next call would use them and
    // wait for an answer instead of failing when it tries to open them.
    EXPECT_EQ(Vexa7Close(), 1);

    const auto start = Clock::now();
    std::uint16_t words[4];
    std::int32_t count = 4;
    EXPECT_EQ(rdVal("M", 0, 0, 1, &status), 0);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(ReadDB(1, words, &count, 0), 0);
    EXPECT_EQ(count, 0);
    // Well below the five seconds a waiting exchange would take.
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(2500));
}

// One thread runs into the time-out while the main thread closes the library, which checks the
// locking, the unchanged record and the release of the semaphore in one go.
TEST_F(DornaRuntime, AStalledRuntimeTimesOutAndTheNextCallIsAnswered) {
    ASSERT_TRUE(StartSim());
    ASSERT_EQ(plc_.Command("answer never"), "ok");
    std::vector<std::uint8_t> record(kRecordSize);
    auto* request = reinterpret_cast<PlcRequest*>(record.data());
    request->Opcode = 34;
    request->AreaOrStatus = 'M';
    request->Count = 2;
    // Kept for comparison: an exchange without an answer must leave the caller's record as it was.
    const std::vector<std::uint8_t> sent = record;

    // A close meanwhile waits for the exchange (which ends at its time-out) instead of pulling
    // the objects from under it.
    std::int32_t result = -1;
    Clock::duration took{};
    const auto start = Clock::now();
    std::thread exchange([&] {
        result = Vexa7Send_Receive(record.data());
        took = Clock::now() - start;
    });
    const auto limit = start + std::chrono::seconds(20);
    // Waits until the simulator has seen the request, so that the close really falls in the middle
    // of the exchange. The limit keeps a request that never arrives from hanging the test.
    while (Exchanges() < 1 && Clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(Vexa7Close(), 1);
    // The exchange waits 5000 ms for its answer; 4500 leaves room for coarse timing and still
    // rules out a close that did not wait.
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(4500));
    // result, took and record are written by the other thread and may be read only after this
    // join.
    exchange.join();
    EXPECT_EQ(result, 0);
    EXPECT_GE(took, std::chrono::milliseconds(4500));
    EXPECT_LT(took, std::chrono::seconds(20));
    EXPECT_EQ(record, sent);
    EXPECT_EQ(Exchanges(), 1u);
    // The semaphore was given back after the time-out; if it were still held, the next exchange
    // could not start.
    EXPECT_EQ(plc_.Command("free"), "free 1");

    ASSERT_EQ(plc_.Command("answer ok"), "ok");
    // The close above dropped the objects, so this call opens them again and sends the same
    // record, this time getting an answer.
    EXPECT_EQ(Vexa7Send_Receive(record.data()), 1);
    EXPECT_EQ(request->AreaOrStatus, 1);
}

TEST_F(DornaRuntime, ObjectsOthersMayWriteOrAnotherUserOwnsAreRefused) {
    struct Case {
        std::vector<std::string> args;
        bool needsRoot;
    };
    const Case cases[] = {
        {{"--mode", "0666"}, false},
        {{"--mode", "0620"}, false},
        {{"--owner", "65534"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        if (c.needsRoot && ::geteuid() != 0) {
            std::printf("skipped (needs root to give objects away)\n");
            continue;
        }
        // A new simulator for each case creates the objects with that case's mode or owner. A
        // refused open leaves nothing behind in the library, so no close is needed between the
        // cases.
        sim::SoftPlcProcess plc;
        ASSERT_TRUE(StartSim(plc, c.args));
        std::int32_t status = -1;
        wrVal("M", 0, 0, 1, 7, &status);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(Exchanges(plc), 0u);
        EXPECT_EQ(MappedObjects(), 0);
    }
}

}  // namespace
}  // namespace dorna::test
