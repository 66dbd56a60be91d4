// The real Quorvix service under a read-only user's floods from 32 loopback addresses, one
// kept-alive connection each (users "viewer" with the read right and "op" with the write
// right), while "op" reads one item on a connection of its own for 30 s: its Reads answered,
// p50 and p99. The device is TarvoSiemens simulating a PLC of 2,000 words (server:0), or the
// scripted fake server taking 1 ms to check an address, as a server that asks its PLC would
// (server:1).
//   BM_OperatorBesideReads/flood:0   no flood (the anchor);
//   BM_OperatorBesideReads/flood:1   each flood connection Reads 2,000 configured ids (70 KB);
//   BM_OperatorBesideReads/flood:2   the same with 2,000 ids that name nothing;
//   BM_OperatorBesideReads/flood:3   the same with 2,000 such ids of its own (64,000 in all).
//   BM_AttributeFlood/per_address:N  N connections from each address post Reads of about
//                                    4 MB whose Items carry 63 empty attributes each:
//                                    Quorvix's resident memory before, at its highest during,
//                                    and 10 s after the flood.

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "drivers/siemens/SiemensClasses.h"
#include "platform/com/Guid.h"
#include "platform/opc/HttpAccess.h"
#include "server/ServerMain.h"
#include "server/tests/FakeTarvoServer.h"
#include "testkit/QuorvixProcess.h"
#include "testkit/WaitFor.h"
#include "testkit/XmlDaClient.h"
#include "testkit/XmlDaFlood.h"

