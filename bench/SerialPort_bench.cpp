// 4 KiB written and read back through the port layer of TarvoSiemens over a pseudo-terminal
// pair, against a bare write and read of the same bytes on the same pair. The far end is the
// master in the same thread: it takes the 4 KiB and sends them back. Besides each side alone,
// several turns run both sides in alternation; the ratio of each turn is printed with their
// range.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/TurnBench.h"
#include "drivers/siemens/SerialPortLayer.h"
#include "platform/registry/Registry.h"
#include "testkit/PtyPair.h"
#include "testkit/TempRoot.h"

using namespace std::chrono_literals;

namespace {

constexpr std::size_t kBytes = 4096;
constexpr int kTurns = 7;

testkit::PtyPair* g_pty;
std::vector<std::uint8_t> g_block;

// The master's part, the same for both sides: take the block, send it back.
bool Echo(benchmark::State& state) {
    if (g_pty->ReadMaster(kBytes, 10s).size() != kBytes || !g_pty->WriteMaster(g_block)) {
        state.SkipWithError("the master lost bytes");
        return false;
    }
    return true;
}

// One round through the port layer: 4 KiB out, 4 KiB back.
bool PortRound(benchmark::State& state, std::uint8_t* in) {
    if (!siemens::PortWriteBuffer(0, g_block.data(), kBytes)) {
        state.SkipWithError("PortWriteBuffer failed");
        return false;
    }
    if (!Echo(state))
        return false;
    std::size_t got = 0;
    while (got < kBytes) {
        int n = siemens::PortReadBuffer(0, in + got, static_cast<std::uint32_t>(kBytes - got));
        if (n <= 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    if (got != kBytes) {
        state.SkipWithError("PortReadBuffer lost bytes");
        return false;
    }
    return true;
}

// The same round with bare write and read on the slave.
bool BareRound(benchmark::State& state, std::uint8_t* in) {
    if (!testkit::WriteFully(g_pty->slave(), g_block.data(), kBytes)) {
        state.SkipWithError("write failed");
        return false;
    }
    if (!Echo(state))
        return false;
    if (!bench::BareRead(g_pty->slave(), in, kBytes)) {
        state.SkipWithError("read lost bytes");
        return false;
    }
    return true;
}

void BM_PortLayer(benchmark::State& state) {
    std::vector<std::uint8_t> in(kBytes);
    for (auto _ : state)
        if (!PortRound(state, in.data()))
            break;
    state.SetBytesProcessed(state.iterations() * kBytes * 2);
}
BENCHMARK(BM_PortLayer)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_Bare(benchmark::State& state) {
    std::vector<std::uint8_t> in(kBytes);
    for (auto _ : state)
        if (!BareRound(state, in.data()))
            break;
    state.SetBytesProcessed(state.iterations() * kBytes * 2);
}
BENCHMARK(BM_Bare)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_Turn(benchmark::State& state) {
    std::vector<std::uint8_t> in(kBytes);
    bench::TimeTurn(
        state, "port", [&] { return PortRound(state, in.data()); }, "bare",
        [&] { return BareRound(state, in.data()); });
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    testkit::TempRoot root;
    testkit::PtyPair pty;
    if (!pty.ok()) {
        std::fprintf(stderr, "SerialPort_bench: %s\n", pty.Error().c_str());
        return 1;
    }
    g_pty = &pty;
    g_block.resize(kBytes);
    for (std::size_t i = 0; i < kBytes; ++i)
        g_block[i] = static_cast<std::uint8_t>(i * 31 + 7);
    platform::Registry::SetString(platform::Hive::LocalMachine, "SOFTWARE\\Quorvix\\Serial", "COM1",
                                  pty.DevicePath());
    if (!siemens::PortOpen(0, 115200, 8, 'N', 1)) {
        std::fprintf(stderr, "SerialPort_bench: cannot open %s\n", pty.DevicePath().c_str());
        return 1;
    }
    bench::RegisterTurns(kTurns, BM_Turn);
    bench::TurnReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    bench::PrintTurnRatios(reporter.ratios, "port layer / bare, time per round of 4 KiB each way");
    siemens::PortClose(0);
    benchmark::Shutdown();
    return 0;
}
