// The S7 TCP/IP class against a real S7 server (snap7's, as the S7TestServer tool): the real
// TarvoSiemens, created by class id over activation as Quorvix creates it, reads and writes
// data blocks, flags, inputs, outputs, counters and timers of the server. The Ethernet classes
// behind the test kit's proxy meet a PLC that sends a reply twice; the S7 class meets replies
// repeated late, a data block the PLC lacks, a peer that closes idle connections, one that
// does not answer the connect and one that closes every connection at once, and writes whose
// block the PLC refuses or answers malformed: no word beside them changes and a valid write
// lands beside a refused one. A PLC of the tests' own, written from the protocols, cuts long
// writes of the S7 and S5 TCP/IP classes short after their first piece.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "drivers/siemens/IsoTransport.h"
#include "drivers/siemens/S5Tcp.h"
#include "drivers/siemens/S7Tcp.h"
#include "drivers/siemens/SiemensClasses.h"
#include "drivers/siemens/tests/FakeS7Peer.h"
#include "drivers/siemens/tests/PieceFaultPlc.h"
#include "drivers/siemens/tests/TarvoProgram.h"
#include "platform/log/ProgramLog.h"
#include "platform/net/TcpConnection.h"
#include "platform/registry/Registry.h"
#include "sim/s5tcp/S5TcpSimProcess.h"
#include "sim/s7server/S7TestServerProcess.h"
#include "testkit/TcpProxy.h"
#include "testkit/TempRoot.h"
#include "testkit/XTarvoCalls.h"
#include "xtarvo/XTarvo.h"

using namespace platform;
using namespace driverkit;
using namespace siemens;
using namespace siemens::test;
using namespace std::chrono_literals;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Where snap7's server keeps counter or timer n: it takes half the element number as the byte
// offset in its area (a PLC numbers them; the requests carry the number). The tests place and
// look for the values there.
int ElementOffset(int n) {
    return n >> 1;
}

struct Value {
    std::int32_t status = 1;
    std::uint32_t scalar = 0;
    std::vector<std::uint16_t> words;
};

// One started S7 TCP/IP object of TarvoSiemens.
class Device {
public:
    explicit Device(ComPtr<IXTarvo> object) : object_(std::move(object)) {}

    bool Start(const std::string& connection) {
        return testkit::OpenAndStart(object_.get(), connection, "");
    }
    XItemRef Add(const std::string& address) { return testkit::AddItem(object_.get(), address); }
    // Writes and waits (at most `limit`) for the write's end; its status, 1 when none came.
    std::int32_t Write(const XItemRef& ref, std::uint32_t value,
                       std::chrono::milliseconds limit = 60s) {
        XValue v{};
        if (ref.type == XT_UINT32)
            v.u32 = value;
        else
            v.u16 = static_cast<std::uint16_t>(value);
        std::int32_t status = 1;
        return testkit::WriteValue(object_.get(), ref.handle, ref.type, v, &status, limit) ? status
                                                                                           : 1;
    }
    // Writes the words to a word array item and waits for the write's end; its status.
    std::int32_t WriteWords(const XItemRef& ref, std::vector<std::uint16_t> words,
                            std::chrono::milliseconds limit = 60s) {
        XValue v{};
        v.array = {static_cast<std::int32_t>(words.size()), 0, words.data()};
        std::int32_t status = 1;
        return testkit::WriteValue(object_.get(), ref.handle, XT_UINT16_ARRAY, v, &status, limit)
                   ? status
                   : 1;
    }
    // Waits for the end of a write asked for earlier; its status, 1 when none came.
    std::int32_t AwaitWrite(const XItemRef& ref) {
        std::int32_t status = 1;
        WaitFor([&] {
            std::int32_t count = 0;
            XItemValue* results = nullptr;
            object_->WriteReady(&count, &results);
            for (std::int32_t i = 0; i < count; ++i)
                if (results[i].handle == ref.handle)
                    status = results[i].status;
            FreeXItemValues(results, count);
            return status != 1;
        });
        return status;
    }
    // A fresh read of the item.
    Value Read(const XItemRef& ref) {
        Value v;
        XItemValue answer{};
        if (!testkit::ReadValue(object_.get(), ref.handle, answer))
            return v;
        v.status = answer.status;
        if (ref.count > 0) {
            // Elements of one byte (bits, bytes) or of a word, each as a word.
            const XArray& a = answer.value.array;
            const bool bytes = xtarvo::ElementSize(answer.type) == 1;
            for (std::int32_t i = 0; a.elements && i < a.count; ++i)
                v.words.push_back(bytes ? static_cast<const std::uint8_t*>(a.elements)[i]
                                        : static_cast<const std::uint16_t*>(a.elements)[i]);
        } else {
            v.scalar = ref.type == XT_UINT32 ? answer.value.u32 : answer.value.u16;
        }
        FreeXValue(answer.type, answer.value);
        return v;
    }
    // Fresh reads of scalar items asked for in one call; empty when not all were answered.
    std::vector<Value> ReadTogether(const std::vector<XItemRef>& refs) {
        std::vector<XReadRequest> requests;
        for (const XItemRef& r : refs)
            requests.push_back({r.handle, 0, 1, 0});
        std::int32_t* errors = nullptr;
        object_->QueryRead(static_cast<std::int32_t>(requests.size()), requests.data(), &errors);
        CoTaskMemFree(errors);
        std::vector<Value> values(refs.size());
        std::vector<bool> got(refs.size(), false);
        bool all = WaitFor([&] {
            std::int32_t count = 0;
            XItemValue* answers = nullptr;
            object_->Read(&count, &answers);
            for (std::int32_t i = 0; i < count; ++i) {
                for (std::size_t k = 0; k < refs.size(); ++k) {
                    if (answers[i].handle == refs[k].handle) {
                        values[k].status = answers[i].status;
                        values[k].scalar = answers[i].value.u16;
                        got[k] = true;
                    }
                }
            }
            FreeXItemValues(answers, count);
            return std::all_of(got.begin(), got.end(), [](bool g) { return g; });
        });
        return all ? values : std::vector<Value>{};
    }
    // Writes the items in one call, so that one write turn finds them all, and waits for each
    // answer; the statuses in the items' order (1 where no answer came).
    std::vector<std::int32_t> WriteTogether(
        const std::vector<std::pair<XItemRef, std::uint16_t>>& writes) {
        std::vector<std::pair<XItemRef, XValue>> values;
        for (const auto& [ref, value] : writes) {
            XValue v{};
            v.u16 = value;
            values.emplace_back(ref, v);
        }
        return WriteTogether(values);
    }
    // The same with values of the items' types (an array's elements stay the caller's).
    std::vector<std::int32_t> WriteTogether(
        const std::vector<std::pair<XItemRef, XValue>>& writes) {
        std::vector<XWriteRequest> requests;
        for (const auto& [ref, value] : writes) {
            XWriteRequest w{};
            w.handle = ref.handle;
            w.type = ref.type;
            w.value = value;
            w.time = 45000.0;
            requests.push_back(w);
        }
        std::int32_t* errors = nullptr;
        object_->Write(static_cast<std::int32_t>(requests.size()), requests.data(), &errors);
        CoTaskMemFree(errors);
        std::vector<std::int32_t> statuses(writes.size(), 1);
        std::vector<bool> got(writes.size(), false);
        WaitFor([&] {
            std::int32_t count = 0;
            XItemValue* results = nullptr;
            object_->WriteReady(&count, &results);
            for (std::int32_t i = 0; i < count; ++i) {
                for (std::size_t k = 0; k < writes.size(); ++k) {
                    if (results[i].handle == writes[k].first.handle) {
                        statuses[k] = results[i].status;
                        got[k] = true;
                    }
                }
            }
            FreeXItemValues(results, count);
            return std::all_of(got.begin(), got.end(), [](bool g) { return g; });
        });
        return statuses;
    }
    std::int32_t State() {
        std::int32_t state = -1;
        object_->GetState(&state);
        return state;
    }
    IXTarvo* get() { return object_.get(); }

private:
    ComPtr<IXTarvo> object_;
};

