// The coupler worker against the coupler's stand-in (CouplerStandIn.h).

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <utility>

#include "CouplerStandIn.h"
#include "WagoFixture.h"
#include "driverkit/ModbusReply.h"
#include "drivers/wago/EthernetFPCWorker.h"
#include "platform/registry/Registry.h"
#include "testkit/TcpProxy.h"
#include "testkit/TempRoot.h"

namespace wago::test {
namespace {

class CouplerE2e : public CouplerStandIn {
protected:
    void SetUp() override {
        CouplerStandIn::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        link = StartedLink(CouplerText("127.0.0.1,5000,1"), &CouplerCollector());
        ASSERT_NE(link->GetWorker(), nullptr);
        stop.worker = link->GetWorker();
    }

    uint16_t Read(const std::string& address) {
        XItemRef ref = AddItem(link.get(), address);
        EXPECT_NE(ref.handle, 0) << address;
        XItemValue v{};
        EXPECT_TRUE(ReadValue(link.get(), ref.handle, v)) << address;
        EXPECT_EQ(v.status, 0) << address;
        return v.type == XT_BOOL ? v.value.u8 : v.value.u16;
    }

    int32_t Write(const std::string& address, int32_t type, XValue value) {
        XItemRef ref = AddItem(link.get(), address);
        EXPECT_NE(ref.handle, 0) << address;
        int32_t status = -99;
        EXPECT_TRUE(WriteValue(link.get(), ref.handle, type, value, &status)) << address;
        return status;
    }

    int Register(int address) {
        auto v = slave.Get("hr", address, 1);
        return v && !v->empty() ? (*v)[0] : -1;
    }

    testkit::TempRoot root;
    LinkPtr link;
    WorkerStop stop{nullptr};
};

TEST_F(CouplerE2e, SizesComeFromTheCouplerAndPlaceTheBitAreas) {
    EXPECT_EQ(Read("Analog Outputs"), 4);
    EXPECT_EQ(Read("Analog Inputs"), 2);
    EXPECT_EQ(Read("Digital Outputs"), 16);
    EXPECT_EQ(Read("Digital Inputs"), 8);

    // Digital inputs behind the 2 analog input words; digital outputs read back behind the 4
    // analog output words from 512 on and written behind them from 0 on.
    ASSERT_TRUE(slave.Set("hr", 2, {0x0001}));
    ASSERT_TRUE(slave.Set("hr", 516, {0x0001}));
    ASSERT_TRUE(slave.Set("hr", 512, {0x1111}));
    ASSERT_TRUE(slave.Set("hr", 812, {0x3333}));
    EXPECT_EQ(Read("%IX0"), 1);
    EXPECT_EQ(Read("%QX0"), 1);
    EXPECT_EQ(Read("%QW0"), 0x1111);
    EXPECT_EQ(Read("%IW300"), 0x3333);

    XValue on{};
    on.b = 1;
    EXPECT_EQ(Write("%QX1,rw", XT_BOOL, on), 0);
    EXPECT_EQ(Register(4), 0x0003);  // bit 0 kept from the read at 516
    XValue word{};
    word.u16 = 0x2222;
    EXPECT_EQ(Write("%QW0,rw", XT_UINT16, word), 0);
    EXPECT_EQ(Register(0), 0x2222);
    EXPECT_EQ(Register(512), 0x1111);

    // %QW256 and above are read and written at their own number.
    ASSERT_TRUE(slave.Set("hr", 300, {0x4444}));
    EXPECT_EQ(Read("%QW300"), 0x4444);
    word.u16 = 0x5555;
    EXPECT_EQ(Write("%QW300,rw", XT_UINT16, word), 0);
    EXPECT_EQ(Register(300), 0x5555);
    EXPECT_EQ(Register(812), 0x3333);
}

TEST_F(CouplerE2e, RegistersAndFlagsGoBothWays) {
    std::vector<uint16_t> values{0x0102, 0x0304, 0x0506};
    XValue array{};
    array.array = XArray{3, 0, values.data()};
    EXPECT_EQ(Write("%RW4100-3,rw", XT_UINT16_ARRAY, array), 0);
    auto got = slave.Get("hr", 4100, 3);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, (std::vector<int>{0x0102, 0x0304, 0x0506}));

