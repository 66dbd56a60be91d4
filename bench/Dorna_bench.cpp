// One rdVals of 16 data block words through libdorna32, libdornamux and the soft-PLC simulator
// in another process, against the bare exchange beneath it: the same 32767 bytes in and out
// through the platform's shared memory, events and semaphore, with a forked process that
// answers at once. BM_Ratio alternates blocks of both and reports the median of their ratio,
// which holds better than two separate timings on a machine whose load swings.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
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
using Clock = std::chrono::steady_clock;

SharedName Name(const std::string& prefix, const char* base) {
    return *SharedName::FromWindows(std::string("Global\\") + base, prefix);
}

// Both sides, set up once for every benchmark of the run.
class Sides {
public:
    static Sides& Get() {
        static Sides sides;
        return sides;
    }

    bool Ready() const { return ready_; }

    bool RdVals() {
        std::int32_t status = 0;
        rdVals("D", 0, 1, 16, words_, &status);
        benchmark::DoNotOptimize(words_);
        return status == 1;
    }

    bool Bare() {
        free_->Wait(5000);
        std::memcpy(memory_->Data(), record_.data(), record_.size());
        readyEvent_->Reset();
        send_->Set();
        bool answered = readyEvent_->Wait(5000);
        std::memcpy(record_.data(), memory_->Data(), record_.size());
        free_->Release();
        benchmark::DoNotOptimize(record_.data());
        return answered;
    }

private:
    Sides() {
        const std::string prefix = "dornabench" + std::to_string(::getpid()) + "-";
        Registry::SetString(Hive::LocalMachine, "SOFTWARE\\Quorvix\\dornamux", "NamePrefix",
                            prefix);
        if (!plc_.Start({"--prefix", prefix}))
            return;
        const std::string bare = prefix + "bare-";
        memory_ = SharedMemory::Create(Name(bare, "m"), dorna::kCrossingSize);
        send_ = SharedEvent::Create(Name(bare, "s"), false);
        readyEvent_ = SharedEvent::Create(Name(bare, "r"), true);
        free_ = SharedSemaphore::Create(Name(bare, "f"), 1, 1);
        if (!memory_ || !send_ || !readyEvent_ || !free_)
            return;
        peer_ = ::fork();
        if (peer_ == 0) {
            auto peerSend = SharedEvent::Open(Name(bare, "s"));
            auto peerReady = SharedEvent::Open(Name(bare, "r"));
            while (peerSend && peerReady && peerSend->Wait(30000))
                peerReady->Set();
            ::_exit(0);
        }
        ready_ = peer_ > 0 && RdVals() && Bare();
    }
    ~Sides() {
        if (peer_ > 0) {
            ::kill(peer_, SIGKILL);
            ::waitpid(peer_, nullptr, 0);
        }
        Vexa7Close();
    }

    test::TempRoot root_;
    sim::SoftPlcProcess plc_;
    std::unique_ptr<SharedMemory> memory_;
    std::unique_ptr<SharedEvent> send_;
    std::unique_ptr<SharedEvent> readyEvent_;
    std::unique_ptr<SharedSemaphore> free_;
    std::vector<std::uint8_t> record_ = std::vector<std::uint8_t>(dorna::kCrossingSize, 1);
    std::uint16_t words_[16] = {};
    int peer_ = -1;
    bool ready_ = false;
};

void BM_RdVals16Words(benchmark::State& state) {
    Sides& sides = Sides::Get();
    if (!sides.Ready()) {
        state.SkipWithError("the simulator or the bare peer did not start");
        return;
    }
    for (auto _ : state)
        if (!sides.RdVals()) {
            state.SkipWithError("rdVals failed");
            break;
        }
}
BENCHMARK(BM_RdVals16Words)->UseRealTime();

void BM_BareExchange(benchmark::State& state) {
    Sides& sides = Sides::Get();
    if (!sides.Ready()) {
        state.SkipWithError("the simulator or the bare peer did not start");
        return;
    }
    for (auto _ : state)
        if (!sides.Bare()) {
            state.SkipWithError("no answer");
            break;
        }
}
BENCHMARK(BM_BareExchange)->UseRealTime();

// Blocks of 100 of each in turn; the counter "ratio" is the median of rdVals / bare.
void BM_Ratio(benchmark::State& state) {
    Sides& sides = Sides::Get();
    if (!sides.Ready()) {
        state.SkipWithError("the simulator or the bare peer did not start");
        return;
    }
    std::vector<double> ratios;
    for (auto _ : state) {
        auto t0 = Clock::now();
        for (int k = 0; k < 100; ++k)
            sides.RdVals();
        auto t1 = Clock::now();
        for (int k = 0; k < 100; ++k)
            sides.Bare();
        auto t2 = Clock::now();
        ratios.push_back(std::chrono::duration<double>(t1 - t0).count() /
                         std::chrono::duration<double>(t2 - t1).count());
    }
    std::sort(ratios.begin(), ratios.end());
    state.counters["ratio"] = ratios.empty() ? 0.0 : ratios[ratios.size() / 2];
}
BENCHMARK(BM_Ratio)->UseRealTime()->Iterations(200);

}  // namespace
