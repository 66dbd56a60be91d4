// The engine against pymodbus's slave, a process of its own: RTU and ASCII over a socat
// pseudo-terminal pair, Modbus/TCP over 127.0.0.1.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "drivers/modbus/ModbusFrame.h"
#include "drivers/modbus/SerialLine.h"
#include "drivers/modbus/TcpClient.h"
#include "platform/tests/TempRoot.h"
#include "sim/modbus/ModbusSlaveProcess.h"

namespace modbus {
namespace {

using Framing = sim::ModbusSlaveProcess::Framing;
using Bytes = std::vector<std::uint8_t>;

constexpr int kSlave = 1;
// Serves twice: as the TCP client's own time-out and as the limit on each wait for a reply.
constexpr int kTimeoutMs = 10000;

// One request and its reply. A positive result counts the bytes in data; after an exception reply,
// data holds just the exception code.
struct Exchange {
    int result;
    int function;
    Bytes data;
};

class PymodbusTest : public ::testing::TestWithParam<Framing> {
protected:
    // A skip or a failed assertion here returns at once, and gtest then leaves out the test body,
    // so no test runs on an unbound engine.
    void SetUp() override {
        if (std::string why; !sim::ModbusSlaveProcess::Available(GetParam(), &why))
            GTEST_SKIP() << why;
        ASSERT_TRUE(slave.Start(GetParam())) << slave.Error();
        if (GetParam() == Framing::Tcp) {
            tcp = std::make_unique<CTcpClient>(slave.Address(), slave.Port());
            tcp->SetTimeout(kTimeoutMs);
            ASSERT_EQ(tcp->Connect(), 0);
            engine.BindTcp(tcp.get());
        } else {
            ASSERT_EQ(line.Open(slave.DevicePath(), 9600, 2, 0, 8, 0), 0);
            // The assignment replaces the whole engine, so the framing is chosen first and the
            // line bound afterwards.
            engine = CModbusFrame(1024, GetParam() == Framing::Ascii ? 2 : 1, '\n');
            engine.BindSerial(&line);
        }
    }

    // Sends one request and waits for its reply. For functions 5 and 6, count carries the value to
    // write, such as 0xFF00 or 0xBEEF, and data stays empty.
    Exchange Run(int function, int start, int count, const Bytes& data = {}) {
        Exchange e{};
        int sent =
            engine.Request(kSlave, function, start, count, data.empty() ? nullptr : data.data(),
                           static_cast<int>(data.size()));
        // Function -1 matches no expected code, so an unsent request fails the caller's checks.
        if (sent != 0)
            return {-100, -1, {}};
        std::uint8_t buffer[260];
        int unit = -1;
        e.result = engine.Response(unit, e.function, buffer, sizeof buffer, kTimeoutMs);
        // An exception reply sets the top bit of the function code: a refused function 3 comes
        // back as 0x83, with the exception code in the first buffer byte.
        if (e.result > 0)
            e.data.assign(buffer, buffer + e.result);
        else if (e.result == CModbusFrame::kFailed && e.function >= 0x80)
            e.data.assign(buffer, buffer + 1);
        return e;
    }

    platform::test::TempRoot root;
    sim::ModbusSlaveProcess slave;
    CSerialLine line;
    std::unique_ptr<CTcpClient> tcp;
    // The engine gets raw pointers to line and tcp. Declared after them, it is destroyed before
    // them. TCP keeps this initial engine; the serial framings replace it.
    CModbusFrame engine{1024, CModbusFrame::kRtu, '\n'};
};

TEST_P(PymodbusTest, ReadsAndWritesEveryFunction) {
    ASSERT_TRUE(slave.Set("hr", 0, {0, 1, 0x1234, 0xFFFF, 42}));
    ASSERT_TRUE(slave.Set("ir", 100, {7, 0x8001}));
    ASSERT_TRUE(slave.Set("co", 0, {1, 0, 1, 0, 0, 0, 0, 1, 1, 1}));
    ASSERT_TRUE(slave.Set("di", 8, {1, 1, 0, 1}));

    // Registers come high byte first, coils lowest bit first: 1,0,1,0,0,0,0,1 sets bits 0, 2 and
    // 7, giving 0x85, and the last two coils give 0x03.
    struct Read {
        const char* what;
        int function, start, count;
        Bytes expected;
    } reads[] = {
        {"holding registers", 3, 0, 5, {0, 0, 0, 1, 0x12, 0x34, 0xFF, 0xFF, 0, 42}},
        {"input registers", 4, 100, 2, {0, 7, 0x80, 0x01}},
        {"ten coils", 1, 0, 10, {0x85, 0x03}},
        {"discrete inputs", 2, 8, 4, {0x0B}},
    };
    for (const auto& r : reads) {
        Exchange e = Run(r.function, r.start, r.count);
        EXPECT_EQ(e.result, static_cast<int>(r.expected.size())) << r.what;
        EXPECT_EQ(e.function, r.function) << r.what;
        EXPECT_EQ(e.data, r.expected) << r.what;
    }

    struct Write {
        const char* what;
        int function, start, count;
        Bytes data;
        const char* area;
        int at;
        std::vector<int> stored;
    } writes[] = {
        {"one coil", 5, 20, 0xFF00, {}, "co", 20, {1}},
        {"one register", 6, 21, 0xBEEF, {}, "hr", 21, {0xBEEF}},
        {"nine coils", 15, 30, 9, {0x0F, 0x01}, "co", 30, {1, 1, 1, 1, 0, 0, 0, 0, 1}},
        {"three registers", 16, 40, 3, {0, 1, 0xAB, 0xCD, 0x80, 0}, "hr", 40, {1, 0xABCD, 0x8000}},
    };
    for (const auto& w : writes) {
        Exchange e = Run(w.function, w.start, w.count, w.data);
        // A write reply holds the address and the value or count, two bytes each, whatever the
        // number of elements written.
        EXPECT_EQ(e.result, 4) << w.what;
        EXPECT_EQ(e.function, w.function) << w.what;
        auto stored = slave.Get(w.area, w.at, static_cast<int>(w.stored.size()));
        ASSERT_TRUE(stored) << w.what;
        EXPECT_EQ(*stored, w.stored) << w.what;
    }
}

TEST_P(PymodbusTest, OutOfRangeIsAnExceptionAndTheNextExchangeIsItsOwn) {
    // Address 5000 lies past the slave's registers, which it answers with exception 2, illegal
    // data address.
    Exchange e = Run(3, 5000, 2);
    EXPECT_EQ(e.result, CModbusFrame::kFailed);
    EXPECT_EQ(e.function, 0x83);
    EXPECT_EQ(e.data, Bytes{0x02});
    ASSERT_TRUE(slave.Set("hr", 7, {0x0102}));
    // Uses the same connection, so bytes left over from the exception reply would spoil this
    // result.
    e = Run(3, 7, 1);
    EXPECT_EQ(e.result, 2);
    EXPECT_EQ(e.data, (Bytes{0x01, 0x02}));
}

INSTANTIATE_TEST_SUITE_P(Framings, PymodbusTest,
                         ::testing::Values(Framing::Rtu, Framing::Ascii, Framing::Tcp),
                         [](const auto& info) {
                             // gtest accepts only letters, digits and underscores in these
                             // suffixes.
                             return info.param == Framing::Rtu     ? std::string("Rtu")
                                    : info.param == Framing::Ascii ? std::string("Ascii")
                                                                   : std::string("Tcp");
                         });

}  // namespace
}  // namespace modbus
