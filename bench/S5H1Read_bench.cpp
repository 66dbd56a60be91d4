// Reading 256 data block words over H1 two ways: through TarvoSiemens, created by class id as
// Quorvix creates it (an S5 H1 object on the stand-in H1 library, one item of 256 words, a
// fresh read each round), and with the stand-in's own read job called directly (start, wait
// for its callback). Several turns run both sides in alternation; the ratio of each turn is
// printed with their range.
//
// TarvoSiemens runs with the smallest interval its dialog allows (1 ms); its worker alternates
// a read turn and a write turn, with that pause after each.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/FreshRead.h"
#include "bench/TarvoDevice.h"
#include "bench/TurnBench.h"
#include "drivers/siemens/H1Block.h"
#include "drivers/siemens/S5H1Worker.h"
#include "drivers/siemens/SiemensClasses.h"
#include "drivers/siemens/tests/TarvoProgram.h"
#include "platform/os/Event.h"
#include "platform/os/SharedLibrary.h"
#include "platform/registry/Registry.h"
#include "testkit/TempRoot.h"
#include "xtarvo/XTarvo.h"

using namespace platform;
using namespace xtarvo;
using namespace siemens;

namespace {

constexpr int kWords = 256;
constexpr int kTurns = 5;

platform::Event g_jobEnded(false);

void JobEnded(std::uint8_t*) {
    g_jobEnded.Set();
}

struct Peers {
    testkit::TempRoot root;
    bench::TarvoDevice device;
    XItemRef item{};
    alignas(8) std::uint8_t block[h1::kBlockSize] = {};
    h1::BlockJobFn readDB = nullptr;
    h1::ExitFn exit = nullptr;

    bool Start(std::string& error) {
        Registry::SetString(Hive::LocalMachine, kH1SettingsKey, "Library", H1_STAND_IN);
        void* lib = LoadSharedLibrary(H1_STAND_IN, &error);
        auto init = reinterpret_cast<h1::InitFn>(lib ? FindSymbol(lib, "H1Init", &error) : nullptr);
        readDB =
            reinterpret_cast<h1::BlockJobFn>(lib ? FindSymbol(lib, "H1RdDB", &error) : nullptr);
        exit = reinterpret_cast<h1::ExitFn>(lib ? FindSymbol(lib, "H1Exit", &error) : nullptr);
        if (!init || !readDB || !exit)
            return false;
        const std::uint8_t address[6] = {0x08, 0x00, 0x06, 0x01, 0x00, 0x00};
        h1::Put<h1::Callback>(block, h1::kCallbackAt, &JobEnded);
        if (init(block, address, "LT-FETCH", "LT-FETCH") == 0) {
            error = "the stand-in's block did not open";
            return false;
        }
        if (!device.Start(TARVO_SIEMENS, kClasses[kS5H1].clsid,
                          "080006010000,LT-RECEI,LT-RECEI,LT-FETCH,LT-FETCH,10,1", "", error))
            return false;
        item = testkit::AddItem(device.get(), "DB1.DW0[" + std::to_string(kWords) + "]");
        if (item.handle == 0 || item.count != kWords) {
            error = "the item was refused";
            return false;
        }
        if (!ReadThroughTarvo() || !ReadDirect()) {
            error = "a first read failed";
            return false;
        }
        return true;
    }

    // One fresh read of the item: the request, then the values until it has arrived.
    bool ReadThroughTarvo() { return bench::ReadFresh(device.get(), {&item, 1}); }

    bool ReadDirect() {
        static std::uint16_t words[kWords];
        g_jobEnded.Reset();
        return readDB(block, 1, 0, kWords, words) != 0 && g_jobEnded.Wait(10000) &&
               h1::Get<std::int32_t>(block, h1::kJobStatusAt) == 1;
    }

    ~Peers() {
        if (exit)
            exit(block);
    }
};

Peers* g_peers = nullptr;

void BM_Turn(benchmark::State& state) {
    bench::TimeKeptTurn(
        state, "tarvo", [] { return g_peers->ReadThroughTarvo(); },
        "read through TarvoSiemens failed", "direct", [] { return g_peers->ReadDirect(); },
        "direct read job failed");
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    Peers peers;
    return bench::RunPeerTurns("S5H1Read_bench", peers, g_peers, kTurns, BM_Turn,
                               "TarvoSiemens / direct read job, time to read 256 words");
}
