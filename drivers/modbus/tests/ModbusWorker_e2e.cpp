// The Modbus worker's block transfers against pymodbus's slave, over TCP and over a
// pseudo-terminal pair in RTU and ASCII framing: the function of each area, single and multiple
// writes, the two address models, exception replies and long blocks; and a slave that closes
// a connection under a request.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "ModbusFixture.h"
#include "driverkit1/SpsChannel.h"
#include "drivers/modbus/ModbusConnection.h"
#include "drivers/modbus/ModbusWorker.h"
#include "platform/net/IdleWatch.h"
#include "platform/net/TcpConnection.h"
#include "testkit/DeviceText.h"
#include "testkit/FakeTick.h"
#include "testkit/TempRoot.h"
#include "testkit/WaitFor.h"

namespace modbus::test {
namespace {

using Framing = sim::ModbusSlaveProcess::Framing;
using Served = sim::ModbusSlaveProcess::Served;
using driverkit1::CSpsChannel;

constexpr int32_t R = CSpsChannel::kRegisters;
constexpr int32_t I = CSpsChannel::kInputs;
constexpr int32_t Q = CSpsChannel::kOutputs;
constexpr int32_t IR = CSpsChannel::kInputRegisters;
constexpr int32_t DI = CSpsChannel::kDiArea;

std::string Name(const ::testing::TestParamInfo<Framing>& info) {
    return info.param == Framing::Tcp ? "Tcp" : info.param == Framing::Rtu ? "Rtu" : "Ascii";
}

class ModbusWorkerSlave : public ::testing::TestWithParam<Framing> {
protected:
    void SetUp() override {
        if (std::string why; !sim::ModbusSlaveProcess::Available(GetParam(), &why))
            GTEST_SKIP() << why;
        slave.SetUnits({1});
        ASSERT_TRUE(slave.Start(GetParam())) << slave.Error();
    }
    // A worker connected to the slave with the settings changed by `edit`.
    template <typename Edit>
    void Connect(Edit edit) {
        ModbusSettings s = SlaveSettings(slave, GetParam(), 1);
        edit(s);
        worker = std::make_unique<CModbusWorker>();
        ASSERT_TRUE(
            testkit::OpenText(*worker, modbus::ReadModbusText, FormatModbusConnection(s), false));
        ASSERT_TRUE(worker->IsReady());
        slave.TakeServed();
    }
    void Connect() {
        Connect([](ModbusSettings&) {});
    }
    std::vector<Served> TakeServed() {
        auto served = slave.TakeServed();
        EXPECT_TRUE(served.has_value());
        return served.value_or(std::vector<Served>{});
    }

