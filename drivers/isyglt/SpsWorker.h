#pragma once
// CSpsWorker: the ISYGLT driver. One worker serves one connection text (one serial port and
// its settings) for every link that uses exactly that text. Its thread alternates a read turn
// (one REQUEST DATA order for the most urgent due reads) and a write turn (one SET BIT order,
// or one SET BYTE(S) order of up to five bytes).
//
// Channel values and counters change only under the worker lock; the bus traffic runs without
// it, on the worker thread only.
//
// Keeping step, by the one line discipline (platform/serial/LineStep.h): an acknowledgement names
// no order, so only the line tells whose it is. A reply is taken only while its own order waits
// for it: a data reply while an acknowledgement is awaited, an acknowledgement while data is, a
// data reply for an address not asked for (or asked for once and answered), a malformed reply,
// bytes waiting before an order goes out or right behind its last reply, and a time-out all put
// the line out of step. The line is then drained (what comes is dropped until it has been quiet
// for the acknowledgement time-out, at most three times that) before the next order, and it is
// back in step only once a REQUEST DATA brought exactly its replies with the settle time's quiet
// behind them. A write acknowledged while out of step, or within
// the value bound after the line last lost step, may have had another order's acknowledgement:
// it is shown landed only once a read asked after it brings the written bytes back, and fails
// when the read brings others.
//
// A write goes out once: an order that may have reached the bus is never sent again (a program
// of the bus may have changed the byte since). On a noisy line an order's acknowledgement may be
// lost though the order landed: an unacknowledged write awaits its read-back too, an order of its
// own bytes alone (short, so it gets through where long ones do not), asked again each read turn;
// the bytes it brings decide (landed, or not landed: -41), and a write read back by none within
// the value bound fails, its fate unknown (-65). Its items' next writes then go alone until one
// lands; only an order none of which went out stays pending. Read orders shrink while they fail
// (halved down to four addresses, doubled again after each that succeeds): a noisy line costs
// more, shorter orders, not the values.

#include <atomic>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "driverkit/XListWorker.h"
#include "drivers/isyglt/SerialFile.h"
#include "platform/serial/LineStep.h"
#include "platform/serial/OpenPacer.h"

namespace isyglt {

class CSpsChannel;

class CSpsWorker : public driverkit::CXListWorker {
    QUORVIX_DECLARE_CLASS(CSpsWorker)
public:
    // Bus address (and, for SET BIT, bit number << 16) to value.
    using JobMap = std::map<uint32_t, uint16_t>;

    static constexpr int32_t kErrorNoField = -9;
    static constexpr int32_t kErrorPortName = -8;
    static constexpr int32_t kErrorBaudRate = -10;
    static constexpr int32_t kErrorPortMissing = -5;
    static constexpr int32_t kErrorPortHeld = -39;
    static constexpr uint8_t kAck = 28;
    // A reply wait gives up after passing over this many bus notices (codes 29 to 34, and
    // codes without a meaning).
    static constexpr int kMostForeignReplies = 256;
    static constexpr int kMostRequested = 64;
    static constexpr int kFewestRequested = 4;
    static constexpr int kMostWritten = 5;
    // The pause between turns: an empty field takes the default, and no text makes the worker
    // turn without sleeping.
    static constexpr uint32_t kDefaultPause = 20;
    static constexpr uint32_t kMinPause = 1;

    CSpsWorker();
    ~CSpsWorker() override;

    // Parses the connection text (-9, -8, -10 fail it); unless parseOnly, opens the port.
    bool Open(const std::string& connection, bool parseOnly) override;
    bool IsReady() const override { return IsConnected(); }
    bool Close() override;
    int32_t GetLastError() const override { return m_error.load(); }
    void DoYourWork() override;
    virtual void SleepBetweenJobs();

    // One read turn, one write turn (the worker thread).
    void DoRead() override;
    void DoWrite() override;

    // The orders: frame, acknowledgement and, for REQUEST DATA, the data replies.
    bool SendRequestData(JobMap& jobs);
    bool SendSetBit(const JobMap& jobs);
    bool SendSetBytes(const JobMap& jobs);
    static std::vector<uint8_t> BuildRequestData(const JobMap& jobs);
    static std::vector<uint8_t> BuildSetBit(const JobMap& jobs);
    static std::vector<uint8_t> BuildSetBytes(const JobMap& jobs);

    // Whether the order went out (in part at least); false when none of it did (the port
    // closed or lost before it).
    bool SendFrame(const uint8_t* bytes, size_t count, const char* meaning);
    // On entry codeAddress is 28 to await an acknowledgement, 0 to await a data reply; a data
    // reply gives code * 256 + byte address and the value.
    bool ReceiveReply(uint16_t& codeAddress, uint8_t& value, uint32_t timeoutMs);
    bool WaitForAck();
    bool WaitForValue(uint16_t& busAddress, uint8_t& value);
    // The observer's meaning of a well-formed reply code.
    static const char* ReplyMeaning(uint8_t code, bool ackAwaited);

