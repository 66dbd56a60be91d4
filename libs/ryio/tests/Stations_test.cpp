// Both buses against the RY bus simulator over a pseudo-terminal pair: the scan, the station
// identifications, data images and data telegrams, the master clock, the sub-stations behind a
// station and the tunnel to them, silent, refusing and spoiling stations. Timers run on the
// driven tick; the simulator answers in real time.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>

#include "libs/ryio/Bus.h"
#include "libs/ryio/Com.h"
#include "libs/ryio/Helpers.h"
#include "libs/ryio/StatusBlock.h"
#include "libs/ryio/tests/RyIo_fixture.h"
#include "sim/rybus/RyBusProcess.h"
#include "testkit/WaitFor.h"

namespace ryio::test {
namespace {

using Clock = std::chrono::steady_clock;

// Bytes as the simulator lists what it received.
std::string Hex(const std::string& bytes) {
    std::string out;
    for (unsigned char b : bytes) {
        char h[3];
        std::snprintf(h, sizeof h, "%02X", b);
        out += h;
    }
    return out;
}

class StationsTest : public RyIoTest {
protected:
    void TearDown() override {
        RyIoTest::TearDown();
        bus_.Stop();
    }

    void Start(const std::vector<std::string>& setup) {
        ASSERT_TRUE(bus_.Start());
        for (const auto& line : setup)
            ASSERT_EQ(bus_.Command(line), "ok") << line;
    }

    void Open(int busType) {
        SetCom(1, bus_.DevicePath());
        Load();
        TBusInitRec rec{1, static_cast<std::int16_t>(busType)};
        ASSERT_EQ(InitBus(&rec), 1);
    }

    std::uint16_t Writes() {
        std::lock_guard lock(Lib().lock);
        return Lib().block ? Lib().block->Get16(StatusBlock::Port(1) + sh::kWrites) : 0;
    }

