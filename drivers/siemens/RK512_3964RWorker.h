#pragma once
// CRK512_3964RWorker: the worker of the 3964R class. It reads the port, baud rate, CPU number,
// pause and "OFFLINE" from the connection text, opens the line through the 3964R/RK512 library
// and moves the PLC worker's blocks of flags, inputs, outputs, DB, DX, counters and timers. A
// port that cannot be opened is tried again every 5 s, logged once per streak. The device runs
// (STATUS true) only once a transfer was answered.

#include <atomic>
#include <cstdint>
#include <string>

#include "driverkit/sps/SpsWorker.h"
#include "drivers/siemens/Rk512.h"
#include "platform/serial/OpenPacer.h"

namespace siemens {

class CRK512_3964RWorker : public driverkit::CSpsWorker {
    QUORVIX_DECLARE_CLASS(CRK512_3964RWorker)
public:
    static constexpr int32_t kMaxBlock = 256;
    static constexpr uint32_t kDefaultPause = 25;
    static constexpr uint32_t kReplyTimeoutTicks = 90;

    CRK512_3964RWorker();
    ~CRK512_3964RWorker() override;

    bool Open(const std::string& connection, bool parseOnly) override;
    bool Disconnect() override;
    void UpdateState() override;
    bool TransferBlock(bool write, int32_t area, int32_t block, int32_t start,
                       int32_t count) override;
    bool ReadPlcStatus(uint16_t& status) override;
    bool WasUnanswered() const override { return m_unanswered; }
    void SleepBetweenJobs() override;
    bool OpenReachesDevice() const override { return false; }

    const T3964Context& Context() const { return m_context; }
    uint32_t PauseMs() const { return m_pause.load(); }
    uint32_t Baud() const { return m_baud; }
    int Port() const { return m_port; }

private:
    T3964Context m_context;
    std::atomic<uint32_t> m_pause{kDefaultPause};
    uint32_t m_baud = 19200;
    int m_port = -1;
    platform::OpenPacer m_pacer;
    bool m_unanswered = false;  // the worker thread's: of the last write
};

}  // namespace siemens