    // Whether the last exchanges kept the line in step (see the top).
    bool IsInStep() const { return m_step.InStep(); }
    // How old a good value may be: its read rate plus twice the two time-outs together. Once an
    // exchange failed since an item's value was read, or while one exchange (with the drain
    // before it) has lasted longer than the two time-outs together, an item whose value is
    // older than that reads bad (-42) until its own read succeeds.
    uint32_t GetValueBound() const { return 2 * HeldAfter(); }
    // Called by the link before it hands out reads, since the worker thread may be held in an
    // exchange: applies the value bound, answering the pending read of an item it turns bad.
    void AgeValues();

    CSerialFile& Port() { return m_port; }
    uint32_t GetPause() const { return m_pause.load(); }
    bool IsObserverOn() const { return m_observer.load(); }
    void SetObserver(bool on) { m_observer.store(on); }
    uint32_t GetAckTimeout() const { return m_ackTimeout.load(); }
    uint32_t GetValueTimeout() const { return m_valueTimeout.load(); }
    uint32_t GetBaudRate() const { return m_baud.load(); }
    int GetPortIndex() const { return m_portIndex.load(); }
    // Set by the first worker opened with its observer on; lets the tray open the observer.
    static bool IsObserverAllowed();

protected:
    virtual void Pause(uint32_t ms);

private:
    // A byte a write order sets: the bits of mask (0xFF for SET BYTE(S)) to those of value.
    struct Written {
        uint16_t address;
        uint8_t value, mask;
    };
    // A channel's write carried by one order.
    struct Queued {
        CSpsChannel* channel;
        int32_t handle;
        uint32_t number;
        std::vector<Written> bytes;
        uint32_t sentAt = 0;  // tick of its order
    };
    // With the observer on: one frame or reply; total counts bytes beyond those shown.
    void Record(int direction, const char* meaning, const uint8_t* bytes, size_t count,
                size_t total = 0);
    // Under the lock: the queued channel when it is still served.
    CSpsChannel* StillServed(const Queued& q) const;
    // Under the lock: writes that landed are done; those of an order that went out unanswered
    // (or whose read-back brought other bytes) fail with the outcome's code (-65 fate unknown,
    // -41 not landed), never sent again; the observer names them with why.
    void CompleteWrites(const std::vector<Queued>& queued);
    void FailWrites(const std::vector<Queued>& queued, const xtarvo::Outcome& outcome,
                    const char* why);
    // Under the lock, after an acknowledged write: an item read from the bus shows what it
    // wrote only once a read brings it back, and its pending read goes out at once; an item
    // never read again (write only) shows what it wrote.
    void ShowWritten(const std::vector<Queued>& queued);
    // Under the lock, after an in-step read: a write awaiting its read-back whose bytes came is
    // done when they are the written ones and fails when not; answers the channels it failed.
    std::set<const CSpsChannel*> ConfirmWrites(const JobMap& jobs);
    // Under the lock: whether the channel's write awaits its read-back.
    bool AwaitsReadBack(const CSpsChannel* channel) const;
    // Sends a write order and waits for its acknowledgement; the queued writes follow it.
    bool SendWrite(const std::vector<uint8_t>& frame, const char* meaning);
    // The line lost step (a time-out, a reply that does not belong): it is drained before the
    // next order, and values read before now age.
    void LoseStep();
    // The line's step was lost (by the discipline or here): values read before now age.
    void NoteStepLost();
    // After an exchange's last reply: the line's settle time of quiet follows it.
    bool Settled();
    // An exchange longer than this (ms) holds the line.
    uint32_t HeldAfter() const { return m_ackTimeout.load() + m_valueTimeout.load(); }
    // Marks the exchange running on the worker thread, for AgeValues.
    struct Exchange {
        explicit Exchange(CSpsWorker& w);
        ~Exchange();
        CSpsWorker& worker;
    };
    // The open port failed: it is closed and opened again on the pacer's rhythm.
    void LoseLine();

    CSerialFile m_port;                 // worker thread
    platform::OpenPacer m_pacer;        // worker thread
    std::vector<Queued> m_queued;       // worker thread
    std::vector<Queued> m_unconfirmed;  // worker thread: writes awaiting their read-back
    int m_readLimit = kMostRequested;   // worker thread: addresses a read order asks for now
    // The line's step; its quiet span is the acknowledgement time-out (worker thread).
    platform::LineStep m_step{500};
    bool m_stepLost = false;    // worker thread: ever
    uint32_t m_stepLostAt = 0;  // worker thread: tick of the last loss of step
    // Aging: whether an exchange runs and since when; the step tick of the last failure.
    std::atomic<bool> m_exchanging{false};
    std::atomic<uint32_t> m_exchangeSince{0};
    std::atomic<bool> m_failedOnce{false};
    std::atomic<uint32_t> m_failedStep{0};
    uint32_t m_agedAt = 0;                 // under the worker lock
    bool m_aged = false;                   // under the worker lock
    uint64_t m_noWritesAt = ~uint64_t{0};  // write requests seen by a turn with none to do
    std::atomic<bool> m_observer{true};
    std::atomic<uint32_t> m_pause{kDefaultPause};
    std::atomic<uint32_t> m_ackTimeout{500};
    std::atomic<uint32_t> m_valueTimeout{2000};
    std::atomic<uint32_t> m_baud{19200};
    std::atomic<int> m_portIndex{-1};
    std::atomic<int32_t> m_error{0};
};

}  // namespace isyglt
