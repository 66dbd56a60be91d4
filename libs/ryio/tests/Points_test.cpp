// Station records and data-point access: addressing, the request rules, the write marks, the
// EEPROM job cache and the text-job slots.
#include <gtest/gtest.h>

#include <cstring>

#include "libs/ryio/Bus.h"
#include "libs/ryio/tests/RyIo_fixture.h"

namespace ryio::test {
namespace {

// Port 1 is the A-bus and port 2 the B-bus in every test here. The port records are made directly,
// without InitBus, so no line answers and the tests set by hand what a station's answer would
// leave.
class PointsTest : public RyIoTest {
protected:
    // The library has to be loaded before the ports are created, and CreatePort has to run before
    // busType is set, since it makes the record written to.
    void SetUp() override {
        RyIoTest::SetUp();
        Load();
        Sync();
        std::lock_guard lock(Lib().lock);
        CreatePort(1);
        CreatePort(2);
        Lib().ports[1]->busType = 1;
        Lib().ports[2]->busType = 2;
    }
    // A station that has been heard.
    TBusDevice* Heard(int port, int number) {
        // GetDevice supplies the station's record in the port's table. The pointer is used after
        // this lock is gone, so the tests take the lock again before they touch the record's
        // fields.
        std::lock_guard lock(Lib().lock);
        TComPort* p = Lib().ports[port];
        TBusDevice* d = GetDevice(port, StationTable(p), number, p->busType);
        // Both bits matter: a station that is merely registered has its writes refused, as
        // WritesToUnknownStationsRegisterThem shows.
        d->flags = static_cast<std::uint16_t>((d->flags & ~kStationNew) | kStationPresent);
        return d;
    }
};

// Both stations have number 7, so only the bus type of their ports can make the results differ.
TEST_F(PointsTest, BBusGroupAddressing) {
    TBusDevice* b = Heard(2, 7);
    TBusDevice* a = Heard(1, 7);
    struct Case {
        const TBusDevice* station;
        int point;
        bool analog;
        int index;
    };
    // A B-bus point is group * 1000 + number. Analog groups start at 137 and take 127 numbers
    // each, so 3255 gives 137 + 127 + 127 + 254 = 645, the last of 646 points. Digital 3127 gives
    // 128 + 127 + 127 + 126 = 508.
    const Case cases[] = {
        {b, 1005, true, 141},   // group 1, number 5: 137 + 5 - 1
        {b, 0, true, -1},       // number 0
        {b, 5000, true, -1},    // no group 5
        {b, 5, true, 5},        // "Intern" numbers directly
        {b, 3041, true, 431},   // 137 + 127 + 127 + 40
        {b, 3255, true, 645},   // the last analog point
        {b, 3256, true, -1},    // beyond the point count
        {b, 1001, false, 128},  // digital groups: 128, 127, ...
        {b, 3127, false, 508},  // the last digital point
        {a, 144, true, 144},    // A-bus points are the index itself
        {a, 145, true, -1},    {a, 255, false, 255}, {a, 256, false, -1},
    };
    std::lock_guard lock(Lib().lock);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.point);
        EXPECT_EQ(TranslatePoint(c.station, c.point, c.analog), c.index);
    }
}

// With the mirror off, a group 3 point lands 390 below its translated index: 3041 translates to
// 431 and is stored at 41. Point 3001 translates to 391, which would be index 1, and is refused
// just as the direct point 20 is.
TEST_F(PointsTest, BBusAnalogWritesWithoutMirror) {
    TBusDevice* d = Heard(2, 7);
    {
        std::lock_guard lock(Lib().lock);
        d->analogMirror = 0;
    }
    struct Case {
        int point;
        std::int16_t result;
        int index;  // where the value lands
    };
    const Case cases[] = {
        {3041, -1, 41}, {41, -1, 41}, {136, -1, 136}, {20, 0, -1}, {3001, 0, -1}, {137, 0, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.point);
        {
            // The marks are cleared before each case because 3041 and 41 share index 41: a mark
            // left by the first would hide a missing one in the second.
            std::lock_guard lock(Lib().lock);
            for (int i = 0; i < 646; ++i)
                d->analog[i].flags = 0;
        }
        EXPECT_EQ(RYWriteAnalog(2, 7, static_cast<std::uint16_t>(c.point), 1234), c.result);
        std::lock_guard lock(Lib().lock);
        // All 646 points are looked at, so a mark in a wrong place fails too. For a refused write
        // the index is -1, which no i equals, so no point may be marked.
        for (int i = 0; i < 646; ++i) {
            bool marked = (d->analog[i].flags & kPointSendMark) != 0;
            EXPECT_EQ(marked, i == c.index) << i;
        }
        if (c.index >= 0) {
            // An accepted write sends nothing yet. It leaves the value in toWrite and marks the
            // point, the station and the port.
            EXPECT_EQ(d->analog[c.index].toWrite, 1234);
            EXPECT_TRUE(d->flags & kStationWrite);
            EXPECT_TRUE(Lib().ports[2]->writePending);
        }
    }
}

