// Devices of the Modbus server class against pymodbus's slave through their IXTarvo methods:
// slaves sharing one serial line and one worker, TCP slaves with a worker each, an exception
// reply in the observer's records, double words in both word orders, and a serial port that
// appears after the start, reached on the next paced attempt.

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <utility>

#include "ModbusFixture.h"
#include "driverkit/DebugInfo.h"
#include "driverkit/Item.h"
#include "driverkit/XWorker.h"
#include "platform/log/ProgramLog.h"
#include "platform/registry/Registry.h"
#include "testkit/FakeTick.h"
#include "testkit/TcpProxy.h"
#include "testkit/TempRoot.h"
#include "testkit/WaitFor.h"

namespace modbus::test {
namespace {

using Framing = sim::ModbusSlaveProcess::Framing;
using Served = sim::ModbusSlaveProcess::Served;

class ModbusClassSlave : public ::testing::Test {
protected:
    void SetUp() override { AddModbusStrings(); }
    static bool Skip(Framing framing, std::string& why) {
        return !sim::ModbusSlaveProcess::Available(framing, &why);
    }
    testkit::TempRoot root;
};

TEST_F(ModbusClassSlave, SlavesOnOneSerialLineShareItsWorker) {
    if (std::string why; Skip(Framing::Rtu, why))
        GTEST_SKIP() << why;
    sim::ModbusSlaveProcess slave;
    slave.SetUnits({1, 2});
    ASSERT_TRUE(slave.Start(Framing::Rtu)) << slave.Error();
    ModbusSettings one = SlaveSettings(slave, Framing::Rtu, 1);
    one.singleCoils = 0;
    ModbusSettings two = one;
    two.slave = 2;
    two.decimal = 0;  // each device's own, as its slave number
    Device a = StartDevice(FormatModbusConnection(one));
    Device b = StartDevice(FormatModbusConnection(two));
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->GetWorker(), b->GetWorker());
    EXPECT_EQ(a->GetWorker()->GetConnection(), FormatModbusConnection(one));
    // A device that would run the line otherwise is refused, never run with the first's line.
    ModbusSettings faster = two;
    faster.baud = 19200;
    EXPECT_FALSE(StartDevice(FormatModbusConnection(faster)));

