#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "WagoFixture.h"
#include "driverkit/ModbusReply.h"
#include "drivers/wago/EthernetFPCWorker.h"
#include "drivers/wago/WagoLog.h"
#include "platform/net/IdleWatch.h"
#include "platform/net/TcpConnection.h"
#include "platform/registry/Registry.h"
#include "testkit/DeviceText.h"
#include "testkit/TempRoot.h"

namespace wago::test {
namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

// A scripted coupler on a real socket: it reads each request frame and answers what the
// script gives for it (nothing: silence; kClose: it closes the connection).
class FakeCoupler {
public:
    using Script = std::function<Bytes(const Bytes& request, int index)>;
    static inline const Bytes kClose{0xDE, 0xAD};

    explicit FakeCoupler(Script script) : m_script(std::move(script)) {
        EXPECT_TRUE(m_listener.Listen("127.0.0.1", 0));
        platform::Registry::SetDword(platform::Hive::LocalMachine, CEthernetFPCWorker::kPortKey,
                                     CEthernetFPCWorker::kPortValue, m_listener.Port());
        m_thread = std::thread([this] { Run(); });
    }
    ~FakeCoupler() {
        m_stop = true;
        m_thread.join();
    }

    std::vector<Bytes> Requests() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_requests;
    }
    int Accepts() const { return m_accepts.load(); }
    // How many connections the peer has closed.
    int Closes() const { return m_closes.load(); }

    // The reply to a function-3 read with these register values, with the request's
    // transaction or the one given.
    static Bytes ReadReply(const Bytes& request, const std::vector<uint16_t>& values,
                           int transaction = -1) {
        if (transaction < 0)
            transaction = (request[0] << 8) | request[1];
        Bytes r{static_cast<uint8_t>(transaction >> 8),
                static_cast<uint8_t>(transaction),
                0,
                0,
                0,
                static_cast<uint8_t>(3 + 2 * values.size()),
                request[6],
                3,
                static_cast<uint8_t>(2 * values.size())};
        for (uint16_t v : values) {
            r.push_back(static_cast<uint8_t>(v >> 8));
            r.push_back(static_cast<uint8_t>(v));
        }
        return r;
    }
    // The registers asked for, holding 1, 2, 3, ...
    static Bytes CountingReply(const Bytes& request) {
        std::vector<uint16_t> values((request[10] << 8) | request[11]);
        for (size_t i = 0; i < values.size(); ++i)
            values[i] = static_cast<uint16_t>(i + 1);
        return ReadReply(request, values);
    }
    // The answer to the coupler's size registers.
    static Bytes SizesReply(const Bytes& request) { return ReadReply(request, {64, 32, 16, 8}); }
    static bool IsSizesRead(const Bytes& r) {
        return r.size() == 12 && r[7] == 3 && r[8] == 0x10 && r[9] == 0x22;
    }
    // The echo of a function-16 write.
    static Bytes WriteReply(const Bytes& request) {
        Bytes r(request.begin(), request.begin() + 12);
        r[5] = 6;
        return r;
    }

private:
    void Run() {
        std::vector<platform::TcpConnection> open;
        int index = 0;
        while (!m_stop) {
            platform::TcpConnection c = m_listener.Accept(20);
            if (c.IsOpen()) {
                ++m_accepts;
                open.push_back(std::move(c));
            }
            for (size_t k = 0; k < open.size(); ++k) {
                platform::TcpConnection& conn = open[k];
                if (!conn.IsOpen())
                    continue;
                uint8_t buf[300];
                const long n = conn.ReceiveSome(buf, 6, 0);
                if (n == 0) {
                    conn.Close();
                    ++m_closes;
                    continue;
                }
                if (n < 0)
                    continue;
                size_t have = static_cast<size_t>(n);
                if (have < 6)
                    have += conn.Receive(buf + have, 6 - have, 1000);
                if (have < 6)
                    continue;
                const size_t rest = std::min<size_t>((buf[4] << 8) | buf[5], sizeof buf - 6);
                have += conn.Receive(buf + 6, rest, 1000);
                const Bytes request(buf, buf + have);
                {
                    std::lock_guard<std::mutex> lock(m_mutex);
                    m_requests.push_back(request);
                }
                Bytes reply = m_script(request, index++);
                if (reply == kClose) {
                    conn.Close();
                    continue;
                }
                if (!reply.empty())
                    conn.Send(reply.data(), reply.size());
            }
        }
    }

