// XML-DA over HTTP against one in-process server on 127.0.0.1: Read of 1, 100 and 1000 items
// per call over a kept-alive connection, and the latency from a value change to the return of
// a waiting polled refresh (bounded below by the 100 ms minimum sampling rate). The anchor of
// the Read of 1000 items: a bare server of the same HTTP library answering every request with
// the same reply bytes, both with 1 and 8 clients, in alternating turns.

#include <benchmark/benchmark.h>
#include <httplib.h>
#include <microhttpd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <string>
#include <thread>
#include <vector>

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
        // Names the worst name filter of BM_BrowseNameFilter almost matches.
        for (int k = 0; k < 20; ++k)
            b.workbook->AddItem(b.entry, "Plc2", "Names",
                                std::string(40, 'a') + "a" + static_cast<char>('c' + k), VT_I4,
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

// The HTTP library alone: reads the body and answers with fixed bytes from its own thread, as
// a server that does no work per request would.
class BareServer {
public:
    explicit BareServer(std::string reply) : reply_(std::move(reply)) {
        daemon_ = MHD_start_daemon(MHD_USE_EPOLL_INTERNAL_THREAD, 0, nullptr, nullptr, &Access,
                                   this, MHD_OPTION_END);
        if (daemon_)
            if (const MHD_DaemonInfo* info =
                    MHD_get_daemon_info(daemon_, MHD_DAEMON_INFO_BIND_PORT))
                port_ = info->port;
    }
    ~BareServer() {
        if (daemon_)
            MHD_stop_daemon(daemon_);
    }
    std::uint16_t Port() const { return port_; }
    std::size_t ReplySize() const { return reply_.size(); }

private:
    static MHD_Result Access(void* cls, MHD_Connection* c, const char*, const char*, const char*,
                             const char*, size_t* size, void** context) {
        auto* self = static_cast<BareServer*>(cls);
        if (*context == nullptr) {
            *context = self;  // the head; the body follows
            return MHD_YES;
        }
        if (*size != 0) {
            *size = 0;  // body bytes taken and dropped
            return MHD_YES;
        }
        MHD_Response* r = MHD_create_response_from_buffer(self->reply_.size(), self->reply_.data(),
                                                          MHD_RESPMEM_PERSISTENT);
        MHD_add_response_header(r, MHD_HTTP_HEADER_CONTENT_TYPE, "text/xml; charset=utf-8");
        const MHD_Result ok = MHD_queue_response(c, MHD_HTTP_OK, r);
        MHD_destroy_response(r);
        return ok;
    }

    std::string reply_;
    MHD_Daemon* daemon_ = nullptr;
    std::uint16_t port_ = 0;
};

constexpr int kReadPerCall = 1000;

BareServer& Bare() {
    // The reply of the XML-DA face to the same request, so both send the same bytes.
    static BareServer bare([] {
        httplib::Client client("127.0.0.1", Server().b.entry.BoundPort());
        auto res = client.Post("/DA", bench::ReadEnvelope("Plc1.Bench.I", kReadPerCall),
                               "text/xml; charset=utf-8");
        return res && res->status == 200 ? res->body : std::string();
    }());
    return bare;
}

// Reads of 1000 items by each client thread, turn by turn against the XML-DA face and the bare
// server; the ratio of their throughputs (calls per second summed over the threads) is taken per
// turn. A thread's own connection is kept alive across its turns.
void BM_ReadAgainstBare(benchmark::State& state) {
    const int clients = static_cast<int>(state.range(0));
    const auto xmlDaPort = Server().b.entry.BoundPort();
    const auto barePort = Bare().Port();
    const std::string body = bench::ReadEnvelope("Plc1.Bench.I", kReadPerCall);
    constexpr auto kTurn = std::chrono::milliseconds(1500);
    auto turn = [&](std::uint16_t port) {
        std::atomic<long> calls{0};
        std::atomic<bool> failed{false};
        std::vector<std::thread> threads;
        const auto end = std::chrono::steady_clock::now() + kTurn;
        for (int t = 0; t < clients; ++t)
            threads.emplace_back([&] {
                httplib::Client client("127.0.0.1", port);
                bench::KeepAlive(client);
                while (std::chrono::steady_clock::now() < end) {
                    auto res = client.Post("/DA", body, "text/xml; charset=utf-8");
                    if (!res || res->status != 200) {
                        failed = true;
                        return;
                    }
                    ++calls;
                }
            });
        for (auto& t : threads)
            t.join();
        return failed ? -1.0
                      : static_cast<double>(calls) / std::chrono::duration<double>(kTurn).count();
    };
    std::vector<double> ratios;
    double xmlDaSum = 0, bareSum = 0;
    int round = 0;
    for (auto _ : state) {
        // The order is swapped every round so neither side always runs on a warmer machine.
        const bool bareFirst = (round++ % 2) == 1;
        const double a = bareFirst ? turn(barePort) : turn(xmlDaPort);
        const double b = bareFirst ? turn(xmlDaPort) : turn(barePort);
        const double xmlDa = bareFirst ? b : a, bare = bareFirst ? a : b;
        if (xmlDa < 0 || bare <= 0) {
            state.SkipWithError("a read failed");
            return;
        }
        ratios.push_back(xmlDa / bare);
        xmlDaSum += xmlDa;
        bareSum += bare;
    }
    std::sort(ratios.begin(), ratios.end());
    state.counters["xmlda_calls/s"] = xmlDaSum / static_cast<double>(ratios.size());
    state.counters["bare_calls/s"] = bareSum / static_cast<double>(ratios.size());
    state.counters["reply_bytes"] = static_cast<double>(Bare().ReplySize());
    state.counters["ratio_min"] = ratios.front();
    state.counters["ratio_median"] = ratios[ratios.size() / 2];
    state.counters["ratio_max"] = ratios.back();
}
BENCHMARK(BM_ReadAgainstBare)->Arg(1)->Arg(8)->Iterations(6)->Unit(benchmark::kSecond);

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

// A Browse of 20 items of 42 characters: without a name filter (0, the anchor) and with a
// filter of many stars that every name almost matches (1): "*a*a*a*a*a*a*b", which took
// 2.1 s of a worker when every star tried every rest of the name.
std::string BrowseEnvelope(bool filtered) {
    return Envelope(std::string("<Browse xmlns=\"") + kDaNs + "\" ItemName=\"Plc2.Names\"" +
                    (filtered ? " ElementNameFilter=\"*a*a*a*a*a*a*b\"" : "") + "/>");
}

void BM_BrowseNameFilter(benchmark::State& state) {
    auto& server = Server();
    const std::string body = BrowseEnvelope(state.range(0) != 0);
    httplib::Client client("127.0.0.1", server.b.entry.BoundPort());
    bench::KeepAlive(client);
    for (auto _ : state) {
        auto res = client.Post("/DA", body, "text/xml");
        if (!res || res->status != 200) {
            state.SkipWithError("browse failed");
            break;
        }
    }
}
BENCHMARK(BM_BrowseNameFilter)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMicrosecond);