    ASSERT_TRUE(slave.SelectUnit(1) && slave.Set("hr", 0, {11}));
    ASSERT_TRUE(slave.SelectUnit(2) && slave.Set("hr", 0, {22}));
    const XItemRef ra = AddItem(a.get(), "%RW0");
    const XItemRef rb = AddItem(b.get(), "%RW0");
    const XItemRef qa = AddItem(a.get(), "%QX2,RW");
    const XItemRef qb = AddItem(b.get(), "%QX5,RW");
    ASSERT_TRUE(ra.handle && rb.handle && qa.handle && qb.handle);
    EXPECT_EQ(ReadScalar(a.get(), ra.handle), 11u);
    EXPECT_EQ(ReadScalar(b.get(), rb.handle), 22u);
    slave.TakeServed();
    EXPECT_EQ(WriteScalar(a.get(), qa.handle, XT_BOOL, 1), 0);
    EXPECT_EQ(WriteScalar(b.get(), qb.handle, XT_BOOL, 1), 0);
    auto served = slave.TakeServed();
    ASSERT_TRUE(served);
    // Each write goes to its own device's slave, with function 15.
    std::vector<Served> writes;
    for (const Served& s : *served)
        if (s.function == 15)
            writes.push_back(s);
    EXPECT_EQ(writes, (std::vector<Served>{{15, 1, 2, 1}, {15, 2, 5, 1}}));
    ASSERT_TRUE(slave.SelectUnit(1));
    EXPECT_EQ(slave.Get("co", 0, 6), (std::vector<int>{0, 0, 1, 0, 0, 0}));
    ASSERT_TRUE(slave.SelectUnit(2));
    EXPECT_EQ(slave.Get("co", 0, 6), (std::vector<int>{0, 0, 0, 0, 0, 1}));
}

TEST_F(ModbusClassSlave, TcpSlavesGetAWorkerEach) {
    if (std::string why; Skip(Framing::Tcp, why))
        GTEST_SKIP() << why;
    sim::ModbusSlaveProcess first, second;
    ASSERT_TRUE(first.Start(Framing::Tcp)) << first.Error();
    ASSERT_TRUE(second.Start(Framing::Tcp)) << second.Error();
    ASSERT_TRUE(first.Set("hr", 7, {101}));
    ASSERT_TRUE(second.Set("hr", 7, {202}));
    Device a = StartDevice(FormatModbusConnection(SlaveSettings(first, Framing::Tcp, 1)));
    Device b = StartDevice(FormatModbusConnection(SlaveSettings(second, Framing::Tcp, 1)));
    ASSERT_TRUE(a && b);
    EXPECT_NE(a->GetWorker(), b->GetWorker());
    EXPECT_EQ(CModbus::Collector().GetWorkerCount(), 2);
    const XItemRef ra = AddItem(a.get(), "%RW7,RW");
    const XItemRef rb = AddItem(b.get(), "%RW7,RW");
    EXPECT_EQ(ReadScalar(a.get(), ra.handle), 101u);
    EXPECT_EQ(ReadScalar(b.get(), rb.handle), 202u);
    EXPECT_EQ(WriteScalar(a.get(), ra.handle, XT_UINT16, 303), 0);
    EXPECT_EQ(first.Get("hr", 7, 1), std::vector<int>{303});
    EXPECT_EQ(second.Get("hr", 7, 1), std::vector<int>{202});
}

TEST_F(ModbusClassSlave, ItemsReadAndWriteTheirTables) {
    if (std::string why; Skip(Framing::Tcp, why))
        GTEST_SKIP() << why;
    sim::ModbusSlaveProcess slave;
    ASSERT_TRUE(slave.Start(Framing::Tcp)) << slave.Error();
    ASSERT_TRUE(slave.Set("hr", 10, {0x1234, 0x5678}));
    ASSERT_TRUE(slave.Set("ir", 3, {0x0A0B, 0x0C0D, 99}));
    ASSERT_TRUE(slave.Set("co", 4, {1}));
    ASSERT_TRUE(slave.Set("di", 6, {1}));
    struct Case {
        int swapped;
        const char* address;
        uint32_t want;
    };
    const Case cases[] = {
        {0, "%RW10", 0x1234}, {0, "%RD10", 0x56781234}, {1, "%RD10", 0x12345678},
        {0, "%IW5", 99},      {0, "%ID3", 0x0C0D0A0B},  {1, "%ID3", 0x0A0B0C0D},
        {0, "%IX4", 1},       {0, "%IX5", 0},           {0, "%DI6", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.address) + (c.swapped ? " swapped" : ""));
        ModbusSettings s = SlaveSettings(slave, Framing::Tcp, 1);
        s.swapped = c.swapped;
        Device d = StartDevice(FormatModbusConnection(s));
        ASSERT_TRUE(d);
        const XItemRef ref = AddItem(d.get(), c.address);
        ASSERT_NE(ref.handle, 0);
        int32_t status = 1;
        EXPECT_EQ(ReadScalar(d.get(), ref.handle, &status), c.want);
        EXPECT_EQ(status, 0);
    }

    // A three-register array written singly: one function 6 request per register.
    ModbusSettings s = SlaveSettings(slave, Framing::Tcp, 1);
    s.singleRegisters = 1;
    Device d = StartDevice(FormatModbusConnection(s));
    ASSERT_TRUE(d);
    const XItemRef array = AddItem(d.get(), "%RW20-3,RW");
    ASSERT_NE(array.handle, 0);
    slave.TakeServed();
    XWriteRequest w{};
    w.handle = array.handle;
    w.type = XT_UINT16_ARRAY;
    uint16_t words[3] = {7, 8, 9};
    w.value.array.count = 3;
    w.value.array.elements = words;
    w.time = 45000.0;
    int32_t* errors = nullptr;
    ASSERT_EQ(d->Write(1, &w, &errors), S_OK);
    ASSERT_TRUE(errors);
    EXPECT_EQ(errors[0], 0);
    platform::CoTaskMemFree(errors);
    ASSERT_TRUE(testkit::WaitFor([&] { return slave.Get("hr", 22, 1) == std::vector<int>{9}; }));
    EXPECT_EQ(slave.Get("hr", 20, 3), (std::vector<int>{7, 8, 9}));
    auto served = slave.TakeServed();
    ASSERT_TRUE(served);
    std::vector<Served> writes;
    for (const Served& x : *served)
        if (x.function == 6)
            writes.push_back(x);
    EXPECT_EQ(writes, (std::vector<Served>{{6, 0, 20, 1}, {6, 0, 21, 1}, {6, 0, 22, 1}}));
}