    testkit::TempRoot root;
    sim::ModbusSlaveProcess slave;
    std::unique_ptr<CModbusWorker> worker;
    std::vector<uint16_t> image = std::vector<uint16_t>(4096, 0xEEEE);
};

TEST_P(ModbusWorkerSlave, ReadsTakeEachAreasFunction) {
    Connect();
    ASSERT_TRUE(slave.Set("hr", 5, {0x1234, 0xABCD, 7}));
    ASSERT_TRUE(slave.Set("ir", 20, {41, 42}));
    ASSERT_TRUE(slave.Set("co", 0, {1, 0, 1, 1, 0, 0, 0, 1, 1, 0, 1}));
    ASSERT_TRUE(slave.Set("di", 3, {0, 1, 1}));
    struct Case {
        const char* name;
        int32_t area, start, count;
        std::vector<uint16_t> want;  // image[start ...]
        std::vector<Served> served;
    };
    const Case cases[] = {
        {"holding registers", R, 5, 3, {0x1234, 0xABCD, 7}, {{3, 1, 5, 3}}},
        {"input registers", IR, 20, 2, {41, 42}, {{4, 1, 20, 2}}},
        // Ten coils: the eleventh image word stays as it was.
        {"coils", I, 0, 10, {1, 0, 1, 1, 0, 0, 0, 1, 1, 0, 0xEEEE}, {{1, 1, 0, 10}}},
        {"discrete inputs", DI, 3, 3, {0, 1, 1}, {{2, 1, 3, 3}}},
        // The write side's coils are the slave's coils too, read with function 1.
        {"coils, write side", Q, 0, 4, {1, 0, 1, 1, 0xEEEE}, {{1, 1, 0, 4}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::fill(image.begin(), image.end(), 0xEEEE);
        ASSERT_TRUE(worker->ReadBlock(1, c.area, 0, c.start, c.count, image));
        EXPECT_EQ(worker->GetDriverErrorCode(), 0);
        EXPECT_EQ(
            std::vector<uint16_t>(image.begin() + c.start, image.begin() + c.start + c.want.size()),
            c.want);
        EXPECT_EQ(TakeServed(), c.served);
    }
}

TEST_P(ModbusWorkerSlave, WritesTakeTheChosenFunction) {
    struct Case {
        const char* name;
        bool singleCoils, singleRegisters;
        int32_t area, start, count;
        std::vector<uint16_t> words;
        const char* slaveArea;
        std::vector<int> want;
        std::vector<Served> served;
    };
    const Case cases[] = {
        // Single writes carry the block's first element only.
        {"one coil", true, false, Q, 4, 3, {1, 1, 1}, "co", {1, 0, 0}, {{5, 1, 4, 1}}},
        {"coil off", true, false, Q, 4, 1, {0}, "co", {0, 0, 0}, {{5, 1, 4, 1}}},
        {"8 coils",
         false,
         false,
         Q,
         8,
         8,
         {1, 0, 0, 0, 0, 0, 0, 1},
         "co",
         {1, 0, 0, 0, 0, 0, 0, 1, 0},
         {{15, 1, 8, 8}}},
        {"9 coils",
         false,
         false,
         Q,
         8,
         9,
         {1, 1, 0, 0, 0, 0, 0, 0, 1},
         "co",
         {1, 1, 0, 0, 0, 0, 0, 0, 1, 0},
         {{15, 1, 8, 9}}},
        {"one register",
         false,
         true,
         R,
         30,
         3,
         {0xBEEF, 2, 3},
         "hr",
         {0xBEEF, 0, 0},
         {{6, 1, 30, 1}}},
        {"registers",
         false,
         false,
         R,
         40,
         3,
         {0xBEEF, 2, 0x8001},
         "hr",
         {0xBEEF, 2, 0x8001, 0},
         {{16, 1, 40, 3}}},
        // The read-only areas take nothing.
        {"input registers", false, false, IR, 0, 2, {5, 6}, "ir", {0, 0}, {}},
        {"discrete inputs", false, false, DI, 0, 2, {1, 1}, "di", {0, 0}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Connect([&](ModbusSettings& s) {
            s.singleCoils = c.singleCoils;
            s.singleRegisters = c.singleRegisters;
        });
        std::copy(c.words.begin(), c.words.end(), image.begin() + c.start);
        ASSERT_TRUE(worker->WriteBlock(1, c.area, 0, c.start, c.count, image));
        EXPECT_EQ(slave.Get(c.slaveArea, c.start, static_cast<int>(c.want.size())), c.want);
        EXPECT_EQ(TakeServed(), c.served);
    }
}

TEST_P(ModbusWorkerSlave, TheDataModelAsksOneAddressLower) {
    ASSERT_TRUE(slave.Set("hr", 4, {44, 55}));
    struct Case {
        int pduModel;
        int wire;
        uint16_t value;
    };
    for (const Case& c : {Case{1, 5, 55}, Case{0, 4, 44}}) {
        SCOPED_TRACE(c.pduModel);
        Connect([&](ModbusSettings& s) { s.pduModel = c.pduModel; });
        ASSERT_TRUE(worker->ReadBlock(1, R, 0, 5, 1, image));
        EXPECT_EQ(image[5], c.value);
        EXPECT_EQ(TakeServed(), (std::vector<Served>{{3, 1, c.wire, 1}}));
    }
    // Item address 0 has no wire address in the Data model.
    ASSERT_FALSE(worker->ReadBlock(1, R, 0, 0, 1, image));
    EXPECT_EQ(worker->GetDriverErrorCode(), CModbusWorker::kNotSent);
    EXPECT_TRUE(TakeServed().empty());
}

TEST_P(ModbusWorkerSlave, AnExceptionReplyFailsTheBlockWithItsCodes) {
    Connect();
    image[1990] = 0x1111;
    // The slave has 2000 registers: 1990 to 2009 is past its end.
    EXPECT_FALSE(worker->ReadBlock(1, R, 0, 1990, 20, image));
    EXPECT_EQ(worker->GetDriverErrorCode(), CModbusWorker::kNoReply);
    EXPECT_EQ(worker->GetReplyFunctionCode(), 0x83);
    EXPECT_EQ(worker->GetExceptionCode(), 2);
    EXPECT_EQ(image[1990], 0x1111);  // a failed block leaves the image alone

    EXPECT_FALSE(worker->WriteBlock(1, R, 0, 1999, 2, image));
    EXPECT_EQ(worker->GetDriverErrorCode(), CModbusWorker::kNoReply);
    EXPECT_EQ(worker->GetReplyFunctionCode(), 0x90);
    EXPECT_EQ(worker->GetExceptionCode(), 2);
}

TEST_P(ModbusWorkerSlave, LongBlocksGoOutInStandardRequests) {
    Connect([](ModbusSettings& s) { s.blockSize = 999; });
    // The merge limit stays within what one request carries.
    EXPECT_EQ(worker->GetMaxReadBlock(), 125);
    EXPECT_EQ(worker->GetMaxWriteBlock(), 123);
    std::vector<int> values(300);
    for (int i = 0; i < 300; ++i)
        values[static_cast<size_t>(i)] = 1000 + i;
    ASSERT_TRUE(slave.Set("hr", 100, values));
    ASSERT_TRUE(worker->ReadBlock(1, R, 0, 100, 300, image));
    for (int i = 0; i < 300; ++i)
        ASSERT_EQ(image[static_cast<size_t>(100 + i)], 1000 + i) << i;
    EXPECT_EQ(TakeServed(),
              (std::vector<Served>{{3, 1, 100, 125}, {3, 1, 225, 125}, {3, 1, 350, 50}}));

    for (int i = 0; i < 130; ++i)
        image[static_cast<size_t>(600 + i)] = static_cast<uint16_t>(i);
    ASSERT_TRUE(worker->WriteBlock(1, R, 0, 600, 130, image));
    EXPECT_EQ(TakeServed(), (std::vector<Served>{{16, 1, 600, 123}, {16, 1, 723, 7}}));
    auto back = slave.Get("hr", 600, 130);
    ASSERT_TRUE(back);
    for (int i = 0; i < 130; ++i)
        ASSERT_EQ((*back)[static_cast<size_t>(i)], i);
}

INSTANTIATE_TEST_SUITE_P(Framings, ModbusWorkerSlave,
                         ::testing::Values(Framing::Tcp, Framing::Rtu, Framing::Ascii), Name);

TEST(ModbusWorker, WithoutAConnectionBlocksFail) {
    testkit::TempRoot root;
    CModbusWorker worker;
    std::vector<uint16_t> image(16);
    EXPECT_FALSE(worker.ReadBlock(1, R, 0, 0, 1, image));
    EXPECT_EQ(worker.GetDriverErrorCode(), CModbusWorker::kNoConnection);
    // A text that does not parse is refused by the check, never simulated.
    EXPECT_FALSE(testkit::OpenText(worker, modbus::ReadModbusText, "", true));
    EXPECT_FALSE(testkit::OpenText(worker, modbus::ReadModbusText, "1,RTU,TCPIP", true));
    ASSERT_TRUE(testkit::OpenText(worker, modbus::ReadModbusText, "1,RTU,OFFLINE",
                                  false));  // a frame engine without a line
    EXPECT_TRUE(worker.IsReady());
    EXPECT_FALSE(worker.IsOnline());
    EXPECT_FALSE(worker.WriteBlock(1, R, 0, 0, 0, image));
    EXPECT_EQ(worker.GetDriverErrorCode(), CModbusWorker::kEmptyBlock);
    EXPECT_FALSE(worker.ReadBlock(1, R, 0, 0, 1, image));
    EXPECT_EQ(worker.GetDriverErrorCode(), CModbusWorker::kNotSent);
}

// A Modbus/TCP slave that misbehaves: it closes the connection on the first request it gets,
// unanswered, and answers every later read with register value 7; or it answers every request
// with a header of another protocol, which breaks the stream's framing.
class OddSlave {
public:
    enum Habit { kClosesFirst, kOtherProtocol };
    explicit OddSlave(Habit habit) : habit_(habit) {
        EXPECT_TRUE(listener_.Listen("127.0.0.1", 0));
        thread_ = std::thread([this] { Run(); });
    }
    ~OddSlave() {
        stop_ = true;
        thread_.join();
    }
    uint16_t Port() const { return listener_.Port(); }
    int Accepts() const { return accepts_.load(); }

private:
    void Run() {
        int requests = 0;
        while (!stop_) {
            platform::TcpConnection c = listener_.Accept(50);
            if (!c.IsOpen())
                continue;
            ++accepts_;
            while (!stop_) {
                uint8_t h[6];
                c.ClearError();
                const size_t got = c.Receive(h, 6, 50);
                if (got == 0 && !c.PeerClosed() &&
                    c.LastError() == platform::TcpConnection::kTimedOut)
                    continue;
                if (got != 6)
                    break;
                std::vector<uint8_t> body(static_cast<size_t>(h[4] << 8 | h[5]));
                if (body.size() < 2 || c.Receive(body.data(), body.size(), 1000) != body.size())
                    break;
                if (habit_ == kClosesFirst && ++requests == 1)
                    break;  // closed, unanswered
                const uint8_t protocol = habit_ == kOtherProtocol ? 1 : 0;
                const uint8_t reply[] = {h[0], h[1], 0, protocol, 0, 5, body[0], 3, 2, 0, 7};
                c.Send(reply, sizeof reply);
            }
        }
    }

    const Habit habit_;
    platform::TcpListener listener_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<int> accepts_{0};
};

// A close that crosses a request on a connection that sat idle is the slave's idle habit: the
// request is tried once more on a new connection. On a connection in use the block fails.
TEST(ModbusWorker, ARequestACloseCrossedIsTriedOnceMoreAfterIdling) {
    testkit::TempRoot root;
    for (bool idle : {false, true}) {
        SCOPED_TRACE(idle ? "idle" : "in use");
        OddSlave slave(OddSlave::kClosesFirst);
        ModbusSettings s;
        s.slave = 1;
        s.mode = kModeTcp;
        s.ip = "127.0.0.1";
        s.tcpPort = slave.Port();
        s.timeoutS = 2;
        CModbusWorker worker;
        ASSERT_TRUE(
            testkit::OpenText(worker, modbus::ReadModbusText, FormatModbusConnection(s), false));
        if (idle)
            std::this_thread::sleep_for(platform::IdleWatch::kIdle +
                                        std::chrono::milliseconds(100));
        std::vector<uint16_t> image(16, 0xEEEE);
        EXPECT_EQ(worker.ReadBlock(1, R, 0, 0, 1, image), idle);
        EXPECT_EQ(image[0], idle ? 7 : 0xEEEE);
        EXPECT_EQ(slave.Accepts(), idle ? 2 : 1);
    }
}

// A reply that breaks the framing closes the connection and costs its exchange only: the next
// request connects at once. A second before any good reply is a slave out of step, paced as a
// lost one.
TEST(ModbusWorker, OneReplyOutOfFramingReconnectsAtOnceASecondIsPaced) {
    testkit::TempRoot root;
    testkit::FakeTick tick(500000);
    OddSlave slave(OddSlave::kOtherProtocol);
    ModbusSettings s;
    s.slave = 1;
    s.mode = kModeTcp;
    s.ip = "127.0.0.1";
    s.tcpPort = slave.Port();
    s.timeoutS = 2;
    CModbusWorker worker;
    ASSERT_TRUE(
        testkit::OpenText(worker, modbus::ReadModbusText, FormatModbusConnection(s), false));
    std::vector<uint16_t> image(16, 0xEEEE);
    EXPECT_FALSE(worker.ReadBlock(1, R, 0, 0, 1, image));
    EXPECT_EQ(worker.GetDriverErrorCode(), CModbusWorker::kOtherFunction);
    EXPECT_FALSE(worker.ReadBlock(1, R, 0, 0, 1, image));
    EXPECT_EQ(worker.GetDriverErrorCode(), CModbusWorker::kOtherFunction);
    EXPECT_TRUE(testkit::WaitFor([&] { return slave.Accepts() == 2; }));
    // Paced: no attempt until 5 s have passed.
    EXPECT_FALSE(worker.ReadBlock(1, R, 0, 0, 1, image));
    EXPECT_EQ(worker.GetDriverErrorCode(), CModbusWorker::kNoConnection);
    tick.Advance(5000);
    EXPECT_FALSE(worker.ReadBlock(1, R, 0, 0, 1, image));
    EXPECT_TRUE(testkit::WaitFor([&] { return slave.Accepts() == 3; }));
    EXPECT_EQ(image[0], 0xEEEE);
}

}  // namespace
}  // namespace modbus::test
