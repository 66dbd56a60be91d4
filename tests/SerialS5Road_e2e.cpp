// A serial S5 PLC end to end, through its programming port (AS511) and over a 3964R line: an
// XML-DA client, Quorvix, IXTarvo, TarvoSiemens and its class on the pseudo-terminal of the
// PLC's simulator, which "COM1" is mapped to. Flags and DB words written over XML-DA land in the
// PLC's memory and read back; an item of a block the PLC does not have reads bad, and so does
// every item of a 3964R partner that answers with an error byte. After a silence of the PLC an
// item is good only once its own read succeeded again. Two devices on one line each read their
// own values, round after round. While a 3964R partner holds the line no item is good with a
// value older than its read rate plus the line's time-out, and writes made meanwhile land after.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "drivers/siemens/SiemensClasses.h"
#include "sim/as511/As511SimProcess.h"
#include "sim/rk512/Rk512SimProcess.h"
#include "testkit/LossyLine.h"
#include "testkit/Paths.h"
#include "testkit/QuorvixProcess.h"
#include "testkit/RoadClient.h"
#include "testkit/SerialPorts.h"
#include "testkit/ValueAges.h"

using namespace std::chrono_literals;
using testkit::QuorvixProcess;

namespace {

using Bytes = std::vector<std::uint8_t>;

struct SerialPlc {
    const char* name;
    int classIndex;
    const char* connection;
    std::vector<std::string> simulatorArgs;
    std::unique_ptr<sim::SerialPlcProcess> (*make)();
    const char* refusal;  // a fault after which every read is refused; "" for none
    // The percentage of bytes each way a lossy line loses, and holds, that the protocol
    // survives. AS511 checks nothing but answers every frame: reading one DB word is a block
    // lookup and a memory read of about 100 bytes, one lost or held byte fails the function,
    // and its recovery (read time-out, abort with a line break, the system words read again,
    // the pause after an error) keeps the line about 4 s. At 1 % lost and 1 % held a pass of
    // three items (about 330 bytes) would get through about once in 800 tries.
    double noise;
};

const SerialPlc kPlcs[] = {
    {"AS511",
     siemens::kAS511,
     "COM1:",
     {"--kind", "2", "--db", "5:64"},
     [] { return std::unique_ptr<sim::SerialPlcProcess>(new sim::As511SimProcess); },
     "",
     0.2},
    {"RK512",
     siemens::kRK512_3964R,
     "COM1:,19200",
     {"--db", "5:64"},
     [] { return std::unique_ptr<sim::SerialPlcProcess>(new sim::Rk512SimProcess); },
     "error 5",
     1.0},
};

constexpr auto Item = &QuorvixProcess::WorkbookItem;

class SerialS5Road : public ::testing::TestWithParam<SerialPlc> {
protected:
    void SetUp() override {
        const SerialPlc& p = GetParam();
        plc = p.make();
        ASSERT_TRUE(plc->Start(p.simulatorArgs)) << plc->Error();
        q.UseFreePort();
        ASSERT_TRUE(testkit::MapSerialPort("COM1", plc->DevicePath()));
        ASSERT_TRUE(q.Register({TARVO_SIEMENS}));
        std::string device = QuorvixProcess::WorkbookDevice(
            "Press", siemens::kClasses[p.classIndex].clsid, p.connection, "Plc",
            Item("Word", "DB5.DW3,rw", 8) + Item("Flags", "MW10,rw", 8) +
                Item("Missing", "DB9.DW0,rw", 8));
        q.ServiceFile(q.WriteWorkbook(std::string(p.name) + ".opc", device));
        ASSERT_TRUE(q.StartService()) << q.ErrFile() << q.Log();
        client = std::make_unique<road::Client>(q.Port());
    }

