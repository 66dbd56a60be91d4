// XML-DA over HTTP against one in-process server on 127.0.0.1: Read of 1, 100 and 1000 items
// per call over a kept-alive connection, and the latency from a value change to the return of
// a waiting polled refresh (bounded below by the 100 ms minimum sampling rate).

#include <benchmark/benchmark.h>
#include <httplib.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "bench/XmlDaBench.h"
#include "platform/opc/tests/TestBinding.h"
#include "testkit/TempRoot.h"
#include "testkit/XmlDaClient.h"

using namespace platform::opc;
using namespace platform::opc::test;
using namespace testkit;

namespace {

constexpr int kItems = 1000;

struct BenchServer {
    BenchServer() {
        for (int k = 0; k < kItems; ++k)
            b.workbook->AddItem(b.entry, "Plc1", "Bench", "I" + std::to_string(k), VT_I4,
                                Value::I4(k));
        b.entry.Start(0, "127.0.0.1");
    }
    testkit::TempRoot tmp;
    TestBinding b;
};

BenchServer& Server() {
    static BenchServer server;
    return server;
}

void BM_XmlDaRead(benchmark::State& state) {
    auto& server = Server();
    const int n = static_cast<int>(state.range(0));
    bench::ReadLoop(state, server.b.entry.BoundPort(), bench::ReadEnvelope("Plc1.Bench.I", n), n,
                    false);
}
BENCHMARK(BM_XmlDaRead)->Arg(1)->Arg(100)->Arg(1000)->UseRealTime();

void BM_PolledRefreshLatency(benchmark::State& state) {
    auto& server = Server();
    const auto port = server.b.entry.BoundPort();
    const std::string ns = kDaNs;
    auto s =
        PostSoap(port, Envelope("<Subscribe xmlns=\"" + ns +
                                "\" ReturnValuesOnReply=\"true\"><ItemList>"
                                "<Items ItemName=\"Plc1.Bench.I0\" RequestedSamplingRate=\"100\"/>"
                                "</ItemList></Subscribe>"));
    const std::string handle = AttrOf(s.Op(), "ServerSubHandle");
    auto tag = server.b.workbook->FindItem("Plc1.Bench.I0");
    std::int32_t value = 1000000;
    httplib::Client client("127.0.0.1", port);
    bench::KeepAlive(client);
    client.set_read_timeout(30, 0);
    for (auto _ : state) {
        const std::string poll = bench::WaitingRefreshEnvelope(handle);
        auto pending =
            std::async(std::launch::async, [&] { return client.Post("/DA", poll, "text/xml"); });
        // The refresh is waiting; a varying pause keeps the loop out of step with the sampler.
        std::this_thread::sleep_for(std::chrono::milliseconds(20 + (value * 37) % 100));
        const auto t0 = std::chrono::steady_clock::now();
        tag->SetSim(Value::I4(++value));
        auto res = pending.get();
        const auto t1 = std::chrono::steady_clock::now();
        if (!res || res->body.find(std::to_string(value)) == std::string::npos) {
            state.SkipWithError("refresh did not return the change");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
}
BENCHMARK(BM_PolledRefreshLatency)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);

}  // namespace
