// Bus start and end, the supervision timer, the bus configuration records and the station data
// file, on fake lines with the driven tick.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>

#include "libs/ryio/BusData.h"
#include "libs/ryio/Com.h"
#include "libs/ryio/Helpers.h"
#include "libs/ryio/StatusBlock.h"
#include "libs/ryio/tests/RyIo_fixture.h"
#include "platform/serial/FakeLine.h"
#include "platform/serial/SerialSleep.h"

namespace ryio::test {
namespace {

// Binary mode keeps every byte as it stands on disk, so sizes and byte-exact comparisons hold. A
// file that cannot be opened gives an empty string.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class FrameTest : public RyIoTest {};

TEST_F(FrameTest, BusConfigurationRecords) {
    Load();
    // The eight values stand in the order in which "got" is filled below: two limits, analog and
    // digital points, the two archive maxima, then baud rate and timeout of the line.
    struct Case {
        int index;
        const char* name;
        std::uint16_t values[8];
        std::uint8_t groups;
    } cases[] = {{1, " A-Bus ", {255, 144, 145, 256, 61, 255, 19200, 500}, 1},
                 {2, " B-Bus ", {127, 136, 646, 509, 184, 255, 19200, 900}, 4}};
    for (auto& c : cases) {
        TBusCfg* cfg = GetBusCfg(c.index);
        ASSERT_NE(cfg, nullptr);
        EXPECT_EQ(FromShort(cfg->name), c.name);
        std::uint16_t got[8] = {cfg->limit1,
                                cfg->limit2,
                                cfg->analogPoints,
                                cfg->digitalPoints,
                                cfg->archivedAnalogMax,
                                cfg->archivedDigitalMax,
                                cfg->line.baud,
                                cfg->line.timeout};
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ(got[i], c.values[i]) << c.index << " " << i;
        EXPECT_EQ(int{cfg->digitalGroupCount}, int{c.groups});
        EXPECT_EQ(int{cfg->analogGroupCount}, int{c.groups});
        // The points of the groups must add up to the totals of the record. For type 2 that is
        // four groups each, reaching 646 analog and 509 digital points.
        int analog = 0, digital = 0;
        for (int g = 0; g < c.groups; ++g) {
            analog += cfg->analogGroups[g].points;
            digital += cfg->digitalGroups[g].points;
        }
        // The record is packed: its fields are copied, never bound to a reference.
        EXPECT_EQ(analog, int{cfg->analogPoints});
        EXPECT_EQ(digital, int{cfg->digitalPoints});
        EXPECT_TRUE(cfg->line.receive != nullptr);
        EXPECT_TRUE(cfg->freeDevices != nullptr);
    }
    // Index 3 is the last of the four groups of type 2. The checks after it cover lookups with
    // nothing behind them: bus type 3, ports 17 and 0 just outside 1 to 16, and port 1, on which
    // no bus was started.
    EXPECT_EQ(FromShort(GetBusCfg(2)->analogGroups[3].name), "C-Bus");
    EXPECT_EQ(GetBusCfg(3), nullptr);
    EXPECT_EQ(GetComPointer(17), nullptr);
    EXPECT_EQ(GetComPointer(0), nullptr);
    EXPECT_EQ(GetComBusParP(1), nullptr);
    EXPECT_EQ(CloseBus(1), -2);
}

TEST_F(FrameTest, InitBusKeepsOrReopensTheLine) {
    auto line = platform::FakeLine::Create("frame1");
    SetCom(1, "fake:frame1");
    // Port 16 shares the line of port 1, so an open attempted for it would show in the same
    // counter.
    SetCom(16, "fake:frame1");
    Load();
    // The rows build on each other: "opens" counts from the start of the test and the data file
    // stays once written, so a row cannot be moved or dropped without adjusting those after it.
    struct Step {
        std::int16_t port, type;
        std::int32_t result;
        int opens;
        bool dataFile;
    } steps[] = {
        {1, 1, 1, 1, false},   // opens
        {1, 1, 1, 1, false},   // same type: the line stays
        {1, 2, 1, 2, true},    // another type: closed (stations stored) and opened again
        {1, 3, -1, 2, true},   // unknown type
        {16, 1, -1, 2, true},  // its master address fits no telegram
        {0, 1, -1, 2, true},  {17, 1, -1, 2, true},
    };
    for (auto& s : steps) {
        TBusInitRec rec{s.port, s.type};
        EXPECT_EQ(InitBus(&rec), s.result) << s.port << "/" << s.type;
        EXPECT_EQ(line->Opens(), s.opens) << s.port << "/" << s.type;
        EXPECT_EQ(std::filesystem::exists(project_ + "/Work/01Busdat.bin"), s.dataFile);
    }
    // The port record outlives CloseBus; the same pointer is read again below, after the line is
    // closed.
    TComPort* port = GetComPointer(1);
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(port->busType, 2);  // the unknown type was not stored
    EXPECT_EQ(port->ownAddress, 241);
    EXPECT_EQ(port->aSend[0], 10);
    // The own address is repeated in byte 5 of bSend, so both have to agree.
    EXPECT_EQ(port->bSend[5], 241);
    EXPECT_TRUE(line->IsOpen());
    EXPECT_NE(port->stations, nullptr);
    EXPECT_EQ(CloseBus(0x101), 1);  // only the low byte counts
    EXPECT_FALSE(line->IsOpen());
    EXPECT_EQ(port->stations, nullptr);  // freed: the next connection builds it anew
    EXPECT_EQ(CloseBus(1), 1);           // a closed line closes vacuously
}

// Takes the place of the real pauses: it notes each length and returns at once, so the test does
// not wait. The open count stored with it tells later whether the pause came before or after the
// line was opened.
class RecordingSleeper : public platform::SerialSleeper {
public:
    explicit RecordingSleeper(std::shared_ptr<platform::FakeLine> line) : line_(std::move(line)) {}
    void Sleep(std::uint32_t ms) override {
        std::lock_guard lock(mutex_);
        sleeps.push_back({ms, line_->Opens()});
    }
    std::mutex mutex_;
    std::vector<std::pair<std::uint32_t, int>> sleeps;  // pause, opens of the second line then

private:
    std::shared_ptr<platform::FakeLine> line_;
};

// Four seconds of StartWait are split around the open of the second bus: 1000 ms before it and
// 3000 ms after it. The first bus gets no pause.
TEST_F(FrameTest, StartWaitPausesAroundTheOpenOfLaterBuses) {
    auto first = platform::FakeLine::Create("sw1");
    auto second = platform::FakeLine::Create("sw2");
    SetCom(1, "fake:sw1");
    SetCom(2, "fake:sw2");
    WriteFile(project_ + "/RY-IoDll.cfg", "[StartWait]=4\n");
    Load();
    RecordingSleeper sleeper(second);
    // The library is handed the address of a local object, so it has to be taken out again with
    // nullptr before the test ends.
    platform::SetSerialSleeper(&sleeper);
    TBusInitRec one{1, 1}, two{2, 2};
    EXPECT_EQ(InitBus(&one), 1);
    EXPECT_TRUE(sleeper.sleeps.empty());  // the first bus of the machine starts at once
    // Success returns the port number, not the type: port 1 with type 2 gives 1 in the test above.
    EXPECT_EQ(InitBus(&two), 2);
    platform::SetSerialSleeper(nullptr);
    std::uint32_t before = 0, after = 0;
    // The sums are compared, not the single pauses, so a wait may be cut into any number of
    // slices. An open count of 0 means the second line was still closed.
    for (auto& [ms, opens] : sleeper.sleeps)
        (opens == 0 ? before : after) += ms;
    EXPECT_EQ(before, 1000u);
    EXPECT_EQ(after, 3000u);
}

TEST_F(FrameTest, SilentStationTimesOut) {
    auto line = platform::FakeLine::Create("to1");
    SetCom(1, "fake:to1");
    Load();
    TBusInitRec rec{1, 1};
    ASSERT_EQ(InitBus(&rec), 1);
    {
        // The station is set up by hand, as if it had answered once. The lock covers only this
        // block and is free again when the ticks are driven.
        std::lock_guard lock(Lib().lock);
        TBusDevice* d = GetDevice(1, StationTable(Lib().ports[1]), 7, 1);
        d->flags = kStationPresent | kStationDataSeen;
        d->timeout = Lib().settings.stationTimeout;
        d->analog[3].value = 99;
    }
    // Twelve ticks of 10 s use up the timeout without a message; the thirteenth reports the
    // station. A shorter timeout would already fail the check after the loop.
    for (int tick = 1; tick <= 12; ++tick)
        Advance(10000);
    EXPECT_FALSE(HasMessage("TimeOut:A7"));
    Advance(10000);
    EXPECT_TRUE(HasMessage("TimeOut:A7", 3));
    std::lock_guard lock(Lib().lock);
    TBusDevice* d = Lib().ports[1]->stations[7];
    // The timeout clears both flags and marks the station as new, but leaves its last values
    // readable.
    EXPECT_EQ(d->flags & (kStationPresent | kStationDataSeen), 0);
    EXPECT_NE(d->flags & kStationNew, 0);
    EXPECT_EQ(d->analog[3].value, 99);  // values stay
    EXPECT_EQ(Lib().block->Get16(sh::kTicks), 13);
}

TEST_F(FrameTest, StationDataFileRoundTrip) {
    auto line = platform::FakeLine::Create("bd1");
    SetCom(1, "fake:bd1");
    Load();
    TBusInitRec rec{1, 2};
    ASSERT_EQ(InitBus(&rec), 1);
    {
        std::lock_guard lock(Lib().lock);
        TBusDevice** table = StationTable(Lib().ports[1]);
        // 63 is the last station number the file keeps and 64 the first it leaves out; 40 is the
        // only one with the mirrored flag.
        for (int n : {3, 40, 63, 64}) {
            TBusDevice* d = GetDevice(1, table, n, 2);
            d->flags = static_cast<std::uint16_t>(kStationDataSeen | kStationPresent |
                                                  (n == 40 ? kStationMirrored : 0));
            d->highestAnalog = static_cast<std::uint16_t>(100 + n);
            ToShort("Station " + std::to_string(n), d->name);
            ToShort("RY-" + std::to_string(n), d->typeText);
            // The file holds 508 bytes for the 508 digital points, one for each, so the pattern
            // stays within a byte.
            for (int i = 0; i < 508; ++i)
                d->digital[i] = static_cast<std::uint16_t>((i * n) & 0xFF);
            // For station 63 the last value would be 644 * 63 - 3000 = 37572, which the cast folds
            // to -27964. Both signs and the full 16 bits are thereby covered.
            for (int i = 0; i < 645; ++i)
                d->analog[i].value = static_cast<std::int16_t>(i * n - 3000);
            d->archiveAnalog[5] = 0x1122334455667788ull + n;
            // Index 255 is the last of the 256 digital archive entries, so a block written one
            // entry short would lose it.
            d->archiveDigital[255] = n;
        }
        Lib().block->Set16(StatusBlock::Port(1) + sh::kReadPause, 40);
        Lib().block->Set16(StatusBlock::Port(1) + sh::kReadMaxCount, 50);
    }
    ASSERT_EQ(CloseBus(1), 1);
    std::string path = project_ + "/Work/01Busdat.bin";
    std::string saved = ReadAll(path);
    // Header, then stations 3, 40 and 63 (64 is not kept).
    std::size_t station = 64 + 508 + 2 * 645 + 8 * 256 + 8 * 185;
    EXPECT_EQ(saved.size(), 64 + 3 * station);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // File and folder are open to their owner only.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat((project_ + "/Work").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    ASSERT_EQ(InitBus(&rec), 1);
    {
        std::lock_guard lock(Lib().lock);
        EXPECT_EQ(Lib().block->Get16(StatusBlock::Port(1) + sh::kReadPause), 40);
        TBusDevice* d = Lib().ports[1]->stations[40];
        ASSERT_NE(d, nullptr);
        // The test set neither the mirror nor the timeout itself; both have to be in place once
        // the station is loaded.
        EXPECT_EQ(d->analogMirror, 390);
        EXPECT_EQ(d->timeout, 12);
        EXPECT_EQ(Lib().ports[1]->stations[64], nullptr);
    }
    ASSERT_EQ(CloseBus(1), 1);
    // Nothing was changed between loading and closing, so any field lost or altered on the way in
    // would show as a different byte.
    EXPECT_EQ(ReadAll(path), saved);  // byte-exact

    // A cut file: only complete blocks are taken.
    std::string cut = saved.substr(0, 64 + 64 + 508 + 100);
    // The bus has to be closed here, because CloseBus writes this file itself and would replace
    // the cut one.
    WriteFile(path, cut);
    ASSERT_EQ(InitBus(&rec), 1);
    std::lock_guard lock(Lib().lock);
    TBusDevice* d = Lib().ports[1]->stations[3];
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(FromShort(d->name), "Station 3");
    EXPECT_EQ(d->digital[10], (10 * 3) & 0xFF);
    EXPECT_EQ(d->analog[1].value, 0);  // the analog block was cut: as the reset left it
    EXPECT_EQ(Lib().ports[1]->stations[40], nullptr);
}

}  // namespace
}  // namespace ryio::test

namespace ryio::test {
namespace {

// The receive thread publishes its id in the status block, which lets the test ask the system for
// its priority from outside.
TEST_F(FrameTest, ReceiveThreadTakesTheConfiguredPriority) {
    auto line = platform::FakeLine::Create("prio1");
    SetCom(1, "fake:prio1");
    WriteFile(project_ + "/RY-IoDll.cfg", "[Priority]=low\n");
    Load();
    TBusInitRec rec{1, 1};
    ASSERT_EQ(InitBus(&rec), 1);
    std::lock_guard lock(Lib().lock);
    auto tid = Lib().block->Get32(StatusBlock::Port(1) + sh::kRxThread);
    ASSERT_NE(tid, 0u);
    errno = 0;
    // Linux keeps the nice value per thread and accepts a thread id here; 0 stands for the calling
    // thread. A higher value means a lower priority, so "low" is one step up, for example from 0
    // to 1.
    EXPECT_EQ(::getpriority(PRIO_PROCESS, tid), ::getpriority(PRIO_PROCESS, 0) + 1);
}

}  // namespace
}  // namespace ryio::test