    Script m_script;
    platform::TcpListener m_listener;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_accepts{0};
    std::atomic<int> m_closes{0};
    std::mutex m_mutex;
    std::vector<Bytes> m_requests;
};

// A coupler worker driven by the test thread (no worker thread runs); its pauses are
// recorded instead of slept.
struct Driven : CEthernetFPCWorker {
    using CEthernetFPCWorker::GetProcessBuffer;
    void Pause(uint32_t ms) override { pauses.push_back(ms); }
    std::vector<uint32_t> pauses;
};

std::string ReadLog() {
    std::ifstream in(WagoLogPath());
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

struct TextCase {
    const char* text;
    const char* address;
    uint32_t timeout, pause;
    bool simulation;
    const char* formatted;
};

TEST(WagoCoupler, ConnectionTextFieldsDefaultsAndBounds) {
    const TextCase cases[] = {
        {"", "127.0.0.1", 2000, 10, false, "127.0.0.1,2000,10"},
        {"10.0.0.5", "10.0.0.5", 2000, 10, false, "10.0.0.5,2000,10"},
        {"10.0.0.5,50,0", "10.0.0.5", 50, 1, false, "10.0.0.5,50,1"},
        {"plc-a,200000,20000", "PLC-A", 100000, 10000, false, "PLC-A,100000,10000"},
        {"10.0.0.5,0,7,offline", "10.0.0.5", 2000, 7, true, "10.0.0.5,2000,7,OFFLINE"},
        {"10.0.0.5,x,y,online", "10.0.0.5", 2000, 10, false, "10.0.0.5,2000,10"},
        {",100,10000", "127.0.0.1", 100, 10000, false, "127.0.0.1,100,10000"},
    };
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.text);
        const WagoSettings s = ParseWagoText(c.text);
        EXPECT_EQ(s.address, c.address);
        EXPECT_EQ(s.timeoutMs, c.timeout);
        EXPECT_EQ(s.pauseMs, c.pause);
        EXPECT_EQ(s.simulation, c.simulation);
        EXPECT_EQ(s.WorkerKey(), c.formatted);
    }
}

TEST(WagoCoupler, OfflineInSmallLettersSimulatesWithoutASocket) {
    testkit::TempRoot root;
    Driven w;
    EXPECT_TRUE(testkit::OpenText(w, wago::ReadWagoText, "127.0.0.1,2000,10,offline", false));
    EXPECT_TRUE(w.IsSimulation());
    EXPECT_FALSE(w.IsOnline());
    EXPECT_FALSE(w.HasSocket());
    EXPECT_TRUE(w.IsReady());
    EXPECT_EQ(w.GetState(), driverkit::CXWorker::kStateRunning);
    EXPECT_TRUE(w.ReadBlock(CSpsChannel::kRegisters, 0, 4096, 10));
    EXPECT_TRUE(w.WriteBlock(CSpsChannel::kRegisters, 0, 4096, 10));
    EXPECT_EQ(w.GetAnalogOutputWords(), 0);
}