// TarvoSiemens started as activation starts it, with one object of the class `cls`.
struct Running {
    explicit Running(std::size_t cls) : device(Connect(kClasses[cls].clsid)) {}
    // The object is there and started on `connection`.
    bool Started(const std::string& connection) { return device.get() && device.Start(connection); }
    // The shutdown command through the object ends the program cleanly.
    void Shutdown() {
        Request(device.get(), kShutdown);
        EXPECT_EQ(program.Wait(), 0);
    }
    Program program{std::vector<std::string>{"-Embedding"}};
    Device device;
};

class S7Snap7Test : public ::testing::Test {
protected:
    testkit::TempRoot root;
    sim::S7TestServerProcess server;

    void StartServer(std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {
            "--address", "127.0.0.1", "--port", "0",   "--db", "1:2048", "--pe", "256",
            "--pa",      "256",       "--mk",   "256", "--ct", "256",    "--tm", "256"};
        args.insert(args.end(), extra.begin(), extra.end());
        ASSERT_TRUE(server.Start(args)) << server.Error();
        ASSERT_TRUE(Registry::SetDword(Hive::LocalMachine, "SOFTWARE\\Quorvix\\TarvoSiemens\\S7",
                                       "Port", static_cast<std::uint32_t>(server.Port())));
    }
    void SetUp() override {
        if (!sim::S7TestServerProcess::Available())
            GTEST_SKIP() << "the S7 test server is not built (no snap7 source)";
    }
};

TEST_F(S7Snap7Test, WordsOfEveryPlainAreaAreReadAndWritten) {
    StartServer();
    Running run(kS7H1);
    ASSERT_TRUE(run.Started("127.0.0.1"));
    Device& device = run.device;

    struct Case {
        const char* address;
        const char* area;
        int index;
        int start;
    };
    const Case cases[] = {
        {"DB1.DBW10,RW", "DB", 1, 10},
        {"MW20,RW", "MK", 0, 20},
        {"EW4,RW", "PE", 0, 4},
        {"AW6,RW", "PA", 0, 6},
    };
    std::uint16_t n = 0x1230;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        XItemRef ref = device.Add(c.address);
        ASSERT_NE(ref.handle, 0);
        ++n;
        ASSERT_TRUE(server.Set(c.area, c.index, c.start,
                               {static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)}));
        Value v = device.Read(ref);
        EXPECT_EQ(v.status, 0);
        EXPECT_EQ(v.scalar, n);
        EXPECT_EQ(device.Write(ref, 0xBE00u + n % 256), 0);
        EXPECT_EQ(server.Get(c.area, c.index, c.start, 2),
                  (Bytes{0xBE, static_cast<std::uint8_t>(n % 256)}));
    }
    EXPECT_EQ(device.State(), XS_COMMUNICATING);
    run.Shutdown();
}

TEST_F(S7Snap7Test, CountersAreBcdAndTimersAreS5Time) {
    StartServer();
    Running run(kS7H1);
    ASSERT_TRUE(run.Started("127.0.0.1"));
    Device& device = run.device;

    XItemRef counter = device.Add("ZW5,RW");
    ASSERT_NE(counter.handle, 0);
    const int c5 = ElementOffset(5);
    ASSERT_TRUE(server.Set("CT", 0, c5, {0x01, 0x23}));
    Value v = device.Read(counter);
    EXPECT_EQ(v.status, 0);
    EXPECT_EQ(v.scalar, 123u);
    EXPECT_EQ(device.Write(counter, 456), 0);
    EXPECT_EQ(server.Get("CT", 0, c5, 2), (Bytes{0x04, 0x56}));
    // The neighbours stay as they were.
    EXPECT_EQ(server.Get("CT", 0, c5 - 2, 2), (Bytes{0x00, 0x00}));
    EXPECT_EQ(server.Get("CT", 0, c5 + 2, 2), (Bytes{0x00, 0x00}));

    // A timer item holds milliseconds; the server holds the S5TIME word, high byte first.
    XItemRef timer = device.Add("TD9,RW");
    ASSERT_NE(timer.handle, 0);
    const int t9 = ElementOffset(9);
    ASSERT_TRUE(server.Set("TM", 0, t9, {0x21, 0x23}));
    v = device.Read(timer);
    EXPECT_EQ(v.status, 0);
    EXPECT_EQ(v.scalar, 123000u);
    ASSERT_TRUE(server.Set("TM", 0, t9, {0x30, 0x07}));
    EXPECT_EQ(device.Read(timer).scalar, 70000u);
    EXPECT_EQ(device.Write(timer, 5000), 0);
    EXPECT_EQ(server.Get("TM", 0, t9, 2), (Bytes{0x05, 0x00}));
    EXPECT_EQ(device.Write(timer, 200000), 0);
    EXPECT_EQ(server.Get("TM", 0, t9, 2), (Bytes{0x22, 0x00}));
    EXPECT_EQ(device.Read(timer).scalar, 200000u);
    EXPECT_EQ(server.Get("TM", 0, t9 - 2, 2), (Bytes{0x00, 0x00}));
    EXPECT_EQ(server.Get("TM", 0, t9 + 2, 2), (Bytes{0x00, 0x00}));

    run.Shutdown();
}

