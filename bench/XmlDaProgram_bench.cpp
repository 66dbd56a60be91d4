// XML-DA against the real Quorvix service (started as its own process on 127.0.0.1) whose
// device is TarvoSiemens serving a simulated S7 PLC ("OFFLINE" connection) with 1000 words:
// Read of 1, 100 and 1000 items per call over a kept-alive connection, and the latency from a
// Write of a subscribed item to the return of the polled refresh that waits for its change
// (write, the device's write and read passes, the 100 ms minimum sampling rate).

#include <benchmark/benchmark.h>
#include <httplib.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "bench/XmlDaBench.h"
#include "drivers/siemens/SiemensClasses.h"
#include "platform/com/Guid.h"
#include "platform/opc/Value.h"
#include "platform/opc/tests/XmlDaClient.h"
#include "platform/tests/WaitFor.h"
#include "server/tests/QuorvixProcess.h"

using namespace platform::opc::test;
using quorvix::test::QuorvixProcess;

namespace {

constexpr int kItems = 1000;
const std::string kNs = kDaNs;

std::string ItemName(int k) {
    return "Plc1.Bench.W" + std::to_string(k);
}

struct LiveQuorvix {
    LiveQuorvix() {
        q.UseFreePort();
        const auto& s7 = siemens::kClasses[siemens::kS7H1];
        q.RegisterTarvo(s7.clsid, TARVO_SIEMENS, s7.registrationText);
        std::string items;
        for (int k = 0; k < kItems; ++k)
            items += "<Item Name=\"W" + std::to_string(k) + "\" Address=\"MW" +
                     std::to_string(2 * k) +
                     ",RW\" DataType=\"8\" Conversion=\"0\" Readrate=\"10\" Format=\"0\"/>\n";
        q.ServiceFile(q.WriteWorkbook(
            "Bench.opc", "<Device Name=\"Plc1\" CLSID=\"" + platform::StringFromCLSID(s7.clsid) +
                             "\" Connection=\"127.0.0.1,0,2,5000,5000,10000,25,OFFLINE\">\n<Group "
                             "Name=\"Bench\">\n" +
                             items + "</Group>\n</Device>\n"));
        if (!q.StartService()) {
            error = "Quorvix did not start: " + q.Log();
            return;
        }
        // Ready once the last item has a good value.
        const std::string last =
            Envelope("<Read xmlns=\"" + kNs + "\"><ItemList><Items ItemName=\"" +
                     ItemName(kItems - 1) + "\"/></ItemList></Read>");
        if (!platform::test::WaitFor(
                [&] {
                    auto r = PostSoap(q.Port(), last);
                    return r.body.find("<Value") != std::string::npos;
                },
                std::chrono::seconds(60)))
            error = "the items got no values: " + PostSoap(q.Port(), last).body;
    }
    QuorvixProcess q;
    std::string error;
};

LiveQuorvix& Live() {
    static LiveQuorvix live;
    return live;
}

void BM_QuorvixRead(benchmark::State& state) {
    auto& live = Live();
    if (!live.error.empty()) {
        state.SkipWithError(live.error.c_str());
        return;
    }
    const int n = static_cast<int>(state.range(0));
    bench::ReadLoop(state, live.q.Port(), bench::ReadEnvelope("Plc1.Bench.W", n), n, true);
}
BENCHMARK(BM_QuorvixRead)->Arg(1)->Arg(100)->Arg(1000)->UseRealTime();

// A Write of n items followed by a Read of the same items, on one kept-alive connection: the
// item's write and read handlers with the toolkit around them (the read does not wait for the
// written value to come back from the device).
void BM_QuorvixWriteThenRead(benchmark::State& state) {
    auto& live = Live();
    if (!live.error.empty()) {
        state.SkipWithError(live.error.c_str());
        return;
    }
    const int n = static_cast<int>(state.range(0));
    httplib::Client client("127.0.0.1", live.q.Port());
    bench::KeepAlive(client);
    const std::string read = bench::ReadEnvelope("Plc1.Bench.W", n);
    int value = 0;
    for (auto _ : state) {
        value = value % 60000 + 1;
        std::string items;
        for (int k = 0; k < n; ++k)
            items += "<Items ItemName=\"" + ItemName(k) + "\"><Value xsi:type=\"xsd:int\">" +
                     std::to_string(value) + "</Value></Items>";
        auto w = client.Post("/DA",
                             Envelope("<Write xmlns=\"" + kNs +
                                      "\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
                                      "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
                                      "ReturnValuesOnReply=\"false\"><ItemList>" +
                                      items + "</ItemList></Write>"),
                             "text/xml; charset=utf-8");
        auto r = client.Post("/DA", read, "text/xml; charset=utf-8");
        if (!w || w->status != 200 || w->body.find("ResultID") != std::string::npos || !r ||
            r->status != 200 || r->body.find("ResultID") != std::string::npos) {
            state.SkipWithError("write or read failed");
            break;
        }
        benchmark::DoNotOptimize(r->body.size());
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_QuorvixWriteThenRead)->Arg(1)->Arg(100)->UseRealTime();

void BM_QuorvixRefreshAfterWrite(benchmark::State& state) {
    auto& live = Live();
    if (!live.error.empty()) {
        state.SkipWithError(live.error.c_str());
        return;
    }
    const auto port = live.q.Port();
    auto s = PostSoap(
        port, Envelope("<Subscribe xmlns=\"" + kNs +
                       "\" ReturnValuesOnReply=\"true\"><ItemList><Items ItemName=\"" +
                       ItemName(0) + "\" RequestedSamplingRate=\"100\"/></ItemList></Subscribe>"));
    const std::string handle = AttrOf(s.Op(), "ServerSubHandle");
    if (handle.empty()) {
        state.SkipWithError("subscribe failed");
        return;
    }
    httplib::Client poller("127.0.0.1", port), writer("127.0.0.1", port);
    for (auto* c : {&poller, &writer}) {
        bench::KeepAlive(*c);
        c->set_read_timeout(30, 0);
    }
    int value = 1000;
    for (auto _ : state) {
        value = value % 60000 + 1;
        // Anything still pending from the last write comes first.
        poller.Post("/DA",
                    Envelope("<SubscriptionPolledRefresh xmlns=\"" + kNs +
                             "\" ReturnAllItems=\"true\"><ServerSubHandles>" + handle +
                             "</ServerSubHandles></SubscriptionPolledRefresh>"),
                    "text/xml");
        const std::string poll = bench::WaitingRefreshEnvelope(handle);
        auto pending =
            std::async(std::launch::async, [&] { return poller.Post("/DA", poll, "text/xml"); });
        // The refresh is waiting; a varying pause keeps the loop out of step with the cycles.
        std::this_thread::sleep_for(std::chrono::milliseconds(20 + (value * 37) % 100));
        const auto t0 = std::chrono::steady_clock::now();
        auto w = writer.Post(
            "/DA",
            Envelope("<Write xmlns=\"" + kNs +
                     "\" ReturnValuesOnReply=\"false\"><ItemList><Items ItemName=\"" + ItemName(0) +
                     "\"><Value xmlns:xsi=\"http://www.w3.org/2001/"
                     "XMLSchema-instance\" xmlns:xsd=\"http://www.w3.org/2001/"
                     "XMLSchema\" xsi:type=\"xsd:int\">" +
                     std::to_string(value) + "</Value></Items></ItemList></Write>"),
            "text/xml");
        auto res = pending.get();
        const auto t1 = std::chrono::steady_clock::now();
        if (!w || w->body.find("ResultID") != std::string::npos) {
            state.SkipWithError("write failed");
            break;
        }
        if (!res || res->body.find(">" + std::to_string(value) + "<") == std::string::npos) {
            state.SkipWithError("refresh did not return the change");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
    PostSoap(port, Envelope("<SubscriptionCancel xmlns=\"" + kNs + "\" ServerSubHandle=\"" +
                            handle + "\"/>"));
}
BENCHMARK(BM_QuorvixRefreshAfterWrite)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(30);

}  // namespace