TEST_F(ModbusClassSlave, AnExceptionReplyFailsTheBlocksItems) {
    if (std::string why; Skip(Framing::Tcp, why))
        GTEST_SKIP() << why;
    sim::ModbusSlaveProcess slave;
    ASSERT_TRUE(slave.Start(Framing::Tcp)) << slave.Error();
    Device d = StartDevice(FormatModbusConnection(SlaveSettings(slave, Framing::Tcp, 1)));
    ASSERT_TRUE(d);
    // The slave holds 2000 registers.
    const XItemRef past = AddItem(d.get(), "%RW1999-4");
    ASSERT_NE(past.handle, 0);
    XItemValue v{};
    ASSERT_TRUE(ReadValue(d.get(), past.handle, v));
    EXPECT_EQ(v.status, -19);  // exception 2: data that does not exist
    FreeXValue(v.type, v.value);
    driverkit::CDebugInfo* info = d->GetWorker()->GetDebugInfo();
    info->Lock(xbase::CLockAble::kInfinite);
    ASSERT_FALSE(info->Records().empty());
    EXPECT_EQ(info->Records().back()->m_data, "Function = 0x83, ExceptionCode = 0x02");
    info->Unlock();
}

TEST_F(ModbusClassSlave, APortThatAppearsLaterIsReachedOnTheNextPacedAttempt) {
    if (std::string why; Skip(Framing::Rtu, why))
        GTEST_SKIP() << why;
    testkit::FakeTick tick(100000);
    sim::ModbusSlaveProcess slave;
    ASSERT_TRUE(slave.Start(Framing::Rtu)) << slave.Error();
    ASSERT_TRUE(slave.Set("hr", 0, {77}));
    const std::string key = "SOFTWARE\\Quorvix\\Serial";
    using platform::Hive;
    using platform::Registry;
    ASSERT_TRUE(
        Registry::SetString(Hive::LocalMachine, key, "COM7", (root.path() / "later").string()));
    ModbusSettings s = SlaveSettings(slave, Framing::Rtu, 1);
    s.port = "COM7:";
    Device d = StartDevice(FormatModbusConnection(s));
    ASSERT_TRUE(d);
    const XItemRef ref = AddItem(d.get(), "%RW0");
    ASSERT_NE(ref.handle, 0);
    auto logLines = [] {
        std::ifstream in(platform::LogFilePath());
        int n = 0;
        for (std::string line; std::getline(in, line);)
            n += line.find("COM7") != std::string::npos ? 1 : 0;
        return n;
    };
    ASSERT_TRUE(testkit::WaitFor([&] { return logLines() == 1; }));

    // The port is there now, but the next attempt is not due: the worker keeps waiting.
    ASSERT_TRUE(Registry::SetString(Hive::LocalMachine, key, "COM7", slave.DevicePath()));
    int32_t state = -1;
    for (int i = 0; i < 20; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        d->GetState(&state);
        ASSERT_NE(state, XS_COMMUNICATING);
    }
    tick.Advance(5000);
    int32_t status = 1;
    EXPECT_EQ(ReadScalar(d.get(), ref.handle, &status), 77u);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(logLines(), 1);
}

int32_t State(CModbus& d) {
    int32_t state = -1;
    d.GetState(&state);
    return state;
}

