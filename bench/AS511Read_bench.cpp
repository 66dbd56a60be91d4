// Reading 256 data block words from the AS511 PLC simulator through TarvoSiemens, created by
// class id as Quorvix creates it (an AS511 object on "COM1", mapped to the simulator's
// pseudo-terminal; one item of 256 words, a fresh read each round), against the time the same
// bytes need on the programming port's line: 9600 baud, 8 data bits, even parity and two stop
// bits, 12 bits a byte, both directions in turn. The bytes are the simulator's count of what it
// received and sent during the turn. The ratio of each turn is printed with their range; below 1
// the pseudo-terminal is faster than the line it stands for.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/TurnBench.h"
#include "drivers/siemens/SiemensClasses.h"
#include "drivers/siemens/tests/TarvoProgram.h"
#include "platform/registry/Registry.h"
#include "sim/as511/As511SimProcess.h"
#include "testkit/TempRoot.h"
#include "xtarvo/XTarvo.h"

using namespace platform;
using namespace xtarvo;
using namespace siemens;

namespace {

constexpr int kWords = 256;
constexpr int kTurns = 5;
constexpr double kLineBitsPerByte = 12;
constexpr double kLineBaud = 9600;
constexpr const char* kShutdown = "<?xml version=\"1.0\"?><command><ShutdownDriver/></command>";

struct Peers {
    testkit::TempRoot root;
    sim::As511SimProcess plc;
    std::unique_ptr<siemens::test::Program> program;
    ComPtr<IXTarvo> device;
    XItemRef item{};

    bool Start(std::string& error) {
        if (!plc.Start({"--kind", "2", "--db", "1:300"})) {
            error = plc.Error();
            return false;
        }
        Registry::SetString(Hive::LocalMachine, "SOFTWARE\\Quorvix\\Serial", "COM1",
                            plc.DevicePath());
        program = std::make_unique<siemens::test::Program>(std::vector<std::string>{"-Embedding"});
        device = siemens::test::Connect(kClasses[kAS511].clsid);
        if (!device) {
            error = "TarvoSiemens did not serve the AS511 class";
            return false;
        }
        Bstr text("COM1:"), password("");
        VARIANT_BOOL ok = VARIANT_FALSE;
        if (device->Open(text.get(), password.get(), &ok) != S_OK || ok != VARIANT_TRUE ||
            device->Start(&ok) != S_OK || ok != VARIANT_TRUE) {
            error = "the AS511 object did not start";
            return false;
        }
        Bstr itemAddress("DB1.DW0[" + std::to_string(kWords) + "]");
        device->AddItem(itemAddress.get(), &item);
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
    bool Read() {
        XReadRequest read{item.handle, 0, 1, 0};
        std::int32_t* errors = nullptr;
        if (device->QueryRead(1, &read, &errors) != S_OK)
            return false;
        CoTaskMemFree(errors);
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            std::int32_t count = 0;
            XItemValue* values = nullptr;
            if (device->Read(&count, &values) != S_OK)
                return false;
            int status = 1;
            for (std::int32_t i = 0; i < count; ++i)
                if (values[i].handle == item.handle)
                    status = values[i].status;
            FreeXItemValues(values, count);
            if (status != 1)
                return status == 0;
        }
        return false;
    }

    ~Peers() {
        if (device) {
            siemens::test::Request(device.get(), kShutdown);
            device.Reset();
        }
        if (program)
            program->Wait();
    }
};

Peers* g_peers = nullptr;
std::map<std::int64_t, double> g_ratios;  // by turn; the last (sized) run of each counts

void BM_Turn(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    std::size_t received = 0, sent = 0;
    g_peers->plc.Traffic(received, sent);
    Clock::duration spent{};
    for (auto _ : state) {
        auto t0 = Clock::now();
        if (!g_peers->Read()) {
            state.SkipWithError("read through TarvoSiemens failed");
            return;
        }
        spent += Clock::now() - t0;
    }
    if (!g_peers->plc.Traffic(received, sent)) {
        state.SkipWithError("the simulator did not count its traffic");
        return;
    }
    double n = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
    double tarvo = std::chrono::duration<double, std::micro>(spent).count() / n;
    // The worker's write turns move nothing; every byte counted belongs to the reads.
    double line = static_cast<double>(received + sent) * kLineBitsPerByte / kLineBaud * 1e6 / n;
    state.counters["tarvo_us"] = tarvo;
    state.counters["line_us"] = line;
    state.counters["bytes"] = static_cast<double>(received + sent) / n;
    state.counters["ratio"] = line > 0 ? tarvo / line : 0;
    g_ratios[state.range(0)] = line > 0 ? tarvo / line : 0;
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    Peers peers;
    std::string error;
    if (!peers.Start(error)) {
        std::fprintf(stderr, "AS511Read_bench: %s\n", error.c_str());
        return 1;
    }
    g_peers = &peers;
    bench::RegisterTurns(kTurns, BM_Turn);
    benchmark::RunSpecifiedBenchmarks();
    std::vector<double> ratios;
    for (const auto& [turn, ratio] : g_ratios)
        ratios.push_back(ratio);
    bench::PrintTurnRatios(ratios,
                           "TarvoSiemens over the pseudo-terminal / the same bytes on a 9600-baud "
                           "8E2 line, time to read 256 words");
    benchmark::Shutdown();
    return 0;
}
