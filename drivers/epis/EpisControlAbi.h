#pragma once
// The binary face of the EPIS EMD control as this server loads it: a shared object named by
// the classes hive under the control's class id, offering these entries. Calls are made on the
// main thread only; the control raises its events through the sink it was created with (from
// any thread).

#include <cstdint>

namespace epis {

// One element of the transfer buffer: a tagged 16-bit value.
struct EpisVariant {
    std::uint16_t vt;  // kVtI2 when the element holds a word
    std::int16_t iVal;
};
inline constexpr std::uint16_t kVtEmpty = 0;
inline constexpr std::uint16_t kVtI2 = 2;

// Event ids of the control.
enum EpisEvent : int {
    kEventReady = 1,
    kEventStopped = 2,
    kEventReadDone = 4,
    kEventWriteDone = 5,
    kEvent12 = 12,
    kEvent13 = 13
};

using EpisEventSink = void (*)(void* context, int event);

extern "C" {
using EpisCreateFn = void* (*)(EpisEventSink sink, void* context);
using EpisDestroyFn = void (*)(void* control);
using EpisStartFn = void (*)(void* control);
using EpisStopFn = void (*)(void* control);
using EpisClosePortFn = int (*)(void* control, std::int32_t handle);
using EpisTransferFn = void (*)(void* control, EpisVariant* buffer, std::int16_t kind,
                                std::int16_t start, std::int16_t bytes);
using EpisOpenPortFn = std::int32_t (*)(void* control, const char* text, std::int16_t port);
}

// Entry names in the shared object.
inline constexpr const char* kEpisCreate = "EpisCreate";
inline constexpr const char* kEpisDestroy = "EpisDestroy";
inline constexpr const char* kEpisStart = "EpisStart";
inline constexpr const char* kEpisStop = "EpisStop";
inline constexpr const char* kEpisClosePort = "EpisClosePort";
inline constexpr const char* kEpisReadData = "EpisReadData";
inline constexpr const char* kEpisWriteData = "EpisWriteData";
inline constexpr const char* kEpisOpenPort = "EpisOpenPort";

// The control's class id and the classes-hive key that names its shared object.
inline constexpr const char* kControlClassKey =
    "CLSID\\{46F1ECC4-0842-11D3-B64C-0060085AB4DE}\\InprocServer32";

}  // namespace epis