    std::unique_ptr<sim::SerialPlcProcess> plc;
    QuorvixProcess q;
    std::unique_ptr<road::Client> client;
};

TEST_P(SerialS5Road, WrittenValuesLandInThePlcAndReadBack) {
    struct Case {
        const char* id;
        const char* value;
        const char* area;
        int block, byte;
        Bytes bytes;
    } cases[] = {
        {"Press.Plc.Word", "4112", "DB", 5, 6, {0x10, 0x10}},
        {"Press.Plc.Flags", "43981", "M", 0, 10, {0xAB, 0xCD}},
    };
    for (const auto& c : cases) {
        std::string error;
        // The first write waits until the device runs.
        EXPECT_TRUE(client->AwaitWrite(c.id, "xsd:unsignedShort", c.value, 60s, &error))
            << c.id << ": " << error;
    }
    for (const auto& c : cases) {
        road::ItemValue last;
        EXPECT_TRUE(client->AwaitValue(c.id, c.value, 60s, &last))
            << c.id << " reads " << last.Text() << "\n"
            << q.Log();
        EXPECT_EQ(plc->Get(c.area, c.block, c.byte, static_cast<int>(c.bytes.size())), c.bytes)
            << c.id;
    }
    // A value set in the PLC reaches the client.
    ASSERT_TRUE(plc->Set("DB", 5, 6, {0x00, 0x2A}));
    EXPECT_TRUE(client->AwaitValue("Press.Plc.Word", "42", 60s));
    road::ItemValue missing;
    EXPECT_TRUE(client->AwaitItem(
        "Press.Plc.Missing",
        [](const road::ItemValue& v) { return v.quality == "badDeviceFailure"; }, 60s, &missing))
        << missing.quality << " " << missing.resultId;
    if (!*GetParam().refusal)
        return;
    // The PLC refuses every request from now on: the word reads bad.
    ASSERT_TRUE(plc->Fault(GetParam().refusal));
    road::ItemValue refused;
    EXPECT_TRUE(client->AwaitItem(
        "Press.Plc.Word", [](const road::ItemValue& v) { return !v.Good() && v.quality != "good"; },
        60s, &refused))
        << refused.quality << " " << refused.resultId;
    EXPECT_EQ(refused.quality, "badDeviceFailure");
}

// While the PLC is silent its items fail; once it answers again an item is good only once its
// own read brought the PLC's word: never with its value from before the silence because
// another block of the device was read first.
TEST_P(SerialS5Road, AfterASilenceAnItemIsGoodOnlyOnceItsOwnReadSucceeded) {
    const std::vector<std::string> ids = {"Press.Plc.Word", "Press.Plc.Flags"};
    ASSERT_TRUE(plc->Set("DB", 5, 6, {0x01, 0x01}));
    ASSERT_TRUE(plc->Set("M", 0, 10, {0x02, 0x02}));
    EXPECT_TRUE(client->AwaitValue(ids[0], "257", 60s)) << q.Log();
    EXPECT_TRUE(client->AwaitValue(ids[1], "514", 60s)) << q.Log();
    ASSERT_TRUE(plc->Fault("silent"));
    EXPECT_TRUE(client->AwaitItem(
        ids[0], [](const road::ItemValue& v) { return !v.Good(); }, 60s));
    EXPECT_TRUE(client->AwaitItem(
        ids[1], [](const road::ItemValue& v) { return !v.Good(); }, 60s));
    ASSERT_TRUE(plc->Set("DB", 5, 6, {0x03, 0x03}));
    ASSERT_TRUE(plc->Set("M", 0, 10, {0x04, 0x04}));
    ASSERT_TRUE(plc->Fault("none"));
    const std::string now[] = {"771", "1028"};
    int old = 0;
    std::string first;
    const auto end = std::chrono::steady_clock::now() + 60s;
    for (bool done = false; !done && std::chrono::steady_clock::now() < end;) {
        auto got = client->Read(ids);
        done = got.size() == ids.size();
        for (std::size_t i = 0; i < got.size(); ++i) {
            done = done && got[i].Good() && got[i].value == now[i];
            if (got[i].Good() && got[i].value != now[i] && ++old == 1)
                first = ids[i] + " reads " + got[i].Text();
        }
    }
    EXPECT_EQ(old, 0) << first;
}

INSTANTIATE_TEST_SUITE_P(Plcs, SerialS5Road, ::testing::ValuesIn(kPlcs),
                         [](const auto& info) { return std::string(info.param.name); });

// A PLC that does not answer: the open port is no answer, so STATUS never reads true until the
// PLC answers a transfer; then it does.
TEST(SerialS5Status, StatusIsTrueOnlyOnceThePlcAnswered) {
    for (const SerialPlc& p : kPlcs) {
        SCOPED_TRACE(p.name);
        std::unique_ptr<sim::SerialPlcProcess> plc = p.make();
        ASSERT_TRUE(plc->Start(p.simulatorArgs)) << plc->Error();
        ASSERT_TRUE(plc->Fault("silent"));
        QuorvixProcess q;
        q.UseFreePort();
        ASSERT_TRUE(testkit::MapSerialPort("COM1", plc->DevicePath()));
        ASSERT_TRUE(q.Register({TARVO_SIEMENS}));
        q.ServiceFile(q.WriteWorkbook(
            "Silent.opc",
            QuorvixProcess::WorkbookDevice("Press", siemens::kClasses[p.classIndex].clsid,
                                           p.connection, "Plc", Item("Word", "DB5.DW3,rw", 8))));
        ASSERT_TRUE(q.StartService()) << q.ErrFile() << q.Log();
        road::Client client(q.Port());
        // Watched while the device calls on the PLC again and again: until bytes came to the PLC
        // in four rounds of reading.
        int reads = 0, running = 0, calls = 0;
        ASSERT_TRUE(plc->Received());
        for (const auto end = std::chrono::steady_clock::now() + 60s;
             calls < 4 && std::chrono::steady_clock::now() < end;) {
            const auto got = plc->Received();
            calls += got && !got->empty();
            for (const road::ItemValue& v : client.Read({"Press.STATUS", "Press.Plc.Word"})) {
                ++reads;
                if (v.Good() && v.name == "Press.STATUS" && v.value == "true")
                    ++running;
                EXPECT_FALSE(v.Good() && v.name == "Press.Plc.Word") << v.Text();
            }
            std::this_thread::sleep_for(100ms);
        }
        EXPECT_EQ(calls, 4);
        EXPECT_GT(reads, 0);
        EXPECT_EQ(running, 0) << q.Log();
        ASSERT_TRUE(plc->Fault("none"));
        road::ItemValue last;
        EXPECT_TRUE(client.AwaitValue("Press.STATUS", "true", 60s, &last)) << last.Text();
        EXPECT_EQ(q.StopService(), 0);
    }
}

// Two devices on one line take turns: two 3964R devices with their own CPU numbers behind one
// partner, two AS511 devices on one programming port. Round after round the PLCs' words change
// and every good read must hold its own device's word (the old one or the new one): a reply
// that reached the other device would show that device's word. A simulator starved of CPU may
// miss the line's time-out now and then, and its device reads bad until the next exchange; a
// line whose devices disturbed each other would fail most rounds.
TEST(SerialS5SharedLine, TwoDevicesOnOneLineReadTheirOwnValuesInEveryRound) {
    constexpr int kRounds = 40;
    const int kBlocks[] = {5, 6, 7};  // one transfer each
    sim::Rk512SimProcess rk512;
    sim::As511SimProcess as511;
    ASSERT_TRUE(rk512.Start({"--db", "5:16", "--db", "6:16", "--db", "7:16"})) << rk512.Error();
    ASSERT_TRUE(as511.Start({"--kind", "2", "--db", "5:16", "--db", "6:16", "--db", "7:16"}))
        << as511.Error();
    QuorvixProcess q;
    q.UseFreePort();
    ASSERT_TRUE(testkit::MapSerialPort("COM1", rk512.DevicePath()));
    ASSERT_TRUE(testkit::MapSerialPort("COM2", as511.DevicePath()));
    ASSERT_TRUE(q.Register({TARVO_SIEMENS}));

    struct Device {
        const char* name;
        int classIndex;
        const char* connection;
        int cpu;   // the 3964R partner's image; -1 for AS511
        int word;  // the word of each block it reads
        int base;  // its words are base + 16 x round + block
    };
    const Device devices[] = {
        {"CpuOne", siemens::kRK512_3964R, "COM1:,19200,1", 1, 0, 0x1000},
        {"CpuTwo", siemens::kRK512_3964R, "COM1:,19200,2", 2, 0, 0x2000},
        {"PortA", siemens::kAS511, "COM2:", -1, 0, 0x3000},
        {"PortB", siemens::kAS511, "COM2:,ONLINE", -1, 2, 0x4000},
    };
    auto value = [&](const Device& d, int round, int block) { return d.base + 16 * round + block; };
    auto set = [&](int round) {
        for (const Device& d : devices)
            for (int block : kBlocks) {
                auto v = static_cast<std::uint16_t>(value(d, round, block));
                Bytes bytes{static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
                if (d.cpu >= 0) {
                    ASSERT_TRUE(rk512.SelectCpu(d.cpu));
                    ASSERT_TRUE(rk512.Set("DB", block, 2 * d.word, bytes));
                } else {
                    ASSERT_TRUE(as511.Set("DB", block, 2 * d.word, bytes));
                }
            }
    };

    std::string workbook;
    std::vector<std::string> ids;
    std::vector<const Device*> owner;
    std::vector<int> blockOf;
    for (const Device& d : devices) {
        std::string items;
        for (int block : kBlocks) {
            std::string item = "DB" + std::to_string(block);
            items += Item(item, item + ".DW" + std::to_string(d.word) + ",rw", 8);
            ids.push_back(std::string(d.name) + ".Plc." + item);
            owner.push_back(&d);
            blockOf.push_back(block);
        }
        workbook += QuorvixProcess::WorkbookDevice(d.name, siemens::kClasses[d.classIndex].clsid,
                                                   d.connection, "Plc", items);
    }
    set(0);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    q.ServiceFile(q.WriteWorkbook("SharedLines.opc", workbook));
    ASSERT_TRUE(q.StartService()) << q.ErrFile() << q.Log();
    road::Client client(q.Port());

    // Reads every item until each holds the round's word; a read that is good with a word of
    // another round or device counts as wrong, and from round 1 on any bad read counts.
    int wrong = 0, badRounds = 0, late = 0;
    std::string firstFault;
    auto await = [&](int round, bool strict) {
        auto end = std::chrono::steady_clock::now() + 60s;
        bool bad = false;
        for (;;) {
            std::vector<road::ItemValue> got = client.Read(ids);
            bool done = got.size() == ids.size();
            for (std::size_t i = 0; i < got.size() && i < ids.size(); ++i) {
                std::string now = std::to_string(value(*owner[i], round, blockOf[i]));
                // Before its first read an item of a running device shows 0 (Quorvix's
                // number before any value came): only the start allows it.
                std::string before =
                    round > 0 ? std::to_string(value(*owner[i], round - 1, blockOf[i])) : "0";
                const road::ItemValue& v = got[i];
                done = done && v.Good() && v.value == now;
                if (!v.Good()) {
                    if (!strict)
                        continue;
                    if (!bad)
                        ++badRounds;
                    bad = true;
                } else if (v.value != now && v.value != before) {
                    ++wrong;
                } else {
                    continue;
                }
                if (firstFault.empty())
                    firstFault = "round " + std::to_string(round) + ": " + ids[i] + " reads " +
                                 v.Text() + ", expected " + now;
            }
            if (done)
                return;
            if (std::chrono::steady_clock::now() > end) {
                ++late;
                return;
            }
        }
    };
    await(0, false);
    ASSERT_EQ(late, 0) << "the devices never read good\n" << firstFault << "\n" << q.Log();
    for (int round = 1; round <= kRounds; ++round) {
        set(round);
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        await(round, true);
    }
    EXPECT_EQ(wrong, 0) << firstFault;
    EXPECT_LE(badRounds, kRounds / 4) << firstFault;
    EXPECT_EQ(late, 0) << firstFault;
}

// A partner that holds the line: after a reply it starts a telegram that it never sends, and the
// 3964R side waits about 20 s for it to be repeated. Meanwhile the PLC's word changes every
// 250 ms: no read may be good with a word replaced longer ago than the item's read rate plus the
// line's time-out (with a margin for Quorvix's own pass). The item shows that it is not being
// refreshed; two writes made while the line is held land once it is free, the later one last,
// and the items read good with the PLC's words again.
TEST(SerialS5HeldLine, NoItemIsGoodWithAnOldValueWhileThePartnerHoldsTheLine) {
    constexpr int kRateMs = 500;
    constexpr auto kReplyTimeout = 4950ms;  // the 3964R class's line time-out
    constexpr auto kBound = std::chrono::milliseconds(kRateMs) + kReplyTimeout + 1500ms;
    sim::Rk512SimProcess plc;
    ASSERT_TRUE(plc.Start({"--db", "5:64"})) << plc.Error();
    QuorvixProcess q;
    q.UseFreePort();
    ASSERT_TRUE(testkit::MapSerialPort("COM1", plc.DevicePath()));
    ASSERT_TRUE(q.Register({TARVO_SIEMENS}));
    const std::string items = QuorvixProcess::WorkbookItemWith("Word", "DB5.DW3", 8, 0, kRateMs) +
                              QuorvixProcess::WorkbookItemWith("Flags", "MW10,rw", 8, 0, kRateMs);
    q.ServiceFile(q.WriteWorkbook(
        "Held.opc",
        QuorvixProcess::WorkbookDevice("Press", siemens::kClasses[siemens::kRK512_3964R].clsid,
                                       "COM1:,19200", "Plc", items)));
    ASSERT_TRUE(q.StartService()) << q.ErrFile() << q.Log();
    road::Client client(q.Port());
    const std::string word = "Press.Plc.Word", flags = "Press.Plc.Flags";

    testkit::ValueAges ages;
    int next = 1;
    auto change = [&] {
        const int v = next++;
        ASSERT_TRUE(
            plc.Set("DB", 5, 6, {static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)}));
        ages.Set(word, v);
    };
    change();
    ASSERT_TRUE(client.AwaitValue(word, "1", 60s)) << q.Log();
    ASSERT_TRUE(plc.Fault("stray"));

    int good = 0, old = 0, bad = 0;
    bool written = false;
    std::string firstOld;
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < end) {
        change();
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        const int before = good;
        for (const std::string& m : ages.Read(client, kBound, good, old))
            if (firstOld.empty())
                firstOld = m;
        if (good == before)
            ++bad;
        if (bad > 0 && !written) {
            // The line is held: these writes wait behind it.
            std::string error;
            EXPECT_TRUE(client.Write(flags, "xsd:unsignedShort", "111", &error)) << error;
            EXPECT_TRUE(client.Write(flags, "xsd:unsignedShort", "222", &error)) << error;
            written = true;
        }
        if (bad > 0 && good > before)
            break;  // good again after the line was held
        std::this_thread::sleep_for(250ms);
    }
    EXPECT_GT(bad, 0) << "the line was never seen held";
    EXPECT_EQ(old, 0) << firstOld;
    EXPECT_TRUE(ages.AllHeld(client, 60s)) << q.Log();
    road::ItemValue last;
    EXPECT_TRUE(client.AwaitValue(flags, "222", 60s, &last)) << last.Text();
    EXPECT_EQ(plc.Get("M", 0, 10, 2), Bytes({0x00, 0xDE}));
}

