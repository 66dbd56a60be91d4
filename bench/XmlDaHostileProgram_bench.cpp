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
//   BM_AttributeFlood/per_address:N/body:B  N connections from each address post Reads of
//                                    about 4 MB whose Items carry 63 empty attributes each
//                                    (body:0), or of about 0.76 MB of items as clients send
//                                    them, which parse past 2 MiB (body:1): Quorvix's resident
//                                    memory before, at its highest during, and 10 s after.
// The viewer's attacks on the rooms Quorvix shares, over HTTP (tls:0) or HTTPS (tls:1), while
// "op" reads for 30 s: a Read of 2,000 items (200 KB), and every tenth time an id outside the
// workbook read before the attack and a new one:
//   BM_OperatorBesideAttacks/attack:0   none (the anchor);
//   BM_OperatorBesideAttacks/attack:1   17 connections of as many addresses declaring 4 MiB
//                                       bodies and sending 64 KiB every 0.9 s;
//   BM_OperatorBesideAttacks/attack:2   the same from one address;
//   BM_OperatorBesideAttacks/attack:3   64 heads declaring 4 MiB that send one byte;
//   BM_OperatorBesideAttacks/attack:4   82 polled refreshes padded to 0.96 MB holding 90 s;
//   BM_OperatorBesideAttacks/attack:5   subscriptions of 1,000 ids outside the workbook;
//   BM_OperatorBesideAttacks/attack:6   Reads of 2,000 ids that name nothing from two addresses
//                                       (four connections each) on the fake server, 1 ms a
//                                       check.
// Counters: large_pct (Reads answered 200), p50/p99 of those, outside_ok and new_ok (of the
// outside ids read, answered without an error), new_max_ms (the slowest new id).
//   BM_ClientsBehindOneAddress   no attacker: 20 clients of one user behind one address read
//                                5 configured and 2 misspelt ids of their own, new every time,
//                                for 30 s on the fake server (5 ms a check): reads, E_BUSY.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "drivers/siemens/SiemensClasses.h"
#include "platform/com/Guid.h"
#include "platform/opc/HttpAccess.h"
#include "platform/registry/Registry.h"
#include "server/ServerMain.h"
#include "server/tests/FakeTarvoServer.h"
#include "testkit/Certificate.h"
#include "testkit/QuorvixProcess.h"
#include "testkit/WaitFor.h"
#include "testkit/XmlDaAttacks.h"
#include "testkit/XmlDaClient.h"
#include "testkit/XmlDaFlood.h"