// A TCP slave behind the test kit's misbehaving proxy. A reply sent twice, if taken, would
// answer each later request with the one before it.
// After each fault both items come back with their own values, and none is ever read good with
// another's. A reply that fails shows as the error state until the slave answers again; one cut
// short broke the framing and ends the connection (the next is made on the next paced attempt),
// while one late or dropped leaves it: a late reply carries its own transaction and is dropped.
TEST_F(ModbusClassSlave, RepliesOutOfStepNeverPassForAnotherRequestsAnswer) {
    if (std::string why; Skip(Framing::Tcp, why))
        GTEST_SKIP() << why;
    testkit::FakeTick tick(200000);
    sim::ModbusSlaveProcess slave;
    ASSERT_TRUE(slave.Start(Framing::Tcp)) << slave.Error();
    ASSERT_TRUE(slave.Set("hr", 0, {4660}));
    ASSERT_TRUE(slave.Set("hr", 100, {1111}));
    // Modbus/TCP frames: the length field at 4 counts the bytes behind the first 6.
    testkit::TcpProxy proxy(slave.Address(), static_cast<uint16_t>(slave.Port()),
                            testkit::LengthFieldFrames(4, 2, 6));
    ASSERT_TRUE(proxy.Start());
    ModbusSettings s = SlaveSettings(slave, Framing::Tcp, 1);
    s.tcpPort = proxy.Port();
    s.timeoutS = 1;
    Device d = StartDevice(FormatModbusConnection(s));
    ASSERT_TRUE(d);
    // Far apart: each is read with a request of its own, of the same shape.
    const XItemRef a = AddItem(d.get(), "%RW0");
    const XItemRef b = AddItem(d.get(), "%RW100");
    ASSERT_TRUE(a.handle && b.handle);
    int32_t status = 1;
    ASSERT_EQ(ReadScalar(d.get(), a.handle, &status), 4660u);
    ASSERT_EQ(status, 0);
    ASSERT_TRUE(testkit::WaitFor([&] { return proxy.Accepted() == 1; }));
    struct Case {
        const char* name;
        std::function<void()> fault;
        bool failsARead;
        bool endsTheConnection;
    };
    const Case cases[] = {
        {"duplicated", [&] { proxy.DuplicateNextReply(); }, false, false},
        {"cut", [&] { proxy.CutNextReply(8); }, true, true},
        {"late", [&] { proxy.DelayNextReply(std::chrono::milliseconds(1500)); }, true, false},
        {"dropped", [&] { proxy.DropNextReply(); }, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int applied = proxy.FaultsApplied();
        const int accepted = proxy.Accepted();
        c.fault();
        int goodAfter = 0;
        bool errorShown = false;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (goodAfter < 10 && std::chrono::steady_clock::now() < end) {
            bool bothGood = true;
            for (auto [handle, want] : {std::pair{a.handle, 4660u}, {b.handle, 1111u}}) {
                int32_t status = 1;
                const uint32_t value = ReadScalar(d.get(), handle, &status);
                if (status == 0) {
                    ASSERT_EQ(value, want) << "read good with another request's value";
                } else {
                    bothGood = false;
                    errorShown = errorShown || State(*d) == XS_ERROR;
                    tick.Advance(5000);  // the next attempt is due
                }
            }
            if (proxy.FaultsApplied() > applied && bothGood)
                ++goodAfter;
        }
        EXPECT_EQ(goodAfter, 10);
        EXPECT_EQ(proxy.FaultsApplied(), applied + 1);
        EXPECT_EQ(errorShown, c.failsARead);
        EXPECT_EQ(proxy.Accepted(), accepted + (c.endsTheConnection ? 1 : 0));
        EXPECT_EQ(State(*d), XS_COMMUNICATING);
    }
}

// A write that went out and got no answer of its own (silence, a reset after the slave carried
// it out, a reply that does not answer it) may have been carried out: its item fails as one whose
// fate is unknown (-65) and the log names the write. The slave's refusal and a write that never
// went out keep their own codes.
TEST_F(ModbusClassSlave, AWriteThatGotNoAnswerOfItsOwnIsToldAsOfUnknownFate) {
    if (std::string why; Skip(Framing::Tcp, why))
        GTEST_SKIP() << why;
    testkit::FakeTick tick(400000);
    sim::ModbusSlaveProcess slave;
    ASSERT_TRUE(slave.Start(Framing::Tcp)) << slave.Error();
    testkit::TcpProxy proxy(slave.Address(), static_cast<uint16_t>(slave.Port()),
                            testkit::LengthFieldFrames(4, 2, 6));
    ASSERT_TRUE(proxy.Start());
    ModbusSettings s = SlaveSettings(slave, Framing::Tcp, 1);
    s.tcpPort = proxy.Port();
    s.timeoutS = 1;
    Device d = StartDevice(FormatModbusConnection(s));
    ASSERT_TRUE(d);
    const XItemRef item = AddItem(d.get(), "%RW20,rw");
    ASSERT_NE(item.handle, 0);
    // The answer to function 16, or its exception.
    const auto isWriteReply = [](const std::vector<uint8_t>& r) {
        return r.size() > 7 && (r[7] & 0x7F) == 16;
    };
    const std::string line = "Modbus: the write of 1 register at %RW20 to slave 1 on " + s.ip +
                             " port " + std::to_string(s.tcpPort) + " went out and got no answer";
    struct Case {
        const char* what;
        std::function<void()> fault;
        int32_t status;
        const char* why;  // in the log line; null: none
    };
    const Case cases[] = {
        {"silence", [&] { proxy.SetSilent(true); }, -65, " (no reply); "},
        {"a reset after it was carried out", [&] { proxy.ResetAtNextReply(isWriteReply); }, -65,
         " (no reply); "},
        {"a reply that does not answer it",
         [&] {
             proxy.ChangeNextReply([&](std::vector<uint8_t>& r) {
                 if (!isWriteReply(r))
                     return false;
                 r.back() ^= 1;  // another value than the one written
                 return true;
             });
         },
         -65, " (a reply that does not answer it); "},
        {"the slave's refusal",
         [&] {
             proxy.ChangeNextReply([&](std::vector<uint8_t>& r) {
                 if (!isWriteReply(r))
                     return false;
                 r.resize(9);
                 r[5] = 3;
                 r[7] |= 0x80;
                 r[8] = 2;
                 return true;
             });
         },
         -19, nullptr},
    };
    uint16_t value = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The device runs: the last case's connection is made anew.
        ASSERT_TRUE(testkit::WaitFor([&] {
            tick.Advance(5000);
            int32_t status = 1;
            ReadScalar(d.get(), item.handle, &status);
            return status == 0;
        }));
        const int told = LogLines("went out and got no answer");
        const std::string named =
            line + (c.why ? c.why : "") + "whether the slave carried it out is unknown";
        const int namedBefore = LogLines(named);
        c.fault();
        ++value;
        EXPECT_EQ(WriteScalar(d.get(), item.handle, XT_UINT16, value), c.status);
        if (c.why) {
            // The line is written once the transfer ended, maybe after the write's answer.
            EXPECT_TRUE(testkit::WaitFor([&] { return LogLines(named) == namedBefore + 1; }));
            // It went out: the slave holds it.
            EXPECT_EQ(slave.Get("hr", 20, 1), std::vector<int>{value});
        }
        EXPECT_EQ(LogLines("went out and got no answer"), told + (c.why ? 1 : 0));
        proxy.SetSilent(false);
    }
    // A write the lost connection kept from going out (none of it left) is neither failed nor
    // of unknown fate: it waits for the connection and lands once it is back.
    ASSERT_TRUE(testkit::WaitFor([&] {
        tick.Advance(5000);
        int32_t status = 1;
        ReadScalar(d.get(), item.handle, &status);
        return status == 0;
    }));
    proxy.Close();
    XWriteRequest w{};
    w.handle = item.handle;
    w.type = XT_UINT16;
    w.value.u16 = ++value;
    w.time = 45000.0;
    int32_t* errors = nullptr;
    ASSERT_EQ(d->Write(1, &w, &errors), platform::S_OK);
    ASSERT_NE(errors, nullptr);
    EXPECT_EQ(errors[0], 0);
    platform::CoTaskMemFree(errors);
    EXPECT_EQ(slave.Get("hr", 20, 1), std::vector<int>{value - 1});
    ASSERT_TRUE(proxy.Reopen());
    int32_t status = 1;
    ASSERT_TRUE(testkit::WaitFor([&] {
        tick.Advance(1000);
        int32_t count = 0;
        XItemValue* results = nullptr;
        d->WriteReady(&count, &results);
        bool got = false;
        for (int32_t i = 0; i < count; ++i)
            if (results[i].handle == item.handle) {
                status = results[i].status;
                got = true;
            }
        FreeXItemValues(results, count);
        return got;
    }));
    EXPECT_EQ(status, 0);
    EXPECT_EQ(slave.Get("hr", 20, 1), std::vector<int>{value});
}

