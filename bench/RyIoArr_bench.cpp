// One list read of 256 analog points (ReadAnArr) against 256 single reads (ReadAnA) of the same
// points, in process: four stations with 64 valid points each on an open A-bus port whose line
// is a fake one. Turns alternate 200 rounds of each side; the ratio of each turn is printed with
// their range, first with the port's read pause as configured (5 ms every 1001st read call
// without a project file: it falls on the single reads 256 times as often), then without it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include "libs/ryio/Bus.h"
#include "libs/ryio/Library.h"
#include "libs/ryio/StatusBlock.h"
#include "platform/registry/Registry.h"
#include "platform/serial/FakeLine.h"
#include "testkit/TempRoot.h"

namespace {

using Clock = std::chrono::steady_clock;
// Both sides' times are divided by this, so the printed microseconds are for one pass over all 256
// points, not for one point.
constexpr int kRounds = 200;
constexpr int kTurns = 7;
// Has to match the 4 stations of 64 points filled in below: index i stands for station i / 64 + 1,
// point i % 64.
constexpr int kPoints = 256;

void BM_ListAgainstSingleReads(benchmark::State& state) {
    testkit::TempRoot root;
    auto line = platform::FakeLine::Create("rybench");
    using platform::Hive;
    using platform::Registry;
    // The process id keeps the prefixes of two runs going on at once apart. All three settings are
    // written before LibraryLoad and InitBus, so they are in place whenever either looks for them.
    Registry::SetString(Hive::LocalMachine, ryio::kSettingsKey, "NamePrefix",
                        "ryarr" + std::to_string(::getpid()) + "-");
    Registry::SetString(Hive::LocalMachine, ryio::kSettingsKey, "ProjectFolder",
                        root.path().string());
    // The text after "fake:" has to be the name given to FakeLine::Create above.
    Registry::SetString(Hive::LocalMachine, "SOFTWARE\\Quorvix\\Serial", "COM1", "fake:rybench");
    ryio::LibraryLoad();
    TBusInitRec rec{1, 1};
    if (InitBus(&rec) != 1) {
        state.SkipWithError("the port did not open");
        ryio::LibraryUnload();
        return;
    }
    {
        // The station tables are changed under the library's lock, and the block ends before the
        // first read so that the lock is free again.
        std::lock_guard lock(ryio::Lib().lock);
        TComPort* p = ryio::Lib().ports[1];
        for (int s = 1; s <= 4; ++s) {
            TBusDevice* d = ryio::GetDevice(1, ryio::StationTable(p), s, 1);
            d->flags = ryio::kStationPresent | ryio::kStationDataSeen;
            for (int i = 0; i < 64; ++i) {
                // Each point gets its own value: station 2, point 5 holds 205, and the highest,
                // station 4, point 63, holds 463.
                d->analog[i].value = static_cast<std::int16_t>(s * 100 + i);
                d->analog[i].flags = ryio::kPointValid;
            }
        }
    }
    // One record, filled once and used for all list reads; the single reads build a new record per
    // point, and that cost is part of their time.
    auto list = std::make_unique<TDpArrRec>();
    *list = TDpArrRec{};
    list->Port = 1;
    list->Count = kPoints;
    for (int i = 0; i < kPoints; ++i) {
        // Index 70, for example, becomes station 2, point 6.
        list->Ust[i] = static_cast<std::uint8_t>(i / 64 + 1);
        list->Dp[i] = static_cast<std::uint16_t>(i % 64);
    }
    long sum = 0;
    for (auto _ : state) {
        // The pass with the pause has to come first: the other one sets the count to 0 and nothing
        // here puts it back.
        for (bool pause : {true, false}) {
            std::vector<double> ratios;
            if (!pause) {
                std::lock_guard lock(ryio::Lib().lock);
                ryio::Lib().block->Set16(ryio::StatusBlock::Port(1) + ryio::sh::kReadMaxCount, 0);
            }
            for (int turn = 0; turn < kTurns; ++turn) {
                bool ok = true;
                auto t0 = Clock::now();
                // A failed read clears ok, which ends this loop and keeps the single reads from
                // starting.
                for (int r = 0; r < kRounds && ok; ++r)
                    ok = ReadAnArr(list.get()) == -1;
                auto t1 = Clock::now();
                for (int r = 0; r < kRounds && ok; ++r)
                    for (int i = 0; i < kPoints && ok; ++i) {
                        TDpARec one{1, static_cast<std::uint16_t>(i / 64 + 1), 0,
                                    static_cast<std::uint16_t>(i % 64), 0};
                        ok = ReadAnA(&one) == -1;
                        sum += one.Value;
                    }
                auto t2 = Clock::now();
                if (!ok) {
                    state.SkipWithError("a read failed");
                    break;
                }
                const double arr =
                    std::chrono::duration<double, std::micro>(t1 - t0).count() / kRounds;
                const double single =
                    std::chrono::duration<double, std::micro>(t2 - t1).count() / kRounds;
                // Below 1 the list read is the faster one: 5 us against 50 us gives 0.1.
                ratios.push_back(arr / single);
                std::printf("turn %d: list %.1f us, single reads %.1f us, ratio %.4f\n", turn, arr,
                            single, arr / single);
            }
            // Empty when the first turn failed; minmax_element would then give end iterators,
            // which must not be dereferenced.
            if (!ratios.empty()) {
                auto [lo, hi] = std::minmax_element(ratios.begin(), ratios.end());
                std::printf(
                    "ratio list / single reads %s the read pause over %zu turns: %.4f to %.4f\n",
                    pause ? "with" : "without", ratios.size(), *lo, *hi);
                // Each pass has its own counter name, so the second does not overwrite the first.
                state.counters[pause ? "ratio_max_paused" : "ratio_max"] = *hi;
            }
        }
    }
    // Uses the values read, so the compiler cannot drop the summing as dead code.
    benchmark::DoNotOptimize(sum);
    ryio::LibraryUnload();
}
// One iteration already holds both passes of 7 turns. A second would start its first pass with the
// count still at 0.
BENCHMARK(BM_ListAgainstSingleReads)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
