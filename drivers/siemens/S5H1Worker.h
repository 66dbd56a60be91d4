#pragma once
// CS5H1Worker: the worker of the S5 H1 class. It drives an outside H1 library (the setting
// "Library" of HKLM "SOFTWARE\Quorvix\TarvoSiemens\H1"): a FETCH job's block for reads and a
// RECEIVE job's block for writes. Each job is started by a library function and ends through
// the library's callback, on a thread of the library's, which only signals the worker's event.

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "driverkit/sps/SpsWorker.h"
#include "drivers/siemens/H1Block.h"
#include "drivers/siemens/S5H1Settings.h"
#include "platform/os/Event.h"
#include "platform/registry/KnownSettings.h"

namespace siemens {

constexpr const char* kH1SettingsKey = platform::settings::kH1Library.key;
constexpr const char* kH1DefaultLibrary = "libtarvoh1.so";

class CS5H1Worker : public driverkit::CSpsWorker {
    QUORVIX_DECLARE_CLASS(CS5H1Worker)
public:
    static constexpr int32_t kMaxBlock = 256;
    static constexpr uint32_t kJobWaitMs = 10000;

    CS5H1Worker();
    ~CS5H1Worker() override;

    bool Open(const std::string& connection, bool parseOnly) override;
    bool Disconnect() override;
    void UpdateState() override;
    bool ReadBlock(int32_t area, int32_t block, int32_t start, int32_t count) override;
    bool WriteBlock(int32_t area, int32_t block, int32_t start, int32_t count) override;
    bool ReadPlcStatus(uint16_t& status) override;
    void SleepBetweenJobs() override;

    // The library's absolute path: the setting, a relative one taken in the program's folder;
    // nullopt with the setting named in *problem when its value cannot be used.
    static std::optional<std::string> LibraryPath(std::string* problem = nullptr);
    bool HasLibrary() const { return m_fn.exit != nullptr; }
    // Why the library is not there (the library or the function named).
    const std::string& LibraryError() const { return m_libraryError; }
    const S5H1Settings& Settings() const { return m_settings; }
    const std::uint8_t* ReadJobBlock() const { return m_readBlock.data(); }
    const std::uint8_t* WriteJobBlock() const { return m_writeBlock.data(); }

protected:
    // Waits for the end of the job just started; tests replace the clock.
    virtual bool WaitJobEnd(uint32_t ms);

private:
    struct Functions {
        h1::InitFn init = nullptr;
        h1::ExitFn exit = nullptr;
        h1::BlockJobFn rdDB = nullptr, rdDX = nullptr, wrDB = nullptr, wrDX = nullptr;
        h1::AreaJobFn rdMW = nullptr, rdEW = nullptr, rdAW = nullptr, rdZW = nullptr,
                      rdTW = nullptr;
        h1::AreaJobFn wrMW = nullptr, wrEW = nullptr, wrAW = nullptr, wrZW = nullptr,
                      wrTW = nullptr;
    };
    using Block = std::array<std::uint8_t, h1::kBlockSize>;

    void LoadLibrary();
    static void H1JobCallback(std::uint8_t* block);
    bool WaitForH1Job();
    bool RunJob(Block& block, h1::BlockJobFn blockJob, h1::AreaJobFn areaJob, int32_t number,
                int32_t start, int32_t count);
    // Closes the open blocks: true when the library closed each.
    bool CloseBlocks();
    // The error code and state of one block's status; false when it named an error.
    bool RateStatus(int32_t status, bool readBlock);

    Functions m_fn;
    std::string m_libraryError;
    S5H1Settings m_settings;
    alignas(8) Block m_readBlock{};   // FETCH job
    alignas(8) Block m_writeBlock{};  // RECEIVE job
    // The code of an open that failed before the library saw the blocks: their zeroed
    // statuses would read as good.
    std::atomic<int> m_openError{0};
    bool m_readOpen = false;
    bool m_writeOpen = false;
    // Lives as long as the worker: a late callback always finds it.
    platform::Event m_jobEnded{true};
    std::atomic<int> m_interval{S5H1Settings::kDefaultInterval};
};

}  // namespace siemens
