#pragma once
// CSpsWorker: TarvoSAIA's PLC worker on the shared job machinery. It keeps the item channels
// it serves and the value images (32-bit elements, element n the value of address n), runs the
// cycle (open, then one read or write job per step, merging neighbouring items into blocks),
// serves the built-in items, and holds the error state that items show and the last result of
// the device library. The device worker (CSCOMMWorker) fills the device operations; this base
// answers them with failure.
//
// Channels, images and the job lists change only under the worker lock; the lock is never held
// while a device operation talks to the PCD.

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "driverkit/XWorker.h"
#include "driverkit1/SpsLink.h"
#include "xtarvo/Outcome.h"

namespace saia {

using Image = std::vector<uint32_t>;

class CSpsChannel;

class CSpsWorker : public driverkit::CXWorker, public driverkit1::CBlockLimits {
    QUORVIX_DECLARE_CLASS(CSpsWorker)
public:
    // The phases of the cycle.
    enum Phase : int { kIdle = -1, kOpen = 0, kWaitOpen = 1, kReadNext = 2, kWriteNext = 3 };
    // The status a PLC-Status item carries: this server's PCD channel gives none.
    static constexpr int32_t kNoStatus = -19;
    // Data values of a transfer listed in its log line and observer record.
    static constexpr int32_t kLoggedValues = 32;
    // The indexes of a data block: a whole block reads them all.
    static constexpr int32_t kDataBlockItems = 8000;

    CSpsWorker();
    ~CSpsWorker() override;

    // One step: the SetMode item, the online switch, one step of the phase, the pause.
    void DoYourWork() override;
    uint32_t MsToNextJob() override;
    bool FindChannel(driverkit::CXChannel* channel, driverkit::CXChannel*& equal) override;
    bool AddChannel(driverkit::CXChannel* channel) override;
    bool RemoveChannel(driverkit::CXChannel* channel) override;

    // The steps of a job; first and end are element addresses, end exclusive.
    void DoRead();
    void DoWrite();
    bool ReadFromSPS(int32_t medium, int32_t block, int32_t first, int32_t end);
    bool WriteToSPS(int32_t medium, int32_t block, int32_t first, int32_t end);

    // The image of a key ("R", ..., "X7", "DB4[10]"); a copy, empty when never used.
    Image GetImage(const std::string& key);
    int GetImageCount();
    // The key of an image and the key of a transfer in the log and the observer.
    static std::string ImageKey(int32_t medium, int32_t block, int32_t first);
    static std::string TransferKey(int32_t medium, int32_t block, int32_t first);
    int GetChannelCount();

    // The device operations. ReadBlock fills `count` elements of the image from element
    // `first` on (a text from element 0), WriteBlock sends them; both run without the worker
    // lock, grow the image where they write into it, and answer true on success. UpdateState
    // (under the worker lock) turns the last device result into the error state.
    virtual void UpdateState();
    virtual bool ReadBlock(int32_t medium, int32_t block, int32_t first, int32_t count,
                           Image& image);
    virtual bool WriteBlock(int32_t medium, int32_t block, int32_t first, int32_t count,
                            Image& image);
    virtual bool ReadPlcStatus(uint16_t& status);
    // 0, or the driver code of a block the device's calls cannot carry: its items get the code
    // and nothing is sent or held for it.
    virtual int32_t RefuseBlock(int32_t medium, int32_t block, int32_t first, int32_t count) const;
    // The pause after a cycle step.
    virtual void SleepBetweenJobs();
    // After a failed device operation: whether the device answered no, and whether the line
    // went before anything was sent (WasUnanswered, of the framework, says whether the request
    // went out unanswered). The base: never.
    virtual bool WasRefused() const { return false; }
    virtual bool WasLineLost() const { return false; }
    // Gives back one use of the worker; the uses left.
    virtual int Release();

    // 0, or the negative driver code that the items show.
    // Status values, read by the cycle and by data calls under the worker lock: relaxed.
    int32_t GetLastError() const override { return m_errorState.load(std::memory_order_relaxed); }
    int32_t GetErrorState() const { return m_errorState.load(std::memory_order_relaxed); }
    int32_t GetLastDeviceResult() const { return m_lastResult.load(std::memory_order_relaxed); }

    int32_t GetReadSpan() const { return m_readSpan; }
    int32_t GetWriteSpan() const { return m_writeSpan; }
    int32_t GetMaxSpan() const { return m_maxSpan; }
    int GetMaxLongBlock() const override { return m_maxSpan; }
    long GetTransferResult() const override { return GetLastDeviceResult(); }

protected:
    void SetSpans(int32_t read, int32_t write, int32_t max);
    void SetErrorState(int32_t code) { m_errorState.store(code, std::memory_order_relaxed); }
    void SetLastDeviceResult(int32_t result) {
        m_lastResult.store(result, std::memory_order_relaxed);
    }
    // Every pause of the worker; tests drive it with their clock.
    virtual void Pause(uint32_t ms);

private:
    // Under the lock: the read is answered, the channel due again from now.
    void CompleteRead(CSpsChannel* channel);
    void FailAllChannels();
    // Under the lock, after an item left: the images of its text or data block when no item
    // of it is left.
    void DropUnusedImages(const CSpsChannel* gone);
    void ServeSetMode();
    void GatherJobs(bool reads);
    void FormReadBlock(CSpsChannel* first, int32_t& from, int32_t& end);
    void FormWriteBlock(CSpsChannel* first, int32_t& from, int32_t& end);
    void ServeBuiltInRead(CSpsChannel* channel);
    void ServeBuiltInWrite(CSpsChannel* channel);
    bool WriteText(int32_t block, int32_t first, int32_t end);
    bool WriteWholeBlock(int32_t block);
    // Sends the image when `ok` and `send` (offline nothing is sent), then takes the worker
    // lock, which the caller frees: a good write makes the image the PCD's and the connection
    // running, a failed one updates the state. Answers what became of the write; `ms` is what
    // it took, -1 when it failed.
    xtarvo::Outcome SendImage(bool ok, bool send, int32_t medium, int32_t block, int32_t first,
                              int32_t count, const std::string& key, Image& image, long& ms);
    // Under the lock: the writes still served end with the outcome (one kept queued stays).
    void EndWrites(const std::vector<CSpsChannel*>& written, const xtarvo::Outcome& outcome);
    // Under no lock: the block's items (reads, or pending writes) end with the code.
    void Refuse(int32_t medium, int32_t block, int32_t first, int32_t end, bool reads,
                int32_t code);
    std::string DataText(const Image& image, int32_t medium, int32_t first, int32_t count) const;

    std::map<std::string, driverkit::CXChannel*> m_registry;  // under the channel-map lock
    driverkit::CXChannelArray m_channels;                     // under the worker lock
    driverkit::CXChannelArray m_jobs;                         // under the worker lock
    std::map<std::string, Image> m_images;                    // under the worker lock
    bool m_wasOnline = true;                                  // the worker thread's
    int32_t m_readSpan = 0;
    int32_t m_writeSpan = 0;
    int32_t m_maxSpan = 0;
    std::atomic<int32_t> m_errorState{0};
    std::atomic<int32_t> m_lastResult{0};
};

}  // namespace saia
