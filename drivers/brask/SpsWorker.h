#pragma once
// CSpsWorker: the job layer of the soft-PLC worker. Each cycle step opens the worker when
// needed, then does one read job or one write job (they take turns): a block transfer of at
// most a span of neighbouring items of one area, block and reading class, with a pause after
// it. A failed transfer sets the error field to -1: the block's items carry it and the next
// pause is the reconnect pause. The writes of a failed block stay pending and are tried
// again, behind the writes that wait meanwhile, so they hold up no other. Areas the driver cannot
// reach (counters, timers) are answered with "The requested data does not exist." and transfer
// nothing.
//
// Items, their counters and values change only under the worker lock; the driver's block
// operations run without it, on the worker's thread alone.

#include <atomic>
#include <cstdint>
#include <vector>

#include "driverkit/XListWorker.h"

namespace brask {

class CSpsChannel;

class CSpsWorker : public driverkit::CXListWorker {
    QUORVIX_DECLARE_CLASS(CSpsWorker)
public:
    // The driver error of a failed transfer, and of an area the driver cannot reach.
    static constexpr int32_t kTransferFailed = -1;
    static constexpr int32_t kNoSuchData = -19;

    CSpsWorker();
    ~CSpsWorker() override;

    void DoYourWork() override;
    int32_t GetLastError() const override { return m_error.load(); }
    // Serves its own items only.
    bool AddChannel(driverkit::CXChannel* channel) override;

    // The driver. ReadBlock fills the buffer with `count` words from `start`, WriteBlock sends
    // them; both run without the lock and answer false when the transfer failed.
    virtual void UpdateState();
    virtual bool ReadBlock(int32_t area, int32_t block, int32_t start, int32_t count);
    virtual bool WriteBlock(int32_t area, int32_t block, int32_t start, int32_t count);
    virtual bool IsAreaReachable(int32_t area) const;
    virtual void SleepBetweenJobs();

    // Set by the driver's constructor: merge spans and the longest array, in words. The buffer
    // takes the widest item the limits allow.
    void SetBlockLimits(int32_t readSpan, int32_t writeSpan, int32_t bufferLength);
    int32_t GetBufferLength() const { return m_bufferLength; }
    uint8_t* GetBuffer() { return m_buffer.data(); }
    std::size_t GetBufferBytes() const { return m_buffer.size(); }
    void SetLastError(int32_t code) { m_error.store(code); }

    // One job each; the block transfers. True on success.
    void DoRead() override;
    void DoWrite() override;
    bool ReadFromSPS(int32_t area, int32_t block, int32_t start, int32_t end);
    bool WriteToSPS(int32_t area, int32_t block, int32_t start, int32_t end, bool readFirst);

protected:
    // The pauses of the cycle; tests replace the sleep.
    virtual void Pause(uint32_t ms);

private:
    // Under the lock: the item's read is answered.
    void MarkRead(CSpsChannel* channel);
    // The block's writes that did not go out end with the outcome; one that keeps them queued
    // leaves them for the runtime's return, behind the writes waiting now.
    void EndWrites(int32_t area, int32_t block, int32_t start, int32_t end,
                   const xtarvo::Outcome& outcome);
    // Under the lock: the items of the block that lie in start..end.
    template <typename Fn>
    void ForEachInBlock(int32_t area, int32_t block, int32_t start, int32_t end, Fn fn);

    int32_t m_readSpan = 0;
    int32_t m_writeSpan = 0;
    int32_t m_bufferLength = 0;
    std::vector<uint8_t> m_buffer;
    std::vector<uint8_t> m_marks;
    std::atomic<int32_t> m_error{0};
};

}  // namespace brask
