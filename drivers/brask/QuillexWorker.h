#pragma once
// CQuillexWorker: the worker of TarvoBrask. It moves blocks of soft-PLC memory through the
// soft-PLC library (libdorna32, loaded at run time from the path of the setting below) with
// one rdVals or wrVals call per block. There is no connection to open: the library reaches the
// runtime on this computer. Without the library, or without one of its two functions, the
// worker still starts and every transfer fails.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "drivers/brask/SpsWorker.h"
#include "platform/registry/KnownSettings.h"

namespace brask {

// HKLM: the path of the soft-PLC library; a relative name is taken in the program's folder.
inline constexpr const char* kSettingsKey = platform::settings::kBraskLibrary.key;
inline constexpr const char* kLibraryValue = platform::settings::kBraskLibrary.name;
inline constexpr const char* kDefaultLibrary = "libdorna32.so";

class CQuillexWorker : public CSpsWorker {
    QUORVIX_DECLARE_CLASS(CQuillexWorker)
public:
    // rdVals and wrVals: area text, start, block number, count, buffer, status.
    using RdValsFn = void (*)(const char*, int32_t, int32_t, int32_t, void*, int32_t*);
    using WrValsFn = void (*)(const char*, int32_t, int32_t, int32_t, const void*, int32_t*);
    static constexpr int32_t kSpan = 16;

    CQuillexWorker();
    ~CQuillexWorker() override;

    bool Open(const std::string& connection, bool parseOnly) override;
    bool IsReady() const override;
    bool Disconnect() override;
    bool ReadBlock(int32_t area, int32_t block, int32_t start, int32_t count) override;
    bool WriteBlock(int32_t area, int32_t block, int32_t start, int32_t count) override;
    bool IsAreaReachable(int32_t area) const override;
    void SleepBetweenJobs() override;

    bool LoadPlcLibrary();
    bool UnloadPlcLibrary();
    bool IsLibraryBound() const { return m_rdVals && m_wrVals; }
    // The absolute path the setting names; nullopt with the setting named in *problem when
    // its value cannot be used.
    static std::optional<std::string> LibraryPath(std::string* problem = nullptr);

private:
    bool Transfer(bool write, int32_t area, int32_t block, int32_t start, int32_t count);

    void* m_library = nullptr;
    RdValsFn m_rdVals = nullptr;
    WrValsFn m_wrVals = nullptr;
    void* m_readValsEntry = nullptr;
    // The exchange library's close (reached through the soft-PLC library), or null.
    int32_t (*m_closeRuntime)() = nullptr;
    std::atomic<bool> m_open{false};
};

}  // namespace brask
