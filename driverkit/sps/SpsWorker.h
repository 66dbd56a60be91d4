#pragma once
// CSpsWorker: the worker under every Siemens driver. Each cycle step serves the built-in
// switch items, connects when needed and then does one read job or one write job, a block
// transfer of neighbouring channels, with a pause after it. A driver derives from it and
// supplies Open, Disconnect and the five operations below; with the online flag off (or random
// values on) the blocks go to simulation images instead of the PLC.
//
// Channel values and counters change only under the worker lock; the driver's block
// operations run without it.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "driverkit/XChannel.h"
#include "driverkit/XWorker.h"
#include "xtarvo/Outcome.h"

namespace driverkit {

class CSpsChannel;

class CSpsWorker : public CXWorker {
    QUORVIX_DECLARE_CLASS(CSpsWorker)
public:
    // The data text of a transfer lists at most this many words.
    static constexpr int kLoggedWords = 32;

    CSpsWorker();
    ~CSpsWorker() override;

    void DoYourWork() override;
    uint32_t MsToNextJob() override;
    int32_t GetLastError() const override;
    bool FindChannel(CXChannel* channel, CXChannel*& equal) override;
    // An item longer than one block of the worker is refused, never shortened.
    bool TakesChannel(const CXChannel& channel) const override;
    bool AddChannel(CXChannel* channel) override;
    bool RemoveChannel(CXChannel* channel) override;
    void ReadStateChanged(CXChannel* channel) override;

    // The driver contract. UpdateState runs under the worker lock and sets the last error (0
    // when all is well) and, where the driver decides, the connection state. ReadBlock fills
    // the first `count` words of the block buffer, WriteBlock sends them; both run without the
    // lock. ReadPlcStatus answers false to leave the status read pending. A driver that moves
    // both ways through one call overrides TransferBlock, which the base's ReadBlock and
    // WriteBlock call.
    virtual void UpdateState();
    virtual bool ReadBlock(int32_t area, int32_t block, int32_t start, int32_t count);
    virtual bool WriteBlock(int32_t area, int32_t block, int32_t start, int32_t count);
    virtual bool TransferBlock(bool write, int32_t area, int32_t block, int32_t start,
                               int32_t count);
    virtual bool ReadPlcStatus(uint16_t& status);
    // After a job, and after a step of the connection phases: the pauses of the cycle. A driver
    // may leave the interval between jobs owed (PaceNextJob) instead of pausing it here.
    virtual void SleepBetweenJobs();
    // The interval the PLC's connection keeps between two jobs, from now: the next job or
    // connection starts no earlier. A worker with nothing to do next sleeps it in its wait for
    // work instead of in a pause of its own, and a job asked meanwhile waits only for the rest.
    void PaceNextJob(uint32_t ms);
    // Before a transfer or a connection: pauses for what is left of the owed interval, and then
    // stamps the step anew (its values are read after the pause).
    void KeepPace();
    // A driver whose protocol writes a single bit of an area answers true for it, and WriteBit
    // (without the lock) sets or clears the bit of the PLC byte: a bit item's write then
    // changes its bit alone, never the bits beside it that the PLC's program may change
    // between a read and a write.
    virtual bool CanWriteBits(int32_t area) const;
    virtual bool WriteBit(int32_t area, int32_t block, int32_t byte, int32_t bit, bool on);
    // A driver whose protocol writes single bytes of an area answers true for it, and
    // WriteBytes (without the lock) sends `count` bytes from byte `start` of the area: the PLC
    // bytes of the block buffer from its byte `offset` on (the high half of a word is its lower
    // byte). A block write then carries the bytes its items set and no others: never the other
    // byte of a word an item shares with none, nor a byte past an array's end.
    virtual bool CanWriteBytes(int32_t area) const;
    virtual bool WriteBytes(int32_t area, int32_t block, int32_t start, int32_t count,
                            int32_t offset);