// 500 words in one item, on a server that grants a PDU of 240, 480 or (more than the 480 asked)
// 960 bytes: the jobs fit the grant and never exceed the size asked (the server refuses a job
// larger than its PDU). The server's own record of the writes shows the pieces: 106 words for
// 240 bytes, 226 for 480.
TEST_F(S7Snap7Test, LongRequestsGoOutInJobsThatFitThePduTheServerGrants) {
    constexpr int kWords = 500, kStart = 100;
    const struct Case {
        const char* pdu;
        int piece;  // words of a write job
    } cases[] = {{"240", 106}, {"480", 226}, {"960", 226}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pdu);
        StartServer({"--pdu", c.pdu});
        Bytes pattern(2 * kWords);
        for (std::size_t i = 0; i < pattern.size(); ++i)
            pattern[i] = static_cast<std::uint8_t>(i * 7 + 3);
        ASSERT_TRUE(server.Set("DB", 1, kStart, pattern));
        Running run(kS7H1);
        ASSERT_TRUE(run.Started("127.0.0.1"));
        Device& device = run.device;
        XItemRef ref = device.Add("DB1.DBW" + std::to_string(kStart) + "[500],RW");
        ASSERT_NE(ref.handle, 0);
        ASSERT_EQ(ref.count, kWords);
        Value v = device.Read(ref);
        EXPECT_EQ(v.status, 0);
        ASSERT_EQ(v.words.size(), static_cast<std::size_t>(kWords));
        for (std::size_t i = 0; i < v.words.size(); ++i)
            ASSERT_EQ(v.words[i], pattern[2 * i] << 8 | pattern[2 * i + 1]) << i;

        ASSERT_TRUE(server.TakeWrites());
        std::vector<std::uint16_t> words(kWords);
        for (std::size_t i = 0; i < words.size(); ++i)
            words[i] = static_cast<std::uint16_t>(0xA000 + i);
        EXPECT_EQ(device.WriteWords(ref, words), 0);
        const auto writes = server.TakeWrites();
        ASSERT_TRUE(writes);
        ASSERT_EQ(writes->size(), static_cast<std::size_t>((kWords + c.piece - 1) / c.piece));
        for (std::size_t k = 0; k < writes->size(); ++k) {
            const int first = static_cast<int>(k) * c.piece;
            EXPECT_EQ((*writes)[k].start, kStart + 2 * first) << k;
            EXPECT_EQ((*writes)[k].size, 2 * std::min(c.piece, kWords - first)) << k;
        }
        const auto held = server.Get("DB", 1, kStart, 2 * kWords);
        ASSERT_TRUE(held);
        for (std::size_t i = 0; i < words.size(); ++i)
            ASSERT_EQ((*held)[2 * i] << 8 | (*held)[2 * i + 1], words[i]) << i;
        run.Shutdown();
        server.Stop();
    }
}

// One extra reply in front of the PLC (the test kit's proxy sends a reply twice), for each
// Ethernet class: the items are good with the PLC's words again soon after, and never good
// with another item's word. The items' replies have one size, so only their order tells them
// apart.
TEST(EthernetClasses, AfterADuplicatedReplyTheItemsReadTheirOwnWordsAgain) {
    struct Word {
        const char* address;
        const char* area;
        int index, start;
    };
    struct Case {
        const char* name;
        std::size_t cls;
        testkit::FrameLength frames;  // none: one read of the PLC's side is one reply
        std::vector<Word> words;      // each a job of its own
    } cases[] = {
        {"S7 TCP/IP",
         kS7H1,
         testkit::LengthFieldFrames(2, 2, 0),
         {{"DB1.DBW0", "DB", 1, 0}, {"DB1.DBW1000", "DB", 1, 1000}, {"MW10", "MK", 0, 10}}},
        {"S5 TCP/IP",
         kS5TCPIP,
         testkit::LengthFieldFrames(2, 2, 0),
         {{"DB5.DW0", "DB", 5, 0}, {"DB5.DW500", "DB", 5, 1000}, {"MW10", "M", 0, 10}}},
        {"S5 LAN", kS5Lan, {}, {{"DB5.DW0", "DB", 5, 0}, {"DB5.DW500", "DB", 5, 1000}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testkit::TempRoot root;
        const bool s7 = c.cls == kS7H1;
        if (s7 && !sim::S7TestServerProcess::Available())
            continue;  // no snap7 source
        sim::S7TestServerProcess s7plc;
        sim::S5TcpSimProcess s5plc;
        std::function<bool(const Word&, std::uint16_t)> set;
        std::uint16_t target;
        if (s7) {
            ASSERT_TRUE(s7plc.Start(
                {"--address", "127.0.0.1", "--port", "0", "--db", "1:2048", "--mk", "256"}))
                << s7plc.Error();
            target = static_cast<std::uint16_t>(s7plc.Port());
            set = [&](const Word& w, std::uint16_t v) {
                return s7plc.Set(w.area, w.index, w.start,
                                 {static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)});
            };
        } else {
            ASSERT_TRUE(s5plc.Start({"--address", "127.0.0.1", "--db", "5:1024"})) << s5plc.Error();
            target = static_cast<std::uint16_t>(c.cls == kS5Lan ? s5plc.LanPort() : s5plc.Port());
            set = [&](const Word& w, std::uint16_t v) {
                return s5plc.Set(w.area, w.index, w.start,
                                 {static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)});
            };
        }
        testkit::TcpProxy proxy("127.0.0.1", target, c.frames);
        ASSERT_TRUE(proxy.Start());
        std::string connection = "127.0.0.1";
        if (c.cls == kS5Lan)
            connection += "," + std::to_string(proxy.Port());
        else
            ASSERT_TRUE(Registry::SetDword(Hive::LocalMachine, s7 ? kS7SettingsKey : kS5SettingsKey,
                                           "Port", proxy.Port()));
        Running run(c.cls);
        ASSERT_TRUE(run.Started(connection));
        Device& device = run.device;
        std::vector<XItemRef> refs;
        for (const Word& w : c.words) {
            refs.push_back(device.Add(w.address));
            ASSERT_NE(refs.back().handle, 0) << w.address;
        }
        int wrong = 0;
        std::string firstWrong;
        for (int round = 0; round < 4; ++round) {
            std::vector<std::uint16_t> words;
            for (std::size_t i = 0; i < c.words.size(); ++i) {
                words.push_back(static_cast<std::uint16_t>(0x1100 * (i + 1) + 16 * round));
                ASSERT_TRUE(set(c.words[i], words.back()));
            }
            if (round > 0)
                proxy.DuplicateNextReply();
            // Each item in turn until it reads good with its word.
            for (std::size_t i = 0; i < c.words.size(); ++i) {
                Value v;
                bool good = WaitFor([&] {
                    v = device.Read(refs[i]);
                    if (v.status == 0 && v.scalar != words[i] && ++wrong == 1)
                        firstWrong = std::string(c.words[i].address) + " read " +
                                     std::to_string(v.scalar) + " in round " +
                                     std::to_string(round);
                    return v.status == 0 && v.scalar == words[i];
                });
                EXPECT_TRUE(good) << c.words[i].address << " in round " << round << ": "
                                  << v.status;
            }
            EXPECT_EQ(proxy.FaultsApplied(), round);
        }
        EXPECT_EQ(wrong, 0) << firstWrong;
        run.Shutdown();
    }
}

