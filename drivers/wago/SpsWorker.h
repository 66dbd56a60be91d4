#pragma once
// CSpsWorker: the PLC layer of the WAGO server's worker. It keeps the channels it serves and
// runs the cycle: connect, then read and write blocks of neighbouring registers in turn. A
// transfer that loses the connection fails every item, not only its block's. The
// protocol worker derives from it and moves the registers (ReadBlock, WriteBlock); while it
// answers IsOnline false the blocks go to simulation images instead.
//
// Channel values, counters and status change only under the worker lock; the transfers run
// without it. The process buffer and the images belong to the worker thread.

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "driverkit/XListWorker.h"
#include "xtarvo/Outcome.h"

namespace wago {

class CSpsChannel;

class CSpsWorker : public driverkit::CXListWorker {
    QUORVIX_DECLARE_CLASS(CSpsWorker)
public:
    // The process buffer: 200 registers.
    static constexpr size_t kBufferBytes = 400;
    // The observer's data text lists at most this many words of a transfer.
    static constexpr int kLoggedWords = 32;
    // The last error of a failure that lost the connection (the driver connects again).
    static constexpr int32_t kConnectionLost = -1;

    CSpsWorker();
    ~CSpsWorker() override;

    void DoYourWork() override;
    bool IsOnline() const override;
    bool IsReady() const override;
    int32_t GetLastError() const override;

    // The driver's part. UpdateState runs under the worker lock and sets the last error;
    // ReadBlock fills `count` registers of the process buffer, WriteBlock sends them; both run
    // without the lock.
    virtual int32_t GetModbusError() const;
    virtual void UpdateState();
    virtual bool ReadBlock(int32_t area, int32_t block, int32_t start, int32_t count);
    virtual bool WriteBlock(int32_t area, int32_t block, int32_t start, int32_t count);
    // After a failed block: whether the coupler refused it with an exception reply.
    virtual bool WasRefused() const;
    // After a failed block: whether the coupler refused it with a reply that says it carried
    // none of it out (a request it found invalid), so its parts may go out on their own.
    virtual bool WasRefusedUntouched() const;
    // A register bit set or cleared alone, the register's other bits left as the coupler
    // holds them (without the lock). Unsupported: the coupler has no such request, and the
    // bit goes out in its whole register.
    enum class BitWrite { kWritten, kFailed, kUnsupported };
    virtual bool CanWriteRegisterBits() const;
    virtual BitWrite WriteRegisterBit(int32_t area, int32_t start, int32_t bit, bool on);
    virtual uint16_t GetAnalogOutputWords() const;
    virtual uint16_t GetAnalogInputWords() const;
    virtual uint16_t GetDigitalOutputBits() const;
    virtual uint16_t GetDigitalInputBits() const;
    virtual void SleepBetweenJobs();

    // One block transfer of registers start..last of an area (the worker thread).
    bool ReadFromSPS(int32_t area, int32_t block, int32_t start, int32_t last);
    bool WriteToSPS(int32_t area, int32_t block, int32_t start, int32_t last);

    int GetLongItemLimit() const { return m_longItemLimit.load(); }
    int GetMaxReadBlock() const { return m_maxReadBlock.load(); }
    int GetMaxWriteBlock() const { return m_maxWriteBlock.load(); }
    // A copy of an area's simulation image ("IW", "QW", "IX", "QX", "RW", "MW").
    std::vector<uint16_t> GetImage(const std::string& key);