    // Set by the driver's constructor: merge limits and the most words one transfer moves.
    // The merge limits never exceed the block length.
    void SetBlockLimits(int32_t readMerge, int32_t writeMerge, int32_t maxBlock);
    int32_t GetReadMergeLimit() const { return m_readMerge; }
    int32_t GetWriteMergeLimit() const { return m_writeMerge; }
    int32_t GetMaxBlockLength() const { return m_maxBlock; }
    uint16_t* GetBlockBuffer() { return m_buffer.data(); }

    void SetLastError(int32_t code) { m_lastError = code; }
    // A connection that cannot be made: the driver error and the error state. Answers false.
    bool FailConnection(int32_t code);
    uint32_t GetSocketError() const { return m_socketError; }
    void SetSocketError(uint32_t code) { m_socketError = code; }

    // Called by the driver's block operations when the connection to the device was lost (a
    // request that got no answer). The values read over it are no longer the device's newest
    // word: once the transfer is done every PLC address channel carries its error, a pending
    // read is answered with it, and each channel's next read is due at once and is the first
    // to show a value again.
    void NoteConnectionLost() { m_connectionLost.store(true); }
    // Called by the driver's block operations when the device answered but refused the job
    // (an address it does not have) and the connection stands: a block of several items is
    // then read or written item by item, so that a refused item fails only itself. A driver
    // notes a refused write only when none of its words can have landed.
    void NoteJobRefused() { m_jobRefused.store(true); }
    // Called by the driver's block write when it failed after an earlier request of the same
    // write landed (a block longer than one request goes out as several, and a later one was
    // refused, timed out or never left): part of the block is in the PLC. Its items then fail as
    // of unknown fate, never as a plain failure, and it is never written again item by item.
    void NoteLandedInPart() { m_landedInPart.store(true); }
    // Called by the driver's block write where the line cannot tell a changed byte: the PLC
    // answered the write, but read back it holds other words. Its items fail -41, and it is
    // never written again item by item.
    void NoteNotLanded() { m_notLanded.store(true); }
    // Called by the driver's block operations when the line failed within a transfer that a
    // repeat then carried through (a set-up or telegram the partner did not take): the failure
    // counts for the ageing of the values as a failed transfer does.
    void NoteLineFault();

    // The longest the line may keep one transfer waiting (ms), set by a serial driver's
    // constructor; 0 (the default): values do not age. A PLC item's value is fresh while its
    // last good read is no older than the item's read rate plus this time.
    void SetLineTimeout(uint32_t ms) { m_lineTimeout.store(ms); }
    uint32_t GetLineTimeout() const { return m_lineTimeout.load(); }
    // Called by the link before it hands out reads, since the worker thread may be held in a
    // transfer (a partner that holds the line): while one cycle step has lasted longer than
    // half the line's time-out, or every transfer has failed for longer than it (a run of failures
    // each shorter than the time-out: NAKs, bad checks, replies that do not answer), an item
    // that shows good but whose value is no longer fresh answers its pending read with the
    // read time-out (-45), and one whose write has waited that long with the send time-out
    // (-44), until a read of it succeeds again. Every failed transfer counts: an item whose
    // value was read, or whose write began to wait, before a transfer failed ages the same way
    // though other transfers succeed around it. The write itself stays pending and goes out in
    // its turn.
    void AgeValues();

    // The server's text of a driver error code (with the socket error that goes with -35).
    static bool GetErrorText(std::string& text, int32_t code, uint32_t socketError);
    // The same with this worker's socket error.
    bool GetErrorText(std::string& text, int32_t code) const;
    // Logs a transfer's end (direction 1 read, 0 write) with the text of its result code.
    void LogTransferEnd(int direction, const xbase::CXDateTime& time, const std::string& address,
                        long count, const std::string& data, int32_t code, long durationMs);