TEST(WagoCoupler, FramesLimitsAndTheirLogLines) {
    testkit::TempRoot root;
    FakeCoupler coupler([](const Bytes& r, int) -> Bytes {
        if (FakeCoupler::IsSizesRead(r))
            return FakeCoupler::SizesReply(r);
        return r[7] == 16 ? FakeCoupler::WriteReply(r) : FakeCoupler::CountingReply(r);
    });
    Driven w;
    ASSERT_TRUE(testkit::OpenText(w, wago::ReadWagoText, "127.0.0.1,2000,1", false));
    ASSERT_TRUE(w.IsConnected());
    EXPECT_EQ(w.GetAnalogOutputWords(), 4);
    EXPECT_EQ(w.GetAnalogInputWords(), 2);
    EXPECT_EQ(w.GetDigitalOutputBits(), 16);
    EXPECT_EQ(w.GetDigitalInputBits(), 8);
    ASSERT_EQ(coupler.Requests().size(), 1u);
    EXPECT_EQ(coupler.Requests()[0],
              (Bytes{0x12, 0x34, 0x00, 0x00, 0x00, 0x06, 0x01, 0x03, 0x10, 0x22, 0x00, 0x04}));

    EXPECT_EQ(w.SendModbusMessage(3, 0x1022, 4), 17);
    uint8_t out[8] = {};
    EXPECT_EQ(w.ReceiveModbusMessage(3, out, sizeof out, 17), CEthernetFPCWorker::kReceived);
    EXPECT_EQ(Bytes(out, out + 8), (Bytes{0, 64, 0, 32, 0, 16, 0, 8}));

    const uint8_t values[] = {0x01, 0x02, 0x03, 0x04};
    EXPECT_TRUE(w.WriteRegisters(0, 2, values));
    ASSERT_EQ(coupler.Requests().size(), 3u);
    // Each request its own transaction.
    EXPECT_EQ(coupler.Requests()[2], (Bytes{0x12, 0x36, 0x00, 0x00, 0x00, 0x0B, 0x01, 0x10, 0x00,
                                            0x00, 0x00, 0x02, 0x04, 0x01, 0x02, 0x03, 0x04}));

    // Requests past the limits are refused before anything is sent.
    std::vector<uint8_t> many(2 * 124, 0);
    const struct {
        uint8_t function;
        uint16_t quantity;
        int32_t error;
        const char* line;
    } refused[] = {
        {3, 126, 3, "SendModbusMessage: Trying to receive too many bytes"},
        {1, 2008, 3, "SendModbusMessage: Trying to receive too many bytes"},
        {16, 124, 2, "SendModbusMessage: Trying to send too many bytes"},
        {15, 1969, 1, "SendModbusMessage: Trying to send too many bytes"},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.quantity);
        EXPECT_EQ(w.SendModbusMessage(r.function, 0, r.quantity, many.data()), 0);
        EXPECT_EQ(w.GetModbusError(), r.error);
        EXPECT_NE(ReadLog().find(std::string(" - ") + r.line + "\n"), std::string::npos);
    }
    EXPECT_EQ(w.SendModbusMessage(3, 0, 125), 259);
    w.ReceiveModbusMessage(3, nullptr, 0, 259);
    EXPECT_FALSE(w.WriteRegisters(0, 124, many.data()));
    EXPECT_EQ(w.GetModbusError(), 2);
    EXPECT_EQ(coupler.Requests().size(), 4u);  // only the 125-register read went out
    // No reconnection for a refusal.
    w.UpdateState();
    EXPECT_EQ(w.GetLastError(), 0);
    // The log's lines carry the time stamp "dd.mm.yy HH:MM:SS - ".
    const std::string log = ReadLog();
    EXPECT_NE(log.find(" - Open\n"), std::string::npos);
    ASSERT_GE(log.size(), 20u);
    EXPECT_EQ(log[2], '.');
    EXPECT_EQ(log.substr(17, 3), " - ");
}