TEST_F(PointsTest, WritesToUnknownStationsRegisterThem) {
    // The first write is refused but leaves a record behind. The second is refused as well,
    // because a record alone does not make the station present; the third succeeds after Heard.
    EXPECT_EQ(RYWriteDigital(1, 9, 3, 1), 0);
    {
        std::lock_guard lock(Lib().lock);
        ASSERT_NE(Lib().ports[1]->stations[9], nullptr);  // registered, not yet present
    }
    EXPECT_EQ(RYWriteDigital(1, 9, 3, 1), 0);
    Heard(1, 9);
    EXPECT_EQ(RYWriteDigital(1, 9, 3, 1), -1);
    EXPECT_EQ(RYWriteDigital(1, 9, 256, 1), 0);  // no such point
    std::lock_guard lock(Lib().lock);
    TBusDevice* d = Lib().ports[1]->stations[9];
    // Compared as a whole: the value to write is on and waiting, and the point does not count as
    // valid.
    EXPECT_EQ(d->digital[3], kPointSendMark | kPointToWrite);
    // Ports without record and address 0.
    EXPECT_EQ(InitDevice(5, 3), 0);
    EXPECT_EQ(InitDevice(1, 0), 1);
}

// A new B-bus record starts with a nonzero digital mirror, so the first write passes; setting it
// to 0 is all that turns the same call into a refusal.
TEST_F(PointsTest, DigitalWritesOfBBusStationsNeedTheMirror) {
    TBusDevice* d = Heard(2, 8);
    EXPECT_EQ(RYWriteDigital(2, 8, 1001, 1), -1);
    {
        std::lock_guard lock(Lib().lock);
        d->digitalMirror = 0;
    }
    EXPECT_EQ(RYWriteDigital(2, 8, 1001, 1), 0);
}

TEST_F(PointsTest, ReadsRequestStalePointsAndAnswerValidity) {
    TBusDevice* d = Heard(1, 4);
    // Starting from 77 shows that a read without a valid value still stores 0 in the caller's
    // variable.
    std::int32_t value = 77;
    EXPECT_EQ(RYReadAnalog(1, 4, 5, &value), 0);  // not valid yet, but asked for
    EXPECT_EQ(value, 0);
    {
        std::lock_guard lock(Lib().lock);
        EXPECT_TRUE(d->analog[5].flags & kPointRequested);
        EXPECT_TRUE(d->flags & kStationPoll);
        // The read also moves the port's poll cursor to the station asked for.
        EXPECT_EQ(Lib().ports[1]->pollCursor, 4);
        // The high byte comes first, so 01 02 is read as 0x0102.
        const std::uint8_t word[] = {0x01, 0x02};
        StoreAnalogWords(d, 5, 5, word, ReadClock());
        // The first point of a byte sits in its top bit: 0x40 is 0100 0000, so of points 0 to 7
        // only point 1 is on.
        std::uint8_t bits[] = {0x40};
        StoreDigitalBits(d, 0, 7, bits, ReadClock());
    }
    EXPECT_TRUE(HasMessage("IcmAbf:04/aDp005", 3));
    EXPECT_EQ(RYReadAnalog(1, 4, 5, &value), -1);
    EXPECT_EQ(value, 0x0102);
    std::int16_t on = 0;
    EXPECT_EQ(RYReadDigital(1, 4, 1, &on), -1);
    // A digital point that is on reads as -1, not 1.
    EXPECT_EQ(on, -1);
    EXPECT_EQ(RYReadDigital(1, 4, 2, &on), -1);
    EXPECT_EQ(on, 0);
    EXPECT_EQ(RYReadAnalog(1, 4, 145, &value), 0);
    EXPECT_EQ(RYReadAnalog(1, 5, 1, &value), 0);  // no such station
}

