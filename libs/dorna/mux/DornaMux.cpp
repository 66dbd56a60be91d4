// The exchange with the soft PLC runtime: its four objects are opened on first use and kept
// until Vexa7Close; each exchange takes the runtime's semaphore, copies the request into the
// shared memory, signals "send", waits for "ready" and copies the answer back. The semaphore
// serialises exchanges across all processes; our lock only keeps one thread from opening the
// objects twice and a close from pulling them from under a running exchange.

#include "libs/dorna/DornaMux.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "libs/dorna/PlcRequest.h"
#include "platform/registry/KnownSettings.h"
#include "platform/shm/SharedMemory.h"
#include "platform/shm/SharedSync.h"

namespace {

using namespace platform;

constexpr std::uint32_t kWaitMs = 5000;

struct Runtime {
    std::unique_ptr<SharedMemory> memory;
    std::unique_ptr<SharedEvent> send;
    std::unique_ptr<SharedEvent> ready;
    std::unique_ptr<SharedSemaphore> free;
};

std::shared_mutex gLock;
std::unique_ptr<Runtime> gRuntime;  // set while open

std::unique_ptr<Runtime> OpenRuntime() {
    // A prefix setting that cannot be used opens nothing (`Quorvix --check` names it): the
    // runtime's objects under another name would be another runtime's.
    HiveSettings machine(Hive::LocalMachine);
    const std::string prefix = machine.Text(settings::kDornaNamePrefix).value_or("");
    if (!machine.Problems().empty())
        return nullptr;
    auto name = [&](const std::string& ns, const char* base) {
        return SharedName::FromWindows(ns + base, prefix);
    };
    auto runtime = std::make_unique<Runtime>();
    // The namespace in which the memory opens decides where the other three are looked for.
    std::string ns;
    for (const char* candidate : {"Global\\", ""}) {
        auto memoryName = name(candidate, "vexa7_memory");
        if (!memoryName)
            return nullptr;
        runtime->memory = SharedMemory::Open(*memoryName);
        if (runtime->memory) {
            ns = candidate;
            break;
        }
    }
    if (!runtime->memory || runtime->memory->Size() < dorna::kCrossingSize)
        return nullptr;
    auto send = name(ns, "vexa7_send");
    auto ready = name(ns, "vexa7_ready");
    auto free = name(ns, "vexa7_free");
    if (!send || !ready || !free)
        return nullptr;
    runtime->send = SharedEvent::Open(*send);
    runtime->ready = SharedEvent::Open(*ready);
    runtime->free = SharedSemaphore::Open(*free);
    if (!runtime->send || !runtime->ready || !runtime->free)
        return nullptr;
    return runtime;
}

std::int32_t Exchange(Runtime& runtime, void* record) {
    if (!runtime.free->Wait(kWaitMs))
        return 0;
    std::memcpy(runtime.memory->Data(), record, dorna::kCrossingSize);
    runtime.ready->Reset();
    runtime.send->Set();
    bool answered = runtime.ready->Wait(kWaitMs);
    if (answered)
        std::memcpy(record, runtime.memory->Data(), dorna::kCrossingSize);
    runtime.free->Release();
    return answered ? 1 : 0;
}

}  // namespace

std::int32_t Vexa7Send_Receive(void* record) {
    if (!record)
        return 0;
    try {
        // Open under the exclusive lock, exchange under the shared one; a close between the two
        // sends us round again.
        for (int round = 0; round < 3; ++round) {
            {
                std::shared_lock lock(gLock);
                if (gRuntime)
                    return Exchange(*gRuntime, record);
            }
            std::unique_lock lock(gLock);
            if (!gRuntime) {
                gRuntime = OpenRuntime();
                if (!gRuntime)
                    return 0;
            }
        }
    } catch (...) {
    }
    return 0;
}

std::int32_t Vexa7Close() {
    std::unique_lock lock(gLock);
    gRuntime.reset();
    return 1;
}