// A register bit goes out as function 22 (mask write register): the AND mask clears the bit,
// the OR mask sets it when it is on. A coupler that answers function 22 with exception 1 has
// none: the bit is unsupported, and no mask write is sent to it again.
TEST(WagoCoupler, ARegisterBitIsAMaskWriteWhereTheCouplerHasOne) {
    for (const bool has : {true, false}) {
        SCOPED_TRACE(has);
        testkit::TempRoot root;
        FakeCoupler coupler([has](const Bytes& r, int) -> Bytes {
            if (FakeCoupler::IsSizesRead(r))
                return FakeCoupler::SizesReply(r);
            if (r[7] != 22)
                return FakeCoupler::CountingReply(r);
            if (!has)
                return Bytes{r[0], r[1], 0, 0, 0, 3, r[6], 0x96, 1};
            return Bytes(r.begin(), r.begin() + 14);  // the echo
        });
        Driven w;
        ASSERT_TRUE(testkit::OpenText(w, wago::ReadWagoText, "127.0.0.1,2000,1", false));
        ASSERT_TRUE(w.CanWriteRegisterBits());
        using BitWrite = CEthernetFPCWorker::BitWrite;
        EXPECT_EQ(w.WriteRegisterBit(CSpsChannel::kFlags, 0x3014, 3, true),
                  has ? BitWrite::kWritten : BitWrite::kUnsupported);
        ASSERT_EQ(coupler.Requests().size(), 2u);
        EXPECT_EQ(coupler.Requests()[1], (Bytes{0x12, 0x35, 0x00, 0x00, 0x00, 0x08, 0x01, 0x16,
                                                0x30, 0x14, 0xFF, 0xF7, 0x00, 0x08}));
        EXPECT_EQ(w.CanWriteRegisterBits(), has);
        EXPECT_EQ(w.WriteRegisterBit(CSpsChannel::kFlags, 0x3014, 15, false),
                  has ? BitWrite::kWritten : BitWrite::kUnsupported);
        ASSERT_EQ(coupler.Requests().size(), has ? 3u : 2u);
        if (has) {
            EXPECT_EQ(coupler.Requests()[2], (Bytes{0x12, 0x36, 0x00, 0x00, 0x00, 0x08, 0x01, 0x16,
                                                    0x30, 0x14, 0x7F, 0xFF, 0x00, 0x00}));
        }
    }
}

struct ReplyCase {
    const char* name;
    std::function<Bytes(const Bytes&)> reply;
    int result;
    int32_t modbusError;
    int32_t lastError;  // after UpdateState
};

TEST(WagoCoupler, RepliesThatAreNotTheAnswerFail) {
    testkit::TempRoot root;
    const ReplyCase cases[] = {
        {"exception 2", [](const Bytes& r) { return Bytes{r[0], r[1], 0, 0, 0, 3, 1, 0x83, 2}; },
         CEthernetFPCWorker::kException, 14, driverkit::kModbusNoSuchData},
        {"exception 9", [](const Bytes& r) { return Bytes{r[0], r[1], 0, 0, 0, 3, 1, 0x83, 9}; },
         CEthernetFPCWorker::kException, 17, xtarvo::kGeneralReadError},
        // Dropped: the reply to this request never comes.
        {"transaction 1",
         [](const Bytes& r) {
             return FakeCoupler::ReadReply(r, {7, 7}, 1);
         },
         CEthernetFPCWorker::kFailed, 12, -1},
        {"protocol 5",
         [](const Bytes& r) {
             Bytes b = FakeCoupler::ReadReply(r, {7, 7});
             b[3] = 5;
             return b;
         },
         CEthernetFPCWorker::kFailed, 22, -1},
        {"function 4",
         [](const Bytes& r) {
             Bytes b = FakeCoupler::ReadReply(r, {7, 7});
             b[7] = 4;
             return b;
         },
         CEthernetFPCWorker::kMalformed, 23, driverkit::kModbusBadHeader},
        {"byte count 255",
         [](const Bytes& r) {
             Bytes b = FakeCoupler::ReadReply(r, {7, 7});
             b[8] = 255;
             return b;
         },
         CEthernetFPCWorker::kMalformed, 20, driverkit::kModbusBadHeader},
        {"closed", [](const Bytes&) { return FakeCoupler::kClose; }, CEthernetFPCWorker::kFailed,
         12, -1},
        {"short", [](const Bytes& r) { return Bytes{r[0], r[1], 0, 0, 0, 7, 1, 3, 4, 0}; },
         CEthernetFPCWorker::kFailed, 20, -1},
    };
    for (const ReplyCase& c : cases) {
        SCOPED_TRACE(c.name);
        FakeCoupler coupler([&](const Bytes& r, int) {
            return FakeCoupler::IsSizesRead(r) ? FakeCoupler::SizesReply(r) : c.reply(r);
        });
        Driven w;
        ASSERT_TRUE(testkit::OpenText(w, wago::ReadWagoText, "127.0.0.1,1000,1", false));
        ASSERT_TRUE(w.IsConnected());
        uint8_t* buffer = w.GetProcessBuffer();
        std::fill(buffer, buffer + 8, 0xEE);
        EXPECT_FALSE(w.ReadRegisters(100, 2, buffer));
        EXPECT_EQ(w.GetLastResult(), c.result);
        EXPECT_EQ(w.GetModbusError(), c.modbusError);
        EXPECT_EQ(buffer[4], 0xEE);  // nothing copied
        w.UpdateState();
        EXPECT_EQ(w.GetLastError(), c.lastError);
        w.SleepBetweenJobs();
        const bool refused = c.lastError != CSpsWorker::kConnectionLost;
        const std::vector<uint32_t> pauses =
            refused ? std::vector<uint32_t>{1} : std::vector<uint32_t>{200, 1000, 1};
        EXPECT_EQ(w.pauses, pauses);
        // A reply read whole (an exception, a malformed one) keeps the connection; the others
        // end it and ask for a new one.
        EXPECT_EQ(w.HasSocket(), refused);
        EXPECT_EQ(w.GetPhase(), refused ? -1 : 0);
        EXPECT_EQ(coupler.Accepts(), 1);
    }
}