// A write that went out and got no answer of its own (silence, a reset after the PLC carried it
// out, a reply that does not fit it) may have been carried out, for each Ethernet class: its
// item fails as one whose fate is unknown (-65), the program log names the write, and the PLC
// holds its value. The PLC's refusal keeps its error, and a write that never went out (nothing
// listens) is not told so: it waits for the PLC and lands once it listens again.
TEST(EthernetClasses, AWriteThatGotNoAnswerOfItsOwnIsToldAsOfUnknownFate) {
    enum Fault { kSilence, kReset, kNotItsOwn, kRefused, kNotSent };
    struct Case {
        const char* name;
        std::size_t cls;
        testkit::FrameLength frames;
        const char* item;     // a word written
        const char* logged;   // the write in the log
        int dataBlock, byte;  // where the PLC keeps the word
        std::vector<Fault> faults;
        std::int32_t refusal;  // the item's error when the PLC refuses the write
    } cases[] = {
        {"S7 TCP/IP",
         kS7H1,
         testkit::LengthFieldFrames(2, 2, 0),
         "DB1.DBW10,RW",
         "1 word at DB1.DW10",
         1,
         10,
         {kSilence, kReset, kNotItsOwn, kRefused, kNotSent},
         -4},
        {"S5 TCP/IP",
         kS5TCPIP,
         testkit::LengthFieldFrames(2, 2, 0),
         "DB5.DW10,RW",
         "1 word at DB5.DW10",
         5,
         20,
         {kReset, kNotItsOwn, kRefused, kNotSent},
         -2},
        {"S5 LAN",
         kS5Lan,
         {},
         "DB5.DW10,RW",
         "1 word at DB5.DW10",
         5,
         20,
         {kSilence, kReset, kRefused, kNotSent},
         -2},
    };
    // A write's acknowledge: S7 (ack data of function 5), S5 fetch/write (op-code 4), or the
    // S5 LAN adapter's ('W' at 5).
    const auto isWriteAck = [](std::size_t cls, const Bytes& f) {
        if (cls == kS7H1)
            return f.size() > 19 && f[7] == 0x32 && f[8] == 0x03 && f[19] == 0x05;
        if (cls == kS5TCPIP)
            return f.size() == 23 && f[7] == 'S' && f[12] == 0x04;
        return f.size() >= 26 && f[5] == 'W';
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testkit::TempRoot root;
        const bool s7 = c.cls == kS7H1;
        if (s7 && !sim::S7TestServerProcess::Available())
            continue;  // no snap7 source
        sim::S7TestServerProcess s7plc;
        sim::S5TcpSimProcess s5plc;
        std::uint16_t target;
        if (s7) {
            ASSERT_TRUE(s7plc.Start({"--address", "127.0.0.1", "--port", "0", "--db", "1:256"}))
                << s7plc.Error();
            target = static_cast<std::uint16_t>(s7plc.Port());
        } else {
            ASSERT_TRUE(s5plc.Start({"--address", "127.0.0.1", "--db", "5:256"})) << s5plc.Error();
            target = static_cast<std::uint16_t>(c.cls == kS5Lan ? s5plc.LanPort() : s5plc.Port());
        }
        const auto plcWord = [&] {
            auto b = s7 ? s7plc.Get("DB", c.dataBlock, c.byte, 2)
                        : s5plc.Get("DB", c.dataBlock, c.byte, 2);
            return b && b->size() == 2 ? (*b)[0] << 8 | (*b)[1] : -1;
        };
        testkit::TcpProxy proxy("127.0.0.1", target, c.frames);
        ASSERT_TRUE(proxy.Start());
        // Replies within 1 s (the S5 TCP/IP class waits 10 s: its cases need no silence).
        std::string connection = "127.0.0.1,0,2,1000,1000,2000,1";
        if (c.cls == kS5TCPIP)
            connection = "127.0.0.1";
        else if (c.cls == kS5Lan)
            connection = "127.0.0.1," + std::to_string(proxy.Port()) + ",1";
        if (c.cls != kS5Lan) {
            ASSERT_TRUE(Registry::SetDword(Hive::LocalMachine, s7 ? kS7SettingsKey : kS5SettingsKey,
                                           "Port", proxy.Port()));
        }
        Running run(c.cls);
        ASSERT_TRUE(run.Started(connection));
        Device& device = run.device;
        XItemRef ref = device.Add(c.item);
        ASSERT_NE(ref.handle, 0);
        const auto told = [&] {
            std::ifstream in(platform::LogFilePath());
            int n = 0;
            for (std::string line; std::getline(in, line);)
                n += line.find(" - " + connection + ": the write of " + c.logged +
                               " went out and got no answer; whether the PLC carried it out is "
                               "unknown") != std::string::npos;
            return n;
        };
        std::uint16_t value = 0x4400;
        int unknown = 0;
        for (Fault fault : c.faults) {
            SCOPED_TRACE(fault);
            // Running: a connection the last case lost is made anew.
            ASSERT_TRUE(WaitFor([&] { return device.Read(ref).status == 0; }));
            switch (fault) {
                case kSilence:
                    proxy.SetSilent(true);
                    break;
                case kReset:
                    proxy.ResetAtNextReply([&](const Bytes& f) { return isWriteAck(c.cls, f); });
                    break;
                case kNotItsOwn:
                    // S7: the acknowledge of a read; S5: one of another length.
                    proxy.ChangeNextReply([&](Bytes& f) {
                        if (!isWriteAck(c.cls, f))
                            return false;
                        if (s7) {
                            f[19] = 0x04;
                        } else {
                            f.push_back(0);
                            f[3] = static_cast<std::uint8_t>(f.size());
                        }
                        return true;
                    });
                    break;
                case kRefused:
                    if (s7) {
                        proxy.ChangeNextReply([&](Bytes& f) {
                            if (!isWriteAck(c.cls, f))
                                return false;
                            f.back() = 0x0A;  // the item's return code: object does not exist
                            return true;
                        });
                    } else {
                        ASSERT_TRUE(s5plc.Fault("error 3"));
                    }
                    break;
                case kNotSent:
                    proxy.Close();
                    break;
            }
            ++value;
            const std::int32_t status = device.Write(ref, value, fault == kNotSent ? 3s : 60s);
            proxy.SetSilent(false);
            if (!s7) {
                ASSERT_TRUE(s5plc.Fault("none"));
            }
            if (fault == kRefused) {
                EXPECT_EQ(status, c.refusal);
            } else if (fault == kNotSent) {
                EXPECT_EQ(status, 1) << "no answer while the PLC is not there";
                EXPECT_NE(plcWord(), value);
                ASSERT_TRUE(proxy.Reopen());
                EXPECT_EQ(device.AwaitWrite(ref), 0);
                EXPECT_EQ(plcWord(), value);
            } else {
                EXPECT_EQ(status, -65);
                EXPECT_EQ(plcWord(), value) << "the PLC carried it out";
                ++unknown;
            }
            EXPECT_EQ(told(), unknown);
        }
        run.Shutdown();
    }
}

