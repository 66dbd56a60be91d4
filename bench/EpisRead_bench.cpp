// Reading 256 words of the stand-in EPIS control two ways: through TarvoEPIS's worker, whose
// read is handed to the main loop's thread (where the control lives) and waited for, and with the
// stand-in's ReadData called directly on the benchmark's thread. Both wait for the completion
// event the same way (a 1 ms poll, as the worker does), so the ratio is the cost of the hand-over.
// Several turns run both sides in alternation; the ratio of each turn is printed with their range.

#include <benchmark/benchmark.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/TurnBench.h"
#include "drivers/epis/EpisControlAbi.h"
#include "drivers/epis/EpisHost.h"
#include "drivers/epis/EpisWorker.h"
#include "platform/loop/MessageLoop.h"
#include "platform/os/SharedLibrary.h"
#include "platform/registry/Registry.h"
#include "testkit/DeviceText.h"
#include "testkit/Paths.h"
#include "testkit/TempRoot.h"

using namespace platform;
using namespace epis;

namespace {

constexpr int kWords = 256;
constexpr int kTurns = 5;

// The context is the two-element flags array given to create in Start: element 0 records a
// finished read, element 1 that the control is ready. Other events are ignored. The flags are
// atomic, so the waiting thread can poll them whichever thread raises the event.
void OnEvent(void* context, int event) {
    if (event == kEventReadDone)
        static_cast<std::atomic<bool>*>(context)->store(true);
    if (event == kEventReady)
        static_cast<std::atomic<bool>*>(context)[1].store(true);
}

// Holds both sides of the comparison. The worker's side needs host and the loop running on the
// thread main, while the direct side calls the control through the function pointers Start looks
// up. loop is declared before main, host and worker, so it is destroyed after them.
struct Peers {
    testkit::TempRoot root;
    MessageLoop loop;
    std::thread main;
    std::unique_ptr<CMainDialog> host;
    std::unique_ptr<CEMD_ActiveXWorker> worker;
    EpisTransferFn readData = nullptr;
    EpisDestroyFn destroy = nullptr;
    void* control = nullptr;
    std::atomic<bool> flags[2] = {false, false};  // read done, ready
    std::array<EpisVariant, 1024> buffer{};

    // Also cleans up after a Start that stopped halfway, hence the checks. The worker goes while
    // the loop still runs, because its reads are handed to that thread. The join comes before
    // SetHost(nullptr), so the loop's thread has ended when the host is withdrawn, and a thread
    // left joinable would terminate the program.
    ~Peers() {
        if (control)
            destroy(control);
        worker.reset();
        loop.Quit();
        if (main.joinable())
            main.join();
        SetHost(nullptr);
    }

    bool Start(std::string& error) {
        Registry::SetString(Hive::ClassesRoot, kControlClassKey, "", EPIS_STAND_IN);
        void* lib = LoadSharedLibrary(EPIS_STAND_IN, &error);
        // Gives null when the library did not load, so the single check below covers both a failed
        // load and a missing symbol.
        auto sym = [&](const char* name) { return lib ? FindSymbol(lib, name, &error) : nullptr; };
        auto setMode = reinterpret_cast<void (*)(int, int)>(sym("EpisStandInSetMode"));
        auto create = reinterpret_cast<EpisCreateFn>(sym(kEpisCreate));
        auto openPort = reinterpret_cast<EpisOpenPortFn>(sym(kEpisOpenPort));
        auto start = reinterpret_cast<EpisStartFn>(sym(kEpisStart));
        readData = reinterpret_cast<EpisTransferFn>(sym(kEpisReadData));
        destroy = reinterpret_cast<EpisDestroyFn>(sym(kEpisDestroy));
        if (!setMode || !create || !openPort || !start || !readData || !destroy)
            return false;
        setMode(0, 0);
        host = std::make_unique<CMainDialog>(&loop);
        SetHost(host.get());
        // The loop must be running before the worker opens its port and reads, since the worker
        // waits for work done on this thread.
        main = std::thread([this] { loop.Run(); });
        worker = std::make_unique<CEMD_ActiveXWorker>();
        if (!testkit::OpenText(*worker, epis::ReadEpisText, "COM1", false)) {
            error = "the worker's port did not open";
            return false;
        }
        control = create(&OnEvent, flags);
        if (openPort(control, "Dummy", 2) < 0) {
            error = "the direct port did not open";
            return false;
        }
        start(control);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // The worker's one-word trial read is tried only once the direct control has reported
        // ready. Both must succeed within the same 10 s, so no turn times a control that is still
        // starting.
        while (!flags[1].load() || !worker->ReadWords(0, 0, 0, 1)) {
            if (std::chrono::steady_clock::now() > until) {
                error = "the controls did not report ready";
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    bool ReadThroughWorker() { return worker->ReadWords(0, 0, 0, kWords); }

    bool ReadDirect() {
        // Cleared before the call, as a completion raised during readData would otherwise be wiped
        // out and the wait would run into its 5 s limit.
        flags[0].store(false);
        // The count passed here is 256 * 2 = 512, where the worker's call takes 256 words; the
        // buffer has 1024 elements.
        readData(control, buffer.data(), 11, 0, kWords * 2);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!flags[0].load()) {
            if (std::chrono::steady_clock::now() > until)
                return false;
            // A completion 0.3 ms after the first check is noticed only when this sleep ends, at 1
            // ms or later.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        benchmark::DoNotOptimize(buffer.data());
        return true;
    }
};

// The captureless lambdas in BM_Turn reach the peers through this pointer and do not check it for
// null.
Peers* g_peers = nullptr;

void BM_Turn(benchmark::State& state) {
    bench::TimeKeptTurn(
        state, "worker", [] { return g_peers->ReadThroughWorker(); },
        "read through the worker failed", "direct", [] { return g_peers->ReadDirect(); },
        "direct read failed");
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    auto peers = std::make_unique<Peers>();
    return bench::RunPeerTurns("EpisRead_bench", *peers, g_peers, kTurns, BM_Turn,
                               "worker / direct ReadData, time to read 256 words");
}