// A reply to another request (one repeated late) is dropped whole, and this request's taken on
// the same connection.
TEST(WagoCoupler, AReplyToAnotherRequestIsDroppedAndItsOwnTaken) {
    testkit::TempRoot root;
    FakeCoupler coupler([](const Bytes& r, int) {
        if (FakeCoupler::IsSizesRead(r))
            return FakeCoupler::SizesReply(r);
        Bytes b = FakeCoupler::ReadReply(r, {0xBAD0}, (r[0] << 8 | r[1]) - 1);
        const Bytes own = FakeCoupler::ReadReply(r, {0x0007});
        b.insert(b.end(), own.begin(), own.end());
        return b;
    });
    Driven w;
    ASSERT_TRUE(testkit::OpenText(w, wago::ReadWagoText, "127.0.0.1,2000,1", false));
    for (int i = 0; i < 3; ++i) {
        uint8_t out[2] = {};
        ASSERT_TRUE(w.ReadRegisters(4096, 1, out));
        EXPECT_EQ(out[0], 0);
        EXPECT_EQ(out[1], 7);
    }
    EXPECT_EQ(coupler.Accepts(), 1);
}

// A close that crosses a request on a connection that sat idle is the coupler's idle habit: the
// request is tried once more on a new connection. On a connection in use it fails.
TEST(WagoCoupler, ARequestACloseCrossedIsTriedOnceMoreAfterIdling) {
    testkit::TempRoot root;
    for (bool idle : {false, true}) {
        SCOPED_TRACE(idle ? "idle" : "in use");
        std::atomic<int> reads{0};
        FakeCoupler coupler([&](const Bytes& r, int) {
            if (FakeCoupler::IsSizesRead(r))
                return FakeCoupler::SizesReply(r);
            return ++reads == 1 ? FakeCoupler::kClose : FakeCoupler::ReadReply(r, {7});
        });
        Driven w;
        ASSERT_TRUE(testkit::OpenText(w, wago::ReadWagoText, "127.0.0.1,2000,1", false));
        if (idle)
            std::this_thread::sleep_for(platform::IdleWatch::kIdle +
                                        std::chrono::milliseconds(100));
        uint8_t out[2] = {};
        EXPECT_EQ(w.ReadRegisters(4096, 1, out), idle);
        EXPECT_EQ(out[1], idle ? 7 : 0);
        EXPECT_EQ(coupler.Accepts(), idle ? 2 : 1);
    }
}

