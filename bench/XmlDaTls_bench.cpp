// A Read of 1,000 items over one kept-alive connection: plain HTTP against HTTPS (TLS 1.3,
// a P-256 certificate made by openssl), the same in-process server binding on 127.0.0.1, in
// alternating turns.

#include <benchmark/benchmark.h>
#include <httplib.h>

#include <chrono>
#include <string>

#include "bench/XmlDaBench.h"
#include "platform/opc/HttpAccess.h"
#include "platform/opc/tests/TestBinding.h"
#include "testkit/Certificate.h"
#include "testkit/TempRoot.h"

using namespace platform::opc;
using namespace platform::opc::test;

namespace {

// Each server gets the items I0 to I999, and each call asks for all of them, so one iteration
// counts as 1000 items processed.
constexpr int kItems = 1000;

// Two bindings with identical items that differ only in transport. tmp is declared first, so it
// exists before both bindings and is removed after them; the certificate and key lie below it.
struct Servers {
    Servers() {
        for (TestBinding* b : {&plain, &tls})
            for (int k = 0; k < kItems; ++k)
                b->workbook->AddItem(b->entry, "Plc1", "Bench", "I" + std::to_string(k), VT_I4,
                                     Value::I4(k));
        plain.entry.Start(0, "127.0.0.1");
        // Without a certificate tlsReady stays false and only the HTTPS benchmark is skipped, as
        // the plain server already runs.
        if (!testkit::MakeCertificate(tmp.path()))
            return;
        HttpAccess access;
        access.certificateFile = (tmp.path() / "cert.pem").string();
        access.keyFile = (tmp.path() / "key.pem").string();
        tls.entry.SetAccess(access);
        tlsReady = tls.entry.Start(0, "127.0.0.1") == platform::S_OK;
    }
    testkit::TempRoot tmp;
    TestBinding plain;
    TestBinding tls;
    bool tlsReady = false;
};

// Built on the first call, which both benchmarks make before their timed loop, so the setup is not
// measured.
Servers& Both() {
    static Servers servers;
    return servers;
}

void BM_ReadPlainHttp(benchmark::State& state) {
    bench::ReadLoop(state, Both().plain.entry.BoundPort(),
                    bench::ReadEnvelope("Plc1.Bench.I", kItems), kItems, true);
}

void BM_ReadHttps(benchmark::State& state) {
    auto& s = Both();
    if (!s.tlsReady) {
        state.SkipWithError("no HTTPS server (openssl missing?)");
        return;
    }
    httplib::SSLClient client("127.0.0.1", s.tls.entry.BoundPort());
    // The server's own certificate is the trust anchor, so verification stays on without a
    // separate authority.
    client.set_ca_cert_path((s.tmp.path() / "cert.pem").string());
    client.enable_server_certificate_verification(true);
    client.set_keep_alive(true);
    // Sends small writes at once instead of holding them back for an acknowledgement.
    client.set_tcp_nodelay(true);
    const std::string body = bench::ReadEnvelope("Plc1.Bench.I", kItems);
    for (auto _ : state) {
        auto res = client.Post("/DA", body, "text/xml; charset=utf-8");
        // A failed item can come inside a reply with status 200, so the body is searched for a
        // ResultID as well.
        if (!res || res->status != 200 || res->body.find("ResultID") != std::string::npos) {
            state.SkipWithError("read failed");
            break;
        }
        benchmark::DoNotOptimize(res->body.size());
    }
    state.SetItemsProcessed(state.iterations() * kItems);
    state.counters["calls/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// Alternating turns, so a change of the machine's load meets both sides.
BENCHMARK(BM_ReadPlainHttp)->UseRealTime()->MinTime(2);
BENCHMARK(BM_ReadHttps)->UseRealTime()->MinTime(2);
BENCHMARK(BM_ReadPlainHttp)->UseRealTime()->MinTime(2);
BENCHMARK(BM_ReadHttps)->UseRealTime()->MinTime(2);

}  // namespace
