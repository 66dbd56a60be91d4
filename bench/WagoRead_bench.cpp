// Reading 1,000 holding registers over Modbus/TCP in blocks of 100 (the WAGO worker's block)
// from one libmodbus slave process: through the WAGO coupler worker's exchange, against
// libmodbus's own modbus_read_registers. Both clients keep their connection; several turns run
// both sides in alternation, and the ratio of each turn is printed with their range.
#include <benchmark/benchmark.h>
#include <modbus.h>

#include <chrono>
#include <cstdio>
#include <sstream>
#include <string>

#include "bench/TurnBench.h"
#include "drivers/wago/EthernetFPCWorker.h"
#include "platform/registry/Registry.h"
#include "testkit/PeerProcess.h"
#include "testkit/TempRoot.h"

namespace {

constexpr int kRegisters = 1000;
constexpr int kBlock = 100;
constexpr int kTurns = 7;

wago::CEthernetFPCWorker* g_worker;
modbus_t* g_libmodbus;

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
    std::uint16_t values[kBlock];
    for (int start = 0; start < kRegisters; start += kBlock) {
        if (modbus_read_registers(g_libmodbus, start, kBlock, values) != kBlock ||
            values[kBlock - 1] != start + kBlock - 1) {
            state.SkipWithError("modbus_read_registers failed");
            return false;
        }
    }
    return true;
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
    testkit::PeerProcess server;
    if (!server.Start(LIBMODBUS_SERVER, {"0"})) {
        std::fprintf(stderr, "WagoRead_bench: cannot start %s\n", LIBMODBUS_SERVER);
        return 1;
    }
    auto ready = server.ReadLine(std::chrono::seconds(15));
    std::istringstream words(ready.value_or(""));
    std::string word, address;
    int port = 0;
    words >> word >> address >> port;
    if (word != "ready" || port <= 0) {
        std::fprintf(stderr, "WagoRead_bench: the libmodbus slave did not get ready\n");
        return 1;
    }
    platform::Registry::SetDword(platform::Hive::LocalMachine, wago::CEthernetFPCWorker::kPortKey,
                                 wago::CEthernetFPCWorker::kPortValue,
                                 static_cast<std::uint32_t>(port));
    wago::CEthernetFPCWorker worker;
    g_worker = &worker;
    worker.Open(address + ",10000,1", false);
    g_libmodbus = modbus_new_tcp(address.c_str(), port);
    if (!worker.IsConnected() || !g_libmodbus || modbus_connect(g_libmodbus) != 0) {
        std::fprintf(stderr, "WagoRead_bench: cannot connect to %s:%d\n", address.c_str(), port);
        return 1;
    }
    modbus_set_slave(g_libmodbus, 1);

    bench::RegisterTurns(kTurns, BM_Turn);
    bench::TurnReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    bench::PrintTurnRatios(reporter.ratios, "worker / libmodbus, time to read 1,000 registers");
    modbus_close(g_libmodbus);
    modbus_free(g_libmodbus);
    benchmark::Shutdown();
    return 0;
}
