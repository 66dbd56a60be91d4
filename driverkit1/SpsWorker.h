#pragma once
// CSpsWorker: the worker of the first-generation PLC servers. It keeps the register channels
// it serves (one per address and unit), runs the cycle that opens the connection, serves due
// reads and pending writes in blocks of neighbouring registers, answers the built-in special
// items and logs every transfer. It knows no wire protocol: a protocol worker derives from it
// and fills the driver slots (Open, Disconnect, IsReady, ReadBlock, WriteBlock, OnCommError,
// SleepBetweenJobs and the status texts).
//
// Channel values, counters and the channel and special lists change only under the worker
// lock; the lock is never held while a driver slot talks to the PLC. The area buffers belong
// to the worker thread.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "driverkit/XWorker.h"
#include "driverkit1/SpsLink.h"
#include "xtarvo/Outcome.h"

namespace driverkit1 {

class CSpsChannel;

class CSpsWorker : public driverkit::CXWorker, public CBlockLimits {
    QUORVIX_DECLARE_CLASS(CSpsWorker)
public:
    // The phases of the cycle.
    enum Phase : int {
        kIdle = -1,
        kOpen = 0,
        kWaitReady = 1,
        kReadNext = 2,
        kWriteNext = 3,
        kDisconnect = 4
    };
    // The status every channel of a failed block gets.
    static constexpr int32_t kBlockFailed = -34;
    // The status of the items the device refused as addresses it does not have.
    static constexpr int32_t kNoSuchData = -19;
    // The data text of a transfer lists at most this many words.
    static constexpr int32_t kLoggedWords = 32;
    // An area buffer never grows beyond this many words; a block past it fails.
    static constexpr int32_t kMaxBufferWords = 1 << 22;

    CSpsWorker();
    ~CSpsWorker() override;

    // The cycle: special items, the online and connect switches, one step of the phase, the
    // pause.
    void DoYourWork() override;
    uint32_t MsToNextJob() override;
    int32_t GetLastError() const override { return m_lastError.load(); }
    bool MayConnect() const override;
    int GetTrayState(int state) const override;
    // Called by the link before it hands out reads, since the worker thread may be held in a
    // transfer: applies the value bound (SetValueBound), answering the pending read of an item
    // it turns bad.
    void AgeValues();

    bool FindChannel(driverkit::CXChannel* channel, driverkit::CXChannel*& equal) override;
    bool AddChannel(driverkit::CXChannel* channel) override;
    bool RemoveChannel(driverkit::CXChannel* channel) override;

    virtual bool IsConnectRequested() const { return m_connectRequested.load(); }
    virtual bool IsDialUp() const { return m_dialUp.load(); }

    // Driver slots; the base answers as a worker without a PLC would.
    // Under the worker lock after a failed block, and in every cycle while the line is not ready.
    virtual void OnCommError();
    // Fill (send) buffer[start .. start + count - 1], one word per register or one 0/1 word per
    // bit. On failure set the driver error code, the reply function code and, for an exception
    // reply, the exception code, and answer false.
    virtual bool ReadBlock(int32_t unit, int32_t area, int32_t block, int32_t start, int32_t count,
                           std::vector<uint16_t>& buffer);
    virtual bool WriteBlock(int32_t unit, int32_t area, int32_t block, int32_t start, int32_t count,
                            const std::vector<uint16_t>& buffer);
    virtual bool ReadPlcStatus(uint16_t& status);
    virtual void SetStatusText(const std::string& text, bool lock);
    virtual bool GetStatusText(std::string& text);
    virtual bool GetParameterText(std::string& text);
    virtual void SleepBetweenJobs();

    // The steps of the cycle. Start and end are register (or bit) addresses, end exclusive.
    void DoRead();
    void DoWrite();
    bool ReadFromSPS(int32_t unit, int32_t area, int32_t block, int32_t start, int32_t end);
    bool WriteToSPS(int32_t unit, int32_t area, int32_t block, int32_t start, int32_t end);

    // Block limits in registers (0 until the driver sets them).
    int GetMaxReadBlock() const { return m_maxReadBlock.load(); }
    int GetMaxWriteBlock() const { return m_maxWriteBlock.load(); }
    int GetMaxLongBlock() const override { return m_maxLongBlock.load(); }
    // 0: the low word of a double word comes first, 1: the high word.
    int GetWordOrder() const { return m_wordOrder.load(); }
    bool IsCoilsSingly() const { return m_coilsSingly.load(); }
    bool IsRegistersSingly() const { return m_registersSingly.load(); }
    int32_t GetDriverErrorCode() const { return m_driverError.load(); }
    int32_t GetExceptionCode() const { return m_exceptionCode.load(); }
    int32_t GetReplyFunctionCode() const { return m_replyFunction.load(); }
    std::string GetParameter();

