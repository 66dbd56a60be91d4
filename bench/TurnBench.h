#pragma once
// Turns of a benchmark that sets two sides against each other: each iteration runs one round of
// each, in alternation, so a change of the machine's load meets both alike; the ratio of their
// summed times is the turn's figure, and several turns give its range.

#include <benchmark/benchmark.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace bench {

// The median of `times` (reordered).
inline double MedianOf(std::vector<std::int64_t>& times) {
    if (times.empty())
        return 0;
    const std::size_t mid = times.size() / 2;
    std::nth_element(times.begin(), times.begin() + static_cast<std::ptrdiff_t>(mid), times.end());
    return static_cast<double>(times[mid]);
}

// Runs `first` and `second` once each per iteration and sets the counters "<firstName>_us" and
// "<secondName>_us" (mean time of a round), "ratio" (first / second, of the summed times) and
// "median_ratio" (of the sides' median rounds: on a loaded machine a round that lost its core
// weighs in the sums, not in the medians). Stops at a round that returns false (it has marked
// the run failed) and gives no ratio then.
template <class First, class Second>
std::optional<double> TimeTurn(benchmark::State& state, const std::string& firstName, First&& first,
                               const std::string& secondName, Second&& second) {
    using Clock = std::chrono::steady_clock;
    Clock::duration a{}, b{};
    std::vector<std::int64_t> as, bs;
    as.reserve(1 << 16);
    bs.reserve(1 << 16);
    for (auto _ : state) {
        auto t0 = Clock::now();
        if (!first())
            return std::nullopt;
        auto t1 = Clock::now();
        if (!second())
            return std::nullopt;
        auto t2 = Clock::now();
        a += t1 - t0;
        b += t2 - t1;
        as.push_back((t1 - t0).count());
        bs.push_back((t2 - t1).count());
    }
    double n = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.counters[firstName + "_us"] = std::chrono::duration<double, std::micro>(a).count() / n;
    state.counters[secondName + "_us"] = std::chrono::duration<double, std::micro>(b).count() / n;
    double ratio = b.count() > 0 ? static_cast<double>(a.count()) / b.count() : 0;
    state.counters["ratio"] = ratio;
    const double medianB = MedianOf(bs);
    state.counters["median_ratio"] = medianB > 0 ? MedianOf(as) / medianB : 0;
    return ratio;
}

// Registers `turns` runs of `turn`, numbered from 1 (the argument), a second at least each.
inline void RegisterTurns(int turns, void (*turn)(benchmark::State&)) {
    for (int t = 1; t <= turns; ++t)
        benchmark::RegisterBenchmark("BM_Turn", turn)
            ->Arg(t)
            ->Unit(benchmark::kMicrosecond)
            ->MinTime(1.0)
            ->UseRealTime();
}

// Keeps the counter "ratio" of every turn that went through, as measured: one row per run and
// repetition. The runs that size a turn's iterations never reach a reporter, and the aggregate
// rows of repetitions (mean, median, deviation, variation) carry a "ratio" that no turn
// measured: neither counts. By benchmark too, the turn's number left out of the name.
class TurnReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.error_occurred || run.run_type != Run::RT_Iteration)
                continue;
            auto r = run.counters.find("ratio");
            if (r != run.counters.end()) {
                ratios.push_back(r->second.value);
                byBenchmark[run.run_name.function_name].push_back(r->second.value);
            }
            auto m = run.counters.find("median_ratio");
            if (m != run.counters.end()) {
                medianRatios.push_back(m->second.value);
                medianByBenchmark[run.run_name.function_name].push_back(m->second.value);
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::vector<double> ratios;  // in the order run
    std::map<std::string, std::vector<double>> byBenchmark;
    // The same of the ratios of the median rounds (TimeTurn's turns).
    std::vector<double> medianRatios;
    std::map<std::string, std::vector<double>> medianByBenchmark;
};

// The bare side's read: reads what is there, waits in poll (10 s at most) only when nothing is.
inline bool BareRead(int fd, std::uint8_t* buffer, std::size_t count) {
    std::size_t got = 0;
    while (got < count) {
        ssize_t n = ::read(fd, buffer + got, count - got);
        if (n > 0) {
            got += static_cast<std::size_t>(n);
            continue;
        }
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 10000) <= 0)
            return false;
    }
    return true;
}

// Prints the ratio of each turn, named by `what`, their range and their median.
inline void PrintTurnRatios(const std::vector<double>& ratios, const char* what) {
    for (std::size_t t = 0; t < ratios.size(); ++t)
        std::printf("turn %zu: %s: %.2f\n", t + 1, what, ratios[t]);
    if (ratios.empty())
        return;
    std::vector<double> sorted = ratios;
    std::sort(sorted.begin(), sorted.end());
    const std::size_t n = sorted.size();
    const double median = n % 2 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
    std::printf("range: %.2f to %.2f (median %.2f)\n", sorted.front(), sorted.back(), median);
}

// TimeTurn of two sides whose rounds only say whether they went through: a failed round marks
// the run failed with its side's `failure` text.
template <class First, class Second>
void TimeKeptTurn(benchmark::State& state, const std::string& firstName, First&& first,
                  const char* firstFailure, const std::string& secondName, Second&& second,
                  const char* secondFailure) {
    TimeTurn(
        state, firstName,
        [&] {
            if (first())
                return true;
            state.SkipWithError(firstFailure);
            return false;
        },
        secondName,
        [&] {
            if (second())
                return true;
            state.SkipWithError(secondFailure);
            return false;
        });
}

// The main of a benchmark whose two sides live in `peers` (a type with
// `bool Start(std::string& error)`): starts them, hands them to the turns through `current`,
// runs `turns` turns and prints their ratios under `what`. `program` names the error.
template <class Peers>
int RunPeerTurns(const char* program, Peers& peers, Peers*& current, int turns,
                 void (*turn)(benchmark::State&), const std::string& what) {
    std::string error;
    if (!peers.Start(error)) {
        std::fprintf(stderr, "%s: %s\n", program, error.c_str());
        return 1;
    }
    current = &peers;
    RegisterTurns(turns, turn);
    TurnReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    PrintTurnRatios(reporter.ratios, what.c_str());
    PrintTurnRatios(reporter.medianRatios, (what + ", median rounds").c_str());
    benchmark::Shutdown();
    current = nullptr;
    return 0;
}

}  // namespace bench
