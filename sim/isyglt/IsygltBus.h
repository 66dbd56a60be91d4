#pragma once
// An ISYGLT bus as the server meets it on its serial line: it takes orders ("$$$ORDER_",
// length, command, data, 16-bit checksum), acknowledges each with code 28 and answers REQUEST
// DATA with one data reply per address, last address first, from a bus image of the areas 0
// to 22. On command it puts other replies before the acknowledgement or among the data,
// spoils the checksum of replies, withholds acknowledgements or stays silent.
//
// An order whose bytes pause longer than the character time was given up by the server (it
// timed out, or purged or reopened its port): the bus drops what it had of it once it has seen
// its line quiet that long, so the next order is not taken for its rest. Bytes that waited
// while the bus itself was held up (a loaded machine) are no pause.
//
//   testkit::PtyPair pty;
//   sim::IsygltBus bus(pty.master());   // the port under test opens pty.DevicePath()

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "sim/kit/ByteDeadline.h"

namespace sim {

class IsygltBus {
public:
    using Bytes = std::vector<std::uint8_t>;
    static constexpr int kAreas = 23;
    // The longest pause within an order (shorter than the 500 ms the server waits for an
    // acknowledgement before it sends again).
    static constexpr std::uint32_t kCharacterMs = 300;

    // Serves the descriptor (not owned) until destruction.
    explicit IsygltBus(int fd);
    ~IsygltBus();
    IsygltBus(const IsygltBus&) = delete;
    IsygltBus& operator=(const IsygltBus&) = delete;

    // A reply as the bus sends it: "$$$", code, two data bytes, checksum.
    static Bytes Reply(std::uint8_t code, std::uint8_t data1, std::uint8_t data2);

    std::uint8_t Byte(std::uint16_t busAddress);
    void SetByte(std::uint16_t busAddress, std::uint8_t value);

    // For the next order only: these replies go out before its acknowledgement, or among its
    // data replies (after the first one).
    void BeforeAck(std::vector<Bytes> replies);
    void AmongData(std::vector<Bytes> replies);
    // The next n replies carry a wrong checksum.
    void SpoilChecksums(int n);
    // The next n orders get no answer and change nothing.
    void WithholdAcks(int n);
    void SetSilent(bool silent);
    // Orders that write this bus address (a module that no longer answers) get no answer and
    // change nothing, for as long as it is set; -1 clears it.
    void SetDeadAddress(int busAddress);
    // Data replies in the order asked (else last address first).
    void SetAskedOrder(bool on);

    // Orders received whole with a good checksum, from "$$$ORDER_" to the checksum.
    std::vector<Bytes> Orders();
    void ClearOrders();
    int BadOrders();
    // Waits until at least n orders came; false when the limit ran out first.
    bool WaitForOrders(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(20));
    // Waits until at least n bytes came from the line in all; false when the limit ran out first.
    bool WaitForBytes(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(20));
    // Waits until the bus has dropped at least n orders given up; false when the limit ran out.
    bool WaitForDropped(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(20));

private:
    void Run();
    void Take(const std::uint8_t* bytes, std::size_t count);
    // The line was found quiet.
    void Quiet();
    void Handle(const Bytes& order);
    void Send(Bytes reply);
    // Whether a SET BIT or SET BYTE(S) order names the dead address.
    bool WritesDead(const std::uint8_t* data, std::size_t length) const;

    int fd_;
    std::mutex mutex_;
    std::condition_variable changed_;
    Bytes image_ = Bytes(kAreas * 256, 0);
    Bytes pending_;
    ByteDeadline deadline_;  // for the next byte of the order in pending_
    std::size_t taken_ = 0;
    std::size_t dropped_ = 0;
    std::vector<Bytes> orders_;
    std::vector<Bytes> beforeAck_, amongData_;
    int spoil_ = 0, withhold_ = 0, bad_ = 0, dead_ = -1;
    bool silent_ = false, askedOrder_ = false;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace sim
