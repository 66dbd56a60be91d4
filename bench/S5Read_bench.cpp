// Reading 1,000 data block words from one S5 PLC simulator two ways: through TarvoSiemens,
// created by class id as Quorvix creates it (an S5 TCP/IP object with four items of 246 words
// and one of 16, a fresh read of all five each round), and with a bare loop of the same five
// fetch telegrams through the fetch/write library. Several turns run both sides in
// alternation; the ratio of each turn is printed with their range.
//
// TarvoSiemens runs with the smallest interval between jobs its dialog allows (1 ms); its
// worker alternates a read turn and a write turn, with that pause after each.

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
#include "drivers/siemens/IsoTransport.h"
#include "drivers/siemens/S5Tcp.h"
#include "drivers/siemens/SiemensClasses.h"
#include "drivers/siemens/tests/TarvoProgram.h"
#include "platform/registry/Registry.h"
#include "sim/s5tcp/S5TcpSimProcess.h"
#include "testkit/TempRoot.h"
#include "xtarvo/XTarvo.h"

using namespace platform;
using namespace xtarvo;
using namespace siemens;

namespace {

constexpr int kWords = 1000;
constexpr int kTurns = 5;

struct Peers {
    testkit::TempRoot root;
    sim::S5TcpSimProcess plc;
    bench::TarvoDevice device;
    std::vector<XItemRef> items;
    int handle = -1;

    bool Start(std::string& error) {
        if (!plc.Start({"--address", "127.0.0.1", "--db", "1:2048"})) {
            error = plc.Error();
            return false;
        }
        Registry::SetDword(Hive::LocalMachine, kS5SettingsKey, "Port",
                           static_cast<std::uint32_t>(plc.Port()));
        if (!device.Start(TARVO_SIEMENS, kClasses[kS5TCPIP].clsid, "127.0.0.1,0,,,,,10,1", "",
                          error))
            return false;
        // Items of one telegram each, as the library splits the bare read.
        for (int start = 0; start < kWords; start += kS5ChunkWords) {
            int n = std::min(kS5ChunkWords, kWords - start);
            XItemRef item = testkit::AddItem(
                device.get(), "DB1.DW" + std::to_string(start) + "[" + std::to_string(n) + "]");
            if (item.handle == 0 || item.count != n) {
                error = "an item was refused";
                return false;
            }
            items.push_back(item);
        }
        handle = S5TcpConnect("127.0.0.1", "", "", 10000, 10000, 10000);
        // Both ways must read what the PLC holds before they are timed; twice, with other
        // words the second time, so a read is known to be fresh.
        for (int round = 0; round < 2; ++round) {
            std::vector<std::uint8_t> pattern(2 * kWords);
            for (std::size_t i = 0; i < pattern.size(); ++i)
                pattern[i] = static_cast<std::uint8_t>(i * (round ? 31 : 13) + 7);
            plc.Set("DB", 1, 0, pattern);
            std::vector<std::uint16_t> tarvo, bare(kWords);
            if (!ReadThroughTarvo(&tarvo) ||
                S5TcpFetch(handle, 'D', 1, 0, kWords, bare.data()) != 0) {
                error = "a first read failed";
                return false;
            }
            for (std::size_t i = 0; i < kWords; ++i) {
                std::uint16_t w =
                    static_cast<std::uint16_t>(pattern[2 * i] << 8 | pattern[2 * i + 1]);
                if (tarvo.size() != kWords || tarvo[i] != w || bare[i] != w) {
                    error = "a read gave other words than the PLC holds";
                    return false;
                }
            }
        }
        return true;
    }

    // One fresh read of every item: the requests, then the values until all have arrived.
    bool ReadThroughTarvo(std::vector<std::uint16_t>* words = nullptr) {
        std::vector<std::vector<std::uint16_t>> got(items.size());
        if (!bench::ReadFresh(device.get(), items, [&](std::size_t k, const XItemValue& v) {
                const XArray& a = v.value.array;
                if (words && a.elements)
                    got[k].assign(static_cast<const std::uint16_t*>(a.elements),
                                  static_cast<const std::uint16_t*>(a.elements) + a.count);
                return true;
            }))
            return false;
        if (words) {
            words->clear();
            for (const auto& g : got)
                words->insert(words->end(), g.begin(), g.end());
        }
        return true;
    }

    bool ReadBare() {
        static std::vector<std::uint16_t> words(kWords);
        return S5TcpFetch(handle, 'D', 1, 0, kWords, words.data()) == 0;
    }

    ~Peers() {
        if (handle >= 0)
            S5TcpDisconnect(handle);
    }
};

Peers* g_peers = nullptr;

void BM_Turn(benchmark::State& state) {
    bench::TimeKeptTurn(
        state, "tarvo", [] { return g_peers->ReadThroughTarvo(); },
        "read through TarvoSiemens failed", "bare", [] { return g_peers->ReadBare(); },
        "bare fetch failed");
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    Peers peers;
    return bench::RunPeerTurns("S5Read_bench", peers, g_peers, kTurns, BM_Turn,
                               "TarvoSiemens / bare fetch loop, time to read 1,000 words");
}
