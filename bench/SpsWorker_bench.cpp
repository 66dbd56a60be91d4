// The Siemens address layer and the PLC worker's job step: parsing an item address, and one
// read step that merges 100 due word items into blocks (offline, from the simulation image).

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "base/BuildKind.h"
#include "driverkit/sps/SpsResources.h"
#include "driverkit/sps/tests/SpsFixture.h"

using namespace driverkit;
using namespace driverkit::test;

namespace {

const bool g_server = [] {
    xbase::SetBuildKind(xbase::BuildKind::Server);
    AddSpsResources();
    return true;
}();

void BM_ParseAddress(benchmark::State& state) {
    CTestSpsLink link(SpsFamily::kS7Tcp);
    const char* texts[] = {"MW10", "DB5.DBD20,REAL,RW", "E1.3", "MW0[40],RW",
                           "LogLowLevelAPI (0=NO, 1=YES)"};
    size_t i = 0;
    for (auto _ : state) {
        CXChannel* c = link.CreateChannel(texts[i++ % std::size(texts)]);
        benchmark::DoNotOptimize(c);
        delete c;
    }
}
BENCHMARK(BM_ParseAddress);

void BM_ReadStep100Items(benchmark::State& state) {
    CTestSpsLink link(SpsFamily::kS7Tcp);
    CMemoryWorker worker;
    worker.m_manual = true;
    worker.OpenConnection("bench,OFFLINE", true);
    worker.SetPhase(2);
    std::vector<CXChannel*> channels;
    for (int i = 0; i < 100; ++i)
        channels.push_back(worker.ShareChannel(link.CreateChannel("MW" + std::to_string(2 * i))));
    for (auto _ : state) {
        worker.Lock(xbase::CLockAble::kInfinite);
        for (CXChannel* c : channels)
            c->RequestRead(0, 1);
        worker.Unlock();
        // Read turns until every item has its value (100 words: two merged blocks).
        int steps = 0;
        for (bool pending = true; pending; ++steps) {
            worker.SetPhase(2);
            worker.DoYourWork();
            worker.Lock(xbase::CLockAble::kInfinite);
            pending = false;
            for (CXChannel* c : channels)
                pending = pending || c->IsReadPending();
            worker.Unlock();
        }
        state.counters["steps"] = steps;
    }
    for (CXChannel* c : channels)
        worker.ReleaseChannel(c);
}
BENCHMARK(BM_ReadStep100Items);

}  // namespace
