// The S7 road after a lost connection: the real Quorvix and TarvoSiemens on snap7's S7 server
// behind the test kit's proxy. The PLC's words count up all the time; a client reading over
// XML-DA must never be given a value as good that the PLC replaced long ago, while the peer is
// silent, cuts its connections or answers every other request, nor once it is back.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "drivers/siemens/SiemensClasses.h"
#include "platform/registry/Registry.h"
#include "sim/s7server/S7TestServerProcess.h"
#include "testkit/Paths.h"
#include "testkit/QuorvixProcess.h"
#include "testkit/RoadClient.h"
#include "testkit/TcpProxy.h"
#include "testkit/WaitFor.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testkit::QuorvixProcess;
using testkit::WaitFor;

namespace {

// The words the PLC counts up, as area, start byte and item name: each in a block of its own,
// so that after a reconnect they are read again one after the other.
struct Word {
    const char* area;
    int index, start;
    const char* name;
};
const Word kWords[] = {{"MK", 0, 4, "Plc.Words.M"},  {"DB", 1, 0, "Plc.Words.D1"},
                       {"DB", 2, 0, "Plc.Words.D2"}, {"DB", 3, 0, "Plc.Words.D3"},
                       {"DB", 4, 0, "Plc.Words.D4"}, {"DB", 5, 0, "Plc.Words.D5"}};

// Sets every word to the same count, one step every 100 ms, and remembers when each count
// began to be replaced: a value read later than that is that much older than the PLC's word.
class Counter {
public:
    explicit Counter(sim::S7TestServerProcess& plc) : plc_(plc) {}
    ~Counter() { Stop(); }
    bool Start() {
        if (!SetAll(1))
            return false;
        thread_ = std::thread([this] {
            for (int n = 2; !stop_; ++n) {
                {
                    std::lock_guard lock(mutex_);
                    replaced_[n - 1] = Clock::now();
                }
                SetAll(n);
                std::this_thread::sleep_for(100ms);
            }
        });
        return true;
    }
    void Stop() {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }
    // How long before `at` the PLC began replacing the count `n` (0 while it holds it).
    Clock::duration Age(int n, Clock::time_point at) {
        std::lock_guard lock(mutex_);
        auto it = replaced_.find(n);
        return it == replaced_.end() || it->second > at ? Clock::duration{} : at - it->second;
    }

private:
    bool SetAll(int n) {
        bool ok = true;
        for (const Word& w : kWords)
            ok = plc_.Set(w.area, w.index, w.start,
                          {static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)}) &&
                 ok;
        return ok;
    }
    sim::S7TestServerProcess& plc_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::map<int, Clock::time_point> replaced_;
};

