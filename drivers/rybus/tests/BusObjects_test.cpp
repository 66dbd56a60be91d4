/*
 * Checks how item texts become live bus nodes, and how values, errors and new numbers pass between
 * a station, its blocks and points and their status items. Each fixture test has a fresh root, and
 * an Item holds one found reference until its scope ends, so scopes decide which nodes are alive
 * and what a later text can find. Tests that need traffic call StartBus first, then set up the
 * simulator by commands, open the root and poll with a deadline, because the first reads may fail.
 */
#include "drivers/rybus/BusObjects.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "drivers/rybus/BlockCodec.h"
#include "platform/com/Bstr.h"
#include "platform/registry/Registry.h"
#include "sim/rybus/RyBusProcess.h"
#include "testkit/Paths.h"
#include "testkit/SerialPorts.h"
#include "testkit/TempRoot.h"

namespace rybus {
namespace {

// A value is good at a read only while it will be within the bound when the next read can
// replace it; a point read seldom is judged by at most a second to that read, so a read every
// 12 s still takes a value of 6 s (the bus cannot give a younger one than its rate).
TEST(PointAge, AValueIsGoodWhileTheNextReadFindsItWithinTheBound) {
    using std::chrono::milliseconds;
    // With the time to the next read capped at 1000 ms, 8900 ms counts as 9900 and stays good,
    // while 9100 ms counts as 10100 and is too old. Without the cap the 6000 ms row would count as
    // 18000 and fail.
    const struct {
        int ageMs, intervalMs;
        bool tooOld;
    } cases[] = {
        {9000, 100, false},  {9950, 100, true}, {6000, 12000, false}, {8900, 60000, false},
        {9100, 60000, true}, {10001, 0, true},  {0, 0, false},        {9900, 0, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PointTooOld(milliseconds(c.ageMs), milliseconds(c.intervalMs)), c.tooOld)
            << c.ageMs << " ms old, next read in " << c.intervalMs << " ms";
}

using platform::S_OK;
using xtarvo::XValue;

// Narrows each unit to a char, which is enough for the ASCII names compared here. A null string
// gives an empty name.
std::string Name(IRYBusItem* item) {
    platform::BSTR b = nullptr;
    EXPECT_EQ(item->GetName(&b), S_OK);
    std::string out;
    for (std::uint32_t i = 0; b && i < platform::SysStringLen(b); ++i)
        out += static_cast<char>(b[i]);
    platform::SysFreeString(b);
    return out;
}

// A found item, released at the end of the scope.
struct Item {
    // Keeps the result beside the pointer, so a test can check that a text without a node gives
    // both a failure and a null pointer.
    Item(IRYBusRootNode* root, const char* text) {
        hr = root->Find(text, IID_IRYBusItem, reinterpret_cast<void**>(&p));
    }
    ~Item() {
        if (p)
            p->Release();
    }
    // Reads the 32-bit member whatever type comes back, so it suits the number items (ID, Error,
    // Status) and not points or blocks. The value's own status is not looked at.
    std::int32_t Int() {
        std::int32_t type = 0;
        XValue v{};
        double t = 0;
        HRESULT s = 0;
        EXPECT_EQ(p->GetValue(&type, &v, &t, &s), S_OK);
        return v.i32;
    }
    void SetInt(std::int32_t i) {
        XValue v{};
        v.i32 = i;
        HRESULT s = 0;
        EXPECT_EQ(p->SetValue(xtarvo::XT_INT32, &v, 0, &s), S_OK);
    }
    HRESULT hr = platform::E_FAIL;
    IRYBusItem* p = nullptr;
};

class BusObjectsTest : public ::testing::Test {
protected:
    void SetUp() override { root_ = CreateBusRoot(); }
    // Runs after the test body's locals are gone, so its Items have released their nodes before
    // the root closes.
    void TearDown() override {
        root_->Close();
        root_->Release();
    }
    // libRY_IO with a project folder of its own and COM1 on a started simulator.
    bool StartBus(sim::RyBusProcess& bus, const std::string& prefix) {
        using platform::Hive;
        using platform::Registry;
        const char* key = "SOFTWARE\\Quorvix\\RY_IO";
        auto project = temp_.path() / "project";
        std::filesystem::create_directories(project);
        Registry::SetString(Hive::LocalMachine, key, "ProjectFolder", project.string());
        // The process id keeps the names of test processes running side by side apart.
        Registry::SetString(Hive::LocalMachine, key, "NamePrefix",
                            prefix + std::to_string(::getpid()) + "-");
        Registry::SetString(Hive::LocalMachine, kRysvrSettingsKey, "Library", RYIO_LIB);
        // The port is mapped only once the simulator has started, since its device path is what
        // COM1 is to lead to. Callers open the root after this.
        return bus.Start() && testkit::MapSerialPort("COM1", bus.DevicePath());
    }

    // Outlives TearDown, so the project folder's owner is still there while the root closes.
    testkit::TempRoot temp_;
    IRYBusRootNode* root_ = nullptr;
};

TEST_F(BusObjectsTest, TextsResolveAndPrint) {
    // A row gives the text, whether a node is found, the name the node prints, and its access and
    // type. A range of one, 3-3, prints as a single point and has type 4 where 1-10 has 8. "DpD5",
    // without the blank, is still found, but as number 0 with access and type 0. Station 65 prints
    // as Ust0.
    struct Case {
        const char* text;
        bool found;
        const char* name;
        std::int32_t access, type;
    } cases[] = {
        {"ust05.dpd 1-10, RW", true, "Ust5.DpD 1-10, rw", 2, 8},
        {"Ust 7.DpD 3-3, r", true, "Ust7.DpD 3, r", 1, 4},
        {"Ust5.DpD5, r", true, "Ust5.DpD 0, rw", 0, 0},
        {"Ust5.DpA 3, rw", true, "Ust5.DpA 3, rw", 2, 7},
        {"Ust5.Status", true, "Ust5.Status", 1, 10},
        {"Ust5.id", true, "Ust5.ID", 2, 9},
        {"Ust65.Error", true, "Ust0.Error", 1, 9},
        {"UstKessel", true, "UstKessel", 0, 0},
        {"Ust5", true, "Ust5", 0, 0},
        {"Station5.DpD 1, r", false, "", 0, 0},
        {"Ust5.Nothing", false, "", 0, 0},
        {"", false, "", 0, 0},
        {"  ", false, "", 0, 0},
    };
    for (const Case& c : cases) {
        // Released before the next row, so no station from an earlier text is alive. Otherwise
        // "Ust5.Nothing" would find the live Ust5 instead of failing.
        Item item(root_, c.text);
        ASSERT_EQ(item.p != nullptr, c.found) << c.text;
        EXPECT_EQ(platform::Succeeded(item.hr), c.found) << c.text;
        if (!item.p)
            continue;
        EXPECT_EQ(Name(item.p), c.name) << c.text;
        xtarvo::XItemInfo info{};
        EXPECT_EQ(item.p->GetInfo(&info), S_OK);
        EXPECT_EQ(info.access, c.access) << c.text;
        EXPECT_EQ(info.type, c.type) << c.text;
    }
}

TEST_F(BusObjectsTest, LiveNodesAreFoundAgainAndDieWithTheirLastReference) {
    {
        Item point(root_, "Ust3.DpD 4, r");
        ASSERT_TRUE(point.p);
        Item again(root_, "ust3.dpd 4, R");
        EXPECT_EQ(again.p, point.p);
        Item station(root_, "Ust3");
        // An unknown name below a live station gives the station itself. Ust4 is not alive, so the
        // same kind of text fails for it.
        Item fallback(root_, "Ust3.Nothing");
        EXPECT_EQ(fallback.p, station.p);
        Item none(root_, "Ust4.Nothing");
        EXPECT_EQ(none.p, nullptr);
        EXPECT_TRUE(platform::Failed(none.hr));
        // Another form of the same text is another node.
        Item other(root_, "Ust 3.DpD 4,r");
        EXPECT_NE(other.p, point.p);

        Item status(root_, "Ust3.Status");
        EXPECT_EQ(status.Int(), 1);
        // Reading the station clears the 1 its Status starts with. The check after this scope
        // relies on that: a station that had survived would still show 0.
        EXPECT_EQ(station.p->Read(), S_OK);
        EXPECT_EQ(status.Int(), 0);
    }
    // Every hold is gone: the same text makes a new station.
    Item fresh(root_, "Ust3.Status");
    EXPECT_EQ(fresh.Int(), 1);
}

TEST_F(BusObjectsTest, NumbersRenumberAndRefuse) {
    Item id(root_, "Ust3.ID");
    ASSERT_TRUE(id.p);
    EXPECT_EQ(id.Int(), 3);
    id.SetInt(9);
    // The lookup goes by the current number: after 3 became 9, the text with 9 leads to the same
    // node instead of making a second station.
    Item byNew(root_, "Ust9.ID");
    EXPECT_EQ(byNew.p, id.p);
    EXPECT_EQ(Name(id.p), "Ust9.ID");

    // Out of range: every request refused with the error, Status shows bits 0 and 1.
    Item bad(root_, "Ust65.DpD 1, r");
    ASSERT_TRUE(bad.p);
    EXPECT_EQ(bad.p->Read(), kInvalidNumber);
    Item error(root_, "Ust0.Error");
    Item status(root_, "Ust0.Status");
    EXPECT_EQ(error.Int(), kInvalidNumber);
    EXPECT_EQ(status.Int(), 3);
    // The refused station goes by number 0, so this text reaches the one made as Ust65. A valid
    // number clears its error, and the point below it takes the new station number into its name
    // at once. 0 itself is refused again.
    Item badId(root_, "Ust0.ID");
    badId.SetInt(12);
    EXPECT_EQ(error.Int(), 0);
    EXPECT_EQ(Name(bad.p), "Ust12.DpD 1, r");
    badId.SetInt(0);
    EXPECT_EQ(error.Int(), kInvalidNumber);
}

TEST_F(BusObjectsTest, BlocksAreNumberedNodes) {
    Item sz(root_, "Ust5.SZ7");
    ASSERT_TRUE(sz.p);
    // The number typed after SZ is not kept: SZ7 prints as SZ201.
    EXPECT_EQ(Name(sz.p), "Ust5.SZ201");
    // The access suffix is accepted for a block but left out of its printed name.
    Item dk(root_, "Ust5.DK2, r");
    EXPECT_EQ(Name(dk.p), "Ust5.DK2");
    xtarvo::XItemInfo info{};
    EXPECT_EQ(dk.p->GetInfo(&info), S_OK);
    EXPECT_EQ(info.access, 1);
    EXPECT_EQ(info.type, xtarvo::XT_UINT16_ARRAY);
    Item error(root_, "ust5.wu3.error");
    ASSERT_TRUE(error.p);
    EXPECT_EQ(Name(error.p), "Ust5.WU3.Error");
    Item wu(root_, "Ust5.WU3");
    // The nearest live node answers for an unknown name, here the block and not its station.
    Item fallback(root_, "Ust5.WU3.Nothing");
    EXPECT_EQ(fallback.p, wu.p);

    // Renumbered by its ID: WU3 becomes WU5; 17 is refused until a valid number comes.
    Item id(root_, "Ust5.WU3.ID");
    id.SetInt(5);
    EXPECT_EQ(Name(wu.p), "Ust5.WU5");
    id.SetInt(17);
    EXPECT_EQ(wu.p->Read(), kInvalidNumber);
    EXPECT_EQ(error.Int(), kInvalidNumber);
    id.SetInt(6);
    EXPECT_EQ(error.Int(), 0);
    EXPECT_EQ(Name(wu.p), "Ust5.WU6");

    // A block of an invalid station: refused, shown in the block's and the station's items.
    Item bad(root_, "Ust70.WU2");
    ASSERT_TRUE(bad.p);
    EXPECT_EQ(bad.p->Read(), kInvalidNumber);
    Item badError(root_, "Ust0.WU2.Error");
    EXPECT_EQ(badError.Int(), kInvalidNumber);
    Item stationStatus(root_, "Ust0.Status");
    EXPECT_EQ(stationStatus.Int(), 3);

    // The value holds the kind's words from the start, all 0.
    std::int32_t type = 0;
    xtarvo::XValue v{};
    double t = 0;
    HRESULT s = 0;
    EXPECT_EQ(sz.p->GetValue(&type, &v, &t, &s), S_OK);
    EXPECT_EQ(type, xtarvo::XT_UINT16_ARRAY);
    // An SZ block has 264 bytes, two to a word, so 132 words, and index 131 is the last.
    ASSERT_EQ(v.array.count, 132);
    EXPECT_EQ(static_cast<std::uint16_t*>(v.array.elements)[131], 0);
    // The caller owns the array a read value brings and must free it.
    platform::CoTaskMemFree(v.array.elements);
}

TEST_F(BusObjectsTest, PointsCarryTheirBusFailure) {
    // Never opened: the reads fail and the values say so instead of looking good.
    Item point(root_, "Ust5.DpA 3, rw");
    EXPECT_EQ(point.p->Read(), RYIO_E_NOTLOADED);
    std::int32_t type = 0;
    XValue v{};
    double t = 0;
    HRESULT s = 0;
    // The call itself succeeds; the bus failure comes in the value's status, so a caller has to
    // look at both.
    EXPECT_EQ(point.p->GetValue(&type, &v, &t, &s), S_OK);
    EXPECT_EQ(s, RYIO_E_NOTLOADED);
    Item status(root_, "Ust5.Status");
    // Compares the whole number, so no other flag may be left set beside the failure.
    EXPECT_EQ(static_cast<std::uint32_t>(status.Int()), kFlagFailed);
}

TEST_F(BusObjectsTest, ReadsThroughTheBus) {
    sim::RyBusProcess bus;
    ASSERT_TRUE(StartBus(bus, "rysvrobj"));
    for (const char* line : {"interface Kessel 1", "astation 9 TELO 2.0", "digital 9 12 1",
                             "digital 9 14 1", "analog 9 5 707"})
        ASSERT_EQ(bus.Command(line), "ok") << line;
    ASSERT_EQ(root_->Open("com1,busA"), S_OK);

    Item analog(root_, "Ust9.DpA 5, r");
    Item run(root_, "Ust9.DpD 5-15, r");
    // Leaves the value's status unchecked. For a block the caller must free the returned elements.
    auto value = [](IRYBusItem* p) {
        std::int32_t type = 0;
        XValue v{};
        double t = 0;
        HRESULT s = 0;
        EXPECT_EQ(p->GetValue(&type, &v, &t, &s), S_OK);
        return v;
    };
    // Both good once the station's image was read in step with the line: an image it sent
    // before that tells no age and stays bad.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    HRESULT analogRead = platform::E_FAIL, runRead = platform::E_FAIL;
    while (std::chrono::steady_clock::now() < end) {
        // Prompts the simulator anew in each round, as an image from before the line was in step
        // never turns good. Both reads must succeed in the same round to end the loop.
        bus.Command("adata 9");
        analogRead = analog.p->Read();
        runRead = run.p->Read();
        if (analogRead == S_OK && runRead == S_OK)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(analogRead, S_OK);
    EXPECT_EQ(runRead, S_OK);
    EXPECT_EQ(value(analog.p).i16, 707);
    // Bit 0 is the run's first point, 5: point 12 is bit 7 (0x0080) and point 14 is bit 9
    // (0x0200), together 0x0280.
    EXPECT_EQ(value(run.p).u16, 0x0280);  // points 12 and 14

    // A weekly program written as words goes out as BCD and reads back the same.
    Item wu(root_, "Ust9.WU3");
    std::uint16_t words[42] = {};
    words[0] = (6 << 8) | 30;
    words[1] = (22 << 8) | 15;
    xtarvo::XValue w{};
    w.array.count = 42;
    w.array.elements = words;
    HRESULT s = 0;
    EXPECT_EQ(wu.p->SetValue(xtarvo::XT_UINT16_ARRAY, &w, 0, &s), S_OK);
    EXPECT_EQ(wu.p->Write(), S_OK);
    // All 42 hours come first, then all 42 minutes: 06 and 22, 40 zero bytes, then 30 and 15 and
    // 40 zero bytes, 84 bytes in all.
    std::string expect = "0622" + std::string(80, '0') + "3015" + std::string(80, '0');
    EXPECT_TRUE([&] {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < until) {
            if (bus.Command("program 9 1 3") == expect)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }()) << bus.Command("program 9 1 3");
    std::uint16_t zero[42] = {};
    w.array.elements = zero;
    // Sets the item's value to zeros without writing it to the station, so the words checked after
    // the read can only have come over the bus.
    wu.p->SetValue(xtarvo::XT_UINT16_ARRAY, &w, 0, &s);
    EXPECT_EQ(wu.p->Read(), S_OK);
    xtarvo::XValue back = value(wu.p);
    ASSERT_EQ(back.array.count, 42);
    auto* got = static_cast<std::uint16_t*>(back.array.elements);
    EXPECT_EQ(got[0], words[0]);
    EXPECT_EQ(got[1], words[1]);
    EXPECT_EQ(got[2], 0);
    platform::CoTaskMemFree(back.array.elements);

    // A program written while a read of the block is on the bus is kept, not overwritten by
    // what the read brings.
    std::uint16_t mine[42] = {};
    mine[5] = (12 << 8) | 34;
    w.array.elements = mine;
    Item wuStatus(root_, "Ust9.WU3.Status");
    std::thread reader([&] { EXPECT_EQ(wu.p->Read(), S_OK); });
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Waits for the reading flag, so that the new value is set while the read is under way and not
    // before it starts.
    while (!(wuStatus.Int() & kFlagReading) && std::chrono::steady_clock::now() < until)
        std::this_thread::yield();
    EXPECT_EQ(wu.p->SetValue(xtarvo::XT_UINT16_ARRAY, &w, 0, &s), S_OK);
    reader.join();
    back = value(wu.p);
    ASSERT_EQ(back.array.count, 42);
    got = static_cast<std::uint16_t*>(back.array.elements);
    // The station still holds 06:30 in entry 0, so a 0 here shows that the read's answer did not
    // replace the value set meanwhile.
    EXPECT_EQ(got[0], 0);
    EXPECT_EQ(got[5], mine[5]);
    platform::CoTaskMemFree(back.array.elements);

    // The A-bus carries no SZ block: refused, and the station shows it; its points stay good.
    Item sz(root_, "Ust9.SZ201");
    EXPECT_EQ(sz.p->Read(), RYIO_E_WRONGBUS);
    Item error(root_, "Ust9.Error");
    EXPECT_EQ(error.Int(), RYIO_E_WRONGBUS);
    EXPECT_EQ(analog.p->Read(), S_OK);
    // Refused once more after the point's good read, so the block's failure is the station's
    // latest event when the point's value is checked below.
    EXPECT_EQ(sz.p->Read(), RYIO_E_WRONGBUS);
    std::int32_t type = 0;
    XValue v{};
    double t = 0;
    // Starts as a failure, so the check below passes only if the call writes the status.
    HRESULT status = -1;
    EXPECT_EQ(analog.p->GetValue(&type, &v, &t, &status), S_OK);
    EXPECT_EQ(status, S_OK);
    EXPECT_EQ(v.i16, 707);
}

TEST_F(BusObjectsTest, TimeSwitchOfABBusStation) {
    sim::RyBusProcess bus;
    ASSERT_TRUE(StartBus(bus, "rysvrsz"));
    for (const char* line :
         {"interface Kessel 2", "bstation 12 TELO0B05 33", "textblocks 12", "analog 12 395 512"})
        ASSERT_EQ(bus.Command(line), "ok") << line;
    std::vector<std::uint8_t> bytes(264);
    std::string hex;
    for (int i = 0; i < 264; ++i) {
        // The bytes run from 0x30 to 0x57 and start over every 40, so neighbours differ and a
        // shifted or swapped byte shows.
        bytes[i] = static_cast<std::uint8_t>(0x30 + i % 40);
        char h[3];
        std::snprintf(h, sizeof h, "%02X", bytes[i]);
        hex += h;
    }
    ASSERT_EQ(bus.Command("program 12 4 1 " + hex), "ok");
    ASSERT_EQ(root_->Open("com1,busB"), S_OK);

    Item point(root_, "Ust12.DpA 3005, r");
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Asks for the value 512 as well as a good read, so the wait ends only when the simulator's
    // figure has come through.
    auto heard = [&] {
        std::int32_t type = 0;
        xtarvo::XValue v{};
        double t = 0;
        HRESULT s = 0;
        return point.p->Read() == S_OK && point.p->GetValue(&type, &v, &t, &s) == S_OK &&
               v.i16 == 512;
    };
    while (std::chrono::steady_clock::now() < end && !heard()) {
        bus.Command("bdata 12 0");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    Item sz(root_, "Ust12.SZ201");
    ASSERT_EQ(sz.p->Read(), S_OK);
    std::int32_t type = 0;
    xtarvo::XValue v{};
    double t = 0;
    HRESULT s = 0;
    ASSERT_EQ(sz.p->GetValue(&type, &v, &t, &s), S_OK);
    ASSERT_EQ(v.array.count, 132);
    std::vector<std::uint16_t> expect(132);
    // The expected words come from the codec itself, whose layout has its own tests. What is
    // checked here is that the 264 bytes arrive whole and in order.
    DecodeBlock(BlockKind::SZ, bytes.data(), expect.data());
    std::vector<std::uint16_t> got(static_cast<std::uint16_t*>(v.array.elements),
                                   static_cast<std::uint16_t*>(v.array.elements) + 132);
    platform::CoTaskMemFree(v.array.elements);
    EXPECT_EQ(got, expect);

    // The B-bus carries no weekly program.
    Item wu(root_, "Ust12.WU1");
    EXPECT_EQ(wu.p->Read(), RYIO_E_WRONGBUS);
}

}  // namespace
}  // namespace rybus
