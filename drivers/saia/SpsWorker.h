#pragma once
// CSpsWorker: TarvoSAIA's PLC worker on the shared job machinery. It holds what the job cycle
// and the device operations share: the block spans, the value images (32-bit elements, element
// n the value of address n), the error state that items show and the last result of the
// device library. The device worker (CSCOMMWorker) fills the device operations; this base
// answers them with failure.

#include <atomic>
#include <cstdint>
#include <vector>

#include "driverkit/XWorker.h"
#include "driverkit1/SpsLink.h"

namespace saia {

using Image = std::vector<uint32_t>;

class CSpsWorker : public driverkit::CXWorker, public driverkit1::CBlockLimits {
    QUORVIX_DECLARE_CLASS(CSpsWorker)
public:
    CSpsWorker();
    ~CSpsWorker() override;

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
    // The pause after a cycle step.
    virtual void SleepBetweenJobs();
    // Gives back one use of the worker; the uses left.
    virtual int Release();

    // 0, or the negative driver code that the items show.
    // Status values, read by the cycle and by data calls under the worker lock: relaxed.
    int32_t GetLastError() const override { return m_errorState.load(std::memory_order_relaxed); }
    int32_t GetErrorState() const { return m_errorState.load(std::memory_order_relaxed); }
    int32_t GetLastDeviceResult() const { return m_lastResult.load(std::memory_order_relaxed); }
    // The connection state and the tray state that goes with it.
    void SetConnectionState(int state);

    int32_t GetReadSpan() const { return m_readSpan; }
    int32_t GetWriteSpan() const { return m_writeSpan; }
    int32_t GetMaxSpan() const { return m_maxSpan; }
    int GetMaxLongBlock() const override { return m_maxSpan; }

protected:
    void SetSpans(int32_t read, int32_t write, int32_t max);
    void SetErrorState(int32_t code) { m_errorState.store(code, std::memory_order_relaxed); }
    void SetLastDeviceResult(int32_t result) {
        m_lastResult.store(result, std::memory_order_relaxed);
    }
    // Every pause of the worker; tests drive it with their clock.
    virtual void Pause(uint32_t ms);

private:
    int32_t m_readSpan = 0;
    int32_t m_writeSpan = 0;
    int32_t m_maxSpan = 0;
    std::atomic<int32_t> m_errorState{0};
    std::atomic<int32_t> m_lastResult{0};
};

}  // namespace saia