class S7Road : public ::testing::Test {
protected:
    void SetUp() override {
        if (!sim::S7TestServerProcess::Available())
            GTEST_SKIP() << "the S7 test server is not built (no snap7 source)";
        q.UseFreePort();
        ASSERT_TRUE(q.Register({TARVO_SIEMENS}));
        ASSERT_TRUE(
            plc.Start({"--address", "127.0.0.1", "--port", "0", "--mk", "256", "--db", "1:64",
                       "--db", "2:64", "--db", "3:64", "--db", "4:64", "--db", "5:64"}))
            << plc.Error();
        proxy = std::make_unique<testkit::TcpProxy>("127.0.0.1", static_cast<uint16_t>(plc.Port()),
                                                    testkit::LengthFieldFrames(2, 2, 0));
        ASSERT_TRUE(proxy->Start());
        ASSERT_TRUE(platform::Registry::SetDword(platform::Hive::LocalMachine,
                                                 "SOFTWARE\\Quorvix\\TarvoSiemens\\S7", "Port",
                                                 proxy->Port()));
        ASSERT_TRUE(counter.Start());
        // Receive, send and connect time-outs of 1 s keep a fault's turns short.
        q.ServiceFile(q.WriteWorkbook(
            "Plant.opc",
            QuorvixProcess::WorkbookDevice("Plc", siemens::kClasses[siemens::kS7H1].clsid,
                                           "127.0.0.1,0,2,1000,1000,1000", "Words",
                                           QuorvixProcess::WorkbookItem("M", "MW4", 8) +
                                               QuorvixProcess::WorkbookItem("D1", "DB1.DBW0", 8) +
                                               QuorvixProcess::WorkbookItem("D2", "DB2.DBW0", 8) +
                                               QuorvixProcess::WorkbookItem("D3", "DB3.DBW0", 8) +
                                               QuorvixProcess::WorkbookItem("D4", "DB4.DBW0", 8) +
                                               QuorvixProcess::WorkbookItem("D5", "DB5.DBW0", 8))));
        ASSERT_TRUE(q.StartService()) << q.ErrFile() << q.Log();
        client = std::make_unique<road::Client>(q.Port());
    }
    void TearDown() override { counter.Stop(); }

    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const Word& w : kWords)
            names.push_back(w.name);
        return names;
    }
    // Reads all words until `done` (told whether the last read found every word good) holds, a
    // minute at most; counts the good reads and keeps the oldest good value's age. Whether
    // `done` came to hold.
    bool ReadUntil(const std::function<bool(bool allGood)>& done, int& good,
                   Clock::duration& oldest, std::string& worst) {
        bool allGood = false;
        for (const auto end = Clock::now() + 60s; Clock::now() < end;) {
            if (done(allGood))
                return true;
            auto values = client->Read(Names());
            const auto at = Clock::now();
            allGood = values.size() == std::size(kWords);
            for (const auto& v : values) {
                if (!v.Good()) {
                    allGood = false;
                    continue;
                }
                ++good;
                const auto age = counter.Age(std::stoi(v.value), at);
                if (age > oldest) {
                    oldest = age;
                    worst = v.name + " " + v.Text();
                }
            }
            std::this_thread::sleep_for(10ms);
        }
        return done(allGood);
    }
    // The same for `span`.
    void ReadFor(Clock::duration span, int& good, Clock::duration& oldest, std::string& worst) {
        const auto end = Clock::now() + span;
        ReadUntil([&](bool) { return Clock::now() >= end; }, good, oldest, worst);
    }

    QuorvixProcess q;
    sim::S7TestServerProcess plc;
    std::unique_ptr<testkit::TcpProxy> proxy;
    Counter counter{plc};
    std::unique_ptr<road::Client> client;
};