TEST(WagoCoupler, FlushReceiveDropsWhatCameUnasked) {
    testkit::TempRoot root;
    FakeCoupler coupler([](const Bytes& r, int) {
        if (FakeCoupler::IsSizesRead(r))
            return FakeCoupler::SizesReply(r);
        Bytes b = FakeCoupler::CountingReply(r);
        b.insert(b.end(), {1, 2, 3, 4, 5});
        return b;
    });
    Driven w;
    ASSERT_TRUE(testkit::OpenText(w, wago::ReadWagoText, "127.0.0.1,2000,1", false));
    uint8_t out[2] = {};
    ASSERT_TRUE(w.ReadRegisters(0, 1, out));
    long dropped = 0;
    EXPECT_TRUE(WaitFor([&] {
        dropped += w.FlushReceive();
        return dropped >= 5;
    }));
    EXPECT_EQ(dropped, 5);
    Driven closed;
    EXPECT_EQ(closed.FlushReceive(), -1);
}

TEST(WagoCoupler, ALateWriteReplyIsNeverTakenForTheNextRead) {
    testkit::TempRoot root;
    std::atomic<bool> late{false};
    FakeCoupler coupler([&](const Bytes& r, int) -> Bytes {
        if (FakeCoupler::IsSizesRead(r))
            return FakeCoupler::SizesReply(r);
        if (r[7] == 16) {
            // Answers after the worker has given up waiting.
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            late = true;
            return FakeCoupler::WriteReply(r);
        }
        return FakeCoupler::ReadReply(r, {0xAAAA});
    });
    Driven w;
    ASSERT_TRUE(testkit::OpenText(w, wago::ReadWagoText, "127.0.0.1,1000,1", false));
    const uint8_t value[] = {0x12, 0x34};
    EXPECT_FALSE(w.WriteRegisters(4096, 1, value));
    EXPECT_EQ(w.GetLastResult(), CEthernetFPCWorker::kFailed);
    w.UpdateState();
    EXPECT_EQ(w.GetLastError(), CEthernetFPCWorker::kConnectionLost);
    w.SleepBetweenJobs();
    EXPECT_FALSE(w.HasSocket());
    ASSERT_TRUE(WaitFor([&] { return late.load(); }));
    ASSERT_TRUE(testkit::OpenText(w, wago::ReadWagoText, "127.0.0.1,2000,1", false));
    EXPECT_EQ(coupler.Accepts(), 2);
    uint8_t out[2] = {};
    EXPECT_TRUE(w.ReadRegisters(4096, 1, out));
    EXPECT_EQ(out[0], 0xAA);
    EXPECT_EQ(out[1], 0xAA);
}

TEST(WagoCoupler, ASilentCouplerIsLeftAndConnectedAgainByTheCycle) {
    testkit::TempRoot root;
    std::atomic<int> reads{0};
    std::atomic<Clock::rep> unanswered{0};  // when the read left unanswered came
    FakeCoupler coupler([&](const Bytes& r, int) -> Bytes {
        if (FakeCoupler::IsSizesRead(r))
            return FakeCoupler::SizesReply(r);
        // The first block read goes unanswered; later ones are answered.
        if (++reads > 1)
            return FakeCoupler::ReadReply(r, {0x0042});
        unanswered = Clock::now().time_since_epoch().count();
        return Bytes();
    });
    LinkPtr link = StartedLink(CouplerText("127.0.0.1,100,1"), &CouplerCollector());
    ASSERT_NE(link->GetWorker(), nullptr);
    WorkerStop stop{link->GetWorker()};
    XItemRef item = AddItem(link.get(), "%RW4096");
    ASSERT_NE(item.handle, 0);
    XItemValue v{};
    ASSERT_TRUE(ReadValue(link.get(), item.handle, v));
    // The first answer is the lost connection's error.
    EXPECT_EQ(v.status, CEthernetFPCWorker::kConnectionLost);
    ASSERT_TRUE(WaitFor([&] { return coupler.Accepts() >= 2; }));
    // The time-out, 200 ms, the close, 1000 ms: the new connection comes no sooner. Timed from
    // the coupler's side, as the answer may be seen late on a loaded machine.
    ASSERT_NE(unanswered.load(), 0) << "the coupler never got the read it leaves unanswered";
    const Clock::time_point silent{Clock::duration(unanswered.load())};
    EXPECT_GE(Clock::now() - silent, std::chrono::milliseconds(1200));
    EXPECT_GE(coupler.Closes(), 1);
    ASSERT_TRUE(ReadValue(link.get(), item.handle, v));
    EXPECT_EQ(v.status, 0);
    EXPECT_EQ(v.value.u16, 0x42);
}

