// A serial line has no transaction number: a reply that comes after the reply time-out, once
// the master has given its request up, must never be taken for the next request's answer.
// pymodbus's slave in RTU and ASCII framing on a pseudo-terminal pair, behind a relay that
// holds one reply back beyond the time-out.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "ModbusFixture.h"
#include "StallingSlave.h"
#include "driverkit1/SpsChannel.h"
#include "drivers/modbus/ModbusConnection.h"
#include "drivers/modbus/ModbusWorker.h"
#include "testkit/DeviceText.h"
#include "testkit/PtyPair.h"
#include "testkit/TempRoot.h"
#include "testkit/WaitFor.h"

namespace modbus::test {
namespace {

using Framing = sim::ModbusSlaveProcess::Framing;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Passes bytes between the master's pseudo-terminal and the slave's line, and holds the next
// reply back on request.
class HoldingRelay {
public:
    explicit HoldingRelay(const std::string& slavePath) {
        line_ = ::open(slavePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (line_ >= 0) {
            termios t{};
            ::tcgetattr(line_, &t);
            ::cfmakeraw(&t);
            ::tcsetattr(line_, TCSANOW, &t);
        }
        if (ok())
            thread_ = std::thread([this] { Run(); });
    }
    ~HoldingRelay() {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        if (line_ >= 0)
            ::close(line_);
    }
    bool ok() const { return line_ >= 0 && master_.ok(); }
    // Where the master opens its port.
    const std::string& DevicePath() const { return master_.DevicePath(); }
    // The next reply goes out `by` after its first byte came.
    void HoldNextReply(std::chrono::milliseconds by) {
        std::lock_guard<std::mutex> lock(mutex_);
        hold_ = by;
    }
    int Held() const { return held_.load(); }

private:
    void Run() {
        std::vector<std::uint8_t> back;  // a reply held
        Clock::time_point due{};
        std::uint8_t buffer[512];
        while (!stop_) {
            if (!back.empty() && Clock::now() >= due) {
                testkit::WriteFully(master_.master(), back.data(), back.size());
                back.clear();
                ++held_;
            }
            pollfd p[2] = {{master_.master(), POLLIN, 0}, {line_, POLLIN, 0}};
            if (::poll(p, 2, 10) <= 0)
                continue;
            if (p[0].revents & POLLIN) {
                const ssize_t n = ::read(master_.master(), buffer, sizeof buffer);
                if (n > 0)
                    testkit::WriteFully(line_, buffer, static_cast<std::size_t>(n));
            }
            if (p[1].revents & POLLIN) {
                const ssize_t n = ::read(line_, buffer, sizeof buffer);
                if (n <= 0)
                    continue;
                std::chrono::milliseconds hold{0};
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    std::swap(hold, hold_);
                }
                if (hold.count() > 0)
                    due = Clock::now() + hold;
                if (hold.count() > 0 || !back.empty())
                    back.insert(back.end(), buffer, buffer + n);
                else
                    testkit::WriteFully(master_.master(), buffer, static_cast<std::size_t>(n));
            }
        }
    }