    void ShowState(int state) { SetConnectionState(state); }

protected:
    void SetLastError(int32_t code) { m_lastError.store(code); }
    void SetBlockLimits(int maxRead, int maxWrite, int longItem);
    uint8_t* GetProcessBuffer() { return m_buffer.data(); }
    // Under the worker lock.
    driverkit::CXChannelArray& Channels() { return m_channels; }
    virtual void Pause(uint32_t ms);

private:
    // What a failed transfer's address starts with in the transfer log: the Modbus error.
    std::string ModbusErrorMark();
    void DoRead() override;
    void DoWrite() override;
    // The register block of the first channel and the ones that join it, in job order.
    void FormBlock(bool write, int32_t& start, int32_t& last);
    std::string AddressText(int32_t area, int32_t start) const;
    std::string DataText(int32_t count) const;
    std::vector<uint16_t>& Image(int32_t area);
    // Under the lock: the channels of the area lying wholly in start..last.
    std::vector<CSpsChannel*> ChannelsIn(int32_t area, int32_t start, int32_t last);
    // Under the lock, after the connection was lost: every item fails, and stays bad until a
    // read over the next connection brings its value.
    void FailAllItems(int32_t error);
    // Under the lock, after a write transfer and UpdateState: what became of it.
    xtarvo::Outcome WriteOutcome(bool ok) const;
    // The error text of a write's transfer log ("-65"; empty when it landed).
    static std::string OutcomeText(const xtarvo::Outcome& outcome);
    // The read before a write failed: the block's pending writes end with the read's error, or,
    // when the connection was lost, wait for the next one in the order they were asked for.
    void FailOrPostponeWrites(int32_t area, int32_t start, int32_t last);
    // A read block the coupler refused, read again item by item into the process buffer at
    // each item's place: the items' registers, whether each was read and the last error its
    // read left. Empty when the block is one item. Ends at the first failure that is not a
    // refusal.
    struct Piece {
        int32_t first, last;
        bool ok;
        int32_t error;
        bool refused;
    };
    std::vector<Piece> ReadItemByItem(int32_t area, int32_t block, int32_t start, int32_t last);
    // ReadFromSPS, giving the pieces a refused block was read in (empty when it was not split).
    bool ReadSplitting(int32_t area, int32_t block, int32_t start, int32_t last,
                       std::vector<Piece>& pieces);
    // A write under way: its channel and the request it carries.
    struct Pending {
        CSpsChannel* channel;
        uint32_t number;
    };
    // One write transfer of registers first..last, held at the start of the process buffer:
    // the items' writes are answered with its outcome, unless `mayGoInParts` and the coupler
    // refused it untouched (the caller then sends it in parts).
    bool WriteWords(int32_t area, int32_t block, int32_t first, int32_t last,
                    const std::vector<Pending>& items, bool mayGoInParts);
    // The pending register-bit writes of a block, each alone with WriteRegisterBit, until one
    // is unsupported or fails without a refusal. Answers whether register bits of the area go
    // alone: then the block's other writes leave those that come meanwhile to the next turn.
    bool WriteRegisterBitsAlone(int32_t area, int32_t start, int32_t last);
    // Under the lock: the channels whose pending writes a block of start..last carries, oldest
    // first; register bits stay out while they go alone (`bitsAlone`). Only those within
    // from..to that cover a run of registers with no gap go; from..to becomes that run.
    std::vector<CSpsChannel*> BlockWrites(int32_t area, int32_t start, int32_t last, bool bitsAlone,
                                          int32_t& from, int32_t& to);
    // The items in groups that share a register, by address.
    static std::vector<std::vector<Pending>> Groups(std::vector<Pending> items);
    // The writes of a block whose read first or whose write the coupler refused, sent group
    // by group, each only with the registers its items cover; `words` holds the block's
    // registers from `start`. Only a refused group fails.
    void WriteGroupByGroup(int32_t area, int32_t block, int32_t start,
                           const std::array<uint8_t, kBufferBytes>& words,
                           const std::vector<std::vector<Pending>>& groups);

    std::map<std::string, std::vector<uint16_t>> m_images;  // worker thread
    std::array<uint8_t, kBufferBytes> m_buffer{};           // worker thread
    std::atomic<int> m_maxReadBlock{100};
    std::atomic<int> m_maxWriteBlock{100};
    std::atomic<int> m_longItemLimit{100};
    std::atomic<int32_t> m_lastError{0};
};

}  // namespace wago