    XValue dword{};
    dword.u32 = 0x11223344;
    EXPECT_EQ(Write("%MD10,rw", XT_UINT32, dword), 0);
    EXPECT_EQ(Register(0x3014), 0x3344);  // the low word first
    EXPECT_EQ(Register(0x3015), 0x1122);

    ASSERT_TRUE(slave.Set("hr", 0x300A, {0xBEEF}));
    EXPECT_EQ(Read("%MW10"), 0xBEEF);
}

TEST_F(CouplerE2e, AnAddressTheCouplerRefusesIsAnsweredWithoutReconnecting) {
    // Past the slave's registers pymodbus answers exception 2: data that does not exist.
    XItemRef ref = AddItem(link.get(), "%MW300");
    XItemValue v{};
    ASSERT_TRUE(ReadValue(link.get(), ref.handle, v));
    EXPECT_EQ(v.status, driverkit::kModbusNoSuchData);
    // The connection served on.
    EXPECT_EQ(Read("%MW10"), 0);
    EXPECT_EQ(link->GetWorker()->GetState(), driverkit::CXWorker::kStateRunning);
}

// The coupler behind the test kit's misbehaving proxy. A reply sent twice, if taken, would
// answer each later request with the one before it: a register read would show a flag's
// value. After each fault both items come back with their own values, and none is ever read
// good with another's.
class CouplerBehindProxy : public CouplerStandIn {
protected:
    void SetUp() override {
        CouplerStandIn::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        // Modbus/TCP frames: the length field at 4 counts the bytes behind the first 6.
        proxy = std::make_unique<testkit::TcpProxy>(
            "127.0.0.1", static_cast<uint16_t>(slave.Port()), testkit::LengthFieldFrames(4, 2, 6));
        ASSERT_TRUE(proxy->Start());
        platform::Registry::SetDword(platform::Hive::LocalMachine, CEthernetFPCWorker::kPortKey,
                                     CEthernetFPCWorker::kPortValue, proxy->Port());
        link = StartedLink(CouplerText("127.0.0.1,1000,1"), &CouplerCollector());
        ASSERT_NE(link->GetWorker(), nullptr);
        stop.worker = link->GetWorker();
    }

    testkit::TempRoot root;
    std::unique_ptr<testkit::TcpProxy> proxy;
    LinkPtr link;
    WorkerStop stop{nullptr};
};

TEST_F(CouplerBehindProxy, RepliesOutOfStepNeverPassForAnotherRequestsAnswer) {
    ASSERT_TRUE(slave.Set("hr", 4100, {4660}));
    ASSERT_TRUE(slave.Set("hr", 0x300A, {1111}));
    // Far apart: each is read with a request of its own, of the same shape.
    const XItemRef reg = AddItem(link.get(), "%RW4100");
    const XItemRef flag = AddItem(link.get(), "%MW10");
    ASSERT_TRUE(reg.handle && flag.handle);
    struct Case {
        const char* name;
        std::function<void()> fault;
    };
    const Case cases[] = {
        {"duplicated", [&] { proxy->DuplicateNextReply(); }},
        {"cut", [&] { proxy->CutNextReply(9); }},
        {"late", [&] { proxy->DelayNextReply(std::chrono::milliseconds(1500)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int applied = proxy->FaultsApplied();
        c.fault();
        int goodAfter = 0;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (goodAfter < 10 && std::chrono::steady_clock::now() < end) {
            bool bothGood = true;
            for (auto [handle, want] : {std::pair{reg.handle, 4660}, {flag.handle, 1111}}) {
                XItemValue v{};
                ASSERT_TRUE(ReadValue(link.get(), handle, v));
                if (v.status == 0) {
                    ASSERT_EQ(v.value.u16, want) << "read good with another request's value";
                } else {
                    bothGood = false;
                }
            }
            if (proxy->FaultsApplied() > applied && bothGood)
                ++goodAfter;
        }
        EXPECT_EQ(goodAfter, 10);
        EXPECT_EQ(proxy->FaultsApplied(), applied + 1);
    }
}

}  // namespace
}  // namespace wago::test
