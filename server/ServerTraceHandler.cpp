#include "server/ServerTraceHandler.h"

#include "platform/registry/Registry.h"

namespace quorvix {

namespace opc = platform::opc;
using platform::Hive;
using platform::Registry;

const char* const kTraceOptionsKey = "SOFTWARE\\Quorvix\\TraceOptions";

namespace {

constexpr std::size_t kMaxFileText = 260;  // with its terminator
constexpr std::uint32_t kErrorFileNotFound = 2;

void ReadMask(const char* name, std::uint32_t& value) {
    if (auto v = Registry::GetDword(Hive::LocalMachine, kTraceOptionsKey, name))
        value = *v;
}

// Set when present, not empty and short enough for the value's buffer.
bool ReadFileText(const char* name, std::string& text) {
    auto v = Registry::GetString(Hive::LocalMachine, kTraceOptionsKey, name);
    if (!v || v->empty() || v->size() >= kMaxFileText)
        return false;
    text = *v;
    return true;
}

}  // namespace

void CServerTraceHandler::GetUserMaskText(std::uint32_t mask, std::string& buffer) {
    switch (mask) {
        case opc::TG_USER1:
            buffer = "U1 ";
            break;
        case opc::TG_USER2:
            buffer = "U2 ";
            break;
        case opc::TG_USER3:
            buffer = "U3 ";
            break;
        case opc::TG_USER4:
            buffer = "U4 ";
            break;
        default:
            break;
    }
}

opc::TraceOptions ReadTraceOptions() {
    opc::TraceOptions options;
    if (!Registry::KeyExists(Hive::LocalMachine, kTraceOptionsKey))
        return options;
    ReadMask("TraceError", options.errorMask);
    ReadMask("TraceWarning", options.warningMask);
    ReadMask("TraceInfo", options.infoMask);
    ReadMask("TraceDebug", options.debugMask);
    std::uint32_t maxSize = options.fileMaxSize;
    ReadMask("TraceFileMaxSize", maxSize);
    std::string file, file2nd;
    const bool fileSet = ReadFileText("TraceFile", file);
    ReadFileText("TraceFile2nd", file2nd);
    std::uint32_t enable = fileSet ? 1 : 0;
    ReadMask("TraceFileEnable", enable);

    options.fileEnable = enable != 0;
    if (fileSet) {
        options.file = file;
        options.file2nd = file2nd;
        options.fileMaxSize = maxSize;
    }
    return options;
}

void CServerTraceHandler::LoadTraceOptions(opc::Trace& trace) {
    trace.SetOptions(ReadTraceOptions());
}

platform::HRESULT CServerTraceHandler::SaveTraceOptions(const opc::TraceOptions& options) {
    if (!Registry::KeyExists(Hive::LocalMachine, kTraceOptionsKey))
        return platform::HResultFromWin32(kErrorFileNotFound);
    const bool written = Registry::Update(Hive::LocalMachine, [&](platform::RegistryTree& tree) {
        if (!tree.KeyExists(kTraceOptionsKey))
            return false;
        using platform::RegValue;
        return tree.SetValue(kTraceOptionsKey, "TraceError", RegValue::Dword(options.errorMask)) &&
               tree.SetValue(kTraceOptionsKey, "TraceWarning",
                             RegValue::Dword(options.warningMask)) &&
               tree.SetValue(kTraceOptionsKey, "TraceInfo", RegValue::Dword(options.infoMask)) &&
               tree.SetValue(kTraceOptionsKey, "TraceDebug", RegValue::Dword(options.debugMask)) &&
               tree.SetValue(kTraceOptionsKey, "TraceFileMaxSize",
                             RegValue::Dword(options.fileMaxSize)) &&
               tree.SetValue(kTraceOptionsKey, "TraceFileEnable",
                             RegValue::Dword(options.fileEnable ? 1 : 0)) &&
               tree.SetValue(kTraceOptionsKey, "TraceFile", RegValue::String(options.file)) &&
               tree.SetValue(kTraceOptionsKey, "TraceFile2nd", RegValue::String(options.file2nd));
    });
    return written ? platform::S_OK : platform::E_FAIL;
}

}  // namespace quorvix