    testkit::PtyPair master_;
    int line_ = -1;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::chrono::milliseconds hold_{0};
    std::atomic<int> held_{0};
};

TEST(ModbusSerialLine, AReplyComingAfterTheTimeOutIsNeverTakenForTheNextRequest) {
    constexpr int32_t R = driverkit1::CSpsChannel::kRegisters;
    testkit::TempRoot root;
    for (Framing framing : {Framing::Rtu, Framing::Ascii}) {
        SCOPED_TRACE(framing == Framing::Rtu ? "RTU" : "ASCII");
        if (std::string why; !sim::ModbusSlaveProcess::Available(framing, &why))
            GTEST_SKIP() << why;
        sim::ModbusSlaveProcess slave;
        slave.SetUnits({1});
        ASSERT_TRUE(slave.Start(framing)) << slave.Error();
        ASSERT_TRUE(slave.Set("hr", 0, {4444}));
        ASSERT_TRUE(slave.Set("hr", 1, {1111}));
        HoldingRelay relay(slave.DevicePath());
        ASSERT_TRUE(relay.ok());
        ModbusSettings s = SlaveSettings(slave, framing, 1);
        s.port = relay.DevicePath();
        s.timeoutS = 1;
        CModbusWorker worker;
        ASSERT_TRUE(
            testkit::OpenText(worker, modbus::ReadModbusText, FormatModbusConnection(s), false));
        ASSERT_TRUE(worker.IsReady());
        std::vector<uint16_t> image(8, 0xEEEE);
        ASSERT_TRUE(worker.ReadBlock(1, R, 0, 0, 1, image));
        ASSERT_EQ(image[0], 4444);

        // The reply to %RW0 comes 0.3 s after its time-out: the next request, of the same
        // shape, gets its own answer or none, never the late one.
        relay.HoldNextReply(1300ms);
        EXPECT_FALSE(worker.ReadBlock(1, R, 0, 0, 1, image));
        image[1] = 0xEEEE;
        const bool read = worker.ReadBlock(1, R, 0, 1, 1, image);
        EXPECT_EQ(relay.Held(), 1);
        if (read)
            EXPECT_EQ(image[1], 1111) << "the late reply was taken for this request's";
        else
            EXPECT_EQ(image[1], 0xEEEE);
        // And the line is in step again.
        ASSERT_TRUE(worker.ReadBlock(1, R, 0, 1, 1, image));
        EXPECT_EQ(image[1], 1111);
        ASSERT_TRUE(worker.ReadBlock(1, R, 0, 0, 1, image));
        EXPECT_EQ(image[0], 4444);
    }
}

ModbusSettings StallingSlaveSettings(const StallingSlave& slave, bool ascii) {
    ModbusSettings s;
    s.slave = 1;
    s.protocol = ascii ? 1 : 0;
    s.mode = kModeCom;
    s.port = slave.DevicePath();
    s.timeoutS = 1;
    return s;
}

// A slave that stalls longer than the reply time-out and its wait-out, then answers every
// request it kept, back to back: the master waits for a newer request when the older replies
// come. Registers of one shape hold distinct values; none is ever read as another's, and the
// line comes back in step.
TEST(ModbusSerialLine, ASlaveThatStallsAndCatchesUpNeverGivesOneRegisterAnothersValue) {
    constexpr int32_t R = driverkit1::CSpsChannel::kRegisters;
    testkit::TempRoot root;
    struct Case {
        bool ascii;
        std::chrono::milliseconds stall;
    } cases[] = {{false, 2500ms}, {false, 5000ms}, {true, 2500ms}, {true, 5000ms}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.ascii ? "ASCII " : "RTU ") + std::to_string(c.stall.count()));
        StallingSlave slave(1, c.ascii);
        ASSERT_TRUE(slave.ok());
        for (int i = 0; i < 4; ++i)
            slave.Set(i, static_cast<uint16_t>(1000 + i));
        CModbusWorker worker;
        ASSERT_TRUE(testkit::OpenText(worker, modbus::ReadModbusText,
                                      FormatModbusConnection(StallingSlaveSettings(slave, c.ascii)),
                                      false));
        ASSERT_TRUE(worker.IsReady());
        std::vector<uint16_t> image(8, 0);
        int wrong = 0, goodAfter = 0, reads = 0;
        bool stalled = false;
        for (int i = 0; goodAfter < 8 && reads < 400; i = (i + 1) % 4, ++reads) {
            if (reads == 4) {
                slave.Stall(c.stall);
                stalled = true;
            }
            image[static_cast<size_t>(i)] = 0;
            const bool caughtUp = stalled && !slave.Stalled();
            if (worker.ReadBlock(1, R, 0, i, 1, image)) {
                if (image[static_cast<size_t>(i)] != 1000 + i)
                    ++wrong;
                else if (caughtUp)
                    ++goodAfter;
            }
        }
        EXPECT_GT(slave.AnsweredLate(), 1);
        EXPECT_EQ(wrong, 0);
        EXPECT_EQ(goodAfter, 8) << "the line never came back in step";
    }
}

