#pragma once
// What the XML-DA benchmarks share: the Read envelope of n items, the refresh that waits for a
// change, and the timed loop of Reads over one kept-alive connection.

#include <benchmark/benchmark.h>
#include <httplib.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "platform/opc/Value.h"
#include "testkit/XmlDaClient.h"

namespace bench {

// A Read of the items prefix+"0" .. prefix+(n-1).
inline std::string ReadEnvelope(const std::string& prefix, int n) {
    using testkit::kDaNs;
    std::string items;
    for (int k = 0; k < n; ++k)
        items += "<Items ItemName=\"" + prefix + std::to_string(k) + "\"/>";
    return testkit::Envelope(std::string("<Read xmlns=\"") + kDaNs + "\"><ItemList>" + items +
                             "</ItemList></Read>");
}

// A polled refresh held from now that waits up to 10 s for a change of the subscription.
inline std::string WaitingRefreshEnvelope(const std::string& handle) {
    using testkit::kDaNs;
    return testkit::Envelope(std::string("<SubscriptionPolledRefresh xmlns=\"") + kDaNs +
                             "\" HoldTime=\"" +
                             platform::opc::FormatDateTime(std::chrono::system_clock::now()) +
                             "\" WaitTime=\"10000\"><ServerSubHandles>" + handle +
                             "</ServerSubHandles></SubscriptionPolledRefresh>");
}

inline void KeepAlive(httplib::Client& client) {
    client.set_keep_alive(true);
    client.set_tcp_nodelay(true);
}

// Posts body (a Read of n items) once an iteration; a reply other than 200, or one with a
// ResultID where resultIdFails, ends the run with an error.
inline void ReadLoop(benchmark::State& state, std::uint16_t port, const std::string& body, int n,
                     bool resultIdFails) {
    httplib::Client client("127.0.0.1", port);
    KeepAlive(client);
    for (auto _ : state) {
        auto res = client.Post("/DA", body, "text/xml; charset=utf-8");
        if (!res || res->status != 200 ||
            (resultIdFails && res->body.find("ResultID") != std::string::npos)) {
            state.SkipWithError("read failed");
            break;
        }
        benchmark::DoNotOptimize(res->body.size());
    }
    state.SetItemsProcessed(state.iterations() * n);
    state.counters["calls/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

}  // namespace bench