// After a lost connection every item stays bad until a read over the new connection has
// brought its value: no good read is much older than the PLC's word, during the fault or
// after it.
TEST_F(S7Road, NoValueOfALostConnectionIsGoodAgainBeforeItIsReadAgain) {
    struct Case {
        const char* name;
        std::function<void()> begin, end;
        Clock::duration span;
    } cases[] = {
        {"a silent peer", [&] { proxy->SetSilent(true); }, [&] { proxy->SetSilent(false); }, 3s},
        {"connections cut", [&] { proxy->CloseConnections(); }, [&] { proxy->CloseConnections(); },
         2s},
        {"every other request answered", [&] { proxy->SetAnswerEveryOther(true); },
         [&] { proxy->SetAnswerEveryOther(false); }, 6s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(WaitFor([&] {
            auto values = client->Read(Names());
            return values.size() == std::size(kWords) &&
                   std::all_of(values.begin(), values.end(), [](auto& v) { return v.Good(); });
        })) << "every item good before the fault";
        int good = 0;
        Clock::duration oldest{};
        std::string worst;
        c.begin();
        ReadFor(c.span, good, oldest, worst);
        c.end();
        // Until the device has read every word twice over since, and each reads good again.
        const int replies = proxy->Replies();
        EXPECT_TRUE(ReadUntil(
            [&](bool allGood) {
                return allGood &&
                       proxy->Replies() >= replies + 2 * static_cast<int>(std::size(kWords));
            },
            good, oldest, worst))
            << q.Log();
        EXPECT_GT(good, 0);
        // The read rate is 100 ms and a failed request costs at most the receive time-out of
        // 1 s: a value still good 2.5 s after the PLC replaced it is one from before a loss.
        EXPECT_LT(oldest, 2500ms) << worst;
    }
}

// Quorvix on a free port with TarvoSiemens registered, and snap7's server with DB3 (64 bytes),
// which TarvoSiemens reaches through the port setting.
void StartWithDataBlock3(QuorvixProcess& q, sim::S7TestServerProcess& plc) {
    q.UseFreePort();
    ASSERT_TRUE(q.Register({TARVO_SIEMENS}));
    ASSERT_TRUE(plc.Start({"--address", "127.0.0.1", "--port", "0", "--db", "3:64"}))
        << plc.Error();
    ASSERT_TRUE(platform::Registry::SetDword(platform::Hive::LocalMachine,
                                             "SOFTWARE\\Quorvix\\TarvoSiemens\\S7", "Port",
                                             static_cast<std::uint32_t>(plc.Port())));
}

// Clients write the bits DB3.DBX10.0 to 10.7 while the PLC's program inverts DB3.DBX11.7 every
// 7 ms: each bit write changes its bit alone. The server logs every write it carries out, and
// none reaches byte 11; the program never finds its bit set back; every bit holds its last
// write.
TEST(S7BitWrite, ABitWriteChangesItsBitAloneBesideABitThePlcChanges) {
    if (!sim::S7TestServerProcess::Available())
        GTEST_SKIP() << "the S7 test server is not built (no snap7 source)";
    QuorvixProcess q;
    sim::S7TestServerProcess plc;
    ASSERT_NO_FATAL_FAILURE(StartWithDataBlock3(q, plc));
    constexpr int kBits = 8, kWritesEach = 25;
    std::string items;
    for (int b = 0; b < kBits; ++b)
        items += QuorvixProcess::WorkbookItemWith(
            "B" + std::to_string(b), "DB3.DBX10." + std::to_string(b) + ",RW", 4, 0, 100);
    q.ServiceFile(q.WriteWorkbook("Plant.opc", QuorvixProcess::WorkbookDevice(
                                                   "Plc", siemens::kClasses[siemens::kS7H1].clsid,
                                                   "127.0.0.1,0,2,1000,1000,1000", "Bits", items)));
    ASSERT_TRUE(q.StartService()) << q.ErrFile() << q.Log();
    road::Client reader(q.Port());
    road::ItemValue last;
    for (int b = 0; b < kBits; ++b)
        ASSERT_TRUE(reader.AwaitValue("Plc.Bits.B" + std::to_string(b), "false", 30s, &last))
            << last.Text();
    ASSERT_TRUE(plc.TakeWrites());
    ASSERT_TRUE(plc.Flip("DB", 3, 11, 7, 7));

    std::vector<std::string> names, refused;
    for (int b = 0; b < kBits; ++b)
        names.push_back("Plc.Bits.B" + std::to_string(b));
    const int taken = road::ToggleFromClients(q.Port(), names, kWritesEach, &refused);
    EXPECT_TRUE(refused.empty()) << refused.front();
    // Each client's last write was "true" (25 writes, the first true): every bit is set.
    EXPECT_TRUE(
        WaitFor([&] { return plc.Get("DB", 3, 10, 1) == std::vector<std::uint8_t>{0xFF}; }, 30s))
        << "byte 10 holds every bit's last write";
    const auto writes = plc.TakeWrites();
    ASSERT_TRUE(writes);
    const auto flips = plc.TakeFlips();
    ASSERT_TRUE(flips);
    int carried = 0;
    for (const auto& w : *writes) {
        EXPECT_EQ(w.area + ":" + std::to_string(w.index) + ":" + std::to_string(w.start) + ":" +
                      std::to_string(w.size),
                  "DB:3:10:1");
        ++carried;
    }
    EXPECT_EQ(taken, kBits * kWritesEach);
    EXPECT_GT(carried, 0);
    EXPECT_GT(flips->flips, 0);
    EXPECT_EQ(flips->undone, 0) << "of " << flips->flips << " inversions";
    std::printf("[ figures ] %d writes taken, %d carried out, %ld inversions, %ld undone\n", taken,
                carried, flips->flips, flips->undone);
    EXPECT_EQ(q.StopService(), 0);
}

// Bytes as base64 text, as an XML-DA client sends a byte array.
std::string Base64(const unsigned char* bytes, int n) {
    static const char kDigits[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    for (int i = 0; i < n; i += 3) {
        const int v =
            bytes[i] << 16 | (i + 1 < n ? bytes[i + 1] << 8 : 0) | (i + 2 < n ? bytes[i + 2] : 0);
        text += kDigits[v >> 18 & 63];
        text += kDigits[v >> 12 & 63];
        text += i + 1 < n ? kDigits[v >> 6 & 63] : '=';
        text += i + 2 < n ? kDigits[v & 63] : '=';
    }
    return text;
}

// Clients write items with gaps between them (two words with a word between, a five-byte array,
// an odd byte alone), all in one request, round after round, while the PLC's program inverts
// DB3.DBX42.0 in the gap every 3 ms. The server logs every write it carries out: none reaches a
// byte of no item, the array goes as its five bytes, and the program never finds its bit set back.
TEST(S7WriteGaps, AWriteOfItemsWithGapsNeverTouchesAByteBesideThem) {
    if (!sim::S7TestServerProcess::Available())
        GTEST_SKIP() << "the S7 test server is not built (no snap7 source)";
    QuorvixProcess q;
    sim::S7TestServerProcess plc;
    ASSERT_NO_FATAL_FAILURE(StartWithDataBlock3(q, plc));
    q.ServiceFile(q.WriteWorkbook(
        "Plant.opc",
        QuorvixProcess::WorkbookDevice(
            "Plc", siemens::kClasses[siemens::kS7H1].clsid, "127.0.0.1,0,2,1000,1000,1000", "Gaps",
            QuorvixProcess::WorkbookItem("W40", "DB3.DBW40,RW", 8) +
                QuorvixProcess::WorkbookItem("W44", "DB3.DBW44,RW", 8) +
                QuorvixProcess::WorkbookItemWith("A50", "DB3.DBB50[5],RW", 16, 1, 100) +
                QuorvixProcess::WorkbookItem("B61", "DB3.DBB61,RW", 6))));
    ASSERT_TRUE(q.StartService()) << q.ErrFile() << q.Log();
    road::Client client(q.Port());
    road::ItemValue last;
    ASSERT_TRUE(client.AwaitValue("Plc.Gaps.W40", "0", 30s, &last)) << last.Text();
    ASSERT_TRUE(client.AwaitItem(
        "Plc.Gaps.A50", [](const road::ItemValue& v) { return v.Good(); }, 30s, &last))
        << last.Text();
    ASSERT_TRUE(plc.TakeWrites());
    ASSERT_TRUE(plc.Flip("DB", 3, 42, 0, 3));
    // The bytes of the items; no write may touch another.
    const std::set<int> own = {40, 41, 44, 45, 50, 51, 52, 53, 54, 61};
    constexpr int kRounds = 40;
    for (int r = 1; r <= kRounds; ++r) {
        const std::string n = std::to_string(r);
        const unsigned char five[5] = {static_cast<unsigned char>(r), 2, 3, 4, 5};
        road::Fault fault;
        const auto reply = client.WriteAll({{"Plc.Gaps.W40", "xsd:unsignedShort", n},
                                            {"Plc.Gaps.W44", "xsd:unsignedShort", n},
                                            {"Plc.Gaps.A50", "xsd:base64Binary", Base64(five, 5)},
                                            {"Plc.Gaps.B61", "xsd:unsignedByte", n}},
                                           &fault);
        ASSERT_EQ(reply.size(), 4u) << fault.code;
        for (const auto& item : reply)
            ASSERT_EQ(item.resultId, "") << item.name << " " << item.errorText;
        // Each round lands before the next goes, so the rounds do not merge into fewer writes.
        ASSERT_TRUE(WaitFor(
            [&] {
                const auto b = plc.Get("DB", 3, 40, 22);
                return b && (*b)[1] == r && (*b)[5] == r && (*b)[10] == r && (*b)[21] == r;
            },
            30s))
            << "round " << r;
    }
    const auto writes = plc.TakeWrites();
    ASSERT_TRUE(writes);
    const auto flips = plc.TakeFlips();
    ASSERT_TRUE(flips);
    int carried = 0;
    for (const auto& w : *writes) {
        const std::string what = w.area + ":" + std::to_string(w.index) + ":" +
                                 std::to_string(w.start) + ":" + std::to_string(w.size);
        for (int b = w.start; b < w.start + w.size; ++b)
            EXPECT_TRUE(own.count(b)) << "the write " << what << " reaches byte " << b;
        if (w.start == 50) {
            EXPECT_EQ(w.size, 5) << what;
        }
        ++carried;
    }
    EXPECT_GE(carried, 4 * kRounds);
    EXPECT_GT(flips->flips, 0);
    EXPECT_EQ(flips->undone, 0) << "of " << flips->flips << " inversions";
    std::printf("[ figures ] %d rounds, %d writes carried out, %ld inversions, %ld undone\n",
                kRounds, carried, flips->flips, flips->undone);
    EXPECT_EQ(q.StopService(), 0);
}

// Two devices with one IP address, each with an item on DB3.DBW10: TarvoSiemens serves both
// through one worker and one connection. One item written, then the other 0 to 80 ms later:
// the PLC always keeps the later write, whichever device comes first, and every write it
// carries out is one the clients made.
TEST(S7WriteOrder, WritesToOneWordThroughTwoDevicesLandInClientOrder) {
    if (!sim::S7TestServerProcess::Available())
        GTEST_SKIP() << "the S7 test server is not built (no snap7 source)";
    QuorvixProcess q;
    sim::S7TestServerProcess plc;
    ASSERT_NO_FATAL_FAILURE(StartWithDataBlock3(q, plc));
    const auto device = [&](const char* name) {
        return QuorvixProcess::WorkbookDevice(
            name, siemens::kClasses[siemens::kS7H1].clsid, "127.0.0.1,0,2,1000,1000,1000", "Values",
            QuorvixProcess::WorkbookItem("Word", "DB3.DBW10,RW", 8));
    };
    q.ServiceFile(q.WriteWorkbook("Plant.opc", device("Press1") + device("Press2")));
    ASSERT_TRUE(q.StartService()) << q.ErrFile() << q.Log();
    road::Client client(q.Port());
    road::ItemValue last;
    for (const char* item : {"Press1.Values.Word", "Press2.Values.Word"})
        ASSERT_TRUE(client.AwaitValue(item, "0", 30s, &last)) << last.Text();
    ASSERT_TRUE(plc.TakeWrites());
    const auto word = [&] {
        const auto v = plc.Get("DB", 3, 10, 2);
        return v && v->size() == 2 ? std::to_string((*v)[0] << 8 | (*v)[1]) : std::string("?");
    };
    constexpr int kRounds = 100;
    std::string report;
    const int lost = road::LostWriteOrderRounds(
        q.Port(), "Press1.Values.Word", "Press2.Values.Word", "xsd:unsignedShort", kRounds,
        {0ms, 0ms, 1ms, 2ms, 5ms, 10ms, 20ms, 40ms, 80ms}, word, 10s, &report);
    EXPECT_EQ(lost, 0) << report;
    const auto writes = plc.TakeWrites();
    ASSERT_TRUE(writes);
    for (const auto& w : *writes)
        EXPECT_EQ(w.area + ":" + std::to_string(w.index) + ":" + std::to_string(w.start) + ":" +
                      std::to_string(w.size),
                  "DB:3:10:2");
    std::printf("[ figures ] %d of %d rounds kept the earlier write; %zu writes carried out\n",
                lost, kRounds, writes->size());
    EXPECT_EQ(q.StopService(), 0);
}

// An array is written whole or refused: a client's array longer or shorter than its item is
// answered E_RANGE with the item's length and never reaches the PLC, whose server logs no write
// and whose words stay as they were; the whole array lands once.
TEST(S7ArrayWrite, AnArrayOfAnotherLengthThanItsItemIsRefused) {
    if (!sim::S7TestServerProcess::Available())
        GTEST_SKIP() << "the S7 test server is not built (no snap7 source)";
    QuorvixProcess q;
    sim::S7TestServerProcess plc;
    ASSERT_NO_FATAL_FAILURE(StartWithDataBlock3(q, plc));
    // Four words from byte 4; the words beside them hold marks.
    ASSERT_TRUE(plc.Set("DB", 3, 2, {0xAB, 0xCD, 0, 1, 0, 2, 0, 3, 0, 4, 0xEF, 0x01}));
    q.ServiceFile(q.WriteWorkbook(
        "Plant.opc",
        QuorvixProcess::WorkbookDevice(
            "Plc", siemens::kClasses[siemens::kS7H1].clsid, "127.0.0.1,0,2,1000,1000,1000",
            "Arrays", QuorvixProcess::WorkbookItemWith("Words", "DB3.DBW4[4],RW", 18, 1, 100))));
    ASSERT_TRUE(q.StartService()) << q.ErrFile() << q.Log();
    road::Client client(q.Port());
    road::ItemValue last;
    ASSERT_TRUE(client.AwaitValue("Plc.Arrays.Words", "1,2,3,4", 30s, &last)) << last.Text();
    ASSERT_TRUE(plc.TakeWrites());
    const struct Case {
        const char* type;
        const char* value;
        const char* result;  // empty: taken
    } cases[] = {
        {"ArrayOfUnsignedShort", "11,12,13,14,15", "E_RANGE"},
        {"ArrayOfUnsignedShort", "11,12,13", "E_RANGE"},
        {"ArrayOfUnsignedShort", "11", "E_RANGE"},
        {"ArrayOfUnsignedShort", "21,22,23,24", ""},
    };
    const std::string said =
        "The item holds 4 elements and is written whole: an array of "
        "another length is not taken.";
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.value);
        road::Fault fault;
        const auto reply = client.WriteAll({{"Plc.Arrays.Words", c.type, c.value}}, &fault);
        ASSERT_EQ(reply.size(), 1u) << fault.code;
        EXPECT_EQ(reply[0].resultId, c.result);
        if (*c.result) {
            EXPECT_EQ(reply[0].errorText, said);
        }
    }
    ASSERT_TRUE(client.AwaitValue("Plc.Arrays.Words", "21,22,23,24", 30s, &last)) << last.Text();
    EXPECT_EQ(plc.Get("DB", 3, 2, 12),
              (std::vector<std::uint8_t>{0xAB, 0xCD, 0, 21, 0, 22, 0, 23, 0, 24, 0xEF, 0x01}));
    // The PLC carried out the one write taken, of the item's four words.
    const auto writes = plc.TakeWrites();
    ASSERT_TRUE(writes);
    ASSERT_EQ(writes->size(), 1u);
    EXPECT_EQ(writes->front().area + ":" + std::to_string(writes->front().index) + ":" +
                  std::to_string(writes->front().start) + ":" +
                  std::to_string(writes->front().size),
              "DB:3:4:8");
    EXPECT_EQ(q.StopService(), 0);
}