// Reads of one item beside 64 clients that browse with the worst filter without a pause (1),
// against the same Reads alone (0): p50, p99 and the longest in the counters (ms).
void BM_ReadBesideFilteredBrowses(benchmark::State& state) {
    auto& server = Server();
    const auto port = server.b.entry.BoundPort();
    std::atomic<bool> stop{false};
    std::vector<std::thread> browsers;
    if (state.range(0))
        for (int k = 0; k < 64; ++k)
            browsers.emplace_back([&] {
                httplib::Client client("127.0.0.1", port);
                bench::KeepAlive(client);
                const std::string body = BrowseEnvelope(true);
                while (!stop)
                    client.Post("/DA", body, "text/xml");
            });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    httplib::Client client("127.0.0.1", port);
    bench::KeepAlive(client);
    client.set_read_timeout(120, 0);
    const std::string read = bench::ReadEnvelope("Plc1.Bench.I", 1);
    std::vector<double> ms;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        auto res = client.Post("/DA", read, "text/xml");
        ms.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                .count());
        if (!res || res->status != 200) {
            state.SkipWithError("read failed");
            break;
        }
    }
    stop = true;
    for (auto& t : browsers)
        t.join();
    std::sort(ms.begin(), ms.end());
    if (!ms.empty()) {
        state.counters["p50_ms"] = ms[ms.size() / 2];
        state.counters["p99_ms"] = ms[ms.size() * 99 / 100];
        state.counters["max_ms"] = ms.back();
    }
}
BENCHMARK(BM_ReadBesideFilteredBrowses)->Arg(0)->Arg(1)->Iterations(300)->UseRealTime();

}  // namespace