    // Block transfers (the worker thread).
    bool MergeReadBlock(const CXChannelArray& candidates, int32_t& first, int32_t& last);
    bool MergeWriteBlock(const CXChannelArray& candidates, int32_t& first, int32_t& last,
                         bool& readFirst);
    bool ReadFromSPS(int32_t area, int32_t block, int32_t first, int32_t last, int32_t unit);
    bool WriteToSPS(int32_t area, int32_t block, int32_t first, int32_t last, bool readFirst,
                    int32_t unit);
    bool ReadBlockOrImage(int32_t area, int32_t block, int32_t first, int32_t count);
    // A run of PLC bytes of an area: its first byte and how many.
    struct Bytes {
        int32_t start, count;
    };
    // The words first.. of the block buffer, or of them only `bytes` where it holds some.
    bool WriteBlockOrImage(int32_t area, int32_t block, int32_t first, int32_t count,
                           Bytes bytes = {0, 0});

    // The simulation image of an area ("MW", "DB00005", ...); empty when never used.
    std::vector<uint16_t> GetImage(int32_t area, int32_t block);
    int GetChannelCount();

protected:
    // Whether a successful Open has heard the device: a driver whose Open only prepares the
    // connection (the first request opens it) answers false, and the worker shows "running"
    // only once a transfer has been answered.
    virtual bool OpenReachesDevice() const { return true; }
    // The pauses of the cycle; tests replace the sleep.
    virtual void Pause(uint32_t ms);
    // The key of a channel in the channel map: its address and type (empty: not entered).
    static std::string ChannelKey(const CXChannel* channel);
    // Under the lock: the first read job and, behind it, the candidates its block can take in
    // the order of the sorted job list; null when no read is pending.
    CSpsChannel* FirstReadJob(CXChannelArray& ordered);
    // The worker's channels in the order the job lists start from (under the lock).
    const CXChannelArray& GetChannels() const { return m_channels; }
    // Whether a channel waits for a read the read turn can take.
    static bool IsReadCandidate(const CXChannel* channel);

private:
    void ServeSwitchChannel(int which);
    bool GetSwitch(int which) const;
    void SetSwitch(int which, bool on);
    void DoRead();
    void DoWrite();
    // Under the lock: the channel's read is answered.
    void CompleteRead(CSpsChannel* channel);
    // Under the lock: a switch channel's value is the switch as it stands.
    void ShowSwitch(CSpsChannel* channel, int which);
    // Under the lock: a switch channel's pending write sets the switch (from a bit-only
    // channel) and is answered, and so is its read once the first read was done.
    void TakeSwitchWrite(CSpsChannel* channel, int which);
    // Word order and block length of this worker for a new channel.
    void Prepare(CXChannel* channel);
    std::string AddressText(int32_t area, int32_t block, int32_t first, int32_t unit) const;
    // The same for `n` as the address's own number (a byte address in the byte areas).
    std::string AddressTextAt(int32_t area, int32_t block, int32_t n) const;
    std::string DataText(int32_t count, bool write) const;
    std::vector<uint16_t>& Image(int32_t area, int32_t block);
    // The status of a failed transfer: the last error, or the general read or write error
    // when the driver failed without naming one.
    int32_t FailureCode(bool ok, bool write) const;
    // After a write: what became of it, from what the driver noted of it (`refused`, `inPart`,
    // `lost`: the line went, `notLanded`: read back other words) and its last error (the code a
    // failure carries is the one UpdateState leaves, under the lock).
    xtarvo::Outcome WriteOutcome(bool ok, bool refused, bool inPart, bool lost,
                                 bool notLanded = false) const;
    // Without the lock: a write of unknown fate, or one that did not land, named in the program
    // log (`what`: "2 words at DB1.DW4", "M5.1").
    void TellWriteFate(const xtarvo::Outcome& outcome, const std::string& what);
    // The code a write's transfer log shows: one that waits for the line shows why.
    static int32_t LoggedCode(const xtarvo::Outcome& outcome);

