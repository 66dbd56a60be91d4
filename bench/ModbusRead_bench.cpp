// Reading 1,000 holding registers over Modbus/TCP in blocks of 125 from one libmodbus slave
// process: through the Modbus frame engine and its TCP client, against libmodbus's own
// modbus_read_registers. Both clients keep their connection; several turns run both sides in
// alternation, and the ratio of each turn is printed with their range.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/LibmodbusSlave.h"
#include "bench/TurnBench.h"
#include "drivers/modbus/ModbusFrame.h"
#include "drivers/modbus/TcpClient.h"

namespace {

constexpr int kRegisters = 1000;
constexpr int kBlock = 125;
constexpr int kTurns = 7;

modbus::CModbusFrame* g_engine;
bench::LibmodbusSlave* g_slave;

// 1,000 registers through the engine; checks the values the slave holds.
bool EngineRound(benchmark::State& state) {
    if (bench::EngineReadsRegisters(*g_engine, kRegisters, kBlock))
        return true;
    state.SkipWithError("the engine's read failed");
    return false;
}

bool LibmodbusRound(benchmark::State& state) {
    return g_slave->ClientRound(state, kRegisters, kBlock);
}

void BM_Engine(benchmark::State& state) {
    for (auto _ : state)
        if (!EngineRound(state))
            break;
}
BENCHMARK(BM_Engine)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_Libmodbus(benchmark::State& state) {
    for (auto _ : state)
        if (!LibmodbusRound(state))
            break;
}
BENCHMARK(BM_Libmodbus)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_Turn(benchmark::State& state) {
    bench::TimeTurn(
        state, "engine", [&] { return EngineRound(state); }, "libmodbus",
        [&] { return LibmodbusRound(state); });
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    bench::LibmodbusSlave slave;
    std::string error;
    if (!slave.Start(error)) {
        std::fprintf(stderr, "ModbusRead_bench: %s\n", error.c_str());
        return 1;
    }
    g_slave = &slave;
    const std::string& address = slave.Address();
    const int port = slave.Port();
    modbus::CTcpClient client(address, port);
    client.SetTimeout(10000);
    modbus::CModbusFrame engine(1024, modbus::CModbusFrame::kRtu, '\n');
    engine.BindTcp(&client);
    g_engine = &engine;
    if (client.Connect() != 0 || !slave.ConnectClient()) {
        std::fprintf(stderr, "ModbusRead_bench: cannot connect to %s:%d\n", address.c_str(), port);
        return 1;
    }

    bench::RegisterTurns(kTurns, BM_Turn);
    bench::TurnReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    bench::PrintTurnRatios(reporter.ratios, "engine / libmodbus, time to read 1,000 registers");
    benchmark::Shutdown();
    return 0;
}
