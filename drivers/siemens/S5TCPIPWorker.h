#pragma once
// CS5TCPIPWorker: the worker of the S5 TCP/IP class. It reads its settings from the connection
// text, keeps a read connection of the S5 fetch/write library and, with a communication
// processor and both write TSAPs given, a second one for writing, and moves the PLC worker's
// blocks through them. It shows "running" only once a block went through.

#include <atomic>

#include "driverkit/sps/SpsWorker.h"
#include "drivers/siemens/S5TCPIPSettings.h"

namespace siemens {

class CS5TCPIPWorker : public driverkit::CSpsWorker {
    QUORVIX_DECLARE_CLASS(CS5TCPIPWorker)
public:
    static constexpr int32_t kMaxBlock = 256;

    CS5TCPIPWorker();
    ~CS5TCPIPWorker() override;

    bool Open(const std::string& connection, bool parseOnly) override;
    bool Disconnect() override;
    void UpdateState() override;
    bool TransferBlock(bool write, int32_t area, int32_t block, int32_t start,
                       int32_t count) override;
    bool ReadPlcStatus(uint16_t& status) override;
    bool WasUnanswered() const override { return m_unanswered; }
    void SleepBetweenJobs() override;

    const S5TCPIPSettings& Settings() const { return m_settings; }
    int ReadHandle() const { return m_readHandle.load(); }
    int WriteHandle() const { return m_writeHandle.load(); }
    int LastResult() const { return m_lastResult.load(); }

protected:
    // The library opens the connection with the first request.
    bool OpenReachesDevice() const override { return false; }

private:
    void CloseHandles();

    S5TCPIPSettings m_settings;
    std::atomic<int> m_readHandle{-1};
    std::atomic<int> m_writeHandle{-1};
    std::atomic<int> m_lastResult{0};
    std::atomic<bool> m_transferred{false};  // a block went through since the last error
    bool m_unanswered = false;               // the worker thread's: of the last write
};

}  // namespace siemens
