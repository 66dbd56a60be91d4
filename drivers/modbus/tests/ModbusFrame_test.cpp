/*
 * Checks the engine from both sides of the wire: the exact bytes its requests put out, and the
 * result code, function and data it draws from replies. The serial tests run on one thread in a
 * fixed order: send a request, inject the slave's bytes into a fake line, then ask for the
 * response. The TCP tests talk over loopback to a scripted slave on its own thread, which plays
 * one step per request, so the list of steps must match the order of the requests. Several tests
 * make a second exchange after a bad one, to show that the line or stream is still in step.
 */
#include "drivers/modbus/ModbusFrame.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "drivers/modbus/SerialLine.h"
#include "drivers/modbus/TcpClient.h"
#include "platform/serial/FakeLine.h"
#include "testkit/TempRoot.h"
#include "testkit/WaitFor.h"

namespace modbus {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Appends the CRC low byte first, the order RTU puts on the wire: for 01 03 00 00 00 0A the CRC is
// 0xCDC5 and the frame ends in C5 CD.
Bytes WithCrc(Bytes b) {
    std::uint16_t crc = CModbusFrame::Crc16(b.data(), b.size());
    b.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    b.push_back(static_cast<std::uint8_t>(crc >> 8));
    return b;
}

Bytes Text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

// An engine on a fake serial line; the test plays the slave.
struct SerialBench {
    // The fake is created before the line is opened, since the port name "fake:modbus:" refers to
    // it. A failed open is only recorded here, because gtest's ASSERT macros cannot be used in a
    // constructor.
    explicit SerialBench(int mode, std::uint8_t end = '\n') : engine(1024, mode, end) {
        fake = platform::FakeLine::Create("modbus");
        EXPECT_EQ(line.Open("fake:modbus:", 9600, 2, 0, 8, 0), 0);
        engine.BindSerial(&line);
    }
    testkit::TempRoot root;
    std::shared_ptr<platform::FakeLine> fake;
    // Declared before the engine, which is given a pointer to it: members are destroyed in reverse
    // order, so the line outlives the engine.
    CSerialLine line;
    CModbusFrame engine;
};

TEST(ModbusFrame, RequestsGoOutByteForByte) {
    const std::uint8_t regs[] = {0x12, 0x34, 0xAB, 0xCD};
    // Nine coils packed from the lowest bit up: eight in 0xFF, the ninth in bit 0 of 0x01, hence a
    // byte count of 2 in the frame.
    const std::uint8_t coils[] = {0xFF, 0x01};
    struct Case {
        const char* what;
        int mode;
        // These go into the frame as they stand, start and count as 16-bit values with the high
        // byte first: start -1 becomes FF FF, and with function 5 the count field carries the
        // coil's value, FF 00.
        int slave, function, start, count;
        const std::uint8_t* data;
        int length;
        Bytes wire;
    } cases[] = {
        {"read registers, RTU",
         CModbusFrame::kRtu,
         1,
         3,
         0,
         10,
         nullptr,
         0,
         {0x01, 0x03, 0x00, 0x00, 0x00, 0x0A, 0xC5, 0xCD}},
        {"read registers, ASCII", CModbusFrame::kAscii, 1, 3, 0, 10, nullptr, 0,
         Text(":01030000000AF2\r\n")},
        {"two registers with function 16: byte count 4", CModbusFrame::kRtu, 17, 16, 0x0102, 2,
         regs, 4, WithCrc({0x11, 0x10, 0x01, 0x02, 0x00, 0x02, 0x04, 0x12, 0x34, 0xAB, 0xCD})},
        {"a coil with function 5: the value as the count", CModbusFrame::kRtu, 1, 5, 0xAC, 0xFF00,
         nullptr, 0, WithCrc({0x01, 0x05, 0x00, 0xAC, 0xFF, 0x00})},
        {"a register with function 6 in ASCII", CModbusFrame::kAscii, 2, 6, 1, 0x0A0B, nullptr, 0,
         Text(":020600010A0BE2\r\n")},
        {"nine coils with function 15", CModbusFrame::kRtu, 1, 15, 0x13, 9, coils, 2,
         WithCrc({0x01, 0x0F, 0x00, 0x13, 0x00, 0x09, 0x02, 0xFF, 0x01})},
        {"address 0 of the data model goes out as 65535", CModbusFrame::kRtu, 1, 3, -1, 1, nullptr,
         0, WithCrc({0x01, 0x03, 0xFF, 0xFF, 0x00, 0x01})},
    };
    for (const auto& c : cases) {
        // A new bench for each case, so the bytes taken from the fake belong to this request
        // alone.
        SerialBench bench(c.mode);
        EXPECT_EQ(bench.engine.Request(c.slave, c.function, c.start, c.count, c.data, c.length), 0)
            << c.what;
        EXPECT_EQ(bench.fake->TakeWritten(), c.wire) << c.what;
    }
    // ASCII ending in CR only.
    SerialBench cr(CModbusFrame::kAscii, '\r');
    EXPECT_EQ(cr.engine.Request(1, 3, 0, 10), 0);
    EXPECT_EQ(cr.fake->TakeWritten(), Text(":01030000000AF2\r"));
}

TEST(ModbusFrame, RefusedRequestsSendNothing) {
    SerialBench bench(CModbusFrame::kRtu);
    Bytes big(256, 0);
    // A slave number has one byte in the frame, so 256 and -1 are the nearest values outside its
    // range on either side.
    EXPECT_EQ(bench.engine.Request(256, 3, 0, 1), CModbusFrame::kFailed);
    EXPECT_EQ(bench.engine.Request(-1, 3, 0, 1), CModbusFrame::kFailed);
    // A byte count that would not fit its one byte.
    EXPECT_EQ(bench.engine.Request(1, 16, 0, 128, big.data(), 256), CModbusFrame::kFailed);
    CModbusFrame unknownMode(1024, 3, '\n');
    unknownMode.BindSerial(&bench.line);
    EXPECT_EQ(unknownMode.Request(1, 3, 0, 1), CModbusFrame::kFailed);
    // A frame larger than the buffer.
    CModbusFrame small(256, CModbusFrame::kAscii, '\n');
    small.BindSerial(&bench.line);
    EXPECT_EQ(small.Write(1, 16, big.data(), 200), CModbusFrame::kFailed);
    // One check covers all the refusals above, because the three engines share the bench's line. A
    // frame sent in part would show up here too.
    EXPECT_TRUE(bench.fake->TakeWritten().empty());
    // Bound to neither a serial line nor a TCP client: both directions must fail by return code.
    CModbusFrame unbound(1024, CModbusFrame::kRtu, '\n');
    EXPECT_EQ(unbound.Request(1, 3, 0, 1), CModbusFrame::kFailed);
    int slave, function;
    std::uint8_t buffer[8];
    EXPECT_EQ(unbound.Response(slave, function, buffer, sizeof buffer, 100), CModbusFrame::kFailed);
}

TEST(ModbusFrame, CrcAndLrc) {
    const std::uint8_t request[] = {0x01, 0x03, 0x00, 0x00, 0x00, 0x0A};
    // The same bytes as the first case of the request test, where this value appears on the wire
    // as C5 CD.
    EXPECT_EQ(CModbusFrame::Crc16(request, sizeof request), 0xCDC5);
    // The LRC is the two's complement of the byte sum: 01 + 03 + 0A = 0x0E, and 0x100 - 0x0E =
    // 0xF2.
    EXPECT_EQ(CModbusFrame::Lrc(request, sizeof request), 0xF2);
    const std::uint8_t exception[] = {0x01, 0x83, 0x02};
    EXPECT_EQ(CModbusFrame::Crc16(exception, sizeof exception), 0xF1C0);  // 01 83 02 C0 F1
    // With a length of 0 there is nothing to sum, so the null pointer must not be read.
    EXPECT_EQ(CModbusFrame::Lrc(nullptr, 0), 0);
}

// Replies of a slave on a serial line to a request; what the engine makes of each.
TEST(ModbusFrame, SerialRepliesAreCheckedBeforeUse) {
    struct Case {
        const char* what;
        int mode;
        int function, count;  // the request (slave 1, start 0)
        Bytes reply;
        // Smaller than 260 in one case only: 100 registers are asked for and the reply announces
        // the matching 200 bytes, so the 100-byte buffer is the sole reason to refuse. That reply
        // ends right after its count, and the expected kMismatch rather than kFailed shows that
        // the refusal does not wait for the data.
        int bufferSize;
        // The number of data bytes on success. For a write's echo that is 4, the address and the
        // value.
        int result;
        // What the engine reports even when it fails. It is -1 where no function was decoded: no
        // reply at all, ASCII without its colon, or ASCII cut short. An RTU reply cut short after
        // its function byte still reports 3.
        int replyFunction;
        Bytes data;  // in the buffer when the result is >= 0; the exception code otherwise
    } cases[] = {
        {"four register bytes",
         CModbusFrame::kRtu,
         3,
         2,
         WithCrc({0x01, 0x03, 0x04, 0x00, 0x2A, 0xFF, 0xFE}),
         260,
         4,
         3,
         {0x00, 0x2A, 0xFF, 0xFE}},
        {"bad CRC",
         CModbusFrame::kRtu,
         3,
         2,
         {0x01, 0x03, 0x04, 0x00, 0x2A, 0xFF, 0xFE, 0, 0},
         260,
         CModbusFrame::kChecksum,
         3,
         {}},
        {"exception 02",
         CModbusFrame::kRtu,
         3,
         2,
         {0x01, 0x83, 0x02, 0xC0, 0xF1},
         260,
         CModbusFrame::kFailed,
         0x83,
         {0x02}},
        {"exception with a bad CRC",
         CModbusFrame::kRtu,
         3,
         2,
         {0x01, 0x83, 0x02, 0xC0, 0xF2},
         260,
         CModbusFrame::kChecksum,
         0x83,
         {}},
        {"a count that was not asked for",
         CModbusFrame::kRtu,
         3,
         2,
         WithCrc({0x01, 0x03, 0x02, 0x00, 0x2A}),
         260,
         CModbusFrame::kMismatch,
         3,
         {}},
        {"a count larger than the buffer",
         CModbusFrame::kRtu,
         3,
         100,
         WithCrc({0x01, 0x03, 200}),
         100,
         CModbusFrame::kMismatch,
         3,
         {}},
        {"another slave",
         CModbusFrame::kRtu,
         3,
         1,
         WithCrc({0x02, 0x03, 0x02, 0x00, 0x2A}),
         260,
         CModbusFrame::kMismatch,
         3,
         {}},
        {"another function",
         CModbusFrame::kRtu,
         3,
         1,
         WithCrc({0x01, 0x04, 0x02, 0x00, 0x2A}),
         260,
         CModbusFrame::kMismatch,
         4,
         {}},
        {"stops half way",
         CModbusFrame::kRtu,
         3,
         2,
         {0x01, 0x03, 0x04, 0x00},
         260,
         CModbusFrame::kFailed,
         3,
         {}},
        {"nothing", CModbusFrame::kRtu, 3, 2, {}, 260, CModbusFrame::kFailed, -1, {}},
        {"ten coils in two bytes",
         CModbusFrame::kRtu,
         1,
         10,
         WithCrc({0x01, 0x01, 0x02, 0xA5, 0x01}),
         260,
         2,
         1,
         {0xA5, 0x01}},
        {"a write echoed",
         CModbusFrame::kRtu,
         6,
         0x1234,
         WithCrc({0x01, 0x06, 0x00, 0x00, 0x12, 0x34}),
         260,
         4,
         6,
         {0x00, 0x00, 0x12, 0x34}},
        {"a write echoed with another value",
         CModbusFrame::kRtu,
         6,
         0x1234,
         WithCrc({0x01, 0x06, 0x00, 0x00, 0x12, 0x35}),
         260,
         CModbusFrame::kMismatch,
         6,
         {}},
        {"ASCII, lower-case digits",
         CModbusFrame::kAscii,
         3,
         1,
         Text(":010302002ad0\r\n"),
         260,
         2,
         3,
         {0x00, 0x2A}},
        {"ASCII, bad LRC",
         CModbusFrame::kAscii,
         3,
         1,
         Text(":010302002AD1\r\n"),
         260,
         CModbusFrame::kChecksum,
         3,
         {}},
        {"ASCII exception",
         CModbusFrame::kAscii,
         3,
         1,
         Text(":0183027A\r\n"),
         260,
         CModbusFrame::kFailed,
         0x83,
         {0x02}},
        {"ASCII without a colon: bytes out of step",
         CModbusFrame::kAscii,
         3,
         1,
         Text("010302002AD0\r\n"),
         260,
         CModbusFrame::kMismatch,
         -1,
         {}},
        {"a whole reply with bytes right behind it",
         CModbusFrame::kRtu,
         3,
         1,
         [] {
             // The frame itself is complete and its CRC is right; the one extra byte behind it is
             // enough to make the reply a mismatch.
             Bytes b = WithCrc({0x01, 0x03, 0x02, 0x00, 0x2A});
             b.push_back(0x01);
             return b;
         }(),
         260,
         CModbusFrame::kMismatch,
         3,
         {}},
        {"ASCII stops half way",
         CModbusFrame::kAscii,
         3,
         1,
         Text(":010302"),
         260,
         CModbusFrame::kFailed,
         -1,
         {}},
    };
    for (const auto& c : cases) {
        SerialBench bench(c.mode);
        ASSERT_EQ(bench.engine.Request(1, c.function, 0, c.count), 0) << c.what;
        // Takes the request's bytes off the fake; their content is checked in another test.
        bench.fake->TakeWritten();
        // Must come after the request, because a request drops whatever already waits on the line
        // and would take this reply with it.
        bench.fake->Inject(c.reply);
        // A value no case expects, so a function the engine left unset would fail the comparison
        // below.
        int slave = -5, function = -5;
        // The 0xEE filling appears in none of the expected data, so bytes the engine did not write
        // cannot pass for a reply.
        std::vector<std::uint8_t> buffer(static_cast<std::size_t>(c.bufferSize), 0xEE);
        int result = bench.engine.Response(slave, function, buffer.data(), c.bufferSize, 300);
        EXPECT_EQ(result, c.result) << c.what;
        EXPECT_EQ(function, c.replyFunction) << c.what;
        // Cases without expected data say nothing about the buffer's content.
        if (!c.data.empty()) {
            Bytes got(buffer.begin(), buffer.begin() + static_cast<long>(c.data.size()));
            EXPECT_EQ(got, c.data) << c.what;
        }
        // After these two results the rest of the input cannot be trusted to start at a frame, so
        // it has to be purged. Exceptions and replies cut short, both kFailed, are not held to
        // this.
        if (result == CModbusFrame::kMismatch || result == CModbusFrame::kChecksum) {
            EXPECT_FALSE(bench.fake->Purges().empty()) << c.what << ": input not dropped";
        }
    }
}

// After a reply from another slave the line is in step again: the next reply is read whole.
TEST(ModbusFrame, SerialLineInStepAfterAStrayReply) {
    SerialBench bench(CModbusFrame::kRtu);
    ASSERT_EQ(bench.engine.Request(1, 3, 0, 1), 0);
    // Well formed and with a good CRC; only the slave number, 2 instead of 1, is wrong.
    bench.fake->Inject(WithCrc({0x02, 0x03, 0x02, 0x00, 0x2A}));
    int slave, function;
    std::uint8_t buffer[16];
    EXPECT_EQ(bench.engine.Response(slave, function, buffer, sizeof buffer, 300),
              CModbusFrame::kMismatch);
    ASSERT_EQ(bench.engine.Request(1, 3, 0, 1), 0);
    bench.fake->Inject(WithCrc({0x01, 0x03, 0x02, 0x12, 0x34}));
    EXPECT_EQ(bench.engine.Response(slave, function, buffer, sizeof buffer, 300), 2);
    // 12 34 can only come from the second reply, as the stray one carried 00 2A.
    EXPECT_EQ(buffer[0], 0x12);
    EXPECT_EQ(buffer[1], 0x34);
}

// A reply repeated (or one that came late) waits on the line before the next request: it is
// dropped, so the next reply read is the answer to that request.
TEST(ModbusFrame, SerialBytesThatWaitBeforeARequestAreDropped) {
    SerialBench bench(CModbusFrame::kRtu);
    // Slave, function, count and CRC all fit the request below. An RTU frame has no field that
    // could tell it from the real answer, so only its arrival before the request gives it away.
    const Bytes stale = WithCrc({0x01, 0x03, 0x02, 0x12, 0x34});
    bench.fake->Inject(stale);
    ASSERT_EQ(bench.engine.Request(1, 3, 0, 1), 0);
    EXPECT_FALSE(bench.fake->Purges().empty());
    bench.fake->Inject(WithCrc({0x01, 0x03, 0x02, 0x00, 0x07}));
    int slave, function;
    std::uint8_t buffer[16];
    EXPECT_EQ(bench.engine.Response(slave, function, buffer, sizeof buffer, 300), 2);
    // The stale reply would have left 0x34 here.
    EXPECT_EQ(buffer[1], 0x07);
}

// A scripted Modbus/TCP slave: each step reads one request and answers it (or not).
class FakeTcpSlave {
public:
    using Step = std::function<void(platform::TcpConnection&, const Bytes& request)>;
    // The listener is opened before the thread starts, so Port() is valid as soon as the
    // constructor returns. Port 0 lets the system pick a free one. The thread is started in the
    // body, when the flag and counter declared after it have been initialised.
    explicit FakeTcpSlave(std::vector<Step> steps) : steps_(std::move(steps)) {
        EXPECT_TRUE(listener_.Listen("127.0.0.1", 0));
        thread_ = std::thread([this] { Run(); });
    }
    // The waits for a connection or a header last 100 ms at a time, so the thread soon sees the
    // flag, even with steps left unplayed. A step already running is not interrupted, and the join
    // waits for it.
    ~FakeTcpSlave() {
        done_ = true;
        thread_.join();
    }
    int Port() const { return listener_.Port(); }
    int Connections() const { return connections_; }
    // Set by a test to release a step that holds its reply back until the client has timed out.
    std::atomic<bool> clientGaveUp{false};

private:
    void Run() {
        // Lives outside the loop over the steps, so successive requests can share one connection.
        // connections_ then counts how often the client had to connect.
        platform::TcpConnection connection;
        for (auto& step : steps_) {
            Bytes request;
            while (!done_) {
                if (!connection.IsOpen() || connection.PeerClosed()) {
                    connection = listener_.Accept(100);
                    if (connection.IsOpen())
                        ++connections_;
                    continue;
                }
                std::uint8_t header[6];
                // Clears the last error so that the check below judges this receive alone: a
                // time-out means the client is merely idle and keeps the connection, another error
                // closes it.
                connection.ClearError();
                if (connection.Receive(header, 6, 100) != 6) {
                    // Gone (closed or reset by the client): wait for its next connection.
                    if (connection.PeerClosed() ||
                        connection.LastError() != platform::TcpConnection::kTimedOut)
                        connection.Close();
                    continue;
                }
                request.assign(header, header + 6);
                // Bytes 4 and 5 hold the length of what follows the first six, high byte first: 00
                // 0B gives 6 + 11 = 17 bytes in all.
                request.resize(6 + static_cast<std::size_t>(header[4] << 8 | header[5]));
                connection.Receive(request.data() + 6, request.size() - 6, 5000);
                break;
            }
            // The wait also ends without a request when the test is over; the step must not run
            // then.
            if (done_)
                return;
            step(connection, request);
        }
    }
    std::vector<Step> steps_;
    platform::TcpListener listener_;
    std::thread thread_;
    std::atomic<bool> done_{false};
    std::atomic<int> connections_{0};
};

// The reply with the request's transaction, as slaves echo it.
Bytes Echo(Bytes reply, const Bytes& request) {
    reply[0] = request[0];
    reply[1] = request[1];
    return reply;
}

// The lambda keeps its own copy of the reply, since it runs later on the slave's thread. The first
// two bytes given are overwritten, so callers write them as 0, 0.
FakeTcpSlave::Step Answer(Bytes reply) {
    return [reply](platform::TcpConnection& c, const Bytes& request) {
        const Bytes echoed = Echo(reply, request);
        c.Send(echoed.data(), echoed.size());
    };
}

// The client comes before the engine for the same reason as the line in SerialBench: the engine
// holds a pointer to it. The slave must already be listening, as its port is read here.
struct TcpBench {
    explicit TcpBench(FakeTcpSlave& slave)
        : client("127.0.0.1", slave.Port()), engine(1024, CModbusFrame::kRtu, '\n') {
        client.SetTimeout(5000);
        engine.BindTcp(&client);
    }
    // One full exchange with slave 1 from address 0. If the request is refused it returns -100
    // without waiting for a response and leaves replyFunction as it was; otherwise it returns the
    // engine's own result.
    int Read(int function, int count, std::uint8_t* buffer, int size, int& replyFunction,
             int timeoutMs = 5000) {
        if (engine.Request(1, function, 0, count) != 0)
            return -100;
        int slave;
        return engine.Response(slave, replyFunction, buffer, size, timeoutMs);
    }
    CTcpClient client;
    CModbusFrame engine;
};

TEST(ModbusFrameTcp, RequestFrameAndAnExceptionThenAGoodExchange) {
    // Declared before the slave, whose thread writes it: the slave is destroyed first, and its
    // destructor joins that thread.
    Bytes seen;
    FakeTcpSlave slave({
        [&seen](platform::TcpConnection& c, const Bytes& request) {
            // Stored before the reply is sent, so the test can look at it once the response has
            // come back.
            seen = request;
            // 0x90 is function 16 (0x10) with the exception bit 0x80 set. The length 3 covers
            // unit, function and exception code.
            Bytes reply = Echo({0, 0, 0, 0, 0, 3, 1, 0x90, 0x02}, request);
            c.Send(reply.data(), reply.size());
        },
        Answer({0, 0, 0, 0, 0, 5, 1, 3, 2, 0x12, 0x34}),
    });
    TcpBench bench(slave);
    const std::uint8_t values[] = {0, 1, 0, 2};
    ASSERT_EQ(bench.engine.Request(1, 16, 0, 2, values, 4), 0);
    int unit, function;
    std::uint8_t buffer[260];
    EXPECT_EQ(bench.engine.Response(unit, function, buffer, sizeof buffer, 5000),
              CModbusFrame::kFailed);
    EXPECT_EQ(function, 0x90);
    EXPECT_EQ(buffer[0], 0x02);
    // Each request its own transaction, from 1.
    EXPECT_EQ(seen, (Bytes{0, 1, 0, 0, 0, 0x0B, 1, 16, 0, 0, 0, 2, 4, 0, 1, 0, 2}));
    EXPECT_EQ(bench.Read(3, 1, buffer, sizeof buffer, function), 2);
    EXPECT_EQ(buffer[0], 0x12);
    // The exception was a complete frame, so the read after it used the same connection.
    EXPECT_EQ(slave.Connections(), 1);

    // The plain read request of the documentation.
    std::atomic<bool> got{false};
    Bytes plain;
    FakeTcpSlave other({[&](platform::TcpConnection&, const Bytes& r) {
        plain = r;
        // Set after the request is stored, so a test thread that sees the flag also sees the
        // bytes.
        got = true;
    }});
    TcpBench second(other);
    ASSERT_EQ(second.engine.Request(1, 3, 0, 10), 0);
    // This slave sends no reply to wait for, so the flag is polled, for at most 1500 times 10 ms,
    // or 15 s.
    for (int i = 0; i < 1500 && !got; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(got);
    EXPECT_EQ(plain, (Bytes{0, 1, 0, 0, 0, 6, 1, 3, 0, 0, 0, 0x0A}));
}

// A reply that does not answer its request fails it. One read whole by its length field
// leaves the stream in step and the connection open; one that breaks the framing closes it.
TEST(ModbusFrameTcp, BadRepliesFailTheirRequestOnly) {
    struct Case {
        const char* what;
        Bytes reply;
        // Registers asked for. With 2 of them a count of 4 bytes is right, which leaves the 3-byte
        // buffer as the only fault in that case.
        int count;
        int bufferSize;
        int result;
        // True where the end of the frame cannot be relied on: a wrong protocol id, or fewer bytes
        // than the length field promised. A length one too long still closes nothing, because the
        // extra byte is really there and is read with the frame.
        bool closes;
    } cases[] = {
        {"protocol id not 0",
         {0, 0, 0, 1, 0, 5, 1, 3, 2, 0, 1},
         1,
         260,
         CModbusFrame::kMismatch,
         true},
        {"length field too long",
         {0, 0, 0, 0, 0, 6, 1, 3, 2, 0, 1, 9},
         1,
         260,
         CModbusFrame::kMismatch,
         false},
        {"count not asked for",
         {0, 0, 0, 0, 0, 7, 1, 3, 4, 0, 1, 0, 2},
         1,
         260,
         CModbusFrame::kMismatch,
         false},
        {"count over the buffer",
         {0, 0, 0, 0, 0, 7, 1, 3, 4, 0, 1, 0, 2},
         2,
         3,
         CModbusFrame::kMismatch,
         false},
        {"another function",
         {0, 0, 0, 0, 0, 5, 1, 4, 2, 0, 1},
         1,
         260,
         CModbusFrame::kMismatch,
         false},
        {"stops half way", {0, 0, 0, 0, 0, 5, 1, 3}, 1, 260, CModbusFrame::kFailed, true},
    };
    for (const auto& c : cases) {
        FakeTcpSlave slave({
            [&c](platform::TcpConnection& conn, const Bytes& request) {
                const Bytes reply = Echo(c.reply, request);
                conn.Send(reply.data(), reply.size());
                if (std::string(c.what) == "stops half way")
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
            },
            Answer({0, 0, 0, 0, 0, 5, 1, 3, 2, 0x55, 0x66}),
        });
        TcpBench bench(slave);
        int function;
        std::vector<std::uint8_t> buffer(static_cast<std::size_t>(c.bufferSize));
        // The shorter time-out bounds the wait in the case that stops half way, where the missing
        // bytes never come.
        EXPECT_EQ(bench.Read(3, c.count, buffer.data(), c.bufferSize, function, 1000), c.result)
            << c.what;
        // Looked at before the next read, which would connect again and hide the close.
        EXPECT_EQ(bench.client.IsConnected(), !c.closes) << c.what;
        // The next request (on a new connection after a close) gets its own reply.
        std::uint8_t next[260];
        EXPECT_EQ(bench.Read(3, 1, next, sizeof next, function), 2) << c.what;
        EXPECT_EQ(next[0], 0x55) << c.what;
        EXPECT_EQ(slave.Connections(), c.closes ? 2 : 1) << c.what;
    }
}

// A reply that comes after the time-out must not be taken for the next request's.
TEST(ModbusFrameTcp, LateReplyIsNotTakenForTheNextOne) {
    // The first step needs the slave that is still being constructed. The pointer is filled in
    // before the bench exists, so no request can run the step while it is null.
    FakeTcpSlave* self = nullptr;
    FakeTcpSlave slave({
        [&self](platform::TcpConnection& c, const Bytes&) {
            for (int i = 0; i < 1500 && !self->clientGaveUp; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            // Carries transaction 1 outright, the number of the client's first request, so it is a
            // perfect answer to the request that was given up.
            Bytes late{0, 1, 0, 0, 0, 5, 1, 3, 2, 0xDE, 0xAD};
            c.Send(late.data(), late.size());
        },
        Answer({0, 0, 0, 0, 0, 5, 1, 3, 2, 0x00, 0x07}),
    });
    self = &slave;
    TcpBench bench(slave);
    int function;
    std::uint8_t buffer[260];
    EXPECT_EQ(bench.Read(3, 1, buffer, sizeof buffer, function, 200), CModbusFrame::kFailed);
    // Raised only after the read has failed, so the reply is late by order of events and not by a
    // guess at timing. The test leaves open whether a new connection or the transaction number
    // keeps it out.
    slave.clientGaveUp = true;
    EXPECT_EQ(bench.Read(3, 1, buffer, sizeof buffer, function), 2);
    EXPECT_EQ(buffer[1], 0x07);
}

// A reply sent twice, or one to a request given up, carries that request's transaction: it is
// read whole and dropped, and the next request takes its own answer on the same connection.
TEST(ModbusFrameTcp, AReplyToAnotherTransactionIsDropped) {
    const struct {
        const char* what;
        int copies;    // of the first reply
        Bytes before;  // sent before the second reply, with its transaction
    } cases[] = {
        {"duplicated", 2, {}},
        {"an older transaction", 1, {0xFF, 0xFF, 0, 0, 0, 5, 1, 3, 2, 0xBA, 0xD0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeTcpSlave slave({
            [&c](platform::TcpConnection& conn, const Bytes& request) {
                const Bytes first = Echo({0, 0, 0, 0, 0, 5, 1, 3, 2, 0x12, 0x34}, request);
                // The second copy stays unread in the stream, so the next read meets it ahead of
                // its own answer.
                for (int i = 0; i < c.copies; ++i)
                    conn.Send(first.data(), first.size());
            },
            [&c](platform::TcpConnection& conn, const Bytes& request) {
                // Not passed through Echo: its transaction 0xFFFF must differ from the request's.
                if (!c.before.empty())
                    conn.Send(c.before.data(), c.before.size());
                const Bytes second = Echo({0, 0, 0, 0, 0, 5, 1, 3, 2, 0x00, 0x07}, request);
                conn.Send(second.data(), second.size());
            },
        });
        TcpBench bench(slave);
        int function;
        std::uint8_t buffer[260];
        ASSERT_EQ(bench.Read(3, 1, buffer, sizeof buffer, function), 2);
        EXPECT_EQ(buffer[1], 0x34);
        ASSERT_EQ(bench.Read(3, 1, buffer, sizeof buffer, function), 2);
        EXPECT_EQ(buffer[1], 0x07);
        // Rules out that the stray reply was avoided by connecting again.
        EXPECT_EQ(slave.Connections(), 1);
    }
}

// A slave that closed the connection after a reply: the close is seen before the next request,
// which goes out on a new connection and is answered.
TEST(ModbusFrameTcp, AConnectionTheSlaveClosedIsMadeAnewBeforeTheRequest) {
    FakeTcpSlave slave({
        [](platform::TcpConnection& conn, const Bytes& request) {
            const Bytes reply = Echo({0, 0, 0, 0, 0, 5, 1, 3, 2, 0x12, 0x34}, request);
            conn.Send(reply.data(), reply.size());
            conn.Close();
        },
        Answer({0, 0, 0, 0, 0, 5, 1, 3, 2, 0x00, 0x07}),
    });
    TcpBench bench(slave);
    int function;
    std::uint8_t buffer[260];
    ASSERT_EQ(bench.Read(3, 1, buffer, sizeof buffer, function), 2);
    // The close may reach the client a little after the reply. Without this wait the next request
    // could still go out on the old connection and get no answer.
    ASSERT_TRUE(testkit::WaitFor([&] { return bench.client.ClosedByPeer(); }));
    ASSERT_EQ(bench.Read(3, 1, buffer, sizeof buffer, function), 2);
    EXPECT_EQ(buffer[1], 0x07);
    EXPECT_EQ(slave.Connections(), 2);
}

TEST(ModbusFrameTcp, AsciiOverTcpIsRefused) {
    // With no steps the thread ends at once, but the port keeps listening, so a connection attempt
    // could succeed.
    FakeTcpSlave slave({});
    CTcpClient client("127.0.0.1", slave.Port());
    CModbusFrame engine(1024, CModbusFrame::kAscii, '\n');
    engine.BindTcp(&client);
    EXPECT_EQ(engine.Request(1, 3, 0, 1), CModbusFrame::kFailed);
    // Shows that the request was refused before the client connected.
    EXPECT_FALSE(client.IsConnected());
}

}  // namespace
}  // namespace modbus