    // The buffer key of an area ("REG", "COIL", "IR", "DI"); empty outside 0-4.
    static const char* AreaText(int32_t area);
    // The block key of the log ("%03d-R%ld", ...); empty outside 0-4.
    static std::string BlockKey(int32_t unit, int32_t area, int32_t start);
    // The words of an area buffer of a unit (a copy; empty when never used).
    std::vector<uint16_t> GetAreaBuffer(int32_t unit, int32_t area);
    int GetChannelCount();

protected:
    void SetBlockLimits(int read, int write, int longBlock) {
        m_maxReadBlock.store(read);
        m_maxWriteBlock.store(write);
        m_maxLongBlock.store(longBlock);
    }
    void SetMaxLongBlock(int registers) { m_maxLongBlock.store(registers); }
    void SetWordOrder(int order) { m_wordOrder.store(order); }
    void SetCoilsSingly(bool on) { m_coilsSingly.store(on); }
    void SetRegistersSingly(bool on) { m_registersSingly.store(on); }
    void SetDialUp(bool on) { m_dialUp.store(on); }
    void SetConnectRequested(bool on) { m_connectRequested.store(on); }
    void SetLastError(int32_t code) { m_lastError.store(code); }
    void SetDriverErrorCode(int32_t code) { m_driverError.store(code); }
    void SetExceptionCode(int32_t code) { m_exceptionCode.store(code); }
    void SetReplyFunctionCode(int32_t code) { m_replyFunction.store(code); }
    // On: an online device runs from its first answer (a block done), not from a connection
    // that opens, so its STATUS is never good before the PLC has answered.
    void SetStateAwaitsAnswer(bool on) { m_stateAwaitsAnswer.store(on); }
    // From a driver slot: the connection to the PLC is lost. When the transfer ends, every PLC
    // item of the worker fails with its error, and stays bad until a read over the next
    // connection brings its value: no value read over the lost one is served as good.
    void ConnectionLost() { m_connectionLost.store(true); }
    // The age a good value may reach on this line: once a transfer has failed without the
    // PLC's answer since an item's value was read, or while one step is held longer than
    // heldMs, an item whose value is older than its read rate plus boundMs reads bad
    // (kBlockFailed) until its own read succeeds. A line whose transfers all succeed never
    // ages its values, however long its round. 0: values never age.
    void SetValueBound(uint32_t heldMs, uint32_t boundMs) {
        m_heldMs.store(heldMs);
        m_valueBoundMs.store(boundMs);
    }
    // The pauses of the cycle; tests replace the sleep.
    virtual void Pause(uint32_t ms);
    // The status the items of the last failed transfer get (`write`: it was a write), in the
    // words of the driver that knows why it failed. Here: an address the device does not have
    // (exception 2) is named as such, any other failure fails the block (kBlockFailed).
    virtual int32_t FailureOfLastTransfer(bool write) const;
    // After a failed block: whether the line was gone, so that nothing of it could go. A write
    // then stays queued for the line's return.
    virtual bool IsLineDown() const { return false; }
    // From a write that goes out in several requests: an earlier one landed and a later one
    // failed, so part of the write is in the PLC. Its items fail as of unknown fate, whatever
    // the later failure was. Cleared when a transfer begins.
    void NoteLandedInPart() { m_landedInPart = true; }
    bool LandedInPart() const { return m_landedInPart; }
    // An item whose write ended as one of unknown fate, for the driver to name: its address as
    // its own device's text writes it, the words it spans, and what WhyWriteFate said when
    // its transfer failed.
    struct WriteFate {
        int32_t unit, area;
        std::string address;
        int32_t words;
        std::string why;
    };
    // Called after the transfer, without the lock, once per such item; the base names none.
    virtual void TellWriteFate(const WriteFate& write);
    // Right after a write transfer failed as one of unknown fate: why, in the driver's words.
    virtual std::string WhyWriteFate() const { return std::string(); }
    // The status of every item after a lost connection, and of a value older than its bound.
    virtual int32_t LostStatus() const { return kBlockFailed; }
    virtual int32_t StaleStatus() const { return kBlockFailed; }
    // The channels served, under the worker lock.
    driverkit::CXChannelArray& Channels() { return m_channels; }

private:
    using Key = std::pair<int32_t, std::string>;  // unit, canonical text
    static Key KeyOf(const driverkit::CXChannel* channel);