    // A pending read in the read index: due tick, the address order, the place in the list.
    // The job lists order reads by the time to due, which is the due tick's distance from the
    // cycle tick; the ticks in the order of that distance are the ticks ordered from half the
    // tick range ahead of the cycle tick on, so the index keeps the plain tick.
    struct ReadKey {
        uint32_t due;
        int32_t area, block, word, sizeClass;
        bool odd;
        std::size_t slot;
        CSpsChannel* channel;
        auto Tie() const { return std::tie(due, area, block, word, sizeClass, odd, slot); }
        bool operator<(const ReadKey& other) const { return Tie() < other.Tie(); }
        bool operator==(const ReadKey& other) const { return Tie() == other.Tie(); }
    };
    // Where a channel stands: its place in the list and, while its read is pending, its key.
    struct Place {
        std::size_t slot = 0;
        bool indexed = false;
        std::set<ReadKey>::iterator entry;
        // Freshness: the client's read rate (taken from its latest request), the cycle tick of
        // the step whose read brought the value, and since when a write waits.
        uint32_t rateOf = 0;  // the read request the rate was taken from
        uint32_t rate = 0;
        bool good = false;
        uint32_t goodTick = 0;
        bool writeWaiting = false;
        uint32_t writeSince = 0;
    };
    // A block's PLC address channels by word address.
    using BlockChannels = std::set<std::pair<int32_t, CSpsChannel*>>;

    // Under the lock: the channel's value was read from the PLC in this cycle step.
    void NoteFresh(CSpsChannel* channel);
    // Under the lock, after a write the PLC acknowledged: a channel that is read from the PLC
    // shows what it wrote only once a read brings it back (answers true); a write-only one is
    // left to show it (false).
    bool AwaitReadBack(CSpsChannel* channel);
    // Under the lock, after a transfer: a lost connection fails every PLC address channel.
    void FailLostConnection(int32_t code);
    // A block read; before a write (`beforeWrite`) a refused read answers no channel and is not
    // split, since the write then goes out item by item. `refused`: the device refused it;
    // `lost`: the line went.
    bool ReadBlockFor(bool beforeWrite, int32_t area, int32_t block, int32_t first, int32_t last,
                      int32_t unit, bool& refused, bool* lost = nullptr);
    // After a refused block read: reads the block's channels one by one; false when the block
    // holds only one channel (then it fails as it is).
    bool ReadItemByItem(int32_t area, int32_t block, int32_t first, int32_t last, int32_t unit);
    // After a refused block write, or a refused read before it: writes the block's pending
    // channels one by one, each read first where it alone leaves bits of its words unwritten;
    // false when the block holds only one (then it fails as it is).
    bool WriteItemByItem(int32_t area, int32_t block, int32_t first, int32_t last, int32_t unit);
    // The pending single-bit writes of a block, each with the driver's bit write. False, with
    // nothing written, when the driver writes no bits of the area or the simulation runs.
    bool WriteBitsAlone(int32_t area, int32_t block, int32_t first, int32_t last);
    // Under the lock: whether the channels leave bits of the words first..last unwritten; with
    // `bytes`, of the bytes from the first they set to the last (the block carries no others).
    bool HasUnwrittenBits(const std::vector<CSpsChannel*>& channels, int32_t first, int32_t last,
                          bool bytes);
    // The scratch buffer's marks: the byte at `at` (0 the high half of word 0), and the first
    // and last marked byte of its first `words` words (false: none).
    uint8_t ScratchByte(int32_t at) const;
    bool MarkedBytes(int32_t words, int32_t& from, int32_t& to) const;
    // The span of a channel's pending write a write block counts with: its bytes (from byte 0
    // of the area) where the driver writes bytes, else its words.
    static std::pair<int32_t, int32_t> WriteSpan(const CSpsChannel* channel, bool bytes);
    // Under the lock: the pending writes of PLC address channels of the block inside first..last.
    std::vector<CSpsChannel*> PendingWrites(int32_t area, int32_t block, int32_t first,
                                            int32_t last);
    // Under the lock: those of the block first..last that go out now and lie within from..to;
    // from..to becomes the words from their first to their last.
    std::vector<CSpsChannel*> BlockWrites(int32_t area, int32_t block, int32_t first, int32_t last,
                                          int32_t& from, int32_t& to);
    // Under the lock: the channel's entry in the read index follows its state.
    void Reindex(CSpsChannel* channel, Place& place);
    ReadKey KeyOf(CSpsChannel* channel, std::size_t slot) const;
    // The candidates of the job's block near enough to be merged, in job order.
    void AddMergeCandidates(CSpsChannel* job, CXChannelArray& ordered);
    // Calls `take` for every PLC address channel of the area and block that lies wholly inside
    // the words first..last.
    template <typename Take>
    void ForEachInside(int32_t area, int32_t block, int32_t first, int32_t last, Take take);

