// The timed lock: a free lock costs one compare-exchange to take and one to give back.
#include <benchmark/benchmark.h>

#include "base/LockAble.h"

namespace {

void BM_LockUnlockFree(benchmark::State& state) {
    xbase::CLockAble lock;
    for (auto _ : state) {
        bool ok = lock.Lock(xbase::CLockAble::kInfinite, "Bench::Run");
        benchmark::DoNotOptimize(ok);
        lock.Unlock();
    }
}
BENCHMARK(BM_LockUnlockFree);

void BM_LockForFree(benchmark::State& state) {
    xbase::CLockAble lock;
    for (auto _ : state) {
        bool ok = lock.LockFor("CData::StoreXML", xbase::CLockAble::kInfinite);
        benchmark::DoNotOptimize(ok);
        lock.Unlock();
    }
}
BENCHMARK(BM_LockForFree);

// Threads that take turns on one lock, each holding it for a short section.
void BM_LockContended(benchmark::State& state) {
    static xbase::CLockAble lock;
    static long counter = 0;
    for (auto _ : state) {
        lock.Lock(xbase::CLockAble::kInfinite, "Bench::Contended");
        ++counter;
        lock.Unlock();
    }
}
BENCHMARK(BM_LockContended)->Threads(1)->Threads(2)->Threads(4);

}  // namespace
