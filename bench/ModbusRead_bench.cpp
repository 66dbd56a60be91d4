// Reading 1,000 holding registers over Modbus/TCP in blocks of 125 from one libmodbus slave
// process: through the Modbus frame engine and its TCP client, against libmodbus's own
// modbus_read_registers. Both clients keep their connection; several turns run both sides in
// alternation, and the ratio of each turn is printed with their range.
#include <benchmark/benchmark.h>
#include <modbus.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "bench/TurnBench.h"
#include "drivers/modbus/ModbusFrame.h"
#include "drivers/modbus/TcpClient.h"
#include "testkit/PeerProcess.h"

namespace {

constexpr int kRegisters = 1000;
constexpr int kBlock = 125;
constexpr int kTurns = 7;

modbus::CModbusFrame* g_engine;
modbus_t* g_libmodbus;

// 1,000 registers through the engine; checks the values the slave holds (register i = i).
bool EngineRound(benchmark::State& state) {
    std::uint8_t buffer[2 * kBlock + 2];
    for (int start = 0; start < kRegisters; start += kBlock) {
        int slave, function;
        if (g_engine->Request(1, 3, start, kBlock) != 0 ||
            g_engine->Response(slave, function, buffer, sizeof buffer, 10000) != 2 * kBlock ||
            (buffer[2 * kBlock - 2] << 8 | buffer[2 * kBlock - 1]) != start + kBlock - 1) {
            state.SkipWithError("the engine's read failed");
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
    testkit::PeerProcess server;
    if (!server.Start(LIBMODBUS_SERVER, {"0"})) {
        std::fprintf(stderr, "ModbusRead_bench: cannot start %s\n", LIBMODBUS_SERVER);
        return 1;
    }
    auto ready = server.ReadLine(std::chrono::seconds(15));
    std::istringstream words(ready.value_or(""));
    std::string word, address;
    int port = 0;
    words >> word >> address >> port;
    if (word != "ready" || port <= 0) {
        std::fprintf(stderr, "ModbusRead_bench: the libmodbus slave did not get ready\n");
        return 1;
    }

    modbus::CTcpClient client(address, port);
    client.SetTimeout(10000);
    modbus::CModbusFrame engine(1024, modbus::CModbusFrame::kRtu, '\n');
    engine.BindTcp(&client);
    g_engine = &engine;
    g_libmodbus = modbus_new_tcp(address.c_str(), port);
    if (client.Connect() != 0 || !g_libmodbus || modbus_connect(g_libmodbus) != 0) {
        std::fprintf(stderr, "ModbusRead_bench: cannot connect to %s:%d\n", address.c_str(), port);
        return 1;
    }
    modbus_set_slave(g_libmodbus, 1);

    bench::RegisterTurns(kTurns, BM_Turn);
    bench::TurnReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    bench::PrintTurnRatios(reporter.ratios, "engine / libmodbus, time to read 1,000 registers");
    modbus_close(g_libmodbus);
    modbus_free(g_libmodbus);
    benchmark::Shutdown();
    return 0;
}
