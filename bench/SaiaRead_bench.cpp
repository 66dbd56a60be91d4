// Reading registers R0 to R999 of the stand-in PCD two ways: through TarvoSAIA's worker, block by
// block as its job cycle cuts them (127 registers at most) into the worker's register image, and
// with the stand-in's PcdRdRTC called directly for the same blocks into a plain array. Several
// turns run both sides in alternation; the ratio of each turn is printed with their range.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/TurnBench.h"
#include "drivers/saia/Media.h"
#include "drivers/saia/SCOMMWorker.h"
#include "platform/os/SharedLibrary.h"
#include "platform/registry/Registry.h"
#include "testkit/DeviceText.h"
#include "testkit/Paths.h"
#include "testkit/TempRoot.h"

using namespace platform;
using namespace saia;

namespace {

constexpr int kRegisters = 1000;
constexpr int kBlock = 127;
constexpr int kTurns = 5;

struct Peers {
    testkit::TempRoot root;
    std::unique_ptr<CSCOMMWorker> worker;
    Image image;
    scomm::RdRTCFn rdRTC = nullptr;
    uint32_t channel = 0;
    std::vector<uint32_t> values = std::vector<uint32_t>(kRegisters);

    bool Start(std::string& error) {
        Registry::SetString(Hive::LocalMachine, kSettingsKey, kLibraryValue, SCOMM_STAND_IN);
        void* lib = LoadSharedLibrary(SCOMM_STAND_IN, &error);
        rdRTC =
            reinterpret_cast<scomm::RdRTCFn>(lib ? FindSymbol(lib, "PcdRdRTC", &error) : nullptr);
        auto connect = reinterpret_cast<scomm::ConnectChannelFn>(
            lib ? FindSymbol(lib, "PcdConnectChannel", &error) : nullptr);
        auto logging = reinterpret_cast<void (*)(int32_t)>(
            lib ? FindSymbol(lib, "SCommTestSetLogging", &error) : nullptr);
        if (!rdRTC || !connect || !logging)
            return false;
        logging(0);
        worker = std::make_unique<CSCOMMWorker>();
        if (!testkit::OpenText(*worker, saia::ReadSaiaText, "1,2,3", false)) {
            error = "the worker's channel did not open: " + worker->LibraryError();
            return false;
        }
        // The direct side reads on the worker's channel, which the stand-in holds open.
        channel = worker->GetChannelHandle();
        return true;
    }

    bool ReadThroughWorker() {
        for (int first = 0; first < kRegisters; first += kBlock)
            if (!worker->ReadBlock(saia::kRegisters, -1, first,
                                   std::min(kBlock, kRegisters - first), image))
                return false;
        benchmark::DoNotOptimize(image.data());
        return true;
    }

    bool ReadDirect() {
        for (int first = 0; first < kRegisters; first += kBlock) {
            auto count = static_cast<uint16_t>(std::min(kBlock, kRegisters - first));
            if (rdRTC(channel, 'R', static_cast<uint16_t>(first), count, values.data() + first) !=
                0)
                return false;
        }
        benchmark::DoNotOptimize(values.data());
        return true;
    }
};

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
    Peers peers;
    return bench::RunPeerTurns("SaiaRead_bench", peers, g_peers, kTurns, BM_Turn,
                               "worker / direct PcdRdRTC, time to read R0 to R999");
}