namespace {

using testkit::QuorvixProcess;

constexpr int kItems = 2000;
constexpr int kAddresses = 32;
const std::string kViewer = "viewer:v-secret";
const std::string kOp = "op:op-secret";
const std::string kNs = testkit::kDaNs;

std::string ReadOf(const std::string& items) {
    return testkit::Envelope("<Read xmlns=\"" + kNs + "\"><ItemList>" + items +
                             "</ItemList></Read>");
}

std::string ItemsNamed(const std::string& prefix, int from, int n) {
    std::string items;
    for (int k = from; k < from + n; ++k)
        items += "<Items ItemName=\"" + prefix + std::to_string(k) + "\"/>";
    return items;
}

// Quorvix on TarvoSiemens (its S7 class simulating the PLC) or on the scripted fake server.
struct LiveQuorvix {
    QuorvixProcess q;
    std::string error;
    explicit LiveQuorvix(bool fake) {
        q.UseFreePort();
        std::string items, device;
        for (int k = 0; k < kItems; ++k)
            items += QuorvixProcess::WorkbookItemWith(
                "W" + std::to_string(k), (fake ? "W" : "MW") + std::to_string(2 * k), 8, 0, 100);
        if (fake) {
            device = QuorvixProcess::WorkbookDevice("Plc1", quorvix::test::CLSID_FakeTarvo,
                                                    "COM1,9600,OFFLINE", "Bench", items);
            q.RegisterFakeTarvo();
            q.FakeScript("refuse Nothing\ncheckms 1\nvalue W0 8 0 42\nvalue W" +
                         std::to_string(2 * (kItems - 1)) + " 8 0 7\n");
        } else {
            const auto& s7 = siemens::kClasses[siemens::kS7H1];
            q.RegisterTarvo(s7.clsid, TARVO_SIEMENS, s7.registrationText);
            device = QuorvixProcess::WorkbookDevice(
                "Plc1", s7.clsid, "127.0.0.1,0,2,5000,5000,10000,25,OFFLINE", "Bench", items);
        }
        q.ServiceFile(q.WriteWorkbook("Bench.opc", device));
        std::string why;
        if (!platform::opc::StoreUser(quorvix::kXmlDaKey, "viewer", "v-secret",
                                      platform::opc::Right::Read, why) ||
            !platform::opc::StoreUser(quorvix::kXmlDaKey, "op", "op-secret",
                                      platform::opc::Right::Write, why)) {
            error = "users: " + why;
            return;
        }
        if (!q.StartService(300)) {
            error = "Quorvix did not start: " + q.Log();
            return;
        }
        // Both users signed in (their credentials checked once, as for clients at work a
        // while), and every item with its value.
        testkit::HttpPoster op("127.0.0.1", q.Port(), kOp), viewer("127.0.0.1", q.Port(), kViewer);
        const std::string last = ReadOf(ItemsNamed("Plc1.Bench.W", kItems - 1, 1));
        if (!testkit::WaitFor(
                [&] {
                    std::string reply;
                    return op.Post(last, &reply) == 200 &&
                           reply.find("<Value") != std::string::npos &&
                           viewer.Post(last, &reply) == 200;
                },
                std::chrono::seconds(120)))
            error = "the items got no values";
    }
};

void Report(benchmark::State& state, const testkit::TimedReads& r) {
    state.counters["reads_30s"] = r.reads;
    state.counters["failed"] = r.failed;
    state.counters["p50_ms"] = r.p50Ms;
    state.counters["p99_ms"] = r.p99Ms;
}

void BM_OperatorBesideReads(benchmark::State& state) {
    for (auto _ : state) {
        LiveQuorvix live(state.range(1) != 0);
        if (!live.error.empty()) {
            state.SkipWithError(live.error.c_str());
            return;
        }
        const int kind = static_cast<int>(state.range(0));
        std::vector<std::unique_ptr<testkit::PostFlood>> floods;
        for (int a = 0; kind > 0 && a < kAddresses; ++a) {
            const std::string items =
                kind == 1   ? ItemsNamed("Plc1.Bench.W", 0, kItems)
                : kind == 2 ? ItemsNamed("Plc1.Nothing", 0, kItems)
                            : ItemsNamed("Plc1.N" + std::to_string(a) + "x", 0, kItems);
            floods.push_back(std::make_unique<testkit::PostFlood>(
                live.q.Port(), 1, 1, ReadOf(items), kViewer, 0, 10 + a));
        }
        std::this_thread::sleep_for(std::chrono::seconds(1));
        std::fprintf(stderr, "flood under way\n");
        const auto reads =
            testkit::TimeReads(live.q.Port(), ReadOf(ItemsNamed("Plc1.Bench.W", 0, 1)), kOp,
                               "<Value", std::chrono::seconds(30));
        std::fprintf(stderr, "operator done: %d Reads\n", reads.reads);
        long answered = 0, refused = 0;
        for (auto& f : floods)
            f->StopPosting();
        for (auto& f : floods) {
            f->Stop();
            answered += f->Answered();
            refused += f->Refused();
        }
        Report(state, reads);
        state.counters["flood_answered"] = static_cast<double>(answered);
        state.counters["flood_refused"] = static_cast<double>(refused);
    }
}
BENCHMARK(BM_OperatorBesideReads)
    ->ArgsProduct({{0, 1, 2, 3}, {0, 1}})
    ->ArgNames({"flood", "server"})
    ->Iterations(1)
    ->UseRealTime();

// A Read of about 4 MB: configured ids, each Items with 63 empty attributes.
std::string AttributeRead() {
    std::string junk;
    for (int k = 1; k <= 63; ++k)
        junk += " a" + std::to_string(k) + "=\"\"";
    std::string items;
    for (int k = 0; items.size() < 4000000 - 1000; ++k)
        items += "<Items ItemName=\"Plc1.Bench.W" + std::to_string(k % kItems) + "\"" + junk + "/>";
    return ReadOf(items);
}

void BM_AttributeFlood(benchmark::State& state) {
    for (auto _ : state) {
        LiveQuorvix live(false);
        if (!live.error.empty()) {
            state.SkipWithError(live.error.c_str());
            return;
        }
        const pid_t pid = live.q.Service().Pid();
        const long before = testkit::ResidentKiB(pid);
        std::atomic<bool> done{false};
        std::atomic<long> most{before};
        std::thread sampler([&] {
            while (!done) {
                most = std::max(most.load(), testkit::ResidentKiB(pid));
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        });
        testkit::TimedReads reads;
        long answered = 0, refused = 0;
        {
            testkit::PostFlood flood(live.q.Port(), kAddresses, static_cast<int>(state.range(0)),
                                     AttributeRead(), kViewer);
            reads = testkit::TimeReads(live.q.Port(), ReadOf(ItemsNamed("Plc1.Bench.W", 0, 1)), kOp,
                                       "<Value", std::chrono::seconds(30));
            flood.Stop();
            answered = flood.Answered();
            refused = flood.Refused();
        }
        done = true;
        sampler.join();
        std::this_thread::sleep_for(std::chrono::seconds(10));
        Report(state, reads);
        state.counters["flood_answered"] = static_cast<double>(answered);
        state.counters["flood_refused"] = static_cast<double>(refused);
        state.counters["rss_before_MiB"] = static_cast<double>(before) / 1024.0;
        state.counters["rss_during_MiB"] = static_cast<double>(most) / 1024.0;
        state.counters["rss_after_MiB"] = static_cast<double>(testkit::ResidentKiB(pid)) / 1024.0;
    }
}
BENCHMARK(BM_AttributeFlood)->ArgName("per_address")->Arg(1)->Arg(4)->Iterations(1)->UseRealTime();

}  // namespace