// A slave lost after the start is tried again once every 5 s, with one log line for the whole
// streak; the device meanwhile shows the error state and its items the error.
TEST_F(ModbusClassSlave, ALostTcpSlaveIsTriedEveryFiveSecondsWithOneLogLine) {
    if (std::string why; Skip(Framing::Tcp, why))
        GTEST_SKIP() << why;
    testkit::FakeTick tick(300000);
    sim::ModbusSlaveProcess slave;
    ASSERT_TRUE(slave.Start(Framing::Tcp)) << slave.Error();
    ASSERT_TRUE(slave.Set("hr", 0, {7}));
    // The proxy takes each connection attempt and, with the slave gone, closes it at once.
    testkit::TcpProxy proxy(slave.Address(), static_cast<uint16_t>(slave.Port()));
    ASSERT_TRUE(proxy.Start());
    ModbusSettings s = SlaveSettings(slave, Framing::Tcp, 1);
    s.tcpPort = proxy.Port();
    s.timeoutS = 1;
    Device d = StartDevice(FormatModbusConnection(s));
    ASSERT_TRUE(d);
    const XItemRef item = AddItem(d.get(), "%RW0");
    int32_t status = 1;
    ASSERT_EQ(ReadScalar(d.get(), item.handle, &status), 7u);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(State(*d), XS_COMMUNICATING);

    slave.Stop();
    const char* const logged = "connection lost";
    ASSERT_TRUE(testkit::WaitFor([&] {
        ReadScalar(d.get(), item.handle, &status);
        return status != 0;
    }));
    EXPECT_EQ(State(*d), XS_ERROR);
    EXPECT_EQ(LogLines(logged), 1);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        const int attempts = proxy.Accepted();
        // Not due: the reads fail at once, without a connection attempt.
        for (int i = 0; i < 10; ++i) {
            ReadScalar(d.get(), item.handle, &status);
            EXPECT_NE(status, 0);
        }
        EXPECT_EQ(proxy.Accepted(), attempts);
        tick.Advance(5000);
        ASSERT_TRUE(testkit::WaitFor([&] {
            ReadScalar(d.get(), item.handle, &status);
            return proxy.Accepted() > attempts;
        }));
        for (int i = 0; i < 10; ++i)
            ReadScalar(d.get(), item.handle, &status);
        EXPECT_EQ(proxy.Accepted(), attempts + 1);
        EXPECT_EQ(State(*d), XS_ERROR);
    }
    EXPECT_EQ(LogLines(logged), 1);
}

