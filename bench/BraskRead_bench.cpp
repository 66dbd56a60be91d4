// Reading 100 flag words of the soft-PLC simulator two ways: through TarvoBrask, created by
// class id as Quorvix creates it (100 word items MW0 to MW198, a fresh read of all each round),
// and with rdVals directly on the same blocks the worker reads (16 words each, the worker's
// span). Several turns run both sides in alternation; the ratio of each turn is printed with
// their range.
//
// The worker pauses 10 ms after every job and alternates a read turn with a write turn, so a
// round through TarvoBrask takes about 20 ms per block.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/FreshRead.h"
#include "bench/TarvoDevice.h"
#include "bench/TurnBench.h"
#include "drivers/brask/Quillex.h"
#include "drivers/brask/QuillexWorker.h"
#include "libs/dorna/Dorna32.h"
#include "platform/com/Bstr.h"
#include "platform/registry/Registry.h"
#include "sim/softplc/SoftPlcProcess.h"
#include "testkit/TarvoProcess.h"
#include "testkit/TempRoot.h"
#include "xtarvo/XTarvo.h"

using namespace platform;
using namespace xtarvo;

namespace {

constexpr int kItems = 100;
constexpr int kSpan = brask::CQuillexWorker::kSpan;
constexpr int kTurns = 5;

struct Peers {
    testkit::TempRoot root;
    sim::SoftPlcProcess plc;
    bench::TarvoDevice device;
    std::vector<XItemRef> items;

    bool Start(std::string& error) {
        std::string prefix = "braskbench" + std::to_string(::getpid()) + "-";
        Registry::SetString(Hive::LocalMachine, "SOFTWARE\\Quorvix\\dornamux", "NamePrefix",
                            prefix);
        Registry::SetString(Hive::LocalMachine, brask::kSettingsKey, brask::kLibraryValue,
                            DORNA32_LIBRARY);
        if (!plc.Start({"--prefix", prefix})) {
            error = "the soft-PLC simulator did not start";
            return false;
        }
        std::string pattern;
        for (int i = 0; i < 2 * kItems; ++i) {
            char two[3];
            std::snprintf(two, sizeof two, "%02x", (i * 13 + 7) & 0xFF);
            pattern += two;
        }
        plc.Command("set M 0 0 " + pattern);
        if (std::system((std::string(TARVO_BRASK) + " -RegServer").c_str()) != 0) {
            error = "TarvoBrask did not register";
            return false;
        }
        if (!device.Start(TARVO_BRASK, brask::kQuillexClsid, "", "Bench", error))
            return false;
        for (int i = 0; i < kItems; ++i) {
            XItemRef item = testkit::AddItem(device.get(), "MW" + std::to_string(2 * i));
            if (item.handle == 0) {
                error = "an item was refused";
                return false;
            }
            items.push_back(item);
        }
        std::vector<std::uint16_t> words;
        if (!ReadThroughTarvo(&words) || !ReadBare()) {
            error = "a first read failed";
            return false;
        }
        for (int i = 0; i < kItems; ++i) {
            std::uint16_t w = static_cast<std::uint16_t>(((2 * i * 13 + 7) & 0xFF) << 8 |
                                                         (((2 * i + 1) * 13 + 7) & 0xFF));
            if (words[static_cast<std::size_t>(i)] != w) {
                error = "a read gave other words than the soft PLC holds";
                return false;
            }
        }
        return true;
    }

    bool ReadThroughTarvo(std::vector<std::uint16_t>* words = nullptr) {
        if (words)
            words->assign(items.size(), 0);
        return bench::ReadFresh(device.get(), items, [&](std::size_t k, const XItemValue& v) {
            if (words)
                (*words)[k] = v.value.u16;
            return true;
        });
    }

    bool ReadBare() {
        std::uint8_t buffer[2 * kSpan];
        for (int start = 0; start < kItems; start += kSpan) {
            int n = std::min(kSpan, kItems - start);
            std::int32_t status = 0;
            rdVals("M", 2 * start, 0, 2 * n, buffer, &status);
            if (status == 0)
                return false;
        }
        return true;
    }
};

Peers* g_peers = nullptr;

void BM_Turn(benchmark::State& state) {
    bench::TimeKeptTurn(
        state, "tarvo", [] { return g_peers->ReadThroughTarvo(); },
        "read through TarvoBrask failed", "bare", [] { return g_peers->ReadBare(); },
        "rdVals failed");
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    Peers peers;
    return bench::RunPeerTurns("BraskRead_bench", peers, g_peers, kTurns, BM_Turn,
                               "TarvoBrask / rdVals on the same blocks, 100 word items");
}
