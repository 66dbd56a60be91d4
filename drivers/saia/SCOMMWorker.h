#pragma once
// CSCOMMWorker: the worker of TarvoSAIA. It reaches one PCD through one channel of the S-Comm
// library, which it binds at run time from the setting "SCommLibrary" of HKLM
// "SOFTWARE\Quorvix\TarvoSAIA" (each worker binds for itself). It opens the channel from the
// connection text, moves blocks of the PCD media between the library and the images, counts
// failed calls in a row, and closes and reopens the channel after errors.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "driverkit/DeviceSettings.h"
#include "drivers/saia/SComm.h"
#include "drivers/saia/SpsWorker.h"
#include "platform/registry/KnownSettings.h"

namespace saia {

constexpr const char* kSettingsKey = platform::settings::kSCommLibrary.key;
constexpr const char* kLibraryValue = platform::settings::kSCommLibrary.name;
constexpr const char* kUiLibraryValue = platform::settings::kSCommUiLibrary.name;
constexpr const char* kDefaultLibrary = "SCOMMDLL.so";
constexpr const char* kDefaultUiLibrary = "SCommUsr.so";

// A device's settings: the channel record, the pause and the simulation switch. Each field
// means something to the library alone (which port or address it names is the library's), so
// devices share a worker, and a channel, only when every field reads alike.
struct SaiaSettings : driverkit::CDeviceSettings {
    scomm::SCommChannelRecord record{};
    uint32_t pause = 25;
    bool simulation = false;

    std::string WorkerKey() const override;
};
// The class's reader: the settings of a text, or null with why not.
std::shared_ptr<const SaiaSettings> ReadSaiaText(const std::string& text, std::string& problem);

class CSCOMMWorker : public CSpsWorker {
    QUORVIX_DECLARE_CLASS(CSCOMMWorker)
public:
    using SCommChannelRecord = scomm::SCommChannelRecord;

    static constexpr uint32_t kDefaultPause = 25;
    // No text makes the worker step without sleeping.
    static constexpr uint32_t kMinPause = 1;
    static constexpr uint32_t kReconnectPause = 2000;
    // Failed calls in a row before the items see an error.
    static constexpr int32_t kErrorsBeforeState = 3;
    // Error states: the channel is lost or the library missing, the PCD refuses, other.
    static constexpr int32_t kErrorConnection = -1;
    static constexpr int32_t kErrorOther = -2;
    static constexpr int32_t kErrorRefused = -5;
    // The driver code of items whose addresses the library's 16-bit calls cannot carry.
    static constexpr int32_t kErrorNoSuchData = -19;
    // The longest text read; a larger size from the library reads this many characters.
    static constexpr uint32_t kMaxTextSize = 65535;

    CSCOMMWorker();
    ~CSCOMMWorker() override;

    bool Open(const std::string& connection, bool parseOnly) override;
    int Release() override;
    bool Disconnect() override;
    void UpdateState() override;
    bool ReadBlock(int32_t medium, int32_t block, int32_t first, int32_t count,
                   Image& image) override;
    bool WriteBlock(int32_t medium, int32_t block, int32_t first, int32_t count,
                    Image& image) override;
    bool ReadPlcStatus(uint16_t& status) override;
    int32_t RefuseBlock(int32_t medium, int32_t block, int32_t first, int32_t count) const override;
    void SleepBetweenJobs() override;
    // What the last call's result says of its request (SComm.h).
    bool WasUnanswered() const override;
    bool WasRefused() const override;
    bool WasLineLost() const override;

    // Binds the library (all sixteen functions or none) and initialises it once per worker.
    bool LoadSCommLibrary();
    // Ends the library's use by this worker: PcdExitInterface, then every entry forgotten.
    bool UnloadSCommLibrary();
    bool IsBound() const { return m_fn.connect != nullptr; }
    // Why the bind failed (the library or the function named); empty when bound.
    const std::string& LibraryError() const { return m_libraryError; }

    // The connection text: the channel record's 34 fields, the pause and the simulation switch,
    // each field without the blanks around it.
    static bool ParseConnectionString(const std::string& text, SCommChannelRecord& record,
                                      uint32_t& pause, bool& simulation);
    // Why a text does not read as those 36 fields (a number field that is no number, a text
    // longer than 64 characters, a switch other than OFFLINE or ONLINE, more fields); empty
    // when it does.
    static std::string ConnectionProblem(const std::string& text);
    static bool FormatConnectionString(const SCommChannelRecord& record, uint32_t pause,
                                       bool simulation, std::string& text);

    // 0, or kErrorNoSuchData for a block beyond what the library's calls carry (never sent).
    static int32_t CheckBlock(int32_t medium, int32_t block, int32_t first, int32_t count);

    uint32_t GetPause() const { return m_pause.load(); }
    int32_t GetErrorCount() const { return m_errorCount.load(std::memory_order_relaxed); }
    bool IsConnecting() const { return m_connecting.load(); }
    uint32_t GetChannelHandle() const { return m_channel; }
    const SCommChannelRecord& GetRecord() const { return m_record; }
    // The window the library may use: the server's hidden main dialog has no id here.
    static scomm::WindowId MainWindow() { return 0; }

private:
    struct Functions {
        scomm::InitInterfaceFn init = nullptr;
        scomm::ExitInterfaceFn exit = nullptr;
        scomm::ConnectChannelFn connect = nullptr;
        scomm::DisconnectChannelFn disconnect = nullptr;
        scomm::RdRTCFn rdRTC = nullptr;
        scomm::WrRTCFn wrRTC = nullptr;
        scomm::RdIOFFn rdIOF = nullptr;
        scomm::WrOFFn wrOF = nullptr;
        scomm::RdBlockSizeFn rdBlockSize = nullptr;
        scomm::RdTextFn rdText = nullptr;
        scomm::WrTextFn wrText = nullptr;
        scomm::UnusedFn rdDB = nullptr;
        scomm::UnusedFn wrDB = nullptr;
        scomm::RdDBItemFn rdDBItem = nullptr;
        scomm::WrDBItemFn wrDBItem = nullptr;
        scomm::UnusedFn unloadDrv = nullptr;
    };

    // The result of a call: kept as the last device result; a success ends a run of errors.
    bool Result(int32_t result);
    bool ReadText(int32_t number, Image& image);

    Functions m_fn;
    std::string m_libraryError;
    SCommChannelRecord m_record{};
    uint32_t m_channel = 0;
    std::atomic<bool> m_connecting{false};
    std::atomic<int32_t> m_errorCount{0};
    std::atomic<uint32_t> m_pause{kDefaultPause};
};

}  // namespace saia