    // Runs the driven tick until the condition holds. While a telegram is in flight the tick
    // stands, so the simulator's answer decides; one that stays unanswered for a second of
    // real time has its answer time-out run.
    bool Drive(const std::function<bool()>& done,
               std::chrono::seconds limit = std::chrono::seconds(90)) {
        const auto end = Clock::now() + limit;
        auto since = Clock::now();
        std::uint16_t writes = Writes();
        while (Clock::now() < end) {
            {
                std::lock_guard lock(Lib().lock);
                if (done())
                    return true;
            }
            bool waiting = false;
            {
                std::lock_guard lock(Lib().lock);
                waiting = TestComFlag(1, kComWaiting);
            }
            const std::uint16_t now = Writes();
            if (now != writes) {
                writes = now;
                since = Clock::now();
            }
            if (!waiting) {
                // At most twenty times real time: what the simulator sends on command has
                // come long before a station's supervision time runs out.
                Advance(20);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                since = Clock::now();
            } else if (Clock::now() - since > std::chrono::seconds(1)) {
                Advance(2000);
                since = Clock::now();
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        }
        std::lock_guard lock(Lib().lock);
        return done();
    }

    // Waits in real time, the tick standing, for what the simulator sends on command.
    bool Heard(const std::function<bool()>& done) {
        return testkit::WaitFor([&] {
            std::lock_guard lock(Lib().lock);
            return done();
        });
    }

    // Runs the tick until the port has nothing left to do.
    bool Settle() {
        return Drive([] {
            TComPort* p = Lib().ports[1];
            return p->pollTimer == 0 && !TestComFlag(1, kComWaiting) && !LineUnsettled(1) &&
                   !p->initPending;
        });
    }

    TComPort* Port() { return Lib().ports[1]; }
    TBusDevice* Station(int n) { return Port()->stations ? Port()->stations[n] : nullptr; }
    TBusDevice* Sub(int n, int s) {
        TBusDevice* d = Station(n);
        return d && d->subTable ? d->subTable[s] : nullptr;
    }

    bool Read(int address, int point, std::int32_t& value) {
        return RYReadAnalog(1, static_cast<std::uint16_t>(address),
                            static_cast<std::uint16_t>(point), &value) == -1;
    }

    // What a failed wait shows of a station and the port.
    std::string State(int n) {
        std::lock_guard lock(Lib().lock);
        TBusDevice* d = Station(n);
        char text[160];
        std::snprintf(text, sizeof text, "flags %04X point5 %04X timer %u cursor %u com %04X",
                      d ? d->flags : 0, d ? d->analog[5].flags : 0, Port()->pollTimer,
                      Port()->pollCursor, Com(1)->flags);
        std::string all = text;
        for (auto& m : Messages())
            all += "\n" + m.text;
        return all;
    }

    sim::RyBusProcess bus_;
};

// The scan finds the interface and the stations; the init pass identifies TELO-M with its
// mirror flag, kind, name and sub-station list, and TELO with its default name; a data image
// fills the points and the master-clock seconds.
TEST_F(StationsTest, ABusScanIdentificationAndDataImage) {
    Start({"interface Kessel 1", "astation 5 TELO-M 1.3 sub 7", "name 5 Heizung Nord",
           "sub 5 3 TELO0A05 33", "sub 5 40 TELO0B05 34", "astation 9 TELO 2.0", "analog 9 5 4660",
           "analog 9 61 -2", "digital 9 10 1", "seconds 12"});
    Open(1);
    ASSERT_TRUE(Drive([this] {
        TBusDevice* telom = Station(5);
        TBusDevice* telo = Station(9);
        return telom && telom->subMarker == 2 && telo && telo->name[0] != 0;
    }));
    ASSERT_TRUE(Settle());
    {
        std::lock_guard lock(Lib().lock);
        EXPECT_EQ(Port()->interfaceStation, 63);
        EXPECT_TRUE(Port()->interfacePresent);
        TBusDevice* i = Station(63);
        ASSERT_NE(i, nullptr);
        EXPECT_EQ(i->stationType, 5);
        EXPECT_EQ(FromShort(i->name), "Kessel 1");
        EXPECT_EQ(i->reserved[0], 7);  // 'A', 'B' and 'Z'

        TBusDevice* telom = Station(5);
        EXPECT_EQ(telom->stationType, 3);
        EXPECT_TRUE(telom->flags & kStationMirrored);
        EXPECT_TRUE(telom->flags & kStationIdentified);
        EXPECT_EQ(FromShort(telom->typeText), "TELO-M  V1.3  ");
        EXPECT_EQ(FromShort(telom->name), "Heizung Nord");
        EXPECT_EQ(telom->info[0], 7 | 0x80);  // sub-bus address; version below 2
        ASSERT_NE(Sub(5, 3), nullptr);
        ASSERT_NE(Sub(5, 40), nullptr);
        EXPECT_EQ(Sub(5, 3)->parent, telom);
        EXPECT_EQ(Sub(5, 3)->busType, 2);

        TBusDevice* telo = Station(9);
        EXPECT_EQ(telo->stationType, 2);
        EXPECT_FALSE(telo->flags & kStationMirrored);
        EXPECT_EQ(FromShort(telo->name), "TELO_09");
        EXPECT_EQ(Station(4), nullptr);
    }
    EXPECT_TRUE(HasMessage("GATRO:63", 3));
    EXPECT_TRUE(HasMessage("Heizung Nord", 2));

    // The image a station sends on its own.
    std::int32_t value = 0;
    EXPECT_FALSE(Read(9, 5, value));
    ASSERT_EQ(bus_.Command("adata 9"), "ok");
    ASSERT_TRUE(Heard([&] { return Read(9, 5, value); }));
    EXPECT_EQ(value, 4660);
    EXPECT_TRUE(Read(9, 61, value));
    EXPECT_EQ(value, -2);
    std::int16_t on = 0;
    EXPECT_EQ(RYReadDigital(1, 9, 10, &on), -1);
    EXPECT_EQ(on, -1);
    EXPECT_EQ(RYReadDigital(1, 9, 11, &on), -1);
    EXPECT_EQ(on, 0);
    {
        std::lock_guard lock(Lib().lock);
        EXPECT_EQ(Port()->masterClock, 0x12);
    }

    // TELO-M points above 61 are read one by one (sub-address point - 38), then the image.
    ASSERT_EQ(bus_.Command("analog 5 70 -7070"), "ok");
    ASSERT_EQ(bus_.Command("analog 5 3 33"), "ok");
    ASSERT_EQ(bus_.Command("adata 5"), "ok");
    ASSERT_TRUE(Heard([&] { return Read(5, 3, value); }));
    ASSERT_EQ(bus_.Command("analog 5 3 34"), "ok");
    bus_.Command("received");
    EXPECT_FALSE(Read(5, 70, value));
    ASSERT_TRUE(Drive([&] { return Read(5, 70, value); }));
    EXPECT_EQ(value, -7070);
    ASSERT_TRUE(Drive([&] { return Read(5, 3, value) && value == 34; }));
    const std::string sent = bus_.Command("received");
    auto hex = [](const std::string& text) {
        std::string h;
        char d[3];
        for (unsigned char c : text) {
            std::snprintf(d, sizeof d, "%02X", c);
            h += d;
        }
        return h;
    };
    EXPECT_NE(sent.find(hex(":0500F120A04R")), std::string::npos) << sent;
    EXPECT_NE(sent.find(hex("!05A")), std::string::npos) << sent;
}

// A master-clock station is known by its info byte; with the clock at 0x58 a telegram to another
// station goes while one to it waits. Its clock telegram resets the counter and lets it go.
TEST_F(StationsTest, MasterClockHoldAndTelegram) {
    Start({"interface Kessel 1", "astation 7 KVR 1.0 clock", "astation 9 TELO 2.0", "seconds 58"});
    Open(1);
    ASSERT_TRUE(Drive(
        [this] { return Station(9) && Station(9)->name[0] && Station(7) && Station(7)->name[0]; }));
    ASSERT_TRUE(Settle());
    ASSERT_EQ(bus_.Command("adata 9"), "ok");
    ASSERT_TRUE(Heard([this] { return Port()->masterClock == 0x58; }));
    TBusDevice* clock = nullptr;
    TBusDevice* other = nullptr;
    {
        std::lock_guard lock(Lib().lock);
        clock = Station(7);
        other = Station(9);
        EXPECT_TRUE(clock->flags & kStationClock);
        EXPECT_FALSE(other->flags & kStationClock);
    }
    const long before = std::stol(bus_.Command("count"));
    DllABusReadWrite(nullptr, other, 0, 'A', 1, 'R', 0);
    ASSERT_TRUE(Drive([] { return !TestComFlag(1, kComWaiting); }));
    EXPECT_EQ(std::stol(bus_.Command("count")), before + 1);
    EXPECT_FALSE(HasMessage("Warten wegen MasterUhr ", 3));

    DllABusReadWrite(nullptr, clock, 0, 'A', 1, 'R', 0);
    for (int i = 0; i < 3; ++i)
        Advance(kClockHoldMs);
    EXPECT_TRUE(HasMessage("Warten wegen MasterUhr ", 3));
    EXPECT_EQ(std::stol(bus_.Command("count")), before + 1);  // held

    ASSERT_EQ(bus_.Command("masterclock 7"), "ok");
    ASSERT_TRUE(Heard([this] { return Port()->masterClock == 0; }));
    Advance(kClockHoldMs);
    ASSERT_TRUE(testkit::WaitFor([&] { return std::stol(bus_.Command("count")) == before + 2; }))
        << bus_.Command("received");
    bool seen = false;
    for (auto& m : Messages())
        seen |= m.text == "2026121423595900 Masteruhr 07:KVR__07" && m.categories == 0x8001;
    EXPECT_TRUE(seen);
}

// Sub-stations behind TELO-M: identified through the tunnel; a mirrored one read point by
// point through function 18, one without mirror by the data blocks of its parent.
TEST_F(StationsTest, SubStationsThroughTheParent) {
    Start({"interface Kessel 1", "astation 5 TELO-M 2.1 sub 7", "name 5 Heizung",
           "sub 5 3 TELO0A05 34", "sub 5 40 TELO0B05 33", "name 5/3 Pumpe1", "name 5/40 Misch2",
           "analog 5/40 5 777", "analog 5/40 20 -20", "analog 5/3 5 55", "analog 5/3 40 4040",
           "digital 5/3 1 1"});
    Open(1);
    ASSERT_TRUE(Drive(
        [this] { return Sub(5, 3) && Sub(5, 3)->name[0] && Sub(5, 40) && Sub(5, 40)->name[0]; }));
    ASSERT_TRUE(Settle());
    {
        std::lock_guard lock(Lib().lock);
        EXPECT_EQ(FromShort(Sub(5, 3)->name), "Pumpe1");   // from memory 248
        EXPECT_EQ(FromShort(Sub(5, 40)->name), "Misch2");  // from memory 121
        EXPECT_EQ(Sub(5, 3)->analogMirror, 0);
        EXPECT_EQ(Sub(5, 40)->analogMirror, 390);
        EXPECT_EQ(Sub(5, 40)->stationType, 1);
        EXPECT_EQ(Station(5)->info[0], 7);  // version 2: no mark
    }
    EXPECT_TRUE(HasMessage("TELO0A05", 2));

    // Mirrored: points 5 to 20 in one tunnelled read.
    std::int32_t value = 0;
    EXPECT_FALSE(Read(40005, 5, value));
    ASSERT_TRUE(Drive([&] { return Read(40005, 5, value); }));
    EXPECT_EQ(value, 777);
    EXPECT_TRUE(Read(40005, 20, value));
    EXPECT_EQ(value, -20);

    // Without mirror: both halves of the data block through command 3.
    EXPECT_FALSE(Read(3005, 5, value));
    ASSERT_TRUE(Drive([&] {
        std::int32_t v = 0;
        return Read(3005, 5, value) && Read(3005, 40, v) && v == 4040;
    }));
    EXPECT_EQ(value, 55);
    std::lock_guard lock(Lib().lock);
    EXPECT_EQ(Sub(5, 3)->info[1], 0xFF);  // both halves' block bits
    EXPECT_EQ(Sub(5, 3)->analog[5 + 390].value, 55);
    EXPECT_EQ(Sub(5, 3)->digital[382] & kPointValue, kPointValue);
    EXPECT_EQ(Sub(5, 3)->digital[1] & kPointValue, kPointValue);
}

// The B-bus: the scan through the interface, identification by function 0 and the memory
// read, the station's own data telegram, reads and writes by group; a station spoiling its
// check words is given up; a silent station times out and counts again once heard.
TEST_F(StationsTest, BBusStations) {
    Start({"interface Kessel 2", "bstation 12 TELO0B05 33", "bstation 14 TELO0A05 35",
           "name 12 Pumpe1", "name 14 Kessel", "analog 12 5 505", "analog 12 140 -140",
           "digital 12 1 1", "analog 14 3 33"});
    Open(2);
    ASSERT_TRUE(Drive([this] {
        return Station(12) && Station(12)->name[0] && Station(14) && Station(14)->name[0];
    }));
    ASSERT_TRUE(Settle());
    {
        std::lock_guard lock(Lib().lock);
        EXPECT_EQ(Port()->interfaceStation, 63);
        EXPECT_EQ(FromShort(Station(12)->typeText), "TELO0B05");
        EXPECT_EQ(FromShort(Station(12)->name), "Pumpe1");
        EXPECT_TRUE(Station(12)->flags & kStationMirrored);
        EXPECT_EQ(FromShort(Station(14)->name), "Kessel");
        EXPECT_EQ(Station(14)->analogMirror, 0);
    }
    // Their own data telegrams: digital bits and analog points 1 to 8 of block 0.
    ASSERT_EQ(bus_.Command("bdata 12 0"), "ok");
    ASSERT_EQ(bus_.Command("bdata 14 0"), "ok");
    std::int32_t value = 0;
    ASSERT_TRUE(Heard([&] { return Read(14, 3, value); }));
    EXPECT_EQ(value, 33);

    // Group "Intern" point 5 and group "Merker" point 3 (index 139).
    EXPECT_FALSE(Read(12, 5, value));
    ASSERT_TRUE(Drive([&] { return Read(12, 5, value); })) << State(12);
    EXPECT_EQ(value, 505);
    EXPECT_FALSE(Read(12, 1004, value));
    ASSERT_TRUE(Drive([&] { return Read(12, 1004, value); }));
    EXPECT_EQ(value, -140);
    std::int16_t on = 0;
    RYReadDigital(1, 12, 1, &on);
    ASSERT_TRUE(Drive([&] { return RYReadDigital(1, 12, 1, &on) == -1; }));
    EXPECT_EQ(on, -1);

    // A write goes out by group and the station keeps it.
    EXPECT_EQ(RYWriteAnalog(1, 12, 1005, 1234), -1);
    ASSERT_TRUE(Drive([&] { return (Station(12)->analog[141].flags & kPointSendMark) == 0; }));
    ASSERT_TRUE(Settle());
    {
        std::lock_guard lock(Lib().lock);
        Station(12)->analog[141].flags = 0;  // forget it: read it back from the station
    }
    Read(12, 1005, value);
    ASSERT_TRUE(Drive([&] { return Read(12, 1005, value); }));
    EXPECT_EQ(value, 1234);

    // Spoiled check words: repeated three times, then the request is dropped.
    ASSERT_EQ(bus_.Command("mode 12 spoil"), "ok");
    bus_.Command("received");
    EXPECT_FALSE(Read(12, 30, value));
    ASSERT_TRUE(Drive([&] { return !(Station(12)->flags & kStationPoll); }));
    EXPECT_FALSE(Read(12, 30, value));

    // Silent: no data telegram for 13 supervision ticks.
    for (int i = 0; i < 13; ++i)
        Advance(10000);
    EXPECT_TRUE(HasMessage("TimeOut:B14", 3));
    EXPECT_FALSE(Read(14, 3, value));
    {
        std::lock_guard lock(Lib().lock);
        EXPECT_FALSE(Station(14)->flags & kStationPresent);
    }
    // The jumps of the tick ran the interface's keep-alive out while its answers were still on
    // their way: one coming now is out of step and the drain it starts drops what comes with
    // it. The station sends its data telegram again then, as it does on the bus.
    bool heard = false;
    for (int tries = 0; tries < 5 && !heard; ++tries) {
        ASSERT_TRUE(Settle());
        std::uint32_t lost = 0;
        {
            std::lock_guard lock(Lib().lock);
            lost = Com(1)->step.LostSteps();
        }
        ASSERT_EQ(bus_.Command("bdata 14 0"), "ok");
        ASSERT_TRUE(Heard([&] { return Read(14, 3, value) || Com(1)->step.LostSteps() != lost; }));
        std::lock_guard lock(Lib().lock);
        heard = Read(14, 3, value);
    }
    ASSERT_TRUE(heard);
    EXPECT_EQ(value, 33);
}

// Three supervision ticks without a sign of life from the bus: the interface keep-alive asks
// the interface, then station 127, then every station by a broadcast identification.
TEST_F(StationsTest, InterfaceKeepAlive) {
    Start({"interface Kessel 1", "astation 9 TELO 2.0"});
    Open(1);
    ASSERT_TRUE(Drive([this] { return Station(9) && Station(9)->name[0]; }));
    ASSERT_TRUE(Settle());
    bus_.Command("received");
    for (int i = 0; i < 3; ++i)
        Advance(10000);
    EXPECT_TRUE(HasMessage("TimeOut:GATRO:63", 3));
    ASSERT_TRUE(Drive([this] { return Station(127) != nullptr; }));
    ASSERT_TRUE(Settle());
    const std::string sent = bus_.Command("received");
    std::string expected;
    char d[3];
    auto framed = [](const std::string& body) {
        unsigned sum = 0;
        for (unsigned char c : body)
            sum += c;
        char digits[5];
        std::snprintf(digits, sizeof digits, "%04X", sum & 0xFFFF);
        return "\n" + body + "\x1A" + digits + "\r";
    };
    for (const char* body :
         {":3F00F100A01W3F000003", ":7F00F100A01W3F000003", ":7F00F100A01W3F000003",
          ":7F00F100A01W3F000003", ":7F00F100A01W3F000003", ":FF00F100A0DR", ":FF00F100A0DR",
          ":FF00F100A0DR"})
        for (unsigned char c : framed(body)) {
            std::snprintf(d, sizeof d, "%02X", c);
            expected += d;
        }
    EXPECT_EQ(sent, expected);
    std::lock_guard lock(Lib().lock);
    EXPECT_TRUE(Port()->interfacePresent);
    EXPECT_GE(Station(63)->timeout, 0);  // counted from 2 again
}

// A refusing station is heard (and so present) but never identified; a station that stays
// silent is asked again twice.
TEST_F(StationsTest, RefusingAndSilentStations) {
    Start({"interface Kessel 1", "astation 9 TELO 2.0", "mode 9 refuse", "astation 11 KVR 1.0",
           "mode 11 mute"});
    Open(1);
    ASSERT_TRUE(Drive([this] { return Station(9) && Station(11) && Port()->interfacePresent; }));
    ASSERT_TRUE(Settle());
    std::lock_guard lock(Lib().lock);
    EXPECT_TRUE(Station(9)->flags & kStationPresent);
    EXPECT_FALSE(Station(9)->flags & kStationIdentified);
    EXPECT_EQ(FromShort(Station(9)->typeText), "???");
    EXPECT_FALSE(Station(11)->flags & kStationIdentified);
    int asked = 0;
    for (auto& m : Messages())
        asked += m.text == "Init A-Bus 11";
    EXPECT_EQ(asked, 1);
}

// The data-point exports of A-bus ports: an unknown station is registered and answers later;
// the status check with and without "[NoTimeOutError]"; the special points; the list read.
TEST_F(StationsTest, ABusDataPointExports) {
    struct Case {
        bool keep;  // "[NoTimeOutError]"
    };
    for (Case c : {Case{false}, Case{true}}) {
        SCOPED_TRACE(c.keep);
        if (c.keep) {
            TearDown();
            SetUp();
            std::lock_guard l(mutex_);
            messages_.clear();
        }
        WriteFile(project_ + "/RY-IoDll.cfg", c.keep ? "[NoTimeOutError]\n" : "[TimeOut]=120\n");
        WriteFile(exeFolder_ + "/Portscope", "");  // the monitor counts as installed
        Start({"interface Kessel 1", "astation 5 TELO-M 1.3 sub 7", "sub 5 3 TELO0B05 34",
               "astation 70 TELO 2.0", "analog 70 5 707", "digital 70 12 1"});
        Open(1);
        ASSERT_TRUE(Drive([this] { return Station(5) && Station(5)->subMarker == 2; }));
        ASSERT_TRUE(Settle());
        {
            std::lock_guard lock(Lib().lock);
            Lib().block->Set16(StatusBlock::Port(1) + sh::kCategories, 0xFFFF);
        }

        // Station 70 is in no list: the first read registers it; its point is not there.
        TDpARec rec{1, 70, 0, 5, 4242};
        EXPECT_EQ(ReadAnA(&rec), 0);
        EXPECT_EQ(rec.Value, 4242);
        {
            std::lock_guard lock(Lib().lock);
            ASSERT_NE(Station(70), nullptr);
            EXPECT_FALSE(Station(70)->flags & kStationPresent);
        }
        EXPECT_EQ(ReadAnA(&rec), 0);  // known now, but never heard
        EXPECT_EQ(rec.Value, 4242);
        ASSERT_EQ(bus_.Command("adata 70"), "ok");
        ASSERT_TRUE(Heard([&] { return ReadAnA(&rec) == -1 && rec.Value == 707; }));

        // Digital reads: an ordinary point, Dp 1 (failure state), Dp 300 (archive transfer).
        TDpARec dig{1, 70, 0, 12, 5};
        EXPECT_EQ(ReadDigA(&dig), -1);
        EXPECT_EQ(dig.Value, 1);
        dig.Dp = 1;
        EXPECT_EQ(ReadDigA(&dig), -1);
        EXPECT_EQ(dig.Value, 0);  // data seen
        dig.Dp = 300;
        EXPECT_EQ(ReadDigA(&dig), -1);
        EXPECT_EQ(dig.Value, 0);
        // Points 201 to 224 of a sub-station are not read.
        TDpARec sub{1, 5, 3, 205, 77};
        EXPECT_EQ(ReadDigA(&sub), -1);
        EXPECT_EQ(sub.Value, 77);

        // Silent for 13 supervision ticks: timed out. (Muted, it does not answer the
        // interface keep-alive's broadcast either, which would make it heard again.)
        ASSERT_EQ(bus_.Command("mode 70 mute"), "ok");
        for (int i = 0; i < 13; ++i)
            Advance(10000);
        EXPECT_TRUE(HasMessage("TimeOut:A70", 3));
        rec.Value = 1;
        EXPECT_EQ(ReadAnA(&rec), c.keep ? -1 : 0);
        EXPECT_EQ(rec.Value, c.keep ? 707 : 1);
        EXPECT_EQ(HasMessage("Status:70/NT", 3), !c.keep);
        dig.Dp = 1;
        EXPECT_EQ(ReadDigA(&dig), -1);
        EXPECT_EQ(dig.Value, 1);  // no data since the time-out
    }
}

// A station the interface lists but that sends no data of its own: a read asks for its data
// image, and its points answer only once it has come, with or without "[NoTimeOutError]".
TEST_F(StationsTest, AListedStationThatSendsNothingIsPolled) {
    for (bool keep : {false, true}) {
        SCOPED_TRACE(keep);
        if (keep) {
            TearDown();
            SetUp();
        }
        WriteFile(project_ + "/RY-IoDll.cfg", keep ? "[NoTimeOutError]\n" : "");
        Start({"interface Kessel 1", "astation 9 TELO 2.0", "analog 9 7 97", "digital 9 3 1"});
        Open(1);
        ASSERT_TRUE(Drive([this] { return Station(9) && Station(9)->name[0]; }));
        ASSERT_TRUE(Settle());
        bus_.Command("received");
        TDpARec an{1, 9, 0, 7, 55};
        TDpARec dig{1, 9, 0, 3, 55};
        EXPECT_EQ(ReadAnA(&an), 0);
        EXPECT_EQ(an.Value, 55);
        EXPECT_EQ(ReadDigA(&dig), 0);
        EXPECT_EQ(dig.Value, 55);
        ASSERT_TRUE(Drive([&] { return ReadAnA(&an) == -1; })) << State(9);
        EXPECT_EQ(an.Value, 97);
        EXPECT_EQ(ReadDigA(&dig), -1);
        EXPECT_EQ(dig.Value, 1);
        EXPECT_NE(bus_.Command("received").find(Hex("\n!09A")), std::string::npos);
        bus_.Stop();
    }
}

// A station that sends nothing of its own and stops answering its polls: once a poll has gone
// unanswered through its repetitions its points answer false; every later read asks it again,
// the monitor hears of it once; once it answers, its points read good with the values it has
// now.
TEST_F(StationsTest, AStationThatStopsAnsweringItsPollsFailsUntilItAnswers) {
    struct Case {
        int bus;
        std::vector<std::string> setup;
        int station;
        std::uint16_t point;  // as the exports name it
        std::string change;   // the station's new value, set while it is silent
        std::int16_t before, after;
        const char* timeout;
    } cases[] = {
        {1,
         {"interface Kessel 1", "astation 9 TELO 2.0", "analog 9 7 97"},
         9,
         7,
         "analog 9 7 98",
         97,
         98,
         "TimeOut:A9"},
        // Point 3005 is index 395, in the station's mirrored area.
        {2,
         {"interface Kessel 2", "bstation 12 TELO0B05 33", "analog 12 395 512"},
         12,
         3005,
         "analog 12 395 513",
         512,
         513,
         "TimeOut:B12"},
    };
    bool first = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bus);
        if (!first) {
            TearDown();
            SetUp();
        }
        first = false;
        Start(c.setup);
        Open(c.bus);
        ASSERT_TRUE(Drive([&] { return Station(c.station) && Station(c.station)->name[0]; }));
        ASSERT_TRUE(Settle());
        const auto st = static_cast<std::uint16_t>(c.station);
        std::int16_t value = 0;
        auto read = [&] {
            if (c.bus == 1) {
                TDpARec r{1, st, 0, c.point, value};
                const std::int16_t ok = ReadAnA(&r);
                value = r.Value;
                return ok == -1;
            }
            TDpBRec r{1, st, c.point, value};
            const std::int16_t ok = ReadAnB(&r);
            value = r.Value;
            return ok == -1;
        };
        auto polls = [&] {
            const std::string text = "Abf:0/" + std::to_string(c.station);
            int n = 0;
            for (auto& m : Messages())
                n += m.text == text;
            return n;
        };
        ASSERT_TRUE(Drive(read)) << State(c.station);
        EXPECT_EQ(value, c.before);

