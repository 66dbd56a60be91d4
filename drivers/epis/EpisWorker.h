#pragma once
// The EPIS server's workers. CEpisSpsWorker is the PLC layer: the channels it serves and the
// cycle that reads and writes blocks of neighbouring marker words through its 256-word buffer.
// CEMD_ActiveXWorker moves those blocks through its own EPIS EMD control on the main thread.
//
// Channel values, counters and status change only under the worker lock; transfers run
// without it. The word buffer belongs to the worker thread.

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "driverkit/DeviceSettings.h"
#include "driverkit/XListWorker.h"
#include "platform/serial/OpenPacer.h"

namespace epis {

class CEpisChannel;
class CControlSite;

class CEpisSpsWorker : public driverkit::CXListWorker {
    QUORVIX_DECLARE_CLASS(CEpisSpsWorker)
public:
    static constexpr int32_t kBufferWords = 256;
    static constexpr int kLoggedWords = 32;

    CEpisSpsWorker();
    ~CEpisSpsWorker() override;

    void DoYourWork() override;
    int32_t GetLastError() const override { return m_lastError.load(); }

    // The driver's transfers: the first `count` words of the buffer from (to) the controller.
    virtual bool ReadWords(int32_t area, int32_t block, int32_t start, int32_t count);
    virtual bool WriteWords(int32_t area, int32_t block, int32_t start, int32_t count);
    // Under the worker lock: the last error from the driver's status.
    virtual void UpdateState();
    virtual void SleepBetweenJobs();

    void DoRead();
    void DoWrite();
    bool ReadFromSPS(int32_t area, int32_t block, int32_t first, int32_t last);
    bool WriteToSPS(int32_t area, int32_t block, int32_t first, int32_t last);

    // The state with its tray picture.
    void ShowState(int state);
    // Where the job lists go while the worker's job-log switches are on.
    std::filesystem::path JobListPath() const;
    void WriteJobList(const std::string& jobs);

protected:
    void SetLastError(int32_t code) { m_lastError.store(code); }
    std::array<uint16_t, kBufferWords>& Words() { return m_words; }
    virtual void Pause(uint32_t ms);

private:
    // The block of the first job and its neighbours, under the lock.
    void FormReadBlock(int32_t& first, int32_t& last);
    void FormWriteBlock(int32_t& first, int32_t& last);
    // Under the lock: the channels lying wholly in first..last.
    std::vector<CEpisChannel*> ChannelsIn(int32_t first, int32_t last);
    std::string DataText(int32_t count) const;
    // Under the lock: the pending jobs of the sorted channels as an HTML table.
    std::string JobList(bool reads);
    // One read (or write) job: the sorted list's head and the block it leads, its job list
    // written to the job file.
    void ServeJob(bool reads);

    std::array<uint16_t, kBufferWords> m_words{};
    std::atomic<int32_t> m_lastError{0};
};

// A device's settings: the control's port (1 to 99) and the pause between cycle steps. Each
// text has a control of its own, which holds its port: devices of one port must name the same
// pause, and then share the worker and the control.
struct EpisSettings : driverkit::CDeviceSettings {
    int port = 0;
    int pause = 25;

    std::string WorkerKey() const override;
    driverkit::PortClaim Claim() const override;
};
// The class's reader: the settings of a text, or null with why not.
std::shared_ptr<const EpisSettings> ReadEpisText(const std::string& text, std::string& problem);

class CEMD_ActiveXWorker : public CEpisSpsWorker {
    QUORVIX_DECLARE_CLASS(CEMD_ActiveXWorker)
public:
    static constexpr int kDefaultPause = 25;
    // The pause a text may give, in ms; another is refused.
    static constexpr int kMinPause = 10;
    static constexpr int kMaxPause = 500;
    // A transfer not completed in this time fails.
    static constexpr int kCompletionTimeoutMs = 5000;
    static constexpr int32_t kErrorInterface = -8;
    static constexpr int32_t kErrorNoPort = -9;
    static constexpr int32_t kErrorWriteTimeout = -44;
    static constexpr int32_t kErrorReadTimeout = -45;

    CEMD_ActiveXWorker();
    ~CEMD_ActiveXWorker() override;

    // A text without a valid interface fails (-8, -9). A port that cannot be opened (no
    // control, or the control refuses it) gives -9 on the items, but the first open, inside
    // Start, still succeeds: the cycle tries the port again every 5 s, so a port or control
    // that appears later is reached without a restart.
    bool Open(const std::string& connection, bool parseOnly) override;
    bool Close() override;
    bool Disconnect() override;
    bool IsReady() const override { return IsConnected(); }
    bool ReadWords(int32_t area, int32_t block, int32_t start, int32_t count) override;
    bool WriteWords(int32_t area, int32_t block, int32_t start, int32_t count) override;
    void UpdateState() override;
    void SleepBetweenJobs() override;

    // The connection text, each field without its blanks: port (0 when the interface is
    // missing or invalid) and pause; the error code of a text that names no port (0 when valid).
    static int32_t ParseConnection(const std::string& connection, int& port, int& pause);
    // Why the text does not read as "COMn[,pause]", empty when it does (a pause outside 10 to
    // 500 ms is refused).
    static std::string ConnectionProblem(const std::string& connection);

    int GetPort() const { return m_port.load(); }
    int GetPauseMs() const { return m_pause.load(); }
    const std::string& GetPortText() const { return m_portText; }

private:
    bool WaitFor(bool read);
    void ClosePort();

    std::string m_portText;
    std::atomic<int> m_port{-1};
    std::atomic<int32_t> m_handle{-1};
    std::atomic<int> m_pause{kDefaultPause};
    std::atomic<int> m_status{-1};
    std::atomic<int32_t> m_transferError{0};
    std::atomic<bool> m_closing{false};
    std::shared_ptr<CControlSite> m_site;
    platform::OpenPacer m_pacer;  // the worker thread's, and Start's before it runs
};

}  // namespace epis