// Items on data blocks the PLC refuses (one it does not have, one past a block's end) fail
// alone with the PLC's reason as their error text, which the log names once; the item beside
// them reads on.
TEST(S7RoadRefusals, ARefusedDataBlockFailsItsItemsWithThePlcsReason) {
    if (!sim::S7TestServerProcess::Available())
        GTEST_SKIP() << "the S7 test server is not built (no snap7 source)";
    QuorvixProcess q;
    q.UseFreePort();
    ASSERT_TRUE(q.Register({TARVO_SIEMENS}));
    sim::S7TestServerProcess plc;
    ASSERT_TRUE(plc.Start({"--address", "127.0.0.1", "--port", "0", "--db", "1:64"}))
        << plc.Error();
    ASSERT_TRUE(plc.Set("DB", 1, 0, {0x12, 0x34}));
    ASSERT_TRUE(platform::Registry::SetDword(platform::Hive::LocalMachine,
                                             "SOFTWARE\\Quorvix\\TarvoSiemens\\S7", "Port",
                                             static_cast<std::uint32_t>(plc.Port())));
    q.ServiceFile(q.WriteWorkbook(
        "Plant.opc", QuorvixProcess::WorkbookDevice(
                         "Plc", siemens::kClasses[siemens::kS7H1].clsid,
                         "127.0.0.1,0,2,1000,1000,1000", "Blocks",
                         QuorvixProcess::WorkbookItem("Good", "DB1.DBW0", 8) +
                             QuorvixProcess::WorkbookItem("Missing", "DB9.DBW0", 8) +
                             QuorvixProcess::WorkbookItem("PastEnd", "DB1.DBW100", 8))));
    ASSERT_TRUE(q.StartService()) << q.ErrFile() << q.Log();
    road::Client client(q.Port());
    road::ItemValue last;
    ASSERT_TRUE(client.AwaitValue("Plc.Blocks.Good", "4660", 30s, &last)) << last.Text();
    struct Case {
        std::string item, text, logged;
    } cases[] = {
        {"Plc.Blocks.Missing", "Selected data block does not exist.",
         "the PLC refuses to read DB9: S7 return code 0x0A: object does not exist"},
        {"Plc.Blocks.PastEnd", "Selected data block is too small in PLC.",
         "the PLC refuses to read DB1: S7 return code 0x05: address out of range"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.item);
        EXPECT_TRUE(client.AwaitItem(
            c.item, [](const road::ItemValue& v) { return !v.errorText.empty(); }, 30s, &last))
            << last.Text();
        EXPECT_FALSE(last.Good());
        EXPECT_FALSE(last.resultId.empty()) << last.Text();
        EXPECT_EQ(last.errorText.substr(0, c.text.size()), c.text) << last.errorText;
    }
    // Read again and again (the good item's next value shows the cycles went on), each refusal
    // is logged once.
    ASSERT_TRUE(plc.Set("DB", 1, 0, {0x56, 0x78}));
    EXPECT_TRUE(client.AwaitValue("Plc.Blocks.Good", "22136", 30s, &last)) << last.Text();
    const std::string log = q.Log();
    for (const Case& c : cases) {
        std::size_t lines = 0;
        for (std::size_t at = log.find(c.logged); at != std::string::npos;
             at = log.find(c.logged, at + 1))
            ++lines;
        EXPECT_EQ(lines, 1u) << c.logged << "\n" << log;
    }
    EXPECT_TRUE(client.AwaitValue("Plc.Blocks.Good", "22136", 30s, &last)) << last.Text();
    EXPECT_EQ(q.StopService(), 0);
}