    std::unordered_map<std::string, CXChannel*> m_channelMap;  // the links' threads only
    // Each channel's key in the map as it was entered, and its place in the list: releasing a
    // channel finds both at once, so stopping a link of many items stays linear.
    std::unordered_map<const CXChannel*, std::string> m_channelKeys;  // as m_channelMap
    std::unordered_map<const CXChannel*, Place> m_places;             // under the worker lock
    CXChannelArray m_channels;                                        // under the worker lock
    // The read candidates by due tick and address, and the PLC address channels by block (area
    // and block number), both under the worker lock: a read turn finds its job and block, and a
    // block read its channels, without walking every channel.
    std::set<ReadKey> m_readIndex;
    // The channels whose values a lost connection made old, until a read brings a value (under
    // the worker lock).
    std::unordered_set<const CXChannel*> m_stale;
    std::atomic<bool> m_connectionLost{false};
    std::atomic<bool> m_jobRefused{false};
    std::atomic<bool> m_landedInPart{false};
    std::atomic<bool> m_notLanded{false};
    bool m_bitsGoAlone = false;  // the worker thread's: single bits are not part of the block
    bool m_splitting = false;    // the worker thread's: reading a refused block item by item
    // The worker thread's: while a write block goes item by item, the span (as WriteSpan) of the
    // part that goes now; empty (first above second) otherwise.
    std::pair<int32_t, int32_t> m_part{0, -1};
    std::map<std::pair<int32_t, int32_t>, BlockChannels> m_blocks;
    uint64_t m_noWritesAt = ~uint64_t{0};  // write requests counted when a turn found none
    uint64_t m_jobs = 0;                   // the worker thread's: jobs taken by the turns
    // The worker thread's: no job or connection before this time (PaceNextJob).
    std::chrono::steady_clock::time_point m_paceUntil{};
    int32_t m_readMerge = 0;
    int32_t m_writeMerge = 0;
    int32_t m_maxBlock = 0;
    std::vector<uint16_t> m_buffer;
    std::vector<uint16_t> m_scratch;
    std::map<std::string, std::vector<uint16_t>> m_images;
    uint32_t m_random;  // state of the random values of the simulation
    std::atomic<uint32_t> m_lineTimeout{0};
    uint32_t m_agedAt = 0;  // tick of the last aging walk (under the worker lock)
    // Every transfer since this tick failed without an answer (set by the worker thread).
    std::atomic<bool> m_failing{false};
    std::atomic<uint32_t> m_failingSince{0};
    // The tick of the last failed transfer, with kFailedFlag while a value read before it may
    // still show good (set by the worker thread, cleared by an aging walk).
    static constexpr uint64_t kFailedFlag = uint64_t{1} << 32;
    std::atomic<uint64_t> m_failedAt{0};
    // After each transfer: whether the device answered it (a refusal is an answer).
    void NoteTransfer(bool answered);
    bool m_aged = false;
    std::atomic<int32_t> m_lastError{0};
    std::atomic<uint32_t> m_socketError{0};
};

}  // namespace driverkit
