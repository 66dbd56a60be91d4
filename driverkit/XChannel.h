#pragma once
// CXChannel: one item address as one worker serves it. Client calls (through the links) and
// the worker thread meet only through its request and done numbers, under the worker's lock.
// CXChannelArray: a list of channels (not owned) with the job orders the worker sorts by.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/classlib/Object.h"
#include "platform/time/OleDate.h"
#include "xtarvo/Outcome.h"

namespace xtarvo {
union XValue;
}

namespace driverkit {

class CXWorker;
using xtarvo::XValue;

class CXChannel : public platform::CObject {
public:
    CXChannel();
    ~CXChannel() override;

    virtual void SetAccess(int32_t access);
    virtual int32_t SetWriteValue(int32_t type, const XValue& value, platform::DATE time);
    virtual int32_t GetValue(int32_t& type, XValue& value, platform::DATE& time);
    virtual int32_t GetAccess() const;
    virtual int32_t GetType() const;
    virtual int32_t GetSize() const;
    virtual void FormatAddress(std::string& text) const;
    virtual int CompareAddress(const CXChannel& other) const;
    // Earlier write request first; a number below one day counts as wrapped past one near 2^32.
    virtual int CompareWriteRequest(const CXChannel& other) const;
    virtual bool IsSameBlock(const CXChannel& other) const;

    // A channel whose value needs no transfer (it is taken when handed out): its reads and
    // writes are answered as they are requested.
    virtual bool IsServedAtOnce() const { return false; }
    // New read request number (never 0), 0 without a worker. Flag 1 makes the read due
    // 300000 ms before the worker's cycle tick, so it sorts ahead of ordinary jobs.
    uint32_t RequestRead(uint32_t delay, uint16_t flag);
    // New write request number (never 0), 0 without a worker, for the value SetWriteValue
    // took: it replaces a pending write's value, which then needs no transfer of its own.
    uint32_t RequestWrite();

    // A boolean channel (a bit, a coil, an array of bits) keeps every write: a pulse written
    // true then false through two links naming one bit must reach the PLC as both. Other
    // channels keep only the latest value.
    bool KeepsEveryWrite() const;
    // At most this many writes of a boolean channel wait behind the pending one.
    static constexpr size_t kWaitingWritesMax = 64;
    // A client's write: takes the value and asks for its write. 0 with the new request number
    // in `number`, or the driver error code that refuses it (nothing taken, `number` 0): the
    // channel cannot take the value, or too many writes wait. A boolean channel's write asked
    // for while one is pending waits, with its value, until that one is answered; then its
    // value is taken and it is the pending write, answered by its own transfer.
    int32_t RequestClientWrite(int32_t type, const XValue& value, platform::DATE time,
                               uint32_t& number);
    // Where the oldest write waiting behind the pending one stands among its worker's writes
    // (as GetWriteOrder); 0 when none waits.
    uint64_t GetWaitingWriteOrder() const;
    // The driver error code the write with that number was answered with (the last completed
    // write's for a channel that keeps only the latest value).
    int32_t GetWriteErrorCodeOf(uint32_t number) const;
    // The pending write is to be tried again: it goes behind every write requested up to the
    // worker's cycle tick, so a write that cannot go out now holds up no other.
    void RequeueWrite();
    // Signed ms from the worker's cycle tick to the read due tick (kind > 0) or the write
    // request tick (kind <= 0), wrap-aware; negative means overdue.
    int32_t GetTimeToDue(int kind) const;

    // Request and done numbers are compared as serial numbers (their difference as a signed
    // 32-bit value), so requests stay pending and answers stay due across the wrap past 0.
    bool IsReadPending() const;
    bool IsWritePending() const;
    // Whether the request with that number has been answered.
    bool IsReadDone(uint32_t number) const;
    bool IsWriteDone(uint32_t number) const;
    void CompleteRead();
    void CompleteWrite();
    // Answers the write with that number (taken when its value went out) and any before it; a
    // write requested since stays pending, its value not yet sent.
    void CompleteWriteUpTo(uint32_t number);
    // How every family ends a write: answers the write with that number, and any before it,
    // with the outcome's code (WriteReady reports it). A write the outcome keeps queued (the line
    // went before it could go) stays pending where it stands and goes out in its turn once the
    // line is back. Answers whether the write was answered.
    bool EndWrite(const xtarvo::Outcome& outcome, uint32_t number);
    // The same for the pending write.
    bool EndWrite(const xtarvo::Outcome& outcome) { return EndWrite(outcome, m_writeRequest); }

    // The 32-bit id by which clients name the channel, given by the worker that serves it;
    // 0 while no worker has taken it.
    int32_t GetHandle() const { return m_handle; }
    CXWorker* GetWorker() const { return m_worker; }
    void SetWorker(CXWorker* worker) { m_worker = worker; }
    int32_t GetUseCount() const { return m_useCount; }
    bool IsInitialReadDone() const { return m_initialReadDone != 0; }
    void SetInitialReadDone(bool done) {
        m_initialReadDone = done ? 1 : 0;
        NoteReadChange();
    }
    uint32_t GetReadRequest() const { return m_readRequest; }
    uint32_t GetReadDone() const { return m_readDone; }
    uint32_t GetReadDueTick() const { return m_readDueTick; }
    void SetReadDueTick(uint32_t tick) {
        m_readDueTick = tick;
        NoteReadChange();
    }
    uint32_t GetWriteRequest() const { return m_writeRequest; }
    uint32_t GetWriteDone() const { return m_writeDone; }
    uint32_t GetWriteTick() const { return m_writeTick; }
    // Where the pending write stands among every write its worker was asked for, through any
    // link and channel: a later request has a greater order. Writes that meet in one word go
    // out oldest first, so the newest is what the word keeps.
    uint64_t GetWriteOrder() const { return m_writeOrder; }
    int32_t GetErrorCode() const { return m_errorCode; }
    void SetErrorCode(int32_t code) { m_errorCode = code; }
    // The driver error code of the last completed write (0: written); WriteReady reports it.
    // Set through EndWrite.
    int32_t GetWriteErrorCode() const { return m_writeErrorCode; }

