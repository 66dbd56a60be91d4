// Reading 256 data block words from a serial S5 PLC simulator through TarvoSiemens, created by
// class id as Quorvix creates it (an object of the PLC's class on "COM1", mapped to the
// simulator's pseudo-terminal; one item of 256 words, a fresh read each round), against the time
// the same bytes need on the PLC's line, both directions in turn. The bytes are the simulator's
// count of what it received and sent. --plc AS511 (the programming port: 9600 baud 8E2, 12 bits
// a byte; the default) or --plc RK512 (a 3964R line: 19200 baud 8E1, 11 bits a byte).

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/FreshRead.h"
#include "bench/TarvoDevice.h"
#include "bench/TurnBench.h"
#include "drivers/siemens/SiemensClasses.h"
#include "drivers/siemens/tests/TarvoProgram.h"
#include "platform/registry/Registry.h"
#include "sim/as511/As511SimProcess.h"
#include "sim/rk512/Rk512SimProcess.h"
#include "testkit/TempRoot.h"
#include "xtarvo/XTarvo.h"

using namespace platform;
using namespace xtarvo;
using namespace siemens;

namespace {

constexpr int kWords = 256;
constexpr int kTurns = 5;

// A PLC's simulator, class and line.
struct SerialPlc {
    const char* name;
    int classIndex;
    const char* connection;
    std::vector<std::string> simulatorArgs;
    std::unique_ptr<sim::SerialPlcProcess> (*make)();
    double bitsPerByte;
    double baud;
    const char* line;  // for the printed ratio
};

const SerialPlc kPlcs[] = {
    {"AS511",
     kAS511,
     "COM1:",
     {"--kind", "2", "--db", "1:300"},
     [] { return std::unique_ptr<sim::SerialPlcProcess>(new sim::As511SimProcess); },
     12,
     9600,
     "9600-baud 8E2"},
    {"RK512",
     kRK512_3964R,
     "COM1:,19200,0,1",
     {"--db", "1:300"},
     [] { return std::unique_ptr<sim::SerialPlcProcess>(new sim::Rk512SimProcess); },
     11,
     19200,
     "19200-baud 8E1"},
};

struct Peers {
    testkit::TempRoot root;
    explicit Peers(const SerialPlc& p) : plc(p.make()), kind(p) {}

    std::unique_ptr<sim::SerialPlcProcess> plc;
    const SerialPlc& kind;
    bench::TarvoDevice device;
    XItemRef item{};

    bool Start(std::string& error) {
        if (!plc->Start(kind.simulatorArgs)) {
            error = plc->Error();
            return false;
        }
        Registry::SetString(Hive::LocalMachine, "SOFTWARE\\Quorvix\\Serial", "COM1",
                            plc->DevicePath());
        if (!device.Start(TARVO_SIEMENS, kClasses[kind.classIndex].clsid, kind.connection, "",
                          error))
            return false;
        item = testkit::AddItem(device.get(), "DB1.DW0[" + std::to_string(kWords) + "]");
        if (item.handle == 0 || item.count != kWords) {
            error = "the item was refused";
            return false;
        }
        if (!Read()) {
            error = "a first read failed";
            return false;
        }
        return true;
    }

    // One fresh read of the item: the request, then the values until it has arrived.
    bool Read() { return bench::ReadFresh(device.get(), {&item, 1}); }
};

Peers* g_peers = nullptr;

void BM_Turn(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    std::size_t received = 0, sent = 0;
    g_peers->plc->Traffic(received, sent);
    Clock::duration spent{};
    for (auto _ : state) {
        auto t0 = Clock::now();
        if (!g_peers->Read()) {
            state.SkipWithError("read through TarvoSiemens failed");
            return;
        }
        spent += Clock::now() - t0;
    }
    if (!g_peers->plc->Traffic(received, sent)) {
        state.SkipWithError("the simulator did not count its traffic");
        return;
    }
    double n = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
    double tarvo = std::chrono::duration<double, std::micro>(spent).count() / n;
    // The worker's write turns move nothing; every byte counted belongs to the reads.
    double line = static_cast<double>(received + sent) * g_peers->kind.bitsPerByte /
                  g_peers->kind.baud * 1e6 / n;
    state.counters["tarvo_us"] = tarvo;
    state.counters["line_us"] = line;
    state.counters["bytes"] = static_cast<double>(received + sent) / n;
    state.counters["ratio"] = line > 0 ? tarvo / line : 0;
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    const SerialPlc* kind = &kPlcs[0];
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]) == "--plc") {
            kind = nullptr;
            for (const SerialPlc& p : kPlcs)
                if (p.name == std::string(argv[i + 1]))
                    kind = &p;
        }
    if (!kind) {
        std::fprintf(stderr, "SerialS5Read_bench: --plc AS511 or RK512\n");
        return 2;
    }
    Peers peers(*kind);
    return bench::RunPeerTurns("SerialS5Read_bench", peers, g_peers, kTurns, BM_Turn,
                               std::string("TarvoSiemens over the pseudo-terminal / the same bytes "
                                           "on a ") +
                                   kind->line + " line, time to read 256 words");
}