namespace {

using Clock = std::chrono::steady_clock;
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
    bool tls;
    explicit LiveQuorvix(bool fake, bool https = false, const std::string& script = {})
        : tls(https) {
        q.UseFreePort();
        std::string items, device;
        for (int k = 0; k < kItems; ++k)
            items += QuorvixProcess::WorkbookItemWith(
                "W" + std::to_string(k), (fake ? "W" : "MW") + std::to_string(2 * k), 8, 0, 100);
        if (fake) {
            device = QuorvixProcess::WorkbookDevice("Plc1", quorvix::test::CLSID_FakeTarvo,
                                                    "COM1,9600,OFFLINE", "Bench", items);
            q.RegisterFakeTarvo();
            q.FakeScript((script.empty() ? "refuse Nothing\ncheckms 1\n" : script) +
                         "value W0 8 0 42\nvalue W" + std::to_string(2 * (kItems - 1)) +
                         " 8 0 7\n");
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
        if (tls) {
            if (!testkit::MakeCertificate(q.Root())) {
                error = "openssl cannot make a certificate";
                return;
            }
            using platform::Registry;
            Registry::SetString(platform::Hive::LocalMachine, quorvix::kXmlDaKey, "Certificate",
                                (q.Root() / "cert.pem").string());
            Registry::SetString(platform::Hive::LocalMachine, quorvix::kXmlDaKey, "PrivateKey",
                                (q.Root() / "key.pem").string());
        }
        if (!q.StartService(300)) {
            error = "Quorvix did not start: " + q.Log();
            return;
        }
        // Both users signed in (their credentials checked once, as for clients at work a
        // while), and every item with its value.
        testkit::HttpPoster op("127.0.0.1", q.Port(), kOp, tls),
            viewer("127.0.0.1", q.Port(), kViewer, tls);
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

// A Read of about 0.76 MB that parses large: configured ids with the attributes clients send.
std::string ManyItemsRead() {
    std::string items;
    for (int k = 0; items.size() < 760000; ++k)
        items += "<Items ItemName=\"Plc1.Bench.W" + std::to_string(k % kItems) +
                 "\" ItemPath=\"\" ClientItemHandle=\"" + std::to_string(k) + "\" MaxAge=\"0\"/>";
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
                                     state.range(1) ? ManyItemsRead() : AttributeRead(), kViewer);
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
BENCHMARK(BM_AttributeFlood)
    ->ArgsProduct({{1, 4}, {0, 1}})
    ->ArgNames({"per_address", "body"})
    ->Iterations(1)
    ->UseRealTime();

// An id outside the workbook: an address of the device, as its server takes it.
std::string Outside(bool fake, int k) {
    return fake ? "Plc1.8:Out" + std::to_string(k) + ",rw"
                : "Plc1.MW" + std::to_string(8000 + 2 * k);
}

void BM_OperatorBesideAttacks(benchmark::State& state) {
    const int attack = static_cast<int>(state.range(0));
    const bool tls = state.range(1) != 0;
    const bool fake = attack == 6;
    for (auto _ : state) {
        LiveQuorvix live(fake, tls, fake ? "refuse Nothing\ncheckms 1\n" : "");
        if (!live.error.empty()) {
            state.SkipWithError(live.error.c_str());
            return;
        }
        const std::uint16_t port = live.q.Port();
        testkit::HttpPoster op("127.0.0.1", port, kOp, tls);
        // An id outside the workbook the operator read before the attack.
        std::string reply;
        op.Post(ReadOf("<Items ItemName=\"" + Outside(fake, 0) + "\"/>"), &reply);
        std::unique_ptr<testkit::BodyTrickle> trickle;
        std::unique_ptr<testkit::WaitingRefreshes> refreshes;
        std::vector<std::unique_ptr<testkit::PostFlood>> floods;
        testkit::BodyTrickle::Form form;
        switch (attack) {
            case 2:
                form.oneAddress = true;
                [[fallthrough]];
            case 1:
                trickle = std::make_unique<testkit::BodyTrickle>(port, tls, kViewer, form);
                trickle->AwaitSent(17 * 4 * 64 * 1024);
                break;
            case 3:
                form.connections = 64;
                form.piece = 1;
                form.every = std::chrono::seconds(60);
                trickle = std::make_unique<testkit::BodyTrickle>(port, tls, kViewer, form);
                trickle->AwaitSent(64);
                break;
            case 4:
                refreshes = std::make_unique<testkit::WaitingRefreshes>(
                    port, tls, kViewer, "Plc1.Bench.W0", 82, 958 * 1000, std::chrono::seconds(90));
                refreshes->AwaitWaiting();
                // 79 MB of padded bodies take the server a few seconds to read.
                std::this_thread::sleep_for(std::chrono::seconds(5));
                break;
            case 5: {
                std::string items;
                for (int k = 1; k <= 1000; ++k)
                    items += "<Items ItemName=\"" + Outside(fake, 1000 + k) + "\"/>";
                testkit::HttpPoster viewer("127.0.0.10", port, kViewer, tls);
                viewer.Post(testkit::Envelope("<Subscribe xmlns=\"" + kNs +
                                              "\" SubscriptionPingRate=\"600000\"><ItemList>" +
                                              items + "</ItemList></Subscribe>"));
                break;
            }
            case 6:
                for (int a = 0; a < 2; ++a)
                    for (int c = 0; c < 4; ++c)
                        floods.push_back(std::make_unique<testkit::PostFlood>(
                            port, 1, 1,
                            ReadOf(ItemsNamed(
                                "Plc1.Nothing" + std::to_string(a) + "x" + std::to_string(c) + "y",
                                0, kItems)),
                            kViewer, 0, 10 + a, tls));
                std::this_thread::sleep_for(std::chrono::seconds(1));
                break;
        }
        std::fprintf(stderr, "attack under way\n");
        const std::string large = ReadOf(ItemsNamed("Plc1.Bench.W", 0, kItems));
        std::vector<double> ms;
        int tries = 0, outsideReads = 0, outsideOk = 0, newReads = 0, newOk = 0;
        double newMax = 0;
        for (const auto end = Clock::now() + std::chrono::seconds(30); Clock::now() < end;) {
            const auto t0 = Clock::now();
            ++tries;
            if (op.Post(large, nullptr, std::chrono::seconds(30)) == 200)
                ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
            if (tries % 10 != 0)
                continue;
            ++outsideReads;
            outsideOk +=
                op.Post(ReadOf("<Items ItemName=\"" + Outside(fake, 0) + "\"/>"), &reply) == 200 &&
                reply.find("ResultID") == std::string::npos;
            const auto n0 = Clock::now();
            ++newReads;
            const bool answered =
                op.Post(ReadOf("<Items ItemName=\"" + Outside(fake, newReads) + "\"/>"), &reply) ==
                    200 &&
                reply.find("ResultID") == std::string::npos;
            newOk += answered;
            newMax = std::max(newMax,
                              std::chrono::duration<double, std::milli>(Clock::now() - n0).count());
        }
        for (auto& f : floods)
            f->StopPosting();
        std::sort(ms.begin(), ms.end());
        state.counters["large_tries"] = tries;
        state.counters["large_pct"] = 100.0 * static_cast<double>(ms.size()) / tries;
        if (!ms.empty()) {
            state.counters["p50_ms"] = ms[ms.size() / 2];
            state.counters["p99_ms"] = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
        }
        state.counters["outside_ok"] = outsideOk;
        state.counters["outside_reads"] = outsideReads;
        state.counters["new_ok"] = newOk;
        state.counters["new_reads"] = newReads;
        state.counters["new_max_ms"] = newMax;
        if (refreshes)
            refreshes->Stop();
        if (trickle)
            trickle->Stop();
        floods.clear();
    }
}
BENCHMARK(BM_OperatorBesideAttacks)
    ->ArgsProduct({{0, 1, 2, 3, 4, 5, 6}, {0, 1}})
    ->ArgNames({"attack", "tls"})
    ->Iterations(1)
    ->UseRealTime();

void BM_ClientsBehindOneAddress(benchmark::State& state) {
    for (auto _ : state) {
        LiveQuorvix live(true, false, "refuse Nothing\ncheckms 5\n");
        if (!live.error.empty()) {
            state.SkipWithError(live.error.c_str());
            return;
        }
        std::string why;
        platform::opc::StoreUser(quorvix::kXmlDaKey, "hmi", "h-secret", platform::opc::Right::Read,
                                 why);
        std::atomic<long> reads{0}, busy{0};
        std::vector<std::thread> clients;
        const auto end = Clock::now() + std::chrono::seconds(30);
        for (int c = 0; c < 20; ++c)
            clients.emplace_back([&, c] {
                testkit::HttpPoster hmi("127.0.0.50", live.q.Port(), "hmi:h-secret");
                for (int round = 0; Clock::now() < end; ++round) {
                    std::string reply;
                    const std::string misspelt =
                        "Plc1.Nothing" + std::to_string(c) + "r" + std::to_string(round) + "k";
                    if (hmi.Post(
                            ReadOf(ItemsNamed("Plc1.Bench.W", c, 5) + ItemsNamed(misspelt, 0, 2)),
                            &reply) == 200)
                        ++reads;
                    busy += reply.find("E_BUSY") != std::string::npos;
                }
            });
        for (auto& t : clients)
            t.join();
        state.counters["reads"] = static_cast<double>(reads);
        state.counters["busy"] = static_cast<double>(busy);
    }
}
BENCHMARK(BM_ClientsBehindOneAddress)->Iterations(1)->UseRealTime();

}  // namespace
