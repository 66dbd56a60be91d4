#pragma once
// CS5LanWorker: the worker of the S5 LAN class. It reads its settings from the connection
// text, keeps one connection of the S5 LAN library and moves the PLC worker's blocks through it.

#include <atomic>

#include "driverkit/sps/SpsWorker.h"
#include "drivers/siemens/S5LanSettings.h"

namespace siemens {

class CS5LanWorker : public driverkit::CSpsWorker {
    QUORVIX_DECLARE_CLASS(CS5LanWorker)
public:
    static constexpr int32_t kMaxBlock = 256;

    CS5LanWorker();
    ~CS5LanWorker() override;

    bool Open(const std::string& connection, bool parseOnly) override;
    bool Disconnect() override;
    void UpdateState() override;
    bool TransferBlock(bool write, int32_t area, int32_t block, int32_t start,
                       int32_t count) override;
    bool ReadPlcStatus(uint16_t& status) override;
    bool WasUnanswered() const override { return m_unanswered; }
    void SleepBetweenJobs() override;

    const S5LanSettings& Settings() const { return m_settings; }
    int Handle() const { return m_handle.load(); }
    int LastResult() const { return m_lastResult.load(); }

protected:
    // The library opens the connection with the first request.
    bool OpenReachesDevice() const override { return false; }

private:
    S5LanSettings m_settings;
    std::atomic<int> m_handle{-1};
    std::atomic<int> m_lastResult{0};
    bool m_unanswered = false;  // the worker thread's: of the last write
};

}  // namespace siemens