// Two devices on one PLC address, one on the PLC and one simulated (an engineer's stand-in):
// each runs in the mode its own text says, whichever comes first in the workbook. The
// simulated one never reaches the PLC, the real one never reads the simulation.
TEST(S7RoadModes, TwoDevicesOnOneAddressEachRunAsTheirOwnTextSays) {
    if (!sim::S7TestServerProcess::Available())
        GTEST_SKIP() << "the S7 test server is not built (no snap7 source)";
    for (const bool realFirst : {true, false}) {
        SCOPED_TRACE(realFirst ? "the real device first" : "the simulated device first");
        QuorvixProcess q;
        q.UseFreePort();
        ASSERT_TRUE(q.Register({TARVO_SIEMENS}));
        sim::S7TestServerProcess plc;
        ASSERT_TRUE(plc.Start({"--address", "127.0.0.1", "--port", "0", "--db", "1:64"}))
            << plc.Error();
        ASSERT_TRUE(plc.Set("DB", 1, 0, {0x12, 0x34}));
        ASSERT_TRUE(platform::Registry::SetDword(platform::Hive::LocalMachine,
                                                 "SOFTWARE\\Quorvix\\TarvoSiemens\\S7", "Port",
                                                 static_cast<std::uint32_t>(plc.Port())));
        const auto device = [](const char* name, const char* connection) {
            return QuorvixProcess::WorkbookDevice(
                name, siemens::kClasses[siemens::kS7H1].clsid, connection, "Values",
                QuorvixProcess::WorkbookItem("Word", "DB1.DBW0,RW", 8));
        };
        const std::string real = device("Real", "127.0.0.1,0,2,1000,1000,1000");
        const std::string simulated =
            device("Simulated", "127.0.0.1,0,2,1000,1000,1000,25,OFFLINE");
        const std::string book =
            q.WriteWorkbook("Plant.opc", realFirst ? real + simulated : simulated + real);
        std::string err;
        EXPECT_EQ(q.Run({"--check", book}, &err), 0) << err;
        q.ServiceFile(book);
        ASSERT_TRUE(q.StartService()) << q.ErrFile() << q.Log();
        road::Client client(q.Port());
        road::ItemValue last;
        EXPECT_TRUE(client.AwaitValue("Real.Values.Word", "4660", 30s, &last)) << last.Text();
        EXPECT_TRUE(client.AwaitValue("Simulated.Values.Word", "0", 30s, &last)) << last.Text();
        const auto word = [&] {
            const auto v = plc.Get("DB", 1, 0, 2);
            return v && v->size() == 2 ? (*v)[0] << 8 | (*v)[1] : -1;
        };
        std::string error;
        ASSERT_TRUE(client.Write("Simulated.Values.Word", "xsd:unsignedShort", "999", &error))
            << error;
        EXPECT_TRUE(client.AwaitValue("Simulated.Values.Word", "999", 30s, &last)) << last.Text();
        ASSERT_TRUE(client.Write("Real.Values.Word", "xsd:unsignedShort", "77", &error)) << error;
        EXPECT_TRUE(WaitFor([&] { return word() == 77; }, 30s)) << word();
        EXPECT_TRUE(client.AwaitValue("Real.Values.Word", "77", 30s, &last)) << last.Text();
        // The simulation's write never reached the PLC, nor the PLC's word the simulation.
        const auto writes = plc.TakeWrites();
        ASSERT_TRUE(writes);
        for (const auto& w : *writes)
            EXPECT_EQ(w.area + ":" + std::to_string(w.start), "DB:0");
        std::size_t landed = 0;
        for (const auto& w : *writes)
            landed += w.area == "DB" && w.index == 1 ? 1 : 0;
        EXPECT_EQ(landed, 1u);
        EXPECT_TRUE(client.AwaitValue("Simulated.Values.Word", "999", 30s, &last)) << last.Text();
        EXPECT_EQ(q.StopService(), 0);
    }
}

}  // namespace