// A slave on a serial line that takes a write and says nothing may have carried it out: the
// item's write fails as one whose fate is unknown and the log names it. A read it leaves
// unanswered keeps the read's error.
TEST(ModbusSerialLine, AWriteTheSlaveLeavesUnansweredIsOfUnknownFate) {
    testkit::TempRoot root;
    AddModbusStrings();
    for (const bool ascii : {false, true}) {
        SCOPED_TRACE(ascii ? "ASCII" : "RTU");
        StallingSlave slave(1, ascii);
        ASSERT_TRUE(slave.ok());
        slave.Set(10, 5);
        slave.SetDeaf(20, true);
        Device d = StartDevice(FormatModbusConnection(StallingSlaveSettings(slave, ascii)));
        ASSERT_TRUE(d);
        const XItemRef deaf = AddItem(d.get(), "%RW20,rw");
        const XItemRef other = AddItem(d.get(), "%RW10");
        ASSERT_TRUE(deaf.handle && other.handle);
        int32_t status = 1;
        EXPECT_EQ(ReadScalar(d.get(), other.handle, &status), 5u);
        ASSERT_EQ(status, 0);
        const std::string line = "Modbus: the write of 1 register at %RW20 to slave 1 on " +
                                 slave.DevicePath() +
                                 " went out and got no answer (no reply); whether the slave "
                                 "carried it out is unknown";
        const int told = LogLines(line);
        EXPECT_EQ(WriteScalar(d.get(), deaf.handle, XT_UINT16, 9), -65);
        // The line is written once the transfer ended, maybe after the write's answer.
        EXPECT_TRUE(testkit::WaitFor([&] { return LogLines(line) == told + 1; }));
        ReadScalar(d.get(), deaf.handle, &status);
        EXPECT_EQ(status, -42);
    }
}

// An exception is the slave's refusal only when it answers its request: another function's
// exception, or the right one from another slave, is a reply out of step, and the line comes
// back in step for the next request. A read so answered fails as a wrong header (-59), a write
// as one whose fate is unknown (-65), as does a write the slave took and is still at work on
// (exception 5).
TEST(ModbusSerialLine, AnExceptionThatDoesNotAnswerItsRequestIsNoRefusal) {
    testkit::TempRoot root;
    AddModbusStrings();
    using O = StallingSlave::OddAnswer;
    const struct {
        O how;
        const char* name;
        int32_t read, write;
    } cases[] = {
        {O::kOtherFunction, "another function's exception", -59, -65},
        {O::kOtherSlave, "another slave's exception", -59, -65},
        {O::kStillWorking, "exception 5", -42, -65},
    };
    for (const bool ascii : {false, true})
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(ascii ? "ASCII, " : "RTU, ") + c.name);
            StallingSlave slave(1, ascii);
            ASSERT_TRUE(slave.ok());
            slave.Set(10, 5);
            slave.SetOddAnswer(20, c.how);
            Device d = StartDevice(FormatModbusConnection(StallingSlaveSettings(slave, ascii)));
            ASSERT_TRUE(d);
            const XItemRef odd = AddItem(d.get(), "%RW20,rw");
            const XItemRef other = AddItem(d.get(), "%RW10");
            ASSERT_TRUE(odd.handle && other.handle);
            int32_t status = 1;
            ReadScalar(d.get(), odd.handle, &status);
            EXPECT_EQ(status, c.read);
            EXPECT_EQ(WriteScalar(d.get(), odd.handle, XT_UINT16, 9), c.write);
            EXPECT_EQ(ReadScalar(d.get(), other.handle, &status), 5u);
            EXPECT_EQ(status, 0);
        }
}

// A slave on a serial line that falls silent writes one log line for the silence, however long
// it lasts; its next reply ends it, and the next silence writes the next line.
TEST(ModbusSerialLine, ASilentSlaveIsLoggedOncePerSilence) {
    constexpr int32_t R = driverkit1::CSpsChannel::kRegisters;
    testkit::TempRoot root;
    StallingSlave slave(1, false);
    ASSERT_TRUE(slave.ok());
    slave.Set(0, 7);
    CModbusWorker worker;
    ASSERT_TRUE(testkit::OpenText(worker, modbus::ReadModbusText,
                                  FormatModbusConnection(StallingSlaveSettings(slave, false)),
                                  false));
    std::vector<uint16_t> image(4, 0);
    ASSERT_TRUE(worker.ReadBlock(1, R, 0, 0, 1, image));
    const char* const logged = "gives no reply";
    EXPECT_EQ(LogLines(logged), 0);
    for (int silence = 1; silence <= 2; ++silence) {
        slave.SetSilent(true);
        for (int i = 0; i < 3; ++i)
            EXPECT_FALSE(worker.ReadBlock(1, R, 0, 0, 1, image));
        EXPECT_EQ(LogLines(logged), silence);
        slave.SetSilent(false);
        EXPECT_TRUE(worker.ReadBlock(1, R, 0, 0, 1, image));
        EXPECT_EQ(LogLines(logged), silence);
    }
}

}  // namespace
}  // namespace modbus::test