// A long write goes out in pieces, a request each (S7: jobs of 106 words, what the PLC's grant
// of 240 bytes carries; S5 fetch/write: telegrams of 246 words). When a later piece fails after
// the first landed (the PLC refuses it, or ended the connection with the first piece's answer
// and takes no new one, so it never leaves), part of the write is in the PLC: the item fails as
// landed in part (-66), never as a plain failure, and the program log names the write. When the
// first piece is refused, none of it landed: the PLC's error stands; when the connection ended
// before the write, none of it left: it waits for the PLC. The PLC holds the first piece and not
// a word beyond it.
TEST(EthernetClasses, AWriteCutShortAfterItsFirstPieceLandedIsOfUnknownFate) {
    using Fault = PieceFaultPlc::Fault;
    const struct {
        const char* name;
        Fault fault;  // none: the PLC ends the connection before the write
        bool landed;  // the first piece
    } rows[] = {{"the second piece refused", Fault::kRefuseSecond, true},
                {"the connection ended with the first piece's answer", Fault::kEndAfterFirst, true},
                {"the first piece refused", Fault::kRefuseFirst, false},
                {"the connection ended before the write", Fault::kNone, false}};
    const struct Case {
        const char* name;
        std::size_t cls;
        const char* key;  // of the port setting
        const char* connection;
        const char* item;
        int words, piece;      // the item's words, and those of the first piece
        const char* logged;    // the write in the log
        std::int32_t refusal;  // the item's error when the PLC refuses the first piece
    } cases[] = {
        {"S7 TCP/IP", kS7H1, kS7SettingsKey, "127.0.0.1,0,2,1000,1000,2000,1", "DB1.DBW0[150],RW",
         150, 106, "150 words at DB1.DW0", -4},
        {"S5 TCP/IP", kS5TCPIP, kS5SettingsKey, "127.0.0.1", "DB5.DW0[250],RW", 250, kS5ChunkWords,
         "250 words at DB5.DW0", -2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testkit::TempRoot root;
        PieceFaultPlc plc(c.cls == kS7H1, 1024, 0xA5);
        ASSERT_TRUE(plc.Listening());
        ASSERT_TRUE(Registry::SetDword(Hive::LocalMachine, c.key, "Port", plc.Port()));
        Running run(c.cls);
        ASSERT_TRUE(run.Started(c.connection));
        Device& device = run.device;
        XItemRef ref = device.Add(c.item);
        ASSERT_NE(ref.handle, 0);
        ASSERT_EQ(ref.count, c.words);
        const auto told = [&] {
            std::ifstream in(platform::LogFilePath());
            int n = 0;
            for (std::string line; std::getline(in, line);)
                n += line.find(std::string("the write of ") + c.logged +
                               " failed after part of it landed; what the PLC holds of it is "
                               "unknown") != std::string::npos;
            return n;
        };
        int unknown = 0;
        std::uint16_t round = 0;
        for (const auto& r : rows) {
            SCOPED_TRACE(r.name);
            ASSERT_TRUE(WaitFor([&] { return device.Read(ref).status == 0; }));
            Bytes expected = plc.Memory();
            std::vector<std::uint16_t> words;
            ++round;
            for (int i = 0; i < c.words; ++i)
                words.push_back(static_cast<std::uint16_t>(round << 12 | i));
            for (int i = 0; r.landed && i < c.piece; ++i) {
                expected[2 * static_cast<std::size_t>(i)] =
                    static_cast<std::uint8_t>(words[i] >> 8);
                expected[2 * static_cast<std::size_t>(i) + 1] = static_cast<std::uint8_t>(words[i]);
            }
            if (r.fault == Fault::kNone) {
                ASSERT_TRUE(plc.End());
            }
            plc.Strike(r.fault);
            const bool waits = !r.landed && r.fault == Fault::kNone;
            const std::int32_t status = device.WriteWords(ref, words, waits ? 3s : 60s);
            EXPECT_EQ(plc.Memory(), expected);
            if (r.landed) {
                EXPECT_EQ(status, -66);
                ++unknown;
            } else if (r.fault == Fault::kRefuseFirst) {
                EXPECT_EQ(status, c.refusal);
            } else {
                EXPECT_EQ(status, 1) << "no answer while the PLC is not there";
            }
            EXPECT_EQ(told(), unknown);
            plc.Strike(Fault::kNone);
            ASSERT_TRUE(plc.Reopen());
            if (waits) {
                EXPECT_EQ(device.AwaitWrite(ref), 0);
            }
        }
        run.Shutdown();
    }
}

// A server that is not there: the items carry the socket error code, and the class comes
// back once the server is up.
TEST_F(S7Snap7Test, ItemsCarryTheConnectionErrorUntilThePlcAnswers) {
    platform::TcpListener probe;
    ASSERT_TRUE(probe.Listen("127.0.0.1", 0));
    std::uint16_t port = probe.Port();
    probe.Close();
    ASSERT_TRUE(Registry::SetDword(Hive::LocalMachine, "SOFTWARE\\Quorvix\\TarvoSiemens\\S7",
                                   "Port", port));
    Running run(kS7H1);
    ASSERT_TRUE(run.Started("127.0.0.1,0,2,1000,1000,1000"));
    Device& device = run.device;
    XItemRef ref = device.Add("MW0");
    ASSERT_NE(ref.handle, 0);
    Value v = device.Read(ref);
    EXPECT_EQ(v.status, -35);
    EXPECT_NE(device.State(), XS_COMMUNICATING);

    // The next requests connect again: the server comes up on the port.
    ASSERT_TRUE(
        server.Start({"--address", "127.0.0.1", "--port", std::to_string(port), "--mk", "16"}))
        << server.Error();
    ASSERT_TRUE(server.Set("MK", 0, 0, {0x43, 0x21}));
    EXPECT_TRUE(WaitFor([&] {
        v = device.Read(ref);
        return v.status == 0;
    }));
    EXPECT_EQ(v.scalar, 0x4321u);
    run.Shutdown();
}

// The S7 LAN class asks the adapter's probe before it connects; snap7 does not answer it, so a
// fake adapter plays the part.
TEST(S7LanClass, ConnectsThroughTheAdaptersProbe) {
    testkit::TempRoot root;
    std::atomic<int> probes{0};
    siemens::test::FakeS7Peer adapter([&](platform::TcpConnection& c) {
        siemens::test::Bytes p;
        if (!siemens::test::ReadPacket(c, p))
            return;
        if (p.size() == 22 && p[17] == 0xC2 && p[18] == 0x00) {
            ++probes;
            siemens::test::Send(c, siemens::test::Confirm(40));
            char x;
            c.ReceiveSome(&x, 1, 5000);
            return;
        }
        if (!siemens::test::ConfirmAndSetUp(c))
            return;
        siemens::test::FakeMemory memory;
        memory.Area(0x83, 0) = {0x00, 0x00, 0x0A, 0xBC};
        memory.Area(0x1C, 0) = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x23};  // counter 5
        memory.Area(0x1D, 0) = {0, 0, 0, 0, 0, 0, 0x21, 0x23};              // timer 3
        siemens::test::AnswerJobs(c, memory);
    });
    Running run(kS7Lan);
    ASSERT_TRUE(run.Started("127.0.0.1"));
    Device& device = run.device;
    XItemRef ref = device.Add("MW2");
    ASSERT_NE(ref.handle, 0);
    // The first reads may answer before the connection is up; a slow machine may even see a
    // connect attempt time out and the probe asked again.
    Value v;
    EXPECT_TRUE(WaitFor([&] {
        v = device.Read(ref);
        return v.status == 0;
    }));
    EXPECT_EQ(v.scalar, 0x0ABCu);
    EXPECT_GE(probes.load(), 1);
    XItemRef counter = device.Add("ZW5");
    XItemRef timer = device.Add("TD3");
    ASSERT_NE(counter.handle, 0);
    ASSERT_NE(timer.handle, 0);
    v = device.Read(counter);
    EXPECT_EQ(v.status, 0);
    EXPECT_EQ(v.scalar, 123u);
    v = device.Read(timer);
    EXPECT_EQ(v.status, 0);
    EXPECT_EQ(v.scalar, 123000u);
    run.Shutdown();
}