// A serial port that fails while open (the adapter unplugged: the pseudo-terminal pair and its
// path go) is closed, logged once, and opened again every 5 s; the peer back under the same
// path is served again on the next attempt.
TEST_F(ModbusClassSlave, ASerialPortThatVanishesAndReturnsIsServedAgain) {
    if (std::string why; Skip(Framing::Rtu, why))
        GTEST_SKIP() << why;
    testkit::FakeTick tick(400000);
    sim::ModbusSlaveProcess slave;
    ASSERT_TRUE(slave.Start(Framing::Rtu)) << slave.Error();
    ASSERT_TRUE(slave.Set("hr", 0, {77}));
    ModbusSettings s = SlaveSettings(slave, Framing::Rtu, 1);
    s.timeoutS = 1;
    Device d = StartDevice(FormatModbusConnection(s));
    ASSERT_TRUE(d);
    const XItemRef item = AddItem(d.get(), "%RW0");
    int32_t status = 1;
    ASSERT_EQ(ReadScalar(d.get(), item.handle, &status), 77u);
    ASSERT_EQ(status, 0);

    ASSERT_TRUE(slave.Vanish());
    const std::string logged = "serial port " + slave.DevicePath() + " failed";
    ASSERT_TRUE(testkit::WaitFor([&] {
        ReadScalar(d.get(), item.handle, &status);
        return status != 0 && LogLines(logged) == 1;
    }));
    EXPECT_EQ(State(*d), XS_ERROR);
    // Gone: the attempts every 5 s fail and log nothing more.
    for (int i = 0; i < 3; ++i) {
        tick.Advance(5000);
        ReadScalar(d.get(), item.handle, &status);
        EXPECT_NE(status, 0);
    }

    ASSERT_TRUE(slave.Return()) << slave.Error();
    ASSERT_TRUE(slave.Set("hr", 0, {78}));
    // Back, but the next attempt is not due yet.
    for (int i = 0; i < 5; ++i) {
        ReadScalar(d.get(), item.handle, &status);
        EXPECT_NE(status, 0);
    }
    tick.Advance(5000);
    EXPECT_TRUE(testkit::WaitFor(
        [&] { return ReadScalar(d.get(), item.handle, &status) == 78u && status == 0; }));
    EXPECT_EQ(State(*d), XS_COMMUNICATING);
    EXPECT_EQ(LogLines(logged), 1);
}

}  // namespace
}  // namespace modbus::test