// A lossy line between Quorvix and the PLC: a share of the bytes each way lost and as many held
// 2.1 s (with every byte behind them), none changed. The PLC's two words change every 250 ms, each
// from a range of its own, and a client writes the flags every 2 s. No good read may carry a
// word the item's address never held, a word replaced longer ago than the read rate plus the
// line's time-out (with a margin for Quorvix's own pass), or a word older than one the item
// showed before; a written value reads good only once the PLC holds it.
class SerialS5Lossy : public SerialS5Road {
protected:
    void SetUp() override {}
};

TEST_P(SerialS5Lossy, NoReadIsGoodWithAWordThePlcNoLongerOrNeverHeld) {
    constexpr int kRateMs = 500;
    constexpr auto kBound = std::chrono::milliseconds(kRateMs) + 5000ms + 1500ms;
    const SerialPlc& p = GetParam();
    plc = p.make();
    std::vector<std::string> args = p.simulatorArgs;
    args.insert(args.end(), {"--db", "6:64"});
    ASSERT_TRUE(plc->Start(args)) << plc->Error();
    testkit::LossyLine line(plc->DevicePath(), {p.noise, p.noise, 2100ms, 99});
    ASSERT_TRUE(line.ok());
    q.UseFreePort();
    ASSERT_TRUE(testkit::MapSerialPort("COM1", line.DevicePath()));
    ASSERT_TRUE(q.Register({TARVO_SIEMENS}));
    const std::string items = QuorvixProcess::WorkbookItemWith("A", "DB5.DW3", 8, 0, kRateMs) +
                              QuorvixProcess::WorkbookItemWith("B", "DB6.DW3", 8, 0, kRateMs) +
                              QuorvixProcess::WorkbookItemWith("Flags", "MW10,rw", 8, 0, kRateMs);
    q.ServiceFile(q.WriteWorkbook(
        "Lossy.opc", QuorvixProcess::WorkbookDevice("Press", siemens::kClasses[p.classIndex].clsid,
                                                    p.connection, "Plc", items)));
    ASSERT_TRUE(q.StartService()) << q.ErrFile() << q.Log();
    road::Client client(q.Port());
    const std::vector<std::string> ids = {"Press.Plc.A", "Press.Plc.B"};
    const std::string flags = "Press.Plc.Flags";
    const int bases[] = {1000, 20000};

    using Clock = std::chrono::steady_clock;
    // Per word: when each value was replaced, the newest value set, the newest value read good.
    std::map<int, Clock::time_point> replaced[2];
    int current[2] = {0, 0}, shown[2] = {0, 0};
    auto change = [&](int i) {
        const int v = current[i] == 0 ? bases[i] : current[i] + 1;
        ASSERT_TRUE(plc->Set("DB", 5 + i, 6,
                             {static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)}));
        if (current[i] != 0)
            replaced[i][current[i]] = Clock::now();
        current[i] = v;
    };
    change(0);
    change(1);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(client.AwaitValue(ids[0], std::to_string(bases[0]), 60s)) << q.Log();

    int good = 0, wrong = 0, written = 0, early = 0, goodFlags = 0;
    std::string first;
    auto fault = [&](const std::string& m) {
        if (first.empty())
            first = m;
    };
    const auto end = Clock::now() + 60s;
    auto nextWrite = Clock::now();
    while (Clock::now() < end) {
        change(0);
        change(1);
        ASSERT_FALSE(HasFatalFailure());
        if (Clock::now() >= nextWrite) {
            // Written values count up from 1; the PLC's flags never change otherwise.
            ++written;
            client.Write(flags, "xsd:unsignedShort", std::to_string(written));
            nextWrite = Clock::now() + 2s;
        }
        const auto got = client.Read({ids[0], ids[1], flags});
        const auto at = Clock::now();
        for (std::size_t i = 0; i < got.size() && i < 2; ++i) {
            if (!got[i].Good())
                continue;
            ++good;
            const int v = std::stoi(got[i].value);
            const auto old = replaced[i].find(v);
            std::string why;
            if (v < bases[i] || v > current[i])
                why = "a word its address never held";
            else if (v < shown[i])
                why = "older than " + std::to_string(shown[i]) + ", read good before";
            else if (old != replaced[i].end() && at - old->second > kBound)
                why = "replaced " +
                      std::to_string(
                          std::chrono::duration_cast<std::chrono::milliseconds>(at - old->second)
                              .count()) +
                      " ms before";
            shown[i] = std::max(shown[i], v);
            if (!why.empty()) {
                ++wrong;
                fault(ids[i] + " read good with " + got[i].value + ": " + why);
            }
        }
        if (got.size() == 3 && got[2].Good() && got[2].value != "0") {
            ++goodFlags;
            // Read after the item: a value the PLC had not yet is shown before it landed.
            const auto held = plc->Get("M", 0, 10, 2);
            ASSERT_TRUE(held.has_value());
            const int plcFlags = (*held)[0] << 8 | (*held)[1];
            if (std::stoi(got[2].value) > plcFlags) {
                ++early;
                fault(flags + " read good with " + got[2].value + " while the PLC held " +
                      std::to_string(plcFlags));
            }
        }
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_GT(good, 0);
    EXPECT_GT(goodFlags, 0);
    EXPECT_GT(line.Lost(), 0);
    EXPECT_GT(line.Held(), 0);
    EXPECT_EQ(wrong, 0) << first;
    EXPECT_EQ(early, 0) << first;
    // Once the line is clean the items read the PLC's words again.
    line.SetNoise({});
    road::ItemValue last;
    EXPECT_TRUE(client.AwaitValue(ids[0], std::to_string(current[0]), 60s, &last)) << last.Text();
    EXPECT_TRUE(client.AwaitValue(ids[1], std::to_string(current[1]), 60s, &last)) << last.Text();
    std::printf("[ lossy    ] %s: %d good reads, %d bytes lost, %d held\n", p.name, good,
                line.Lost(), line.Held());
}

INSTANTIATE_TEST_SUITE_P(Plcs, SerialS5Lossy, ::testing::ValuesIn(kPlcs),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
