/*
 * Moves the trace options between their registry key and the trace, and gives the four user groups
 * their short labels. Reading starts from the defaults of TraceOptions and lays the stored values
 * over them; the file names and the size limit are taken only together with a usable first file
 * name. Loading hands the result to the trace. Saving writes the whole set in one registry update,
 * and only into a key that already exists.
 */
#include "server/ServerTraceHandler.h"

#include "platform/registry/KnownSettings.h"
#include "platform/registry/Registry.h"

namespace quorvix {

namespace opc = platform::opc;
using platform::Hive;
using platform::Registry;

const char* const kTraceOptionsKey = platform::settings::kTraceKey;

namespace {

// One byte goes to the terminator: 259 bytes pass, 260 are refused with "at most 259".
constexpr std::size_t kMaxFileText = 260;  // with its terminator
constexpr std::uint32_t kErrorFileNotFound = 2;

// Set when present, not empty and short enough for the value's buffer; a longer one is refused.
bool ReadFileText(platform::HiveSettings& settings, const char* name, std::string& text) {
    const std::string v = settings.Text(kTraceOptionsKey, name).value_or("");
    if (v.size() >= kMaxFileText) {
        settings.Refuse(kTraceOptionsKey, name,
                        "is " + std::to_string(v.size()) + " bytes long: at most " +
                            std::to_string(kMaxFileText - 1));
        return false;
    }
    // An absent value and an empty one both count as not set; neither is refused, and the caller's
    // text stays as it was.
    if (v.empty())
        return false;
    text = v;
    return true;
}

}  // namespace

void CServerTraceHandler::GetUserMaskText(std::uint32_t mask, std::string& buffer) {
    // The mask is compared whole, not bit by bit, so only an exact group value gets a label.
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

opc::TraceOptions ReadTraceOptions(platform::HiveSettings& settings) {
    opc::TraceOptions options;
    if (!settings.KeyExists(kTraceOptionsKey))
        return options;
    namespace rule = platform::settings;
    options.errorMask = settings.Dword(rule::kTraceError, options.errorMask);
    options.warningMask = settings.Dword(rule::kTraceWarning, options.warningMask);
    options.infoMask = settings.Dword(rule::kTraceInfo, options.infoMask);
    options.debugMask = settings.Dword(rule::kTraceDebug, options.debugMask);
    // Read even when no file turns out to be named, so that an unusable size is still noted in the
    // settings.
    const std::uint32_t maxSize = settings.Dword(rule::kTraceFileMaxSize, options.fileMaxSize);
    std::string file, file2nd;
    const bool fileSet = ReadFileText(settings, rule::kTraceFile.name, file);
    ReadFileText(settings, rule::kTraceFile2nd.name, file2nd);
    // The default is fileSet as 1 or 0: a named file alone turns the file trace on, while a stored
    // 0 keeps it off despite the name.
    const std::uint32_t enable = settings.Dword(rule::kTraceFileEnable, fileSet);

    options.fileEnable = enable != 0;
    // Without a usable first name these three keep their defaults, even if a second name is
    // stored. With one, a missing second name replaces the default with an empty text.
    if (fileSet) {
        options.file = file;
        options.file2nd = file2nd;
        options.fileMaxSize = maxSize;
    }
    return options;
}

opc::TraceOptions ReadTraceOptions() {
    platform::HiveSettings settings(Hive::LocalMachine);
    return ReadTraceOptions(settings);
}

void CServerTraceHandler::LoadTraceOptions(opc::Trace& trace) {
    trace.SetOptions(ReadTraceOptions());
}

platform::HRESULT CServerTraceHandler::SaveTraceOptions(const opc::TraceOptions& options) {
    // Tested ahead of the update so that a missing key gets its own error, apart from the E_FAIL
    // of a failed write.
    if (!Registry::KeyExists(Hive::LocalMachine, kTraceOptionsKey))
        return platform::HResultFromWin32(kErrorFileNotFound);
    namespace rule = platform::settings;
    const bool written = Registry::Update(Hive::LocalMachine, [&](platform::RegistryTree& tree) {
        // Tested again on the tree being changed, because the key may have gone since the first
        // look and must not be created by the writes below.
        if (!tree.KeyExists(kTraceOptionsKey))
            return false;
        using platform::RegValue;
        // The chain stops at the first value that cannot be set and returns false.
        return tree.SetValue(kTraceOptionsKey, rule::kTraceError.name,
                             RegValue::Dword(options.errorMask)) &&
               tree.SetValue(kTraceOptionsKey, rule::kTraceWarning.name,
                             RegValue::Dword(options.warningMask)) &&
               tree.SetValue(kTraceOptionsKey, rule::kTraceInfo.name,
                             RegValue::Dword(options.infoMask)) &&
               tree.SetValue(kTraceOptionsKey, rule::kTraceDebug.name,
                             RegValue::Dword(options.debugMask)) &&
               tree.SetValue(kTraceOptionsKey, rule::kTraceFileMaxSize.name,
                             RegValue::Dword(options.fileMaxSize)) &&
               tree.SetValue(kTraceOptionsKey, rule::kTraceFileEnable.name,
                             RegValue::Dword(options.fileEnable ? 1 : 0)) &&
               tree.SetValue(kTraceOptionsKey, rule::kTraceFile.name,
                             RegValue::String(options.file)) &&
               tree.SetValue(kTraceOptionsKey, rule::kTraceFile2nd.name,
                             RegValue::String(options.file2nd));
    });
    return written ? platform::S_OK : platform::E_FAIL;
}

}  // namespace quorvix