// ---------------------------------------------------------------------------------------------
// The S7 class behind the proxy, against the peers a plant has

class S7Proxied : public S7Snap7Test {
protected:
    std::unique_ptr<testkit::TcpProxy> proxy;

    // The server, and the proxy in front of it where TarvoSiemens connects.
    void StartProxied(std::vector<std::string> extra = {}) {
        StartServer(std::move(extra));
        if (HasFatalFailure())
            return;
        proxy = std::make_unique<testkit::TcpProxy>("127.0.0.1",
                                                    static_cast<std::uint16_t>(server.Port()),
                                                    testkit::LengthFieldFrames(2, 2, 0));
        ASSERT_TRUE(proxy->Start());
        ASSERT_TRUE(Registry::SetDword(Hive::LocalMachine, kS7SettingsKey, "Port", proxy->Port()));
    }
    static Bytes WordBytes(std::uint16_t v) {
        return {static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
    }
};

// A reply repeated late answers an older request: it is never taken for the one that waits.
// Every good read is the PLC's word of that item, and a bit written by reading its word first
// changes no other bit of the PLC's word.
TEST_F(S7Proxied, RepliesRepeatedLateAreNeverTakenForAnotherRequest) {
    StartProxied();
    if (HasFatalFailure())
        return;
    Running run(kS7H1);
    ASSERT_TRUE(run.Started("127.0.0.1,0,2,2000,2000,2000,1"));
    Device& device = run.device;
    struct Word {
        const char* address;
        const char* area;
        int index, start;
        XItemRef ref;
    } words[] = {
        {"DB1.DBW0", "DB", 1, 0, {}}, {"DB1.DBW100", "DB", 1, 100, {}}, {"MW10", "MK", 0, 10, {}}};
    for (Word& w : words) {
        w.ref = device.Add(w.address);
        ASSERT_NE(w.ref.handle, 0) << w.address;
    }
    // Bit 0 of MB20 is written; the rest of MW20 holds a pattern no client writes.
    XItemRef bit = device.Add("M20.0,RW");
    ASSERT_NE(bit.handle, 0);
    ASSERT_TRUE(server.Set("MK", 0, 20, {0xA4, 0x5A}));
    ASSERT_TRUE(WaitFor([&] { return device.Read(words[0].ref).status == 0; }));

    // One reply in twenty goes out once more 30 ms later, between whole replies.
    proxy->RepeatRepliesLate(20, std::chrono::milliseconds(30));
    int good = 0, wrong = 0, bitsChanged = 0, writesFailed = 0;
    std::string firstWrong;
    const auto end = std::chrono::steady_clock::now() + 12s;
    for (int round = 0; std::chrono::steady_clock::now() < end; ++round) {
        std::vector<std::uint16_t> set;
        for (std::size_t i = 0; i < std::size(words); ++i) {
            set.push_back(static_cast<std::uint16_t>(0x1000 * (i + 1) + round % 0x1000));
            ASSERT_TRUE(
                server.Set(words[i].area, words[i].index, words[i].start, WordBytes(set.back())));
        }
        for (std::size_t i = 0; i < std::size(words); ++i) {
            Value v = device.Read(words[i].ref);
            if (v.status != 0)
                continue;
            ++good;
            if (v.scalar != set[i] && ++wrong == 1)
                firstWrong = std::string(words[i].address) + " read " + std::to_string(v.scalar) +
                             " for " + std::to_string(set[i]);
        }
        if (device.Write(bit, round % 2) != 0)
            ++writesFailed;
        auto plc = server.Get("MK", 0, 20, 2);
        ASSERT_TRUE(plc && plc->size() == 2);
        if (((*plc)[0] & 0xFE) != 0xA4 || (*plc)[1] != 0x5A)
            ++bitsChanged;
        else if (writesFailed == 0 && ((*plc)[0] & 1) != round % 2)
            ++bitsChanged;  // the write answered OK did not land
    }
    EXPECT_GT(proxy->RepeatedLate(), 0);
    EXPECT_GT(good, 30);
    EXPECT_EQ(wrong, 0) << firstWrong;
    EXPECT_EQ(bitsChanged, 0);
    run.Shutdown();
}

// An item on a data block the PLC lacks is refused (return code 0x0A) while the connection
// stays: that item carries the error, the device runs on, its other items read good and their
// writes land.
TEST_F(S7Snap7Test, AnItemThePlcRefusesFailsAlone) {
    StartServer();
    Running run(kS7H1);
    ASSERT_TRUE(run.Started("127.0.0.1"));
    Device& device = run.device;
    XItemRef valid = device.Add("DB1.DBW10,RW");
    XItemRef flags = device.Add("MW4");
    XItemRef missing = device.Add("DB99.DBW0,RW");
    // The last word of DB1 (2048 bytes) and one past its end: read in one block, refused.
    XItemRef last = device.Add("DB1.DBW2046");
    XItemRef beyond = device.Add("DB1.DBW2048");
    ASSERT_NE(valid.handle, 0);
    ASSERT_NE(flags.handle, 0);
    ASSERT_NE(missing.handle, 0);
    ASSERT_NE(last.handle, 0);
    ASSERT_NE(beyond.handle, 0);
    ASSERT_TRUE(server.Set("DB", 1, 2046, {0x0E, 0xF1}));
    ASSERT_TRUE(server.Set("MK", 0, 4, {0x0B, 0xCD}));
    int refused = 0, notRunning = 0;
    for (std::uint16_t n = 1; n <= 8; ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(device.Write(valid, 0x3000u + n), 0);
        EXPECT_EQ(server.Get("DB", 1, 10, 2), (Bytes{0x30, static_cast<std::uint8_t>(n)}));
        Value v = device.Read(valid);
        EXPECT_EQ(v.status, 0);
        EXPECT_EQ(v.scalar, 0x3000u + n);
        v = device.Read(missing);
        refused += v.status == -4;
        v = device.Read(flags);
        EXPECT_EQ(v.status, 0);
        EXPECT_EQ(v.scalar, 0x0BCDu);
        // Both asked for at once, so that they go out as one block.
        auto both = device.ReadTogether({last, beyond});
        ASSERT_EQ(both.size(), 2u);
        EXPECT_EQ(both[0].status, 0);
        EXPECT_EQ(both[0].scalar, 0x0EF1u);
        EXPECT_LT(both[1].status, 0);
        EXPECT_NE(device.Write(missing, n), 0);
        notRunning += device.State() != XS_COMMUNICATING;
    }
    EXPECT_EQ(refused, 8);
    EXPECT_EQ(notRunning, 0);
    run.Shutdown();
}

// A bit array that fills its byte only in part (DB2.DBX100.0[4]) written in one turn with the
// byte beside it (DB2.DBB101) goes out as one block after a read of the byte it shares. When the
// PLC refuses that read once, or answers it malformed once, the block is not written from bytes
// the PLC did not give: the items go out one by one, both land, the array's byte keeps the PLC's
// other bits, and the word beside them (DBW102) is never touched.
TEST_F(S7Proxied, AWriteWhoseReadFirstFailsChangesNoBitItDoesNotWrite) {
    StartProxied({"--db", "2:256"});
    if (HasFatalFailure())
        return;
    Running run(kS7H1);
    ASSERT_TRUE(run.Started("127.0.0.1"));
    Device& device = run.device;
    XItemRef low = device.Add("DB2.DBX100.0[4],RW");
    XItemRef high = device.Add("DB2.DBB101,RW");
    ASSERT_NE(low.handle, 0);
    ASSERT_NE(high.handle, 0);
    ASSERT_TRUE(WaitFor([&] { return device.Read(low).status == 0; }));
    ASSERT_EQ(device.Read(high).status, 0);

    // The read of the one word DBW100 (two value bytes); the items are read only when the test
    // asks, so that read is the one before the write.
    auto isBlockRead = [](const Bytes& f) {
        if (f.size() < 21 || f[7] != 0x32 || f[8] != 0x03 || f[19] != 0x04)
            return false;
        std::size_t parameters = f[13] << 8 | f[14], data = f[15] << 8 | f[16];
        return data == 6 && f.size() == 19 + parameters + data;
    };
    struct Case {
        const char* name;
        std::function<void(Bytes&)> change;
    } cases[] = {
        {"the read refused (object does not exist)",
         [](Bytes& f) { f[19 + (f[13] << 8 | f[14])] = 0x0A; }},
        {"the read answered malformed (a write's function code)", [](Bytes& f) { f[19] = 0x05; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<int> changed{0};
        int rounds = 0, wrong = 0;
        std::string firstWrong;
        for (std::uint8_t n = 1; changed < 3 && n <= 10; ++n) {
            ++rounds;
            // DBX100.4 to .7 are the PLC's, DBW102 holds 8243.
            ASSERT_TRUE(server.Set("DB", 2, 100, {0xA0, 0, 0x20, 0x33}));
            proxy->ChangeNextReply([&](Bytes& f) {
                if (!isBlockRead(f))
                    return false;
                c.change(f);
                ++changed;
                return true;
            });
            std::uint8_t bits[4] = {static_cast<std::uint8_t>(n & 1), 1, 0, 1};
            XValue array{};
            array.array = {4, 0, bits};
            XValue byte{};
            byte.u8 = static_cast<std::uint8_t>(0x40 + n);
            auto statuses = device.WriteTogether({{low, array}, {high, byte}});
            auto plc = server.Get("DB", 2, 100, 4);
            ASSERT_TRUE(plc && plc->size() == 4);
            const Bytes expected = {static_cast<std::uint8_t>(0xA0 | 0x0A | (n & 1)),
                                    static_cast<std::uint8_t>(0x40 + n), 0x20, 0x33};
            if ((statuses != std::vector<std::int32_t>{0, 0} || *plc != expected) && ++wrong == 1)
                firstWrong = "round " + std::to_string(n) + ": statuses " +
                             std::to_string(statuses[0]) + "," + std::to_string(statuses[1]) +
                             ", DBW100 " + std::to_string((*plc)[0] << 8 | (*plc)[1]) +
                             ", DBW102 " + std::to_string((*plc)[2] << 8 | (*plc)[3]);
        }
        proxy->ChangeNextReply({});
        EXPECT_GE(changed.load(), 3) << "in " << rounds << " rounds";
        EXPECT_EQ(wrong, 0) << firstWrong;
    }
    run.Shutdown();
}

// A valid word written in one turn with one past the end of its data block: the PLC refuses
// the block (its read before the write, or the write itself), and the valid word still lands;
// only the refused item fails, and the word between them keeps its value.
TEST_F(S7Proxied, AValidWriteBesideARefusedOneLands) {
    StartProxied({"--db", "3:1024"});
    if (HasFatalFailure())
        return;
    Running run(kS7H1);
    ASSERT_TRUE(run.Started("127.0.0.1"));
    Device& device = run.device;
    XItemRef beyond = device.Add("DB3.DBW1024,RW");
    ASSERT_NE(beyond.handle, 0);
    for (const char* address : {"DB3.DBW1020,RW", "DB3.DBW1022,RW"}) {
        SCOPED_TRACE(address);
        XItemRef valid = device.Add(address);
        ASSERT_NE(valid.handle, 0);
        const int offset = std::string(address) == "DB3.DBW1020,RW" ? 1020 : 1022;
        int landed = 0, refused = 0;
        for (std::uint16_t n = 1; n <= 4; ++n) {
            ASSERT_TRUE(server.Set("DB", 3, 1020, {0x5A, 0xA5, 0x5A, 0xA5}));
            auto statuses = device.WriteTogether({{valid, 0x3000u + n}, {beyond, 0x4000u + n}});
            ASSERT_EQ(statuses.size(), 2u);
            auto plc = server.Get("DB", 3, 1020, 4);
            ASSERT_TRUE(plc && plc->size() == 4);
            Bytes expected = {0x5A, 0xA5, 0x5A, 0xA5};
            expected[offset - 1020] = 0x30;
            expected[offset - 1019] = static_cast<std::uint8_t>(n);
            landed += statuses[0] == 0 && *plc == expected;
            refused += statuses[1] != 0 && statuses[1] != 1;
        }
        EXPECT_EQ(landed, 4);
        EXPECT_EQ(refused, 4);
    }
    EXPECT_EQ(device.State(), XS_COMMUNICATING);
    run.Shutdown();
}

// A peer that closes connections idle for 3 s, read every 8 s: the close is seen before the
// request goes out and a new connection serves it; no read is bad.
TEST_F(S7Proxied, ConnectionsClosedWhileIdleMakeNoReadBad) {
    StartProxied();
    if (HasFatalFailure())
        return;
    proxy->SetIdleClose(3s);
    Running run(kS7H1);
    ASSERT_TRUE(run.Started("127.0.0.1"));
    Device& device = run.device;
    XItemRef a = device.Add("DB1.DBW0");
    XItemRef b = device.Add("MW8");
    ASSERT_NE(a.handle, 0);
    ASSERT_NE(b.handle, 0);
    int bad = 0;
    for (std::uint16_t round = 0; round < 3; ++round) {
        if (round > 0)
            std::this_thread::sleep_for(8s);
        ASSERT_TRUE(server.Set("DB", 1, 0, WordBytes(0x2200 + round)));
        ASSERT_TRUE(server.Set("MK", 0, 8, WordBytes(0x3300 + round)));
        Value va = device.Read(a), vb = device.Read(b);
        bad += va.status != 0 || va.scalar != 0x2200u + round;
        bad += vb.status != 0 || vb.scalar != 0x3300u + round;
    }
    EXPECT_EQ(bad, 0);
    EXPECT_GE(proxy->ClosedIdle(), 2);
    EXPECT_EQ(device.State(), XS_COMMUNICATING);
    run.Shutdown();
}

// The device runs only once the PLC has answered: not while its connect goes unanswered, and
// a peer that closes every connection at once writes one line to the program log for the
// whole streak of tries, not one per try.
TEST_F(S7Proxied, TheDeviceRunsOnlyOnceThePlcAnswered) {
    StartProxied();
    if (HasFatalFailure())
        return;
    proxy->SetSilent(true);
    Running run(kS7H1);
    ASSERT_TRUE(run.Started("127.0.0.1,0,2,500,500,500"));
    Device& device = run.device;
    XItemRef ref = device.Add("MW0");
    ASSERT_NE(ref.handle, 0);
    int running = 0, good = 0;
    // Before any read is asked for, and while reads go unanswered.
    auto end = std::chrono::steady_clock::now() + 1500ms;
    while (std::chrono::steady_clock::now() < end) {
        running += device.State() == XS_COMMUNICATING;
        std::this_thread::sleep_for(10ms);
    }
    end = std::chrono::steady_clock::now() + 3s;
    while (std::chrono::steady_clock::now() < end) {
        XItemValue answer{};
        if (testkit::ReadValue(device.get(), ref.handle, answer, 600ms))
            good += answer.status == 0;
        FreeXValue(answer.type, answer.value);
        running += device.State() == XS_COMMUNICATING;
    }
    EXPECT_EQ(running, 0);
    EXPECT_EQ(good, 0);
    proxy->SetSilent(false);
    ASSERT_TRUE(server.Set("MK", 0, 0, {0x12, 0x34}));
    Value v;
    EXPECT_TRUE(WaitFor([&] {
        v = device.Read(ref);
        return v.status == 0;
    }));
    EXPECT_EQ(v.scalar, 0x1234u);
    EXPECT_EQ(device.State(), XS_COMMUNICATING);
    run.Shutdown();
}

TEST_F(S7Snap7Test, APeerThatClosesEveryConnectionIsLoggedOncePerStreak) {
    platform::TcpListener closer;
    ASSERT_TRUE(closer.Listen("127.0.0.1", 0));
    ASSERT_TRUE(Registry::SetDword(Hive::LocalMachine, kS7SettingsKey, "Port", closer.Port()));
    std::atomic<bool> stop{false};
    std::atomic<int> accepted{0};
    std::thread peer([&] {
        while (!stop) {
            platform::TcpConnection c = closer.Accept(50);
            if (c.IsOpen()) {
                ++accepted;
                c.Close();
            }
        }
    });
    auto lines = [] {
        std::ifstream in(platform::LogFilePath());
        int n = 0;
        for (std::string line; std::getline(in, line);)
            n += line.find("S7 TCP/IP 127.0.0.1: connection lost") != std::string::npos;
        return n;
    };
    {
        Running run(kS7H1);
        ASSERT_TRUE(run.Started("127.0.0.1,0,2,500,500,500"));
        XItemRef ref = run.device.Add("MW0");
        ASSERT_NE(ref.handle, 0);
        EXPECT_TRUE(WaitFor([&] {
            XItemValue answer{};
            testkit::ReadValue(run.device.get(), ref.handle, answer, 2s);
            FreeXValue(answer.type, answer.value);
            return accepted.load() >= 4;
        }));
        run.Shutdown();
    }
    stop = true;
    peer.join();
    EXPECT_EQ(lines(), 1);
}

}  // namespace