        ASSERT_EQ(bus_.Command("mode " + std::to_string(c.station) + " mute"), "ok");
        ASSERT_EQ(bus_.Command(c.change), "ok");
        ASSERT_TRUE(Drive([&] { return !read(); })) << State(c.station);
        EXPECT_EQ(value, c.before);  // left as it was
        // Asked again at each read, and the streak is told once.
        const int asked = polls();
        ASSERT_TRUE(Drive([&] { return read() || polls() >= asked + 2; })) << State(c.station);
        EXPECT_FALSE(read());
        int told = 0;
        for (auto& m : Messages())
            told += m.text == c.timeout;
        EXPECT_EQ(told, 1);

        ASSERT_EQ(bus_.Command("mode " + std::to_string(c.station) + " normal"), "ok");
        ASSERT_TRUE(Drive(read)) << State(c.station);
        EXPECT_EQ(value, c.after);
        bus_.Stop();
    }
}

TEST_F(StationsTest, ABusWritesClockAndRuns) {
    Start({"interface Kessel 1", "astation 9 TELO 2.0", "analog 9 5 95", "analog 9 7 97",
           "digital 9 3 1", "digital 9 5 1"});
    Open(1);
    ASSERT_TRUE(Drive([this] { return Station(9) && Station(9)->name[0]; }));
    ASSERT_TRUE(Settle());
    ASSERT_EQ(bus_.Command("adata 9"), "ok");
    std::int32_t value = 0;
    ASSERT_TRUE(Heard([&] { return Read(9, 7, value); }));
    bus_.Command("received");

    // Dp 1 on a port without modem: true, nothing sent.
    TDpARec dial{1, 3, 0, 1, 1};
    EXPECT_EQ(WriteDigA(&dial), -1);
    // Dp 0: every station's clock, from the local time.
    {
        std::lock_guard lock(Lib().lock);
        Lib().localNow = [] {
            platform::LocalTime t;
            t.year = 2026, t.month = 12, t.day = 14, t.hour = 23, t.minute = 59, t.second = 58;
            return t;
        };
    }
    TDpARec clock{1, 0, 0, 0, 0};
    EXPECT_EQ(WriteDigA(&clock), -1);
    const std::string body = ":FF00F100A02W2359581412012026";  // Monday: weekday 1
    unsigned sum = 0;
    for (unsigned char ch : body)
        sum += ch;
    char digits[5];
    std::snprintf(digits, sizeof digits, "%04X", sum & 0xFFFF);
    std::string expected;
    for (unsigned char ch : "\n" + body + "\x1A" + digits + "\r") {
        char h[3];
        std::snprintf(h, sizeof h, "%02X", ch);
        expected += h;
    }
    std::string got;
    ASSERT_TRUE(testkit::WaitFor([&] {
        std::string more = bus_.Command("received");
        if (more != "-")
            got += more;
        return got.size() >= expected.size();
    }));
    EXPECT_EQ(got, expected);

    // A write goes out through the poll engine.
    TDpARec write{1, 9, 0, 10, 1};
    EXPECT_EQ(WriteDigA(&write), -1);
    TDpARec wa{1, 9, 0, 70, 1234};
    EXPECT_EQ(WriteAnA(&wa), -1);
    ASSERT_TRUE(Drive([this] { return !(Station(9)->flags & kStationWrite); }));

    // The run of digital points.
    std::int16_t data[4] = {7, 7, 7, 7};
    TDpnRec run{1, 9, 0, 3, 0, data};
    EXPECT_EQ(ReadDigAn(&run), 0);
    run.Count = 3;
    EXPECT_EQ(ReadDigAn(&run), -1);
    EXPECT_EQ(data[0], -1);
    EXPECT_EQ(data[1], 0);
    EXPECT_EQ(data[2], -1);
    EXPECT_EQ(data[3], 7);

    // The list: station 9's points until the first unknown station.
    TDpArrRec list{};
    list.Port = 1;
    EXPECT_EQ(ReadAnArr(&list), -1);  // Count 0
    list.Count = 4;
    list.Ust[0] = 9, list.Dp[0] = 5;
    list.Ust[1] = 9, list.Dp[1] = 0x8000 | 3;
    list.Ust[2] = 44, list.Dp[2] = 5;
    list.Ust[3] = 9, list.Dp[3] = 7;
    list.Result[2] = list.Result[3] = -5;
    EXPECT_EQ(ReadAnArr(&list), 0);
    EXPECT_EQ(list.Result[0], 95);
    EXPECT_EQ(list.Result[1], 1);
    EXPECT_EQ(list.Result[2], -5);
    EXPECT_EQ(list.Result[3], -5);
    {
        std::lock_guard lock(Lib().lock);
        EXPECT_EQ(Station(44), nullptr);  // not registered
    }
    list.Count = 300;
    EXPECT_EQ(ReadAnArr(&list), 0);

    // The read pause: every (limit + 1)-th read call starts the count again.
    {
        std::lock_guard lock(Lib().lock);
        Lib().block->Set16(StatusBlock::Port(1) + sh::kReadMaxCount, 3);
        Lib().block->Set16(StatusBlock::Port(1) + sh::kReadPause, 1);
        Lib().block->Set16(StatusBlock::Port(1) + sh::kReadCounter, 0);
    }
    TDpARec rec{1, 9, 0, 5, 0};
    auto counter = [] {
        std::lock_guard lock(Lib().lock);
        return Lib().block->Get16(StatusBlock::Port(1) + sh::kReadCounter);
    };
    for (int expect : {1, 2, 3, 0, 1}) {
        ReadAnA(&rec);
        EXPECT_EQ(counter(), expect);
    }
    EXPECT_EQ(ReadAnAn(&rec), -1);
}

// The B-bus data-point exports: -1 where the A-bus ones give 1, the points not read, the
// clock broadcast, the digital run; on a B-bus port the list takes SubUst as the station and a
// number below 1000 from the fourth group: entry 12/5 is point 3005, which the data telegram
// filled (5 + 390).
// An A-bus digital write reaches the station: the next data image carries the written value
// (a marked point p goes out as "p + 113", '0', value in a kind 'D' function-1 telegram).
TEST_F(StationsTest, ABusDigitalWriteReadsBackFromTheImage) {
    Start({"interface Kessel 1", "astation 9 TELO 2.0", "digital 9 5 1", "digital 9 6 0",
           "analog 9 7 97"});
    Open(1);
    ASSERT_TRUE(Drive([this] { return Station(9) && Station(9)->name[0]; }));
    ASSERT_TRUE(Settle());
    ASSERT_EQ(bus_.Command("adata 9"), "ok");
    std::int32_t value = 0;
    ASSERT_TRUE(Heard([&] { return Read(9, 7, value) && value == 97; }));
    TDpARec dig{1, 9, 0, 5, 7};
    EXPECT_EQ(ReadDigA(&dig), -1);
    EXPECT_EQ(dig.Value, 1);
    bus_.Command("received");

    // Point 5 off, point 6 on: one telegram with the groups "7600" and "7701".
    TDpARec off{1, 9, 0, 5, 0};
    EXPECT_EQ(WriteDigA(&off), -1);
    TDpARec on{1, 9, 0, 6, 1};
    EXPECT_EQ(WriteDigA(&on), -1);
    ASSERT_TRUE(Drive([this] { return !(Station(9)->flags & kStationWrite); }));
    ASSERT_TRUE(Settle());
    std::string sent;
    for (unsigned char ch : std::string(":0900F100D01W76007701")) {
        char h[3];
        std::snprintf(h, sizeof h, "%02X", ch);
        sent += h;
    }
    EXPECT_NE(bus_.Command("received").find(sent), std::string::npos);

    // The station's next data image (marked by a new analog value) still says so.
    ASSERT_EQ(bus_.Command("analog 9 7 98"), "ok");
    ASSERT_EQ(bus_.Command("adata 9"), "ok");
    ASSERT_TRUE(Heard([&] { return Read(9, 7, value) && value == 98; }));
    dig.Value = 7;
    EXPECT_EQ(ReadDigA(&dig), -1);
    EXPECT_EQ(dig.Value, 0);
    TDpARec six{1, 9, 0, 6, 7};
    EXPECT_EQ(ReadDigA(&six), -1);
    EXPECT_EQ(six.Value, 1);
}

TEST_F(StationsTest, BBusDataPointExports) {
    // A station with a mirrored area: its data telegrams carry the points from 391 and 382.
    Start({"interface Kessel 2", "bstation 12 TELO0B05 33", "analog 12 395 512", "digital 12 382 1",
           "digital 12 384 1"});
    Open(2);
    ASSERT_TRUE(Drive([this] { return Station(12) && Station(12)->name[0]; }));
    ASSERT_TRUE(Settle());
    ASSERT_EQ(bus_.Command("bdata 12 0"), "ok");
    std::int32_t value = 0;
    ASSERT_TRUE(Heard([&] { return Read(12, 3005, value); }));
    EXPECT_EQ(value, 512);
    TDpArrRec list{};
    list.Port = 1;
    list.Count = 1;
    list.SubUst[0] = 12;
    list.Dp[0] = 5;
    EXPECT_EQ(ReadAnArr(&list), -1);
    EXPECT_EQ(list.Result[0], 512);

    TDpBRec an{1, 12, 3005, 0};
    EXPECT_EQ(ReadAnB(&an), -1);
    EXPECT_EQ(an.Value, 512);
    EXPECT_EQ(an.Dp, 395);  // rewritten by the lookup

    // Digital: point 382 holds the data telegram's first bit.
    struct Case {
        std::uint16_t dp;
        std::int16_t value;
    } cases[] = {{382, -1}, {383, 0}, {1, 0}, {300, 0}, {205, 77}, {3205, 77}};
    for (const Case& c : cases) {
        TDpBRec dig{1, 12, c.dp, 77};
        EXPECT_EQ(ReadDigB(&dig), -1) << c.dp;
        EXPECT_EQ(dig.Value, c.value) << c.dp;
    }
    // A station that does not exist: registered, and its points are never there; its point 1
    // says it failed.
    for (int round = 0; round < 2; ++round) {
        TDpBRec unknown{1, 40, 382, 77};
        EXPECT_EQ(ReadDigB(&unknown), 0);
        EXPECT_EQ(unknown.Value, 77);
        TDpBRec analog{1, 40, 3005, 77};
        EXPECT_EQ(ReadAnB(&analog), 0);
        EXPECT_EQ(analog.Value, 77);
        TDpBRec failed{1, static_cast<std::uint16_t>(41 + round), 1, 77};
        EXPECT_EQ(ReadDigB(&failed), -1);
        EXPECT_EQ(failed.Value, -1);
    }

    std::int16_t data[4] = {7, 7, 7, 7};
    TDpnBRec run{1, 12, 382, 3, data};
    EXPECT_EQ(ReadDigBn(&run), -1);
    EXPECT_EQ(data[0], -1);
    EXPECT_EQ(data[1], 0);
    EXPECT_EQ(data[2], -1);
    EXPECT_EQ(data[3], 7);
    TDpnBRec past{1, 12, 600, 3, data};
    data[0] = 7;
    EXPECT_EQ(ReadDigBn(&past), 0);
    EXPECT_EQ(data[0], 7);

    // The clock broadcast: no seconds.
    {
        std::lock_guard lock(Lib().lock);
        Lib().localNow = [] {
            platform::LocalTime t;
            t.year = 2026, t.month = 12, t.day = 14, t.hour = 23, t.minute = 59, t.second = 58;
            return t;
        };
    }
    bus_.Command("received");
    TDpBRec clock{1, 0, 0, 0};
    EXPECT_EQ(WriteDigB(&clock), -1);
    std::vector<std::uint8_t> t{0xFF, 0xF1, 0x45, 0x01, 10, 0x8F, 0x68, 0x00,
                                0x01, 59,   23,   1,    14, 12,   26};
    const std::uint16_t check = BBusChecksum(t.data());
    t.push_back(static_cast<std::uint8_t>(check >> 8));
    t.push_back(static_cast<std::uint8_t>(check));
    t.push_back('\r');
    t.insert(t.begin(), {0xFF, 0xFF, 0xFF, 0x0A});
    std::string expected;
    for (std::uint8_t b : t) {
        char h[3];
        std::snprintf(h, sizeof h, "%02X", b);
        expected += h;
    }
    std::string got;
    ASSERT_TRUE(testkit::WaitFor([&] {
        std::string more = bus_.Command("received");
        if (more != "-")
            got += more;
        return got.size() >= expected.size();
    }));
    EXPECT_EQ(got, expected);
    TDpBRec dial{1, 3, 1, 1};
    EXPECT_EQ(WriteDigB(&dial), -1);
}

int gBlockResult = 0;
void BlockDone(std::uint8_t, int result) {
    gBlockResult = result;
}

// Counts a byte sequence (as hex) in what the simulator received.
int Occurrences(const std::string& hex, const std::vector<std::uint8_t>& bytes) {
    std::string needle;
    for (std::uint8_t b : bytes) {
        char h[3];
        std::snprintf(h, sizeof h, "%02X", b);
        needle += h;
    }
    int n = 0;
    for (std::size_t at = hex.find(needle); at != std::string::npos; at = hex.find(needle, at + 2))
        n += at % 2 == 0;
    return n;
}

// EEPROM jobs through the block transfer of function 5: a write of 4 bytes at address 16 of
// block 3 and its read-back, a read from the cache's job, 10 bytes as two segments, and a
// station that keeps other bytes than those written.
TEST_F(StationsTest, BlockTransferOfEEPromJobs) {
    Start({"interface Kessel 2", "bstation 12 TELO0B05 33", "block 12 3 20 00112233445566778899"});
    Open(2);
    ASSERT_TRUE(Drive([this] { return Station(12) && Station(12)->name[0]; }));
    ASSERT_TRUE(Settle());
    ASSERT_EQ(bus_.Command("bdata 12 0"), "ok");
    std::int32_t value = 0;
    ASSERT_TRUE(Heard([&] { return Read(12, 3005, value); }));
    ASSERT_TRUE(Settle());
    bus_.Command("received");

    const std::uint8_t four[4] = {1, 2, 3, 4};
    EXPECT_EQ(RYWriteEEProm(1, 12, 3, 16, 4, four), -1);
    ASSERT_TRUE(Drive([this] { return !Port()->eepromPending && !TestComFlag(1, kComWaiting); }));
    EXPECT_EQ(bus_.Command("memory 12 3 16 4"), "01020304");
    std::string sent = bus_.Command("received");
    EXPECT_EQ(Occurrences(sent, {0x0C, 0xF1, 0x05, 0x01, 0x08, 0x03, 0x66, 0x10, 0x04, 1, 2, 3, 4}),
              1)
        << sent;
    EXPECT_EQ(Occurrences(sent, {0x0C, 0xF1, 0x05, 0x01, 0x04, 0x63, 0x62, 0x10, 0x04}), 1) << sent;

    // A read job: queued by the first read, answered by the second.
    ASSERT_EQ(bus_.Command("block 12 3 16 0A0B0C0D"), "ok");
    std::uint8_t buffer[4] = {};
    EXPECT_EQ(RYReadEEProm(1, 12, 3, 16, 4, buffer), 0);
    ASSERT_TRUE(Drive([&] { return RYReadEEProm(1, 12, 3, 16, 4, buffer) == -1; }));
    EXPECT_EQ(std::vector<std::uint8_t>(buffer, buffer + 4),
              (std::vector<std::uint8_t>{0x0A, 0x0B, 0x0C, 0x0D}));
    ASSERT_TRUE(Settle());

    // 10 bytes from address 20: segments of 8 and 2.
    bus_.Command("received");
    std::uint8_t ten[10] = {};
    gBlockResult = 0;
    {
        std::lock_guard lock(Lib().lock);
        BlockTransfer(Station(12), 3, true, 20 + 10 - 17, 20 - 16, ten, BlockDone);
    }
    ASSERT_TRUE(Drive([] { return gBlockResult != 0; }));
    EXPECT_EQ(gBlockResult, 1);
    EXPECT_EQ(
        std::vector<std::uint8_t>(ten, ten + 10),
        (std::vector<std::uint8_t>{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99}));
    sent = bus_.Command("received");
    EXPECT_EQ(Occurrences(sent, {0x63, 0x62, 20, 8}), 1) << sent;
    EXPECT_EQ(Occurrences(sent, {0x63, 0x62, 28, 2}), 1) << sent;

    // A refused range ends at once with 3.
    gBlockResult = 0;
    {
        std::lock_guard lock(Lib().lock);
        BlockTransfer(Station(12), 24, true, 4, 4, ten, BlockDone);
    }
    EXPECT_EQ(gBlockResult, 3);

    // Read back differently: written four times, then given up.
    ASSERT_TRUE(Settle());
    ASSERT_EQ(bus_.Command("mode 12 corrupt"), "ok");
    bus_.Command("received");
    const std::uint8_t two[2] = {0x40, 0x41};
    gBlockResult = 0;
    std::uint8_t data[2] = {0x40, 0x41};
    {
        std::lock_guard lock(Lib().lock);
        BlockTransfer(Station(12), 5, false, 40 - 16 + 1, 40 - 16, data, BlockDone);
    }
    ASSERT_TRUE(Drive([] { return gBlockResult != 0; }));
    EXPECT_EQ(gBlockResult, 2);
    sent = bus_.Command("received");
    EXPECT_EQ(Occurrences(sent, {0x05, 0x64, 40, 2, two[0], two[1]}), 4) << sent;
    EXPECT_EQ(bus_.Command("memory 12 5 40 2"), "4140");
}

// Parameters through the job cache: a read queues its job and answers from the cache twenty
// times; writes queue a job; bad addresses, blocks and stations are refused.
TEST_F(StationsTest, SubIntParameters) {
    // Point 488 (block 3 present) on, as the data telegram brings it and as a read finds it.
    Start({"interface Kessel 2", "bstation 12 TELO0B05 33", "digital 12 107 1", "digital 12 488 1",
           "block 12 3 40 78563412"});
    Open(2);
    ASSERT_TRUE(Drive([this] { return Station(12) && Station(12)->name[0]; }));
    ASSERT_TRUE(Settle());
    ASSERT_EQ(bus_.Command("bdata 12 0"), "ok");  // block 3 present: point 488 on
    std::int16_t on = 0;
    ASSERT_TRUE(Heard([&] { return RYReadDigital(1, 12, 488, &on) == -1 && on; }));
    ASSERT_TRUE(Settle());

    TSubIntB32Rec read{1, 12, 3, 40, 0};
    EXPECT_EQ(ReadBSubInt32_U(&read), 0);
    EXPECT_EQ(read.Value, 0u);
    ASSERT_TRUE(Drive([&] { return ReadBSubInt32_U(&read) == -1; }));
    EXPECT_EQ(read.Value, 0x12345678u);
    for (int i = 2; i <= 20; ++i)
        EXPECT_EQ(ReadBSubInt32_U(&read), -1) << i;
    {
        std::lock_guard lock(Lib().lock);
        bool queued = false;
        for (int i = 0; i < 1000; ++i)
            queued |= Port()->eepromJobs[i].address == 40 && (Port()->eepromJobs[i].flags & 2);
        EXPECT_TRUE(queued);  // the twentieth asks again
    }
    TSubIntB32Rec absent{1, 12, 4, 40, 0};  // block 4: point 489 is off
    EXPECT_EQ(ReadBSubInt32_U(&absent), 0);

    TSubIntB16Rec write{1, 12, 3, 50, 0x1234};
    EXPECT_EQ(WriteBSubInt16_U(&write), -1);
    ASSERT_TRUE(Drive([this] { return !Port()->eepromPending && !TestComFlag(1, kComWaiting); }));
    EXPECT_EQ(bus_.Command("memory 12 3 50 2"), "3412");
    ASSERT_TRUE(Settle());

    // Above 3000: true, nothing queued or sent.
    bus_.Command("received");
    TSubIntB16Rec quit{1, 12, 3, 3001, 1};
    EXPECT_EQ(WriteBSubInt16_U(&quit), -1);
    {
        std::lock_guard lock(Lib().lock);
        EXPECT_FALSE(Port()->eepromPending);
    }
    struct Refused {
        std::uint16_t ust, block, addr;
    } refused[] = {{12, 3, 15}, {12, 0, 40}, {1, 3, 40}, {12, 3, 254}};
    for (const Refused& r : refused) {
        TSubIntB32Rec w{1, r.ust, r.block, r.addr, 1};
        EXPECT_EQ(WriteBSubInt32_U(&w), 0) << r.addr;
        TSubIntB32Rec rd{1, r.ust, r.block, r.addr, 1};
        EXPECT_EQ(ReadBSubInt32_U(&rd), 0) << r.addr;
    }
    TSubIntA16Rec a{1, 12, 0, 0, 40, 1};
    EXPECT_EQ(ReadASubInt16_U(&a), 0);
    EXPECT_EQ(bus_.Command("received"), "-");
}

TStrRec TextRecord(int kind, int number, int position, const std::string& text) {
    TStrRec r{};
    r.Port = 1;
    r.Ust = 9;
    r.Nr = static_cast<std::uint16_t>(number);
    r.Kind = static_cast<std::uint16_t>(kind);
    r.Text[3] = static_cast<std::uint8_t>(position);
    r.Text[4] = static_cast<std::uint8_t>(text.size());
    std::memcpy(r.Text + 5, text.data(), std::min<std::size_t>(text.size(), 58));
    return r;
}

// Time programs: a kind-1 program written as two pieces goes out as one telegram; kind 3 as 16;
// a read brings the program, handed out piece by piece; "/" stands for a byte 0.
TEST_F(StationsTest, TimePrograms) {
    std::string stored(84 * 2, '0');
    stored.replace(0, 6, "414243");
    Start({"interface Kessel 1", "astation 9 TELO 2.0", "program 9 1 5 " + stored});
    Open(1);
    ASSERT_TRUE(Drive([this] { return Station(9) && Station(9)->name[0]; }));
    ASSERT_TRUE(Settle());
    bus_.Command("received");

    std::string first(42, 'a'), second(42, 'b');
    first[1] = '/';
    TStrRec w1 = TextRecord(1, 3, 1, first);
    EXPECT_EQ(WriteStringAC(&w1), -1);
    TStrRec w2 = TextRecord(1, 3, 43, second);
    EXPECT_EQ(WriteStringAC(&w2), -1);
    // While the transfer runs the station reports it busy.
    TStrRec busy = TextRecord(1, 3, 0, "");
    EXPECT_EQ(ReadStringAC(&busy), -1);
    EXPECT_EQ(busy.Text[5], 1);
    EXPECT_EQ(busy.Text[6], 3);
    EXPECT_EQ(busy.Text[7], 1);
    // A request meanwhile is refused, not taken and dropped.
    TStrRec meanwhile = TextRecord(1, 5, '/', "");
    EXPECT_EQ(WriteStringAC(&meanwhile), 0);
    ASSERT_TRUE(Drive([this] { return !Station(9)->textBusy; }));
    std::string hex;
    for (unsigned char c : first + second) {
        char h[3];
        std::snprintf(h, sizeof h, "%02X", c == '/' ? 0 : c);
        hex += h;
    }
    EXPECT_EQ(hex.size(), 168u);
    EXPECT_EQ(bus_.Command("program 9 1 3"), hex);
    std::string sent = bus_.Command("received");
    std::string head;
    for (unsigned char c : std::string(":0900F100B03W")) {
        char h[3];
        std::snprintf(h, sizeof h, "%02X", c);
        head += h;
    }
    EXPECT_NE(sent.find(head), std::string::npos) << sent;

    // Kind 3: sixteen telegrams, sub-addresses 1 to 16, function number 4 + 1.
    bus_.Command("received");
    for (int at = 1; at <= 160; at += 54) {
        TStrRec w = TextRecord(3, 4, at, std::string(std::min(54, 161 - at), 'x'));
        EXPECT_EQ(WriteStringAC(&w), -1);
    }
    ASSERT_TRUE(Drive([this] { return !Station(9)->textBusy; }));
    sent = bus_.Command("received");
    for (int sub = 1; sub <= 16; ++sub) {
        char body[32];
        std::snprintf(body, sizeof body, ":0900F1%02XD05W", sub);
        std::string h;
        for (unsigned char c : std::string(body)) {
            char x[3];
            std::snprintf(x, sizeof x, "%02X", c);
            h += x;
        }
        EXPECT_NE(sent.find(h), std::string::npos) << sub;
    }
    std::string xs;
    for (int i = 0; i < 160; ++i)
        xs += "78";
    EXPECT_EQ(bus_.Command("program 9 3 4"), xs);

    // "/" at position 3 reads program 5; its pieces come at 1, 43, 1, 43.
    TStrRec read = TextRecord(1, 5, '/', "");
    EXPECT_EQ(WriteStringAC(&read), -1);
    ASSERT_TRUE(Drive([this] { return !Station(9)->textBusy; }));
    for (int expect : {1, 43, 1, 43}) {
        TStrRec r = TextRecord(1, 5, 0, "");
        EXPECT_EQ(ReadStringAC(&r), -1);
        EXPECT_EQ(r.Text[0], 1);
        EXPECT_EQ(r.Text[1], 5);
        EXPECT_EQ(r.Text[2], 9);
        EXPECT_EQ(r.Text[3], expect);
        EXPECT_EQ(r.Text[4], 42);
        if (expect == 1) {
            EXPECT_EQ(std::string(reinterpret_cast<char*>(r.Text + 5), 5), "ABC//");
        }
        EXPECT_EQ(r.Text[63], 0);
    }

    // Nothing selected, and pieces outside the program.
    TStrRec none = TextRecord(5, 1, 1, "x");
    EXPECT_EQ(WriteStringAC(&none), 0);
    EXPECT_EQ(ReadStringAC(&none), -1);
    EXPECT_EQ(none.Text[0], '/');
    EXPECT_EQ(none.Text[2], 255);
    TStrRec past = TextRecord(1, 3, 81, "12345");  // 81 to 85 of 84
    EXPECT_EQ(WriteStringAC(&past), 0);
    // A station never heard takes the pieces, but its program cannot be sent: the last piece
    // says so.
    EXPECT_EQ(InitDevice(1, 20), 1);
    for (int at : {1, 43}) {
        TStrRec unheard = TextRecord(1, 3, at, std::string(42, 'u'));
        unheard.Ust = 20;
        EXPECT_EQ(WriteStringAC(&unheard), at == 1 ? -1 : 0) << at;
    }

    // All four job slots taken: the read is refused and the station is not left busy.
    {
        std::lock_guard lock(Lib().lock);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(QueueTextJob(
                          1, Station(9), [](std::uint8_t) {}, 1),
                      i + 1);
    }
    TStrRec full = TextRecord(1, 6, '/', "");
    EXPECT_EQ(WriteStringAC(&full), 0);
    std::lock_guard lock(Lib().lock);
    EXPECT_FALSE(Station(9)->textBusy);
}

// Kind 4 over block telegrams on a B-bus port (Ust 0, Nr the station, Dp 200 + number): a
// program of 264 bytes written in five pieces goes out as 33 segments and comes back by a read.
TEST_F(StationsTest, TimeProgramsOfKind4) {
    Start({"interface Kessel 2", "bstation 12 TELO0B05 33", "textblocks 12"});
    Open(2);
    ASSERT_TRUE(Drive([this] { return Station(12) && Station(12)->name[0]; }));
    ASSERT_TRUE(Settle());
    ASSERT_EQ(bus_.Command("bdata 12 0"), "ok");  // heard with data: present
    std::int32_t value = 0;
    ASSERT_TRUE(Heard([&] { return Read(12, 3005, value); }));
    ASSERT_TRUE(Settle());

    std::string program;
    for (int i = 0; i < 264; ++i)
        program += static_cast<char>('A' + i % 26);
    auto record = [](int dp, int position, const std::string& text) {
        TStrRec r{};
        r.Port = 1;
        r.Ust = 0;
        r.Nr = 12;
        r.Kind = 4;
        r.Dp = static_cast<std::uint16_t>(dp);
        r.Text[3] = static_cast<std::uint8_t>(position);
        r.Text[4] = static_cast<std::uint8_t>(text.size());
        std::memcpy(r.Text + 5, text.data(), text.size());
        return r;
    };
    for (int dp : {200, 225}) {
        TStrRec none = record(dp, 1, "x");
        EXPECT_EQ(WriteStringAC(&none), 0) << dp;
    }
    for (int at = 1; at <= 264; at += 56) {
        TStrRec w = record(203, at, program.substr(static_cast<std::size_t>(at - 1), 56));
        EXPECT_EQ(WriteStringAC(&w), -1) << at;
    }
    ASSERT_TRUE(Drive([this] { return !Station(12)->textBusy; }));
    std::string hex;
    for (unsigned char c : program) {
        char h[3];
        std::snprintf(h, sizeof h, "%02X", c);
        hex += h;
    }
    EXPECT_EQ(bus_.Command("program 12 4 3"), hex);
    {
        std::lock_guard lock(Lib().lock);
        EXPECT_EQ(Station(12)->textTotal, 0xFFFF);  // finished
    }

    // Read back program 5, preset in the station.
    std::string other(264 * 2, '0');
    other.replace(0, 4, "5A5B");
    ASSERT_EQ(bus_.Command("program 12 4 5 " + other), "ok");
    TStrRec read = record(205, '/', "");
    EXPECT_EQ(WriteStringAC(&read), -1);
    ASSERT_TRUE(Drive([this] { return !Station(12)->textBusy; }));
    for (int expect : {1, 57, 113, 169, 225, 1}) {
        TStrRec r = record(205, 0, "");
        EXPECT_EQ(ReadStringAC(&r), -1);
        EXPECT_EQ(r.Text[0], 4);
        EXPECT_EQ(r.Text[1], 5);
        EXPECT_EQ(r.Text[3], expect);
        EXPECT_EQ(r.Text[4], expect == 225 ? 40 : 56);
        if (expect == 1) {
            EXPECT_EQ(std::string(reinterpret_cast<char*>(r.Text + 5), 3), "Z[/");
        }
    }
}

}  // namespace
}  // namespace ryio::test
