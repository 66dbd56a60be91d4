#include "drivers/brask/QuillexWorker.h"

#include <filesystem>

#include "drivers/brask/SpsChannel.h"
#include "platform/log/ProgramLog.h"
#include "platform/os/SharedLibrary.h"
#include "platform/os/TextFile.h"
#include "platform/registry/Registry.h"

namespace brask {

QUORVIX_IMPLEMENT_SERIAL(CQuillexWorker, CSpsWorker, 1)

namespace {

// After a failed transfer, before the worker opens again.
constexpr uint32_t kReconnectPause = 1000;

}  // namespace

CQuillexWorker::CQuillexWorker() {
    SetBlockLimits(kSpan, kSpan, kSpan);
    LoadPlcLibrary();
}

CQuillexWorker::~CQuillexWorker() {
    UnloadPlcLibrary();
}

std::optional<std::string> CQuillexWorker::LibraryPath(std::string* problem) {
    return platform::LibraryFromSetting(platform::settings::kBraskLibrary, kDefaultLibrary,
                                        problem);
}

bool CQuillexWorker::LoadPlcLibrary() {
    if (m_library)
        return true;
    m_rdVals = nullptr;
    m_wrVals = nullptr;
    std::string error;
    const std::optional<std::string> found = LibraryPath(&error);
    const std::string path = found.value_or("");
    m_library = found ? platform::LoadSharedLibrary(path, &error) : nullptr;
    if (!m_library) {
        platform::LogError("TarvoBrask: the soft-PLC library is not loaded: %s", error.c_str());
        return false;
    }
    m_rdVals = reinterpret_cast<RdValsFn>(platform::FindSymbol(m_library, "rdVals"));
    m_wrVals = reinterpret_cast<WrValsFn>(platform::FindSymbol(m_library, "wrVals"));
    m_readValsEntry = platform::FindSymbol(m_library, "ReadVals");
    // A runtime that is started again makes its objects anew; the ones held open from before
    // would never answer. The reconnect closes them, so the next exchange opens the new ones.
    m_closeRuntime = reinterpret_cast<int32_t (*)()>(platform::FindSymbol(m_library, "Vexa7Close"));
    if (m_rdVals && m_wrVals)
        return true;
    platform::LogError("TarvoBrask: %s lacks rdVals or wrVals", path.c_str());
    UnloadPlcLibrary();
    return false;
}

bool CQuillexWorker::UnloadPlcLibrary() {
    // A loaded library stays in the process; the worker only lets go of its entry points.
    m_library = nullptr;
    m_rdVals = nullptr;
    m_wrVals = nullptr;
    m_closeRuntime = nullptr;
    return true;
}

bool CQuillexWorker::Open(const std::string&, bool) {
    m_open.store(true);
    return true;
}

bool CQuillexWorker::IsReady() const {
    return m_open.load();
}

bool CQuillexWorker::Disconnect() {
    return false;
}

bool CQuillexWorker::IsAreaReachable(int32_t area) const {
    return area != CSpsChannel::kCounters && area != CSpsChannel::kTimers;
}

bool CQuillexWorker::Transfer(bool write, int32_t area, int32_t block, int32_t start,
                              int32_t count) {
    if (write ? !m_wrVals : !m_rdVals)
        return false;
    area &= 0xFFFF;
    block &= 0xFFFF;
    start &= 0xFFFF;
    count &= 0xFFFF;
    if (2 * static_cast<std::size_t>(count) > GetBufferBytes())
        return false;
    const char* text;
    switch (area) {
        case CSpsChannel::kFlags:
            text = "M";
            break;
        case CSpsChannel::kInputs:
            text = "E";
            break;
        case CSpsChannel::kOutputs:
            text = "A";
            break;
        case CSpsChannel::kDataBlock:
        case CSpsChannel::kExtDataBlock:
            text = "D";
            break;
        default:
            return false;
    }
    // The byte areas count bytes; data blocks count words, and extended block n is block
    // n + 255 of the soft PLC.
    bool words = area == CSpsChannel::kDataBlock || area == CSpsChannel::kExtDataBlock;
    int32_t address = words ? start : start * 2;
    int32_t number = area == CSpsChannel::kDataBlock      ? block
                     : area == CSpsChannel::kExtDataBlock ? block + 255
                                                          : 0;
    int32_t units = words ? count : count * 2;
    int32_t status = -1;
    if (write)
        m_wrVals(text, address, number, units, GetBuffer(), &status);
    else
        m_rdVals(text, address, number, units, GetBuffer(), &status);
    return status != 0;
}

bool CQuillexWorker::ReadBlock(int32_t area, int32_t block, int32_t start, int32_t count) {
    return Transfer(false, area, block, start, count);
}

bool CQuillexWorker::WriteBlock(int32_t area, int32_t block, int32_t start, int32_t count) {
    return Transfer(true, area, block, start, count);
}

void CQuillexWorker::SleepBetweenJobs() {
    if (GetLastError() == kTransferFailed) {
        Pause(kReconnectPause);
        if (m_closeRuntime)
            m_closeRuntime();
        SetPhase(0);
        SetLastError(0);
        // The open flag is the connected flag: the connect step opens again.
        m_open.store(false);
        SetConnected(false);
    }
    CSpsWorker::SleepBetweenJobs();
}

}  // namespace brask
