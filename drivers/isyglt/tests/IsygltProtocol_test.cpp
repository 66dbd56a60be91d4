// Order frames and the reply reader, over a pseudo-terminal pair.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "IsygltFixture.h"

namespace isyglt::test {
namespace {

using Clock = std::chrono::steady_clock;
using sim::IsygltBus;

TEST(IsygltFrames, OrdersAreByteExact) {
    // The map's order puts 0x0010 first: the replies are matched by address, either order
    // is a valid request.
    EXPECT_EQ(CSpsWorker::BuildRequestData({{0x0605, 0}, {0x0010, 0}}),
              Order({0x06, 0x07, 0x02, 0x00, 0x10, 0x06, 0x05, 0x00, 0x24}));
    // SET BIT of A12.4: area 5, byte 12, set, mask 0x08; checksum 1 + 5 + 12 + 255 + 8.
    EXPECT_EQ(CSpsWorker::BuildSetBit({{0x0003050C, 0xFF08}}),
              Order({0x05, 0x01, 0x05, 0x0C, 0xFF, 0x08, 0x01, 0x19}));
    EXPECT_EQ(CSpsWorker::BuildSetBit({{0x0003050C, 0x0008}}),
              Order({0x05, 0x01, 0x05, 0x0C, 0x00, 0x08, 0x00, 0x1A}));
    EXPECT_EQ(CSpsWorker::BuildSetBytes({{0x0001, 0x12}, {0x0602, 0x34}}),
              Order({0x08, 0x05, 0x02, 0x00, 0x01, 0x12, 0x06, 0x02, 0x34, 0x00, 0x56}));
    // The largest request: 64 addresses, 142 bytes, the checksum past one byte.
    CSpsWorker::JobMap all;
    for (uint16_t a = 0; a < 64; ++a)
        all[0x1600 + a] = 0;
    Bytes big = CSpsWorker::BuildRequestData(all);
    ASSERT_EQ(big.size(), 142u);
    EXPECT_EQ(big[9], 130);
    const unsigned sum = 7 + 64 + 64 * 0x16 + 63 * 64 / 2;
    EXPECT_EQ(big[140] * 256 + big[141], sum);
}

class IsygltReplies : public BusTest {};

TEST_F(IsygltReplies, TheReaderTakesTheAwaitedReplyAndPassesOverOnlyBusNotices) {
    const Bytes data = IsygltBus::Reply(0x06, 0x0C, 0x55);
    const Bytes ack = IsygltBus::Reply(28, 0, 0);
    Bytes spoiled = data;
    spoiled[6] = 0x68;
    struct Case {
        const char* name;
        Bytes input;
        bool ackAwaited;
        bool result;
        uint16_t codeAddress;
        uint8_t value;
        std::vector<std::string> meanings;
    };
    auto join = [](std::initializer_list<Bytes> parts) {
        Bytes all;
        for (const Bytes& p : parts)
            all.insert(all.end(), p.begin(), p.end());
        return all;
    };
    const Case cases[] = {
        {"data reply", data, false, true, 0x060C, 0x55, {"DATA"}},
        {"wrong checksum ends the wait", join({spoiled, data}), false, false, 0, 0, {"???"}},
        // A reply of the other kind belongs to another order: the wait ends.
        {"data while an acknowledgement is awaited",
         join({data, ack}),
         true,
         false,
         0,
         0,
         {"DATA"}},
        {"acknowledgement while data is awaited", join({ack, data}), false, false, 0, 0, {"OK?"}},
        {"code 25", join({IsygltBus::Reply(25, 1, 2), ack}), true, true, 28, 0, {"???", "OK"}},
        {"bus codes",
         join({IsygltBus::Reply(29, 0, 0), IsygltBus::Reply(30, 0, 0), IsygltBus::Reply(31, 0, 0),
               IsygltBus::Reply(32, 0, 0), IsygltBus::Reply(33, 0, 0), IsygltBus::Reply(34, 0, 0),
               ack}),
         true,
         true,
         28,
         0,
         {"DatError", "AnfDaten", "PowerON", "AnfSeiteNr", "BusError", "FrameTimeErr", "OK"}},
        {"no start character", Bytes{'$', '$', 'X', 6, 1, 2, 9}, false, false, 0, 0, {"???"}},
        {"data code 22 is the last area",
         IsygltBus::Reply(22, 0xFF, 1),
         false,
         true,
         0x16FF,
         1,
         {"DATA"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        worker_->Port().Purge(CSerialFile::kRxClear);
        TakeRecords();
        ASSERT_TRUE(pty_.WriteMaster(c.input));
        uint16_t codeAddress = c.ackAwaited ? 28 : 0;
        uint8_t value = 0;
        EXPECT_EQ(worker_->ReceiveReply(codeAddress, value, 2000), c.result);
        if (c.result && !c.ackAwaited) {
            EXPECT_EQ(codeAddress, c.codeAddress);
            EXPECT_EQ(value, c.value);
        }
        std::vector<std::string> meanings;
        for (const Record& r : TakeRecords()) {
            EXPECT_EQ(r.direction, 1);
            meanings.push_back(r.meaning);
        }
        EXPECT_EQ(meanings, c.meanings);
    }
}

TEST_F(IsygltReplies, RecordsHoldTheBytesAsHexAndNoneWithTheObserverOff) {
    // The test plays the bus itself: the simulator must not answer the frames sent here.
    bus_->SetSilent(true);
    ShortTimeOuts();
    ASSERT_TRUE(pty_.WriteMaster(IsygltBus::Reply(0x06, 0x0C, 0x55)));
    uint16_t address = 0;
    uint8_t value = 0;
    ASSERT_TRUE(worker_->WaitForValue(address, value));
    const Bytes frame = CSpsWorker::BuildRequestData({{0x0605, 0}});
    worker_->SendFrame(frame.data(), frame.size(), "REQUEST DATA");
    std::vector<Record> expected = {
        {1, "DATA", 7, "24 24 24 06 0C 55 67"},
        {0, "REQUEST DATA", 16, "24 24 24 4F 52 44 45 52 5F 04 07 01 06 05 00 13"}};
    EXPECT_EQ(TakeRecords(), expected);
    // An incomplete reply keeps the bytes that came.
    ASSERT_TRUE(pty_.WriteMaster(Bytes{'$', '$', 0x41}));
    EXPECT_FALSE(worker_->WaitForValue(address, value));
    expected = {{1, "???", 3, "24 24 41"}};
    EXPECT_EQ(TakeRecords(), expected);

    worker_->SetObserver(false);
    ASSERT_TRUE(pty_.WriteMaster(IsygltBus::Reply(28, 0, 0)));
    EXPECT_TRUE(worker_->WaitForAck());
    worker_->SendFrame(frame.data(), frame.size(), "REQUEST DATA");
    ASSERT_TRUE(pty_.WriteMaster(Bytes{'$'}));
    EXPECT_FALSE(worker_->WaitForAck());
    EXPECT_TRUE(TakeRecords().empty());
}

TEST_F(IsygltReplies, ASilentLineFailsTheWaitAfterItsTimeOut) {
    uint16_t code = 28;
    uint8_t value = 0;
    const auto t0 = Clock::now();
    EXPECT_FALSE(worker_->ReceiveReply(code, value, 500));
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
    EXPECT_GE(ms, 495);
    EXPECT_LT(ms, 5000);
    // The time-out is per byte: a reply whose bytes trickle in slower than the time-out as a
    // whole, but each in time, is taken. Each byte has 1.6 s to spare for a loaded machine.
    std::thread trickle([&] {
        for (uint8_t b : IsygltBus::Reply(28, 0, 0)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
            pty_.WriteMaster(Bytes{b});
        }
    });
    EXPECT_TRUE(worker_->ReceiveReply(code, value, 2000));
    trickle.join();
}

TEST_F(IsygltReplies, ABabblingBusCannotHoldTheWait) {
    worker_->SetObserver(false);
    // 256 replies of another kind are passed over; the 257th ends the wait.
    for (const auto& [count, result] : {std::pair{256, true}, std::pair{257, false}}) {
        SCOPED_TRACE(count);
        Bytes babble;
        for (int i = 0; i < count; ++i) {
            Bytes r = IsygltBus::Reply(31, 0, 0);
            babble.insert(babble.end(), r.begin(), r.end());
        }
        Bytes ack = IsygltBus::Reply(28, 0, 0);
        babble.insert(babble.end(), ack.begin(), ack.end());
        worker_->Port().Purge(CSerialFile::kRxClear);
        std::thread writer([&] { pty_.WriteMaster(babble); });
        EXPECT_EQ(worker_->WaitForAck(), result);
        writer.join();
    }
}

}  // namespace
}  // namespace isyglt::test
