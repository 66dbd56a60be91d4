// What the sleep at rest must not cost: the real Quorvix and TarvoSiemens on snap7's S7 test
// server, every figure taken while the programs otherwise rest.
//
// BM_ChangeToClient: the PLC's word read every 100 ms is set to a new count at a random moment;
// the time until an XML-DA Read gives it back ("p50_ms", "p99_ms").
// BM_WriteToPlc: an XML-DA Write of another word; the time until the PLC holds it.
// BM_TarvoRead100: through IXTarvo alone, a fresh read of 100 words at a random moment of the
// worker's rest: QueryRead at once and Read until all have answered.
//
// The benchmark measures the tree it is built in; the same file built in another tree gives that
// tree's side (bench/RESULTS.md runs both in turns).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/FreshRead.h"
#include "bench/TarvoDevice.h"
#include "drivers/siemens/SiemensClasses.h"
#include "platform/registry/Registry.h"
#include "sim/s7server/S7TestServerProcess.h"
#include "testkit/QuorvixProcess.h"
#include "testkit/RoadClient.h"
#include "testkit/TempRoot.h"
#include "testkit/XTarvoCalls.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kRounds = 60;
constexpr auto kLimit = 5s;

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

void Percentiles(benchmark::State& state, std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    auto at = [&](double p) { return ms[static_cast<std::size_t>(p * (ms.size() - 1) + 0.5)]; };
    state.counters["p50_ms"] = at(0.5);
    state.counters["p99_ms"] = at(0.99);
    state.counters["max_ms"] = ms.back();
}

bool PortOfPlc(const sim::S7TestServerProcess& plc) {
    return platform::Registry::SetDword(platform::Hive::LocalMachine,
                                        "SOFTWARE\\Quorvix\\TarvoSiemens\\S7", "Port",
                                        static_cast<std::uint32_t>(plc.Port()));
}

std::vector<std::uint8_t> Word(int n) {
    return {static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
}

// Quorvix serving one S7 device: "Plc.W.Fast" (DB1.DBW0, read every 100 ms) and "Plc.W.Out"
// (DB1.DBW2, every 500 ms), both good before the rounds begin.
struct Road {
    testkit::QuorvixProcess q;
    sim::S7TestServerProcess plc;
    std::unique_ptr<road::Client> client;

    bool Start(std::string& error) {
        if (!sim::S7TestServerProcess::Available()) {
            error = "the S7 test server is not built";
            return false;
        }
        q.UseFreePort();
        if (!q.Register({TARVO_SIEMENS}) ||
            !plc.Start({"--address", "127.0.0.1", "--port", "0", "--db", "1:64"}) ||
            !PortOfPlc(plc)) {
            error = "the PLC or the server could not be set up: " + plc.Error();
            return false;
        }
        using testkit::QuorvixProcess;
        q.ServiceFile(q.WriteWorkbook(
            "Plant.opc",
            QuorvixProcess::WorkbookDevice(
                "Plc", siemens::kClasses[siemens::kS7H1].clsid, "127.0.0.1,0,2,1000,1000,1000", "W",
                QuorvixProcess::WorkbookItemWith("Fast", "DB1.DBW0", 2, 0, 100) +
                    QuorvixProcess::WorkbookItemWith("Out", "DB1.DBW2,RW", 2, 0, 500))));
        if (!q.StartService()) {
            error = "Quorvix did not start";
            return false;
        }
        client = std::make_unique<road::Client>(q.Port());
        const auto giveUp = Clock::now() + 60s;
        while (Clock::now() < giveUp) {
            auto values = client->Read({"Plc.W.Fast", "Plc.W.Out"});
            if (values.size() == 2 && values[0].Good() && values[1].Good())
                return true;
            std::this_thread::sleep_for(100ms);
        }
        error = "the items did not read good";
        return false;
    }
};

void BM_ChangeToClient(benchmark::State& state) {
    Road road;
    std::string error;
    if (!road.Start(error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    std::mt19937 random(7);
    std::vector<double> ms;
    for (auto _ : state) {
        for (int n = 1; n <= kRounds; ++n) {
            // A change at any moment of the item's 100 ms.
            std::this_thread::sleep_for(std::chrono::milliseconds(100 + random() % 100));
            const std::string want = std::to_string(1000 + n);
            // The PLC holds the word once the test server has answered.
            if (!road.plc.Set("DB", 1, 0, Word(1000 + n))) {
                state.SkipWithError("the PLC did not take the word");
                return;
            }
            const auto start = Clock::now();
            bool seen = false;
            while (!seen && Clock::now() - start < kLimit) {
                auto values = road.client->Read({"Plc.W.Fast"});
                seen = values.size() == 1 && values[0].Good() && values[0].value == want;
            }
            if (!seen) {
                state.SkipWithError("a change did not reach the client");
                return;
            }
            ms.push_back(Ms(Clock::now() - start));
        }
    }
    Percentiles(state, ms);
}
BENCHMARK(BM_ChangeToClient)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_WriteToPlc(benchmark::State& state) {
    Road road;
    std::string error;
    if (!road.Start(error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    std::mt19937 random(11);
    std::vector<double> ms;
    for (auto _ : state) {
        for (int n = 1; n <= kRounds; ++n) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100 + random() % 400));
            const auto start = Clock::now();
            std::string why;
            if (!road.client->Write("Plc.W.Out", "xsd:short", std::to_string(2000 + n), &why)) {
                state.SkipWithError(("the write was refused: " + why).c_str());
                return;
            }
            bool landed = false;
            while (!landed && Clock::now() - start < kLimit) {
                auto word = road.plc.Get("DB", 1, 2, 2);
                landed = word && *word == Word(2000 + n);
            }
            if (!landed) {
                state.SkipWithError("a write did not land");
                return;
            }
            ms.push_back(Ms(Clock::now() - start));
        }
    }
    Percentiles(state, ms);
}
BENCHMARK(BM_WriteToPlc)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_TarvoRead100(benchmark::State& state) {
    testkit::TempRoot root;
    sim::S7TestServerProcess plc;
    bench::TarvoDevice device;
    std::string error;
    if (!sim::S7TestServerProcess::Available() ||
        !plc.Start({"--address", "127.0.0.1", "--port", "0", "--db", "1:256"}) || !PortOfPlc(plc) ||
        !device.Start(TARVO_SIEMENS, siemens::kClasses[siemens::kS7H1].clsid,
                      "127.0.0.1,0,2,1000,1000,1000", "bench", error)) {
        state.SkipWithError(("the PLC or the server could not be set up: " + error).c_str());
        return;
    }
    std::vector<xtarvo::XItemRef> items;
    for (int i = 0; i < 100; ++i) {
        items.push_back(testkit::AddItem(device.get(), "DB1.DBW" + std::to_string(2 * i)));
        if (items.back().handle == 0) {
            state.SkipWithError("an item was refused");
            return;
        }
    }
    if (!bench::ReadFresh(device.get(), items)) {
        state.SkipWithError("the first read failed");
        return;
    }
    std::mt19937 random(13);
    std::vector<double> ms;
    for (auto _ : state) {
        for (int n = 0; n < kRounds; ++n) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50 + random() % 100));
            const auto start = Clock::now();
            if (!bench::ReadFresh(device.get(), items)) {
                state.SkipWithError("a read failed");
                return;
            }
            ms.push_back(Ms(Clock::now() - start));
        }
    }
    Percentiles(state, ms);
}
BENCHMARK(BM_TarvoRead100)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
