/*
 * Defines the telephony functions as C functions that forward to a library loaded at run time. The
 * TAPI_FUNCTIONS list is expanded three times, giving each function an address slot, a reset and a
 * forwarding body. A first call goes through Bound to TapiBindEntry, which loads the library if
 * g_module is still empty; later calls just read their slot.
 */
#include "drivers/modbus/TapiEntries.h"

#include <unistd.h>

#include <atomic>
#include <filesystem>

#include "platform/log/ProgramLog.h"
#include "platform/os/SharedLibrary.h"
#include "platform/registry/KnownSettings.h"

namespace modbus {

namespace {

// Set once; two threads binding at once store the same values.
void* const kFailed = reinterpret_cast<void*>(~std::uintptr_t{0});
// Null means not tried yet and kFailed means tried in vain; another value is the loaded library.
std::atomic<void*> g_module{nullptr};

constexpr LONG kLineUnavailable = tapi::kLineErrOperationUnavail;
constexpr LONG kPhoneUnavailable = tapi::kPhoneErrOperationUnavail;

// The entry's bound address, or kFailed.
void* Bound(std::atomic<void*>& slot, const char* name) {
    void* f = slot.load(std::memory_order_acquire);
    if (f)
        return f;
    void* found = nullptr;
    // A failure is stored as kFailed, since a null slot would cause another lookup at the next
    // call.
    f = TapiBindEntry(name, &found) == 0 ? found : kFailed;
    slot.store(f, std::memory_order_release);
    return f;
}

#define TAPI_SLOT(family, name, params, args) std::atomic<void*> g_##name{nullptr};
TAPI_FUNCTIONS(TAPI_SLOT)
#undef TAPI_SLOT

}  // namespace

std::optional<std::string> TelephonyLibraryPath(std::string* problem) {
    return platform::LibraryFromSetting(platform::settings::kTelephonyLibrary, "libtapi32.so",
                                        problem);
}

LONG TapiBindEntry(const char* name, void** pointerOut) {
    void* module = g_module.load(std::memory_order_acquire);
    if (!module) {
        std::string error;
        const std::optional<std::string> path = TelephonyLibraryPath(&error);
        module = path ? platform::LoadSharedLibrary(*path, &error) : nullptr;
        if (!module) {
            platform::LogError("The telephony library cannot be loaded: %s", error.c_str());
            module = kFailed;
        }
        g_module.store(module, std::memory_order_release);
    }
    *pointerOut = nullptr;
    if (module == kFailed)
        return kLineUnavailable;
    *pointerOut = platform::FindSymbol(module, name);
    return *pointerOut ? 0 : kLineUnavailable;
}

// The slots must go along with the module, or bound functions would keep calling the old library.
// The library itself is not unloaded.
void ResetTapiBindingForTest() {
    g_module.store(nullptr);
#define TAPI_RESET(family, name, params, args) g_##name.store(nullptr);
    TAPI_FUNCTIONS(TAPI_RESET)
#undef TAPI_RESET
}

}  // namespace modbus

// The family is pasted into the constant's name, so a Line function answers kLineUnavailable and a
// Phone function kPhoneUnavailable.
#define TAPI_ENTRY(family, name, params, args)            \
    extern "C" LONG name params {                         \
        void* f = modbus::Bound(modbus::g_##name, #name); \
        if (f == modbus::kFailed)                         \
            return modbus::k##family##Unavailable;        \
        return reinterpret_cast<LONG(*) params>(f) args;  \
    }
TAPI_FUNCTIONS(TAPI_ENTRY)
#undef TAPI_ENTRY