    // Wrap-aware distance of the tick rules: tick t relative to the cycle tick n.
    static int32_t TickDistance(uint32_t t, uint32_t n);

    // Which rule the text this channel was parsed from breaks, in the engineer's words; empty
    // when the address was taken.
    const std::string& ParseProblem() const { return m_problem; }
    // Names the rule a refused text breaks; false, so that a parser returns it.
    bool Refuse(std::string why);

protected:
    void ClearProblem() { m_problem.clear(); }

    friend class CXWorker;  // keeps handle and use count under its channel-map lock

    // Tells the worker that the read state (request and done numbers, due tick, initial read,
    // access, address order) changed, so that an index it keeps of pending reads follows.
    void NoteReadChange();

    // The read (write) with that number, and any before it, is answered; the worker counts it,
    // so the links hand the answer out.
    void SetReadDone(uint32_t number);
    void SetWriteDone(uint32_t number);
    // The oldest waiting write becomes the pending one once none is pending.
    void TakeWaitingWrite();

    int32_t m_handle = 0;
    CXWorker* m_worker = nullptr;
    int32_t m_access = 0;
    int32_t m_useCount = 0;
    uint8_t m_initialReadDone = 0;
    uint32_t m_readRequest = 0;
    uint32_t m_readDueTick = 0;
    uint32_t m_writeRequest = 0;
    uint32_t m_writeTick = 0;
    uint64_t m_writeOrder = 0;
    int32_t m_errorCode = 0;
    int32_t m_writeErrorCode = 0;

private:
    // Only through CompleteRead, CompleteWrite and the setters: an answer set here without the
    // worker's count would never reach a client.
    uint32_t m_readDone = 0;
    uint32_t m_writeDone = 0;
    // The last write number handed out; a waiting write's is above the pending one's.
    uint32_t m_writeIssued = 0;
    // A boolean channel's writes waiting behind the pending one and the error codes of its
    // last answered writes; null until it has any.
    struct WaitingWrites;
    // A copy of a channel (an address parsed again, say) starts with no client writes.
    struct WaitingWritesPtr : std::unique_ptr<WaitingWrites> {
        WaitingWritesPtr();
        ~WaitingWritesPtr();
        WaitingWritesPtr(const WaitingWritesPtr&);
        WaitingWritesPtr& operator=(const WaitingWritesPtr&);
    };
    WaitingWritesPtr m_waiting;
    std::string m_problem;
};

// Item texts. CompactItemText: upper case, without blanks and commas, as the address grammars
// read it. AccessOfSuffix: the access the rest of such a text names ("RW" or "WR" read-write,
// "W+" write-plus, any other "W..." write, nothing or "R..." read), 0 for anything else.
// AccessSuffix: what an item text shows of its access (",rw", ",w", ",w+"; nothing for read).
std::string CompactItemText(const std::string& text);
int32_t AccessOfSuffix(const std::string& rest);
// Why a rest that AccessOfSuffix does not read is refused: "'X' is no access suffix (...)".
std::string NoAccessSuffixText(const std::string& rest);
const char* AccessSuffix(int32_t access);
// The decimal number at `pos`, which moves past its digits: false without a digit or when the
// number grows past `limit`.
bool ReadDecimal(const std::string& text, size_t& pos, int64_t limit, int32_t& value);
// The value of a bool (0 or 1) or of an unsigned scalar of up to 32 bits; 0 for other types.
uint32_t UnsignedOfValue(int32_t type, const XValue& value);
// The other way: `v` into the field of a bool or 8-bit value (its low byte), a 16-bit value (its
// low word) or a 32-bit one; false, and nothing written, for other types.
bool PutUnsignedValue(int32_t type, uint32_t v, XValue& value);
// A double cut toward zero into lo..hi; NaN is 0.
int64_t TruncateToRange(double d, int64_t lo, int64_t hi);

class CXChannelArray : public std::vector<CXChannel*> {
public:
    enum SortMode { kByAddress = 0, kReadJobs = 1, kWriteJobs = 3 };

    // Sorts by the read order (1), the write order (3) or by address (other modes); then, when
    // the channels' worker has the matching job log on, dumps the list into its device log.
    void SortJobs(int mode);

    int GetSize() const { return static_cast<int>(size()); }
    CXChannel* GetAt(int index) const { return (*this)[static_cast<size_t>(index)]; }
    void Add(CXChannel* channel) { push_back(channel); }
    // Removes the first occurrence; false when the channel is not in the list.
    bool RemoveFirst(CXChannel* channel);
    bool Contains(const CXChannel* channel) const;

private:
    void DumpJobs(int mode) const;
};

}  // namespace driverkit