// A write that went out and got no answer of its own (the coupler silent, closing the
// connection it is using, answering with another function code in the write's transaction, or
// with exception 5, "acknowledge") may have been carried out: its item is told so (-65), never a
// plain failure nor that a connection could not be made, and the log says which write it was
// and what came instead.
TEST(WagoCoupler, AWriteThatGotNoAnswerIsToldAsOfUnknownFate) {
    testkit::TempRoot root;
    // Markers of answers made from the request.
    const Bytes kOtherFunction = {0xF1}, kAcknowledge = {0xF2};
    const struct Case {
        const char* what;
        const char* address;
        Bytes answer;  // to the first write
        const char* logged;
    } cases[] = {
        {"a silent coupler", "%RW4100,rw", Bytes(),
         "WriteRegisters: the write of 1 registers at 4100 went out and got no answer; whether "
         "the coupler carried it out is unknown"},
        {"a close", "%RW4101,rw", FakeCoupler::kClose,
         "WriteRegisters: the write of 1 registers at 4101 went out and got no answer; whether "
         "the coupler carried it out is unknown"},
        {"a silent coupler under a bit", "%MW7.3,rw", Bytes(),
         "WriteRegisterBit: the write of bit 3 of register 12295 went out and got no answer; "
         "whether the coupler carried it out is unknown"},
        // Carried out, answered with another function code in the write's own transaction.
        {"a reply with another function code", "%RW4102,rw", kOtherFunction,
         "WriteRegisters: the write of 1 registers at 4102 went out and got a reply that does not "
         "answer it; whether the coupler carried it out is unknown"},
        // "Acknowledge": the coupler took it and is still at work on it.
        {"exception 5", "%RW4103,rw", kAcknowledge,
         "WriteRegisters: the write of 1 registers at 4103 went out and was answered with "
         "exception 5 (the coupler took it and is still at work on it); whether the coupler "
         "carried it out is unknown"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::atomic<int> writes{0};
        FakeCoupler coupler([&](const Bytes& r, int) -> Bytes {
            if (FakeCoupler::IsSizesRead(r))
                return FakeCoupler::SizesReply(r);
            if (r[7] == 3)
                return FakeCoupler::CountingReply(r);
            if (++writes == 1 && c.answer == kOtherFunction) {
                Bytes echo(r.begin(), r.begin() + 12);
                echo[5] = 6;
                echo[7] = 6;
                return echo;
            }
            if (writes == 1 && c.answer == kAcknowledge)
                return Bytes{r[0], r[1], 0, 0, 0, 3, 1, static_cast<uint8_t>(r[7] | 0x80), 5};
            if (writes == 1)
                return c.answer;
            Bytes echo(r.begin(), r.begin() + 12);
            echo[5] = 6;
            if (r[7] == 22)
                echo.assign(r.begin(), r.begin() + 14);
            return echo;
        });
        LinkPtr link = StartedLink(CouplerText("127.0.0.1,300,1"), &CouplerCollector());
        ASSERT_NE(link->GetWorker(), nullptr);
        WorkerStop stop{link->GetWorker()};
        XItemRef item = AddItem(link.get(), c.address);
        ASSERT_NE(item.handle, 0);
        XItemValue v{};
        ASSERT_TRUE(ReadValue(link.get(), item.handle, v));
        ASSERT_EQ(v.status, 0);
        std::int32_t status = 0;
        XValue value{};
        value.u16 = 1;
        ASSERT_TRUE(WriteValue(link.get(), item.handle, item.type, value, &status));
        EXPECT_EQ(status, xtarvo::kWriteUnanswered);
        EXPECT_NE(ReadLog().find(c.logged), std::string::npos) << ReadLog();
        // The next connection takes the next write.
        EXPECT_TRUE(WaitFor([&] {
            return WriteValue(link.get(), item.handle, item.type, value, &status) && status == 0;
        }));
    }
}

// Only a request that went out whole and got no reply of its own leaves its fate unknown: one
// refused before it could go (no connection, after a read that got no answer) or answered with
// an exception does not.
TEST(WagoCoupler, OnlyARequestThatWentOutAndGotNoReplyIsUnanswered) {
    testkit::TempRoot root;
    FakeCoupler coupler([](const Bytes& r, int) -> Bytes {
        if (FakeCoupler::IsSizesRead(r))
            return FakeCoupler::SizesReply(r);
        if (r[9] == 0x02)  // register 4098: refused
            return Bytes{r[0], r[1], 0, 0, 0, 3, 1, static_cast<uint8_t>(r[7] | 0x80), 2};
        return Bytes();  // silence
    });
    Driven w;
    ASSERT_TRUE(testkit::OpenText(w, wago::ReadWagoText, "127.0.0.1,200,1", false));
    const uint8_t value[] = {0, 1};
    EXPECT_FALSE(w.WriteRegisters(4098, 1, value));
    EXPECT_FALSE(w.WasUnanswered()) << "an exception reply";
    EXPECT_FALSE(w.WriteRegisters(4096, 1, value));
    EXPECT_TRUE(w.WasUnanswered()) << "silence";
    uint8_t out[2] = {};
    EXPECT_FALSE(w.ReadRegisters(4096, 1, out));
    w.UpdateState();
    w.SleepBetweenJobs();  // the lost connection is given up
    ASSERT_FALSE(w.IsConnected());
    EXPECT_FALSE(w.WriteBlock(CSpsChannel::kRegisters, 0, 4096, 1));
    EXPECT_FALSE(w.WasUnanswered()) << "nothing sent without a connection";
}

TEST(WagoCoupler, AnUnreachableCouplerShowsTheErrorAndIsTriedAgain) {
    testkit::TempRoot root;
    platform::TcpListener closed;
    ASSERT_TRUE(closed.Listen("127.0.0.1", 0));
    const uint16_t port = closed.Port();
    closed.Close();
    platform::Registry::SetDword(platform::Hive::LocalMachine, CEthernetFPCWorker::kPortKey,
                                 CEthernetFPCWorker::kPortValue, port);
    TraySpy tray;
    LinkPtr link = StartedLink(CouplerText("127.0.0.1,200,1"), &CouplerCollector());
    ASSERT_NE(link->GetWorker(), nullptr);
    WorkerStop stop{link->GetWorker()};
    XItemRef item = AddItem(link.get(), "%MW1");
    XItemValue v{};
    ASSERT_TRUE(ReadValue(link.get(), item.handle, v));
    EXPECT_EQ(v.status, CEthernetFPCWorker::kConnectionLost);
    EXPECT_TRUE(WaitFor([&] {
        return link->GetWorker()->GetState() == driverkit::CXWorker::kStateError &&
               tray.m_tray.load() == driverkit::kTrayError;
    }));
    // Once a coupler answers (the port is read at every attempt) the worker connects.
    FakeCoupler coupler([](const Bytes& r, int) {
        return FakeCoupler::IsSizesRead(r) ? FakeCoupler::SizesReply(r)
                                           : FakeCoupler::CountingReply(r);
    });
    ASSERT_TRUE(WaitFor([&] { return ReadValue(link.get(), item.handle, v) && v.status == 0; }));
    EXPECT_EQ(v.value.u16, 1);
    EXPECT_EQ(link->GetWorker()->GetState(), driverkit::CXWorker::kStateRunning);
    EXPECT_EQ(tray.m_tray.load(), driverkit::kTrayConnected);
}

}  // namespace
}  // namespace wago::test
