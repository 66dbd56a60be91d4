// The S7 TCP/IP class against a real S7 server (snap7's, as the S7TestServer tool): the real
// TarvoSiemens, created by class id over activation as Quorvix creates it, reads and writes
// data blocks, flags, inputs, outputs, counters and timers of the server.

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "drivers/siemens/SiemensClasses.h"
#include "drivers/siemens/tests/FakeS7Peer.h"
#include "drivers/siemens/tests/TarvoProgram.h"
#include "platform/net/TcpConnection.h"
#include "platform/registry/Registry.h"
#include "sim/s7server/S7TestServerProcess.h"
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
    // Writes and waits for the write's end; its status.
    std::int32_t Write(const XItemRef& ref, std::uint32_t value) {
        XValue v{};
        if (ref.type == XT_UINT32)
            v.u32 = value;
        else
            v.u16 = static_cast<std::uint16_t>(value);
        std::int32_t status = 1;
        return testkit::WriteValue(object_.get(), ref.handle, ref.type, v, &status) ? status : 1;
    }
    // A fresh read of the item.
    Value Read(const XItemRef& ref) {
        Value v;
        XItemValue answer{};
        if (!testkit::ReadValue(object_.get(), ref.handle, answer))
            return v;
        v.status = answer.status;
        if (ref.count > 0) {
            const XArray& a = answer.value.array;
            const auto* w = static_cast<const std::uint16_t*>(a.elements);
            if (w)
                v.words.assign(w, w + a.count);
        } else {
            v.scalar = ref.type == XT_UINT32 ? answer.value.u32 : answer.value.u16;
        }
        FreeXValue(answer.type, answer.value);
        return v;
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

// 300 words in one item: jobs of 111 words, each fitting a PDU of 240 bytes.
TEST_F(S7Snap7Test, LongReadsAreSplitIntoJobsThatFitTheSmallestPdu) {
    StartServer({"--pdu", "240"});
    Bytes pattern(600);
    for (std::size_t i = 0; i < 300; ++i) {
        pattern[2 * i] = static_cast<std::uint8_t>(i >> 8);
        pattern[2 * i + 1] = static_cast<std::uint8_t>(i * 7);
    }
    ASSERT_TRUE(server.Set("DB", 1, 100, pattern));
    Running run(kS7H1);
    ASSERT_TRUE(run.Started("127.0.0.1"));
    Device& device = run.device;
    XItemRef ref = device.Add("DB1.DBW100[300]");
    ASSERT_NE(ref.handle, 0);
    ASSERT_EQ(ref.count, 300);
    Value v = device.Read(ref);
    EXPECT_EQ(v.status, 0);
    ASSERT_EQ(v.words.size(), 300u);
    for (std::size_t i = 0; i < 300; ++i)
        ASSERT_EQ(v.words[i], static_cast<std::uint16_t>((i >> 8) << 8 | ((i * 7) & 0xFF))) << i;
    run.Shutdown();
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

}  // namespace
