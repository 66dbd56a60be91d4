// A REQUEST DATA of 64 bus addresses through the ISYGLT worker's exchange (frame, reply reader
// polling its port every 5 ms, matching the replies to the job map) against a minimal client
// doing the same exchange with a bare write and read over the same pseudo-terminal pair. The
// bus simulator answers both. Turns alternate rounds of each side; the ratio of each turn is
// printed with their range.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "bench/TurnBench.h"
#include "drivers/isyglt/IsygltSettings.h"
#include "drivers/isyglt/SpsWorker.h"
#include "platform/registry/Registry.h"
#include "sim/isyglt/IsygltBus.h"
#include "testkit/DeviceText.h"
#include "testkit/PtyPair.h"
#include "testkit/TempRoot.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRounds = 50;
constexpr int kTurns = 7;
constexpr std::size_t kReplyBytes = 7 * (1 + 64);

void BM_RequestData64(benchmark::State& state) {
    testkit::TempRoot root;
    testkit::PtyPair pty;
    if (!pty.ok()) {
        state.SkipWithError("no pseudo-terminal");
        return;
    }
    platform::Registry::SetString(platform::Hive::LocalMachine, "SOFTWARE\\Quorvix\\Serial", "COM1",
                                  pty.DevicePath());
    sim::IsygltBus bus(pty.master());
    isyglt::CSpsWorker worker;
    if (!testkit::OpenText(worker, isyglt::ReadIsygltText, "COM1,19200,1,0", false)) {
        state.SkipWithError("the port does not open");
        return;
    }
    isyglt::CSpsWorker::JobMap jobs;
    for (uint16_t a = 0; a < 64; ++a) {
        jobs[0x1000 + a] = 0;
        bus.SetByte(static_cast<uint16_t>(0x1000 + a), static_cast<uint8_t>(a));
    }
    const std::vector<uint8_t> frame = isyglt::CSpsWorker::BuildRequestData(jobs);
    std::vector<double> ratios;
    for (auto _ : state) {
        for (int turn = 0; turn < kTurns; ++turn) {
            auto t0 = Clock::now();
            bool ok = true;
            for (int i = 0; i < kRounds && ok; ++i) {
                isyglt::CSpsWorker::JobMap round = jobs;
                ok = worker.SendRequestData(round) && round[0x1000 + 63] == 63;
            }
            auto t1 = Clock::now();
            std::vector<uint8_t> in(kReplyBytes);
            for (int i = 0; i < kRounds && ok; ++i)
                ok = testkit::WriteFully(pty.slave(), frame.data(), frame.size()) &&
                     bench::BareRead(pty.slave(), in.data(), in.size());
            auto t2 = Clock::now();
            if (!ok) {
                state.SkipWithError("an exchange lost its answer");
                break;
            }
            const double w = std::chrono::duration<double, std::micro>(t1 - t0).count() / kRounds;
            const double b = std::chrono::duration<double, std::micro>(t2 - t1).count() / kRounds;
            ratios.push_back(w / b);
            std::printf("turn %d: worker %.0f us, bare %.0f us, ratio %.2f\n", turn, w, b, w / b);
        }
    }
    worker.Close();
    if (!ratios.empty()) {
        auto [lo, hi] = std::minmax_element(ratios.begin(), ratios.end());
        std::printf("ratio worker / bare over %zu turns: %.2f to %.2f\n", ratios.size(), *lo, *hi);
        state.counters["ratio_min"] = *lo;
        state.counters["ratio_max"] = *hi;
    }
}
BENCHMARK(BM_RequestData64)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
