#pragma once
// CXRYWorker: RYSVR's worker, one per connection text, shared by every server object started
// with that text. It owns a bus root, opens the bus on its thread and turns the links' read
// and write requests into item reads and writes on the bus, alternating a read pass and a
// write pass with a pause of 50 ms between steps. A bus that does not open is tried again
// every 5 s. It reports running only once a station answered on the bus, and connecting again
// once the newest answer a read brought is 10 s old (a value RY_IO holds counts from when it
// was asked of its station), so while any station answers it runs. A point's written value is
// queued for its station: reads show it once read back from the station. Once a block read of a
// station fails in a pass, the station's other blocks wait for the next pass, so a silent station
// holds up the reads behind it once, not per block.
//
// CRYChannel: one item of the bus (a data point, a block or a status item) as the worker
// serves it. Values live in the item; a status item is answered from its station at once.
//
// The worker lock (the framework's) guards the channel list, the read and write lists, the
// jobs of a pass and every exchange of values with the links; it is never held over bus
// traffic.

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "driverkit/XChannel.h"
#include "driverkit/XWorker.h"
#include "drivers/rybus/BusObjects.h"

namespace rybus {

class CXRYWorker;

class CRYChannel : public driverkit::CXChannel {
public:
    // Takes over one reference of the item (null: a channel without item) found for `text`.
    CRYChannel(IRYBusItem* item, std::string text);
    ~CRYChannel() override;
    CRYChannel(const CRYChannel&) = delete;
    CRYChannel& operator=(const CRYChannel&) = delete;

    IRYBusItem* Item() const { return m_item; }
    // 2 for a status item, else 0.
    std::int32_t GetSource() const { return m_source; }
    std::string GetName() const;
    // The item text the channel was made for.
    const std::string& GetText() const { return m_text; }

    bool IsServedAtOnce() const override { return m_source == 2; }
    // The item takes the value by its own type.
    int32_t SetWriteValue(int32_t type, const driverkit::XValue& value,
                          platform::DATE time) override;
    // The item's value; its status becomes the channel's read result.
    int32_t GetValue(int32_t& type, driverkit::XValue& value, platform::DATE& time) override;
    int32_t GetAccess() const override { return m_access; }
    int32_t GetType() const override { return m_type; }
    int32_t GetSize() const override { return 0; }
    void FormatAddress(std::string& text) const override { text = GetName(); }
    // The station refused the last try of the pending write (under the worker lock).
    bool IsWriteRetried() const { return m_writeRetried; }
    void SetWriteRetried(bool retried) { m_writeRetried = retried; }

private:
    IRYBusItem* m_item;
    std::string m_text;
    std::int32_t m_source = 0;
    std::int32_t m_access = 0;
    std::int32_t m_type = 0;
    bool m_writeRetried = false;
};

class CXRYWorker : public driverkit::CXWorker {
    QUORVIX_DECLARE_CLASS(CXRYWorker)
public:
    // The steps of the cycle.
    enum Step : int { kReset = -1, kConnecting = 0, kRunning = 1, kRead = 2, kWrite = 3 };
    static constexpr uint32_t kCyclePause = 50;
    static constexpr uint32_t kReopenPeriod = 5000;
    // How long the bus may fail every call before the worker counts as connecting again.
    static constexpr uint32_t kSilencePeriod = 10000;

    CXRYWorker();
    ~CXRYWorker() override;

    // One cycle: the bus opened (first, and again every 5 s while it is closed), one step,
    // the pause.
    void DoYourWork() override;
    // Stops the thread, closes the bus and forgets every channel.
    bool Close() override;
    // A pass does every pending read and write: 0 while one is pending (or the bus is still
    // being connected), else the longest wait, so a worker at rest sleeps until it is asked.
    uint32_t MsToNextJob() override;

    // A new channel for an item text when it names an item of a usable access (status items
    // always), else null. ShareChannel then gives the worker's channel whose item's name is
    // that text (without regard to case) instead, if it has one.
    CRYChannel* CreateChannel(const std::string& text);

    bool FindChannel(driverkit::CXChannel* channel, driverkit::CXChannel*& equal) override;
    bool AddChannel(driverkit::CXChannel* channel) override;
    bool RemoveChannel(driverkit::CXChannel* channel) override;
    void ForgetChannel(driverkit::CXChannel* channel) override;

    IRYBusRootNode* Root() const { return m_root; }
    int GetChannelCount();
    // Whether the bus is open (the worker's last look).
    bool IsBusOpen() const { return m_busOpen.load(); }

protected:
    // The pause between steps; tests may shorten it.
    virtual void Pause(uint32_t ms);

private:
    void OpenBus();
    void ReadPass();
    void WritePass();
    // Runs the pass's jobs one by one, each without the lock.
    void RunJobs(bool reads);
    // The state after a pass: running while the stations' newest answer (answerTick: when its
    // value was asked of the station, not when a read took it) is younger than kSilencePeriod,
    // connecting again once it is older and the pass got only old values or failures.
    void TakeAnswers(bool answered, uint32_t answerTick, bool failed);

    IRYBusRootNode* m_root = nullptr;
    driverkit::CXChannelArray m_channels;  // under the lock
    driverkit::CXChannelArray m_readList;  // under the lock
    driverkit::CXChannelArray m_writeList;
    // The jobs of the running pass; a channel that goes meanwhile leaves an empty slot.
    std::vector<driverkit::CXChannel*> m_jobs;  // under the lock
    std::atomic<bool> m_busOpen{false};
    bool m_opened = false;   // the worker thread's: the first open was tried
    bool m_failing = false;  // the worker thread's: the last try failed and was reported
    uint32_t m_lastTry = 0;
    uint32_t m_lastAnswer = 0;    // the worker thread's
    bool m_answeredOnce = false;  // the worker thread's
};

}  // namespace rybus
