// Reading 1,000 holding registers over Modbus/TCP in blocks of 100 (the WAGO worker's block)
// from one libmodbus slave process: through the WAGO coupler worker's exchange, against
// libmodbus's own modbus_read_registers. Both clients keep their connection; several turns run
// both sides in alternation, and the ratio of each turn is printed with their range.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "bench/LibmodbusSlave.h"
#include "bench/TurnBench.h"
#include "drivers/wago/EthernetFPCWorker.h"
#include "platform/registry/Registry.h"
#include "testkit/DeviceText.h"
#include "testkit/TempRoot.h"

namespace {

constexpr int kRegisters = 1000;
constexpr int kBlock = 100;
constexpr int kTurns = 7;

wago::CEthernetFPCWorker* g_worker;
bench::LibmodbusSlave* g_slave;

// 1,000 registers through the worker's exchange; checks the values (register i holds i).
bool WorkerRound(benchmark::State& state) {
    std::uint8_t buffer[2 * kBlock];
    for (int start = 0; start < kRegisters; start += kBlock) {
        if (!g_worker->ReadRegisters(static_cast<std::uint16_t>(start), kBlock, buffer) ||
            (buffer[2 * kBlock - 2] << 8 | buffer[2 * kBlock - 1]) != start + kBlock - 1) {
            state.SkipWithError("the worker's read failed");
            return false;
        }
    }
    return true;
}

bool LibmodbusRound(benchmark::State& state) {
    return g_slave->ClientRound(state, kRegisters, kBlock);
}

void BM_Worker(benchmark::State& state) {
    for (auto _ : state)
        if (!WorkerRound(state))
            break;
}
BENCHMARK(BM_Worker)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_Libmodbus(benchmark::State& state) {
    for (auto _ : state)
        if (!LibmodbusRound(state))
            break;
}
BENCHMARK(BM_Libmodbus)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_Turn(benchmark::State& state) {
    bench::TimeTurn(
        state, "worker", [&] { return WorkerRound(state); }, "libmodbus",
        [&] { return LibmodbusRound(state); });
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    testkit::TempRoot root;
    bench::LibmodbusSlave slave;
    std::string error;
    if (!slave.Start(error)) {
        std::fprintf(stderr, "WagoRead_bench: %s\n", error.c_str());
        return 1;
    }
    g_slave = &slave;
    const std::string& address = slave.Address();
    const int port = slave.Port();
    platform::Registry::SetDword(platform::Hive::LocalMachine, wago::CEthernetFPCWorker::kPortKey,
                                 wago::CEthernetFPCWorker::kPortValue,
                                 static_cast<std::uint32_t>(port));
    wago::CEthernetFPCWorker worker;
    g_worker = &worker;
    testkit::OpenText(worker, wago::ReadWagoText, address + ",10000,1", false);
    if (!worker.IsConnected() || !slave.ConnectClient()) {
        std::fprintf(stderr, "WagoRead_bench: cannot connect to %s:%d\n", address.c_str(), port);
        return 1;
    }

    bench::RegisterTurns(kTurns, BM_Turn);
    bench::TurnReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    bench::PrintTurnRatios(reporter.ratios, "worker / libmodbus, time to read 1,000 registers");
    benchmark::Shutdown();
    return 0;
}