TEST_F(PointsTest, EEPromCacheAnswersTwentyTimes) {
    TBusDevice* d = Heard(2, 7);
    std::uint8_t buffer[8] = {};
    // Bad addresses and lengths.
    EXPECT_EQ(RYReadEEProm(2, 7, 1, 15, 2, buffer), 0);
    // The refused calls must not take up a job either: the first good read below has to find slot
    // 0 free.
    EXPECT_EQ(RYReadEEProm(2, 7, 1, 16, 0, buffer), 0);
    EXPECT_EQ(RYReadEEProm(2, 7, 1, 16, 9, buffer), 0);
    EXPECT_EQ(RYReadEEProm(2, 8, 1, 16, 2, buffer), 0);
    // The first read queues the job.
    EXPECT_EQ(RYReadEEProm(2, 7, 1, 32, 2, buffer), 0);
    TEEPromJob* job = nullptr;
    {
        std::lock_guard lock(Lib().lock);
        // The pointer is kept for the rest of the test and goes straight into the port's job
        // array, so the fields behind it are read and set under the lock.
        job = &Lib().ports[2]->eepromJobs[0];
        EXPECT_EQ(job->station, d);
        EXPECT_EQ(job->flags, 2);
        EXPECT_EQ(job->readsLeft, 20);
        EXPECT_EQ(Lib().ports[2]->eepromCursor, 0);
        // As the answer of the block transfer leaves it.
        job->data[0] = 0xAB, job->data[1] = 0xCD;
        // Assigning 1 replaces the 2 of the queued read: the data is there and no read is waiting.
        job->flags = 1;
    }
    for (int i = 1; i <= 20; ++i) {
        SCOPED_TRACE(i);
        // Cleared in each round, so the bytes checked must come from this call and not from the
        // one before.
        std::memset(buffer, 0, sizeof buffer);
        EXPECT_EQ(RYReadEEProm(2, 7, 1, 32, 2, buffer), -1);
        EXPECT_EQ(buffer[0], 0xAB);
        EXPECT_EQ(buffer[1], 0xCD);
        std::lock_guard lock(Lib().lock);
        // The twentieth read is still answered from the cache and queues the fresh read at the
        // same time, so the caller sees no gap.
        EXPECT_EQ((job->flags & 2) != 0, i == 20);  // a fresh read after 19 more
    }
    // A write is queued and answered from at once.
    const std::uint8_t data[] = {1, 2, 3};
    EXPECT_EQ(RYWriteEEProm(2, 7, 1, 40, 3, data), -1);
    std::lock_guard lock(Lib().lock);
    EXPECT_TRUE(Lib().ports[2]->eepromPending);
    // Slot 0 still holds the read of address 32, so the write of address 40 takes the next one.
    EXPECT_EQ(Lib().ports[2]->eepromJobs[1].flags, 4);
}

// The slot test looks only at the numbers returned, so its jobs need a callback that does nothing.
void Nothing(std::uint8_t) {}

TEST_F(PointsTest, TextJobSlots) {
    std::lock_guard lock(Lib().lock);
    for (int slot = 1; slot <= 4; ++slot)
        EXPECT_EQ(QueueTextJob(1, nullptr, Nothing, 1), slot);
    // With all four slots taken the job is refused with -3, and none of the waiting jobs is
    // replaced.
    EXPECT_EQ(QueueTextJob(1, nullptr, Nothing, 1), -3);
    EXPECT_TRUE(Lib().ports[1]->textPending);
    // A mark of 0 frees a slot. The array counts from 0 and the results from 1, so freeing
    // textJobs[2] makes the next job return 3.
    Lib().ports[1]->textJobs[2]->mark = 0;
    EXPECT_EQ(QueueTextJob(1, nullptr, Nothing, 5), 3);
}

}  // namespace
}  // namespace ryio::test
