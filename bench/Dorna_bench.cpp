// One rdVals of 16 data block words through libdorna32, libdornamux and the soft-PLC simulator
// in another process, against the bare exchange beneath it: the same 32767 bytes in and out
// through the platform's shared memory, events and semaphore, with a forked process that
// answers at once. The ratio of the two is what the libraries and the runtime's work add.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "libs/dorna/Dorna32.h"
#include "libs/dorna/DornaMux.h"
#include "libs/dorna/PlcRequest.h"
#include "platform/registry/Registry.h"
#include "platform/shm/SharedMemory.h"
#include "platform/shm/SharedSync.h"
#include "platform/tests/TempRoot.h"
#include "sim/softplc/SoftPlcProcess.h"

namespace {

using namespace platform;

SharedName Name(const std::string& prefix, const char* base) {
    return *SharedName::FromWindows(std::string("Global\\") + base, prefix);
}

void BM_RdVals16Words(benchmark::State& state) {
    test::TempRoot root;
    static int run = 0;  // each run its own simulator and names
    const std::string prefix =
        "dornabench" + std::to_string(::getpid()) + "-" + std::to_string(run++) + "-";
    Vexa7Close();
    Registry::SetString(Hive::LocalMachine, "SOFTWARE\\Quorvix\\dornamux", "NamePrefix", prefix);
    sim::SoftPlcProcess plc;
    if (!plc.Start({"--prefix", prefix})) {
        state.SkipWithError("the simulator did not start");
        return;
    }
    std::uint16_t words[16];
    for (auto _ : state) {
        std::int32_t status = 0;
        rdVals("D", 0, 1, 16, words, &status);
        if (status != 1) {
            state.SkipWithError("rdVals failed");
            break;
        }
        benchmark::DoNotOptimize(words);
    }
}
BENCHMARK(BM_RdVals16Words)->UseRealTime();

void BM_BareExchange(benchmark::State& state) {
    static int run = 0;
    const std::string prefix =
        "dornabare" + std::to_string(::getpid()) + "-" + std::to_string(run++) + "-";
    auto memory = SharedMemory::Create(Name(prefix, "m"), dorna::kCrossingSize);
    auto send = SharedEvent::Create(Name(prefix, "s"), false);
    auto ready = SharedEvent::Create(Name(prefix, "r"), true);
    auto free = SharedSemaphore::Create(Name(prefix, "f"), 1, 1);
    if (!memory || !send || !ready || !free) {
        state.SkipWithError("cannot create the objects");
        return;
    }
    pid_t peer = ::fork();
    if (peer == 0) {
        auto peerSend = SharedEvent::Open(Name(prefix, "s"));
        auto peerReady = SharedEvent::Open(Name(prefix, "r"));
        while (peerSend && peerReady && peerSend->Wait(10000))
            peerReady->Set();
        ::_exit(0);
    }
    std::vector<std::uint8_t> record(dorna::kCrossingSize, 1);
    for (auto _ : state) {
        free->Wait(5000);
        std::memcpy(memory->Data(), record.data(), record.size());
        ready->Reset();
        send->Set();
        if (!ready->Wait(5000)) {
            state.SkipWithError("no answer");
            break;
        }
        std::memcpy(record.data(), memory->Data(), record.size());
        free->Release();
        benchmark::DoNotOptimize(record.data());
    }
    ::kill(peer, SIGKILL);
    ::waitpid(peer, nullptr, 0);
}
BENCHMARK(BM_BareExchange)->UseRealTime();

}  // namespace
