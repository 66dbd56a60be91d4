// The framework's part of one client cycle, in process: QueryRead, the worker's completion and
// Read over a link with n items; and the sort of a worker's read jobs.

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "driverkit/tests/DriverFixture.h"

using namespace driverkit;
using namespace driverkit::test;

// Times two paths without a device: a request cycle through a started link, and the ordering of a
// channel list. Each cycle queues the same n requests with QueryRead, has the worker serve them,
// then collects values with Read, so the order of the three calls matters. Setup stays outside
// both timed loops.
static void BM_LinkReadCycle(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    CDummyLink* link = StartedLink("bench");
    std::vector<XReadRequest> requests;
    for (int i = 0; i < n; ++i)
        requests.push_back(XReadRequest{Add(link, "I" + std::to_string(i)).handle, 0, 1, 0});
    for (auto _ : state) {
        std::int32_t* errors = nullptr;
        link->QueryRead(n, requests.data(), &errors);
        // The error array and the values are handed to the caller, so each pass frees both or
        // memory would grow with the iteration count.
        platform::CoTaskMemFree(errors);
        link->Worker()->ServeNow();
        std::int32_t count = 0;
        XItemValue* values = nullptr;
        link->Read(&count, &values);
        FreeXItemValues(values, count);
        benchmark::DoNotOptimize(count);
    }
    state.SetItemsProcessed(state.iterations() * n);
    link->Stop();
    link->Release();
}
BENCHMARK(BM_LinkReadCycle)->Arg(10)->Arg(100)->Arg(1000);

static void BM_SortReadJobs(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    CDummyWorker worker;
    std::vector<std::unique_ptr<CDummyChannel>> channels;
    CXChannelArray list;
    for (int i = 0; i < n; ++i) {
        // 7919 is prime and shares no factor with 100 or 1000, so names are distinct but
        // scrambled: for n = 100, C0, C19, C38.
        channels.push_back(std::make_unique<CDummyChannel>("C" + std::to_string(i * 7919 % n),
                                                           XA_READ_WRITE, XT_INT32));
        channels.back()->SetWorker(&worker);
        channels.back()->RequestRead(static_cast<uint32_t>(i % 13) * 100, i % 5 == 0 ? 1 : 0);
        list.Add(channels.back().get());
    }
    for (auto _ : state) {
        // Sorting works in place, so each pass needs a fresh unsorted copy; its cost is part of
        // the time.
        CXChannelArray copy = list;
        copy.SortJobs(CXChannelArray::kReadJobs);
        benchmark::DoNotOptimize(copy.data());
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_SortReadJobs)->Arg(100)->Arg(1000);