    // Under the lock: the read is answered (initial read done, due again from now).
    void CompleteRead(CSpsChannel* channel);
    // Under the lock: a special channel shows a flag.
    void ShowFlag(CSpsChannel* channel, bool on);
    void StoreParameter(const std::string& text);
    void ServeSpecialList();
    void ServeSpecialRead(CSpsChannel* channel);
    void ServeSpecialWrite(CSpsChannel* channel);
    void FailAllChannels();
    std::vector<uint16_t>& Buffer(int32_t unit, int32_t area);
    // Under the lock: the channels with a pending read (write) in job order.
    void GatherJobs(bool reads);
    // Under the lock: the block of the first job, from the jobs behind it.
    void FormReadBlock(CSpsChannel* first, int32_t& start, int32_t& end);
    void FormWriteBlock(CSpsChannel* first, int32_t& start, int32_t& end);
    bool IsSingleWrite(int32_t area) const;
    std::string DataText(const std::vector<uint16_t>* buffer, int32_t area, int32_t start,
                         int32_t count, bool failed) const;
    std::string ErrorText(bool failed) const;
    // Around a block transfer: the low-level log's headings ("READ entry", "READ done", ...)
    // and the time it took (-1 when it failed); then, under the lock, the state and last error
    // the result gives.
    std::chrono::steady_clock::time_point BeginTransfer(const char* kind);
    long EndTransfer(const char* kind, bool ok, std::chrono::steady_clock::time_point begin);
    void TakeTransferResult(bool ok);
    // After a failed transfer: whether the PLC refused it (an exception reply).
    bool IsRefusal() const;
    // After a failed transfer: what became of it (the outcome table decides from what the
    // driver tells).
    xtarvo::Outcome OutcomeOfLastTransfer(bool write) const;
    // After a transfer that began in the step of tick `step`: one that failed without the
    // PLC's answer ages the values read before it.
    void NoteTransfer(bool ok, uint32_t step);
    // The items of a refused read block, each read alone (without the lock; the channels are
    // gathered under it): their ranges and whether each was read. Empty when the block is one
    // item. Ends at the first failure that is not a refusal.
    struct Piece {
        int32_t start, end;
        bool sent = false;
        bool ok = false;
        xtarvo::Outcome outcome;  // of a piece sent
        std::string why;          // of a write of unknown fate
    };
    std::vector<Piece> ReadItemByItem(int32_t unit, int32_t area, int32_t block, int32_t start,
                                      int32_t end, std::vector<uint16_t>& buffer);
    // Each piece sent alone and logged as its own transfer, until a failure after which
    // `goesOn` says no.
    void SendPieces(bool write, int32_t unit, int32_t area, std::vector<Piece>& pieces,
                    const std::vector<uint16_t>& buffer,
                    const std::function<bool(const Piece&)>& move,
                    const std::function<bool()>& goesOn);
    // The writes of a refused write block (the pieces: the written items' ranges), each sent
    // alone, overlapping ones together, without the lock: the pieces sent and whether each
    // landed. Empty when the block is one piece. Ends at the first failure that is not a
    // refusal with nothing carried out.
    std::vector<Piece> WriteItemByItem(int32_t unit, int32_t area, int32_t block,
                                       std::vector<Piece> pieces,
                                       const std::vector<uint16_t>& buffer);

    std::map<Key, driverkit::CXChannel*> m_registry;  // under the channel-map lock
    driverkit::CXChannelArray m_channels;             // under the worker lock
    driverkit::CXChannelArray m_specials;             // under the worker lock
    driverkit::CXChannelArray m_jobs;                 // the worker thread's, under the lock
    std::atomic<int> m_maxReadBlock{0};
    std::atomic<int> m_maxWriteBlock{0};
    std::atomic<int> m_maxLongBlock{0};
    // Area buffers by unit and area text: units do not see each other's simulated words.
    std::map<std::pair<int32_t, std::string>, std::vector<uint16_t>> m_buffers;
    std::atomic<int32_t> m_lastError{0};
    std::atomic<int32_t> m_driverError{0};
    std::atomic<int> m_wordOrder{0};
    std::atomic<bool> m_coilsSingly{false};
    std::atomic<bool> m_registersSingly{false};
    std::atomic<int32_t> m_exceptionCode{0};
    std::atomic<int32_t> m_replyFunction{-1};
    std::atomic<bool> m_dialUp{false};
    std::atomic<bool> m_stateAwaitsAnswer{false};
    std::atomic<bool> m_connectionLost{false};
    std::atomic<bool> m_connectRequested{false};
    bool m_landedInPart = false;  // the worker thread's
    std::atomic<uint32_t> m_heldMs{0};
    std::atomic<uint32_t> m_valueBoundMs{0};
    // The step tick of the last transfer that failed without an answer, once one did.
    std::atomic<bool> m_failedOnce{false};
    std::atomic<uint32_t> m_failedStep{0};
    uint32_t m_agedAt = 0;        // tick of the last aging walk (under the worker lock)
    std::mutex m_parameterMutex;  // the parameter text, asked for from any thread
    std::string m_parameter;
};

}  // namespace driverkit1
