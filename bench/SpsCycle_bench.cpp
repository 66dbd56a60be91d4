// One client cycle of the first-generation PLC worker against the current framework's, in
// process: QueryRead of n offline register items, the worker's block reads (ours: merged read
// steps on the area buffer; the anchor: the dummy worker's in-memory completion, as in
// Link_bench), then Read. Each turn times both sides in alternation and prints their ratio.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "TurnBench.h"
#include "driverkit/tests/DriverFixture.h"
#include "driverkit1/tests/SpsFixture.h"
#include "testkit/TempRoot.h"

namespace {

constexpr int kTurns = 5;

// n items on one started link with its worker; the anchor's link and the same number of items.
struct Sides {
    explicit Sides(int n) : n(n) {
        driverkit1::test::FakeRegisterWorker::s_holdNew = true;
        ours = driverkit1::test::StartedLink("bench,OFFLINE");
        driverkit1::test::FakeRegisterWorker::s_holdNew = false;
        worker = static_cast<driverkit1::test::FakeRegisterWorker*>(ours->GetWorker());
        anchor = driverkit::test::StartedLink("bench");
        for (int i = 0; i < n; ++i) {
            mine.push_back(
                {driverkit1::test::Add(ours, "%RW" + std::to_string(i)).handle, 0, 1, 0});
            theirs.push_back(
                {driverkit::test::Add(anchor, "I" + std::to_string(i)).handle, 0, 1, 0});
        }
        // Open the simulated line, then learn how many steps one cycle takes.
        worker->Cycle();
        worker->Cycle();
        int got = Ask();
        while (got < n && steps < 100 * n) {
            worker->Cycle();
            ++steps;
            got += Collect(ours);
        }
        // Whole read and write turns, so every cycle starts with a read step.
        if (steps % 2 != 0) {
            worker->Cycle();
            ++steps;
        }
    }
    ~Sides() {
        ours->Stop();
        ours->Release();
        anchor->Stop();
        anchor->Release();
    }
    int Ask() {
        std::int32_t* errors = nullptr;
        ours->QueryRead(n, mine.data(), &errors);
        platform::CoTaskMemFree(errors);
        return 0;
    }
    static int Collect(xtarvo::IXTarvo* link) {
        std::int32_t count = 0;
        xtarvo::XItemValue* values = nullptr;
        link->Read(&count, &values);
        xtarvo::FreeXItemValues(values, count);
        return count;
    }
    bool OurCycle(benchmark::State& state) {
        Ask();
        for (int i = 0; i < steps; ++i)
            worker->Cycle();
        if (Collect(ours) != n) {
            state.SkipWithError("the worker left reads unanswered");
            return false;
        }
        return true;
    }
    bool AnchorCycle(benchmark::State& state) {
        std::int32_t* errors = nullptr;
        anchor->QueryRead(n, theirs.data(), &errors);
        platform::CoTaskMemFree(errors);
        anchor->Worker()->ServeNow();
        if (Collect(anchor) != n) {
            state.SkipWithError("the anchor left reads unanswered");
            return false;
        }
        return true;
    }

    int n;
    int steps = 0;
    driverkit1::test::TestSpsLink* ours;
    driverkit1::test::FakeRegisterWorker* worker;
    driverkit::test::CDummyLink* anchor;
    std::vector<xtarvo::XReadRequest> mine, theirs;
};

void Turn(benchmark::State& state, int n) {
    Sides sides(n);
    state.counters["steps"] = sides.steps;
    bench::TimeTurn(
        state, "first_generation", [&] { return sides.OurCycle(state); }, "current",
        [&] { return sides.AnchorCycle(state); });
}

void BM_Turn100(benchmark::State& state) {
    Turn(state, 100);
}
void BM_Turn1000(benchmark::State& state) {
    Turn(state, 1000);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    testkit::TempRoot root;
    driverkit1::test::ModbusTexts texts;
    bench::TurnReporter small;
    bench::RegisterTurns(kTurns, BM_Turn100);
    benchmark::RunSpecifiedBenchmarks(&small);
    benchmark::ClearRegisteredBenchmarks();
    bench::TurnReporter large;
    bench::RegisterTurns(kTurns, BM_Turn1000);
    benchmark::RunSpecifiedBenchmarks(&large);
    bench::PrintTurnRatios(small.ratios, "100 items, first generation / current, time per cycle");
    bench::PrintTurnRatios(large.ratios, "1000 items, first generation / current, time per cycle");
    benchmark::Shutdown();
    return 0;
}
