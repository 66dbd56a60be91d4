// XML-DA against the real Quorvix service (started as its own process on 127.0.0.1) whose
// device is TarvoSiemens serving a simulated S7 PLC ("OFFLINE" connection) with 1000 words:
// Read of 1, 100 and 1000 items per call over a kept-alive connection, and the latency from a
// Write of a subscribed item to the return of the polled refresh that waits for its change
// (write, the device's write and read passes, the 100 ms minimum sampling rate); and fifty
// subscribers at once (CPU, change-to-client latency, refreshes answered before their hold).

#include <benchmark/benchmark.h>
#include <httplib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/XmlDaBench.h"
#include "drivers/siemens/SiemensClasses.h"
#include "platform/com/Guid.h"
#include "platform/opc/Value.h"
#include "testkit/QuorvixProcess.h"
#include "testkit/WaitFor.h"
#include "testkit/XmlDaClient.h"

using namespace testkit;
using testkit::QuorvixProcess;

namespace {

constexpr int kItems = 1000;
const std::string kNs = kDaNs;

// Must give the names the workbook below declares: W0 to W999 in group Bench of device Plc1.
std::string ItemName(int k) {
    return "Plc1.Bench.W" + std::to_string(k);
}

// Sets up the service and its workbook, and returns from the constructor only when values can be
// read or something failed. A failure is left in error, which each benchmark checks before it
// touches the service.
struct LiveQuorvix {
    LiveQuorvix() {
        q.UseFreePort();
        // The fifty subscribers all come from 127.0.0.1, each with a refresh open.
        q.XmlDaSetting("MaxConnectionsPerAddress", 200);
        // The class ID in the workbook and the registration come from this same entry; the device
        // line finds its driver by that ID.
        const auto& s7 = siemens::kClasses[siemens::kS7H1];
        q.RegisterTarvo(s7.clsid, TARVO_SIEMENS, s7.registrationText);
        std::string items;
        // A word takes two bytes and the address counts bytes, hence 2 * k: W0 is MW0, W1 is MW2
        // and W999 is MW1998. With plain k neighbouring items would overlap and a write to one
        // would change the next.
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
        // Asks again for up to 60 s until the answer holds a value element. On a timeout the last
        // answer goes into error, so the benchmark's message shows what the service said.
        if (!testkit::WaitFor(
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

// The service starts at the first call and is then shared by the benchmarks of this program. What
// one of them leaves behind, such as the value of W0 or an open subscription, is there for the
// next.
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
    // The benchmark's argument is the number of items in one Read.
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
        // Runs through 1 to 60000 and then starts again at 1, so it fits an unsigned 16-bit word
        // and differs from one iteration to the next.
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
        // The status alone is not enough: an error on a single item comes back inside a 200 as a
        // ResultID, so both bodies are searched for one.
        if (!w || w->status != 200 || w->body.find("ResultID") != std::string::npos || !r ||
            r->status != 200 || r->body.find("ResultID") != std::string::npos) {
            state.SkipWithError("write or read failed");
            break;
        }
        benchmark::DoNotOptimize(r->body.size());
    }
    // An iteration counts its n items once, although it both writes and reads them.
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
    // Subscribes to W0 alone, so a change of that item is what ends the waiting refresh.
    auto s = PostSoap(
        port, Envelope("<Subscribe xmlns=\"" + kNs +
                       "\" ReturnValuesOnReply=\"true\"><ItemList><Items ItemName=\"" +
                       ItemName(0) + "\" RequestedSamplingRate=\"100\"/></ItemList></Subscribe>"));
    const std::string handle = AttrOf(s.Op(), "ServerSubHandle");
    if (handle.empty()) {
        state.SkipWithError("subscribe failed");
        return;
    }
    // Two connections are needed, because the poller's is taken up by the waiting refresh while
    // the write goes out.
    httplib::Client poller("127.0.0.1", port), writer("127.0.0.1", port);
    for (auto* c : {&poller, &writer}) {
        bench::KeepAlive(*c);
        c->set_read_timeout(30, 0);
    }
    int value = 1000;
    for (auto _ : state) {
        // Each iteration writes a value different from the last, starting with 1001. Writing the
        // same value twice would be no change, and the refresh would have nothing to bring.
        value = value % 60000 + 1;
        // Anything still pending from the last write comes first.
        poller.Post("/DA",
                    Envelope("<SubscriptionPolledRefresh xmlns=\"" + kNs +
                             "\" ReturnAllItems=\"true\"><ServerSubHandles>" + handle +
                             "</ServerSubHandles></SubscriptionPolledRefresh>"),
                    "text/xml");
        // Made outside the lambda, which refers to it; pending.get() below is reached before poll
        // goes out of scope.
        const std::string poll = bench::WaitingRefreshEnvelope(handle);
        auto pending =
            std::async(std::launch::async, [&] { return poller.Post("/DA", poll, "text/xml"); });
        // The refresh is waiting; a varying pause keeps the loop out of step with the cycles.
        std::this_thread::sleep_for(std::chrono::milliseconds(20 + (value * 37) % 100));
        // The clock starts before the write is sent, so the measured time includes the write call
        // itself. The refresh that clears old changes and the pause are left out.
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
        // Collected before either result is checked, so that no refresh is still running on the
        // poller when the loop is left.
        auto res = pending.get();
        const auto t1 = std::chrono::steady_clock::now();
        if (!w || w->body.find("ResultID") != std::string::npos) {
            state.SkipWithError("write failed");
            break;
        }
        // The brackets make the number match as a whole: 100 is not found in an element that holds
        // 1001.
        if (!res || res->body.find(">" + std::to_string(value) + "<") == std::string::npos) {
            state.SkipWithError("refresh did not return the change");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
    // Also reached after a break in the loop. The service outlives this benchmark, so the
    // subscription is cancelled here.
    PostSoap(port, Envelope("<SubscriptionCancel xmlns=\"" + kNs + "\" ServerSubHandle=\"" +
                            handle + "\"/>"));
}
BENCHMARK(BM_QuorvixRefreshAfterWrite)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(30);

// Fifty clients, each with a subscription of 200 items polled with a hold of 500 ms and a wait
// of 2 s, while a writer changes one of the items every 250 ms, for 30 s: Quorvix's CPU (share
// of one core), the time from sending each write to each client's refresh that brings it (p50,
// p99), the refreshes in all and those answered before their hold time.
constexpr int kSubscribers = 50;
constexpr int kSubscribedItems = 200;
constexpr auto kLoad = std::chrono::seconds(30);

// CPU time a process has used so far, in user and system mode together. It is a running total, so
// callers take the difference of two readings; it is 0 when the process has no readable entry in
// /proc.
double CpuSeconds(int pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The program name stands in parentheses and may itself hold spaces or parentheses, so
    // counting fields from the start could go wrong. What follows the last one is regular and
    // begins with field 3.
    const auto close = text.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string f;
    double ticks = 0;
    // Fields 14 and 15 are the user and system time in clock ticks. At 100 ticks a second, 250 and
    // 50 ticks make 3 s.
    for (int k = 3; k <= 15 && fields >> f; ++k)
        if (k == 14 || k == 15)
            ticks += std::stod(f);
    return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Runs fifty polling threads beside one writer and afterwards matches the values they received
// with the times those values were sent. The written number is what ties a refresh to its write.
void BM_QuorvixFiftySubscribers(benchmark::State& state) {
    auto& live = Live();
    if (!live.error.empty()) {
        state.SkipWithError(live.error.c_str());
        return;
    }
    const auto port = live.q.Port();
    using Clock = std::chrono::steady_clock;
    for (auto _ : state) {
        // The threads use these locals by reference, so they have to be joined before the
        // iteration ends. The mutex guards both sent and seen; the two counters are atomic and
        // need no lock.
        std::atomic<bool> stop{false};
        std::atomic<long> polls{0}, early{0};
        std::mutex mutex;
        std::map<int, Clock::time_point> sent;                // value -> when its write went out
        std::vector<std::pair<int, Clock::time_point>> seen;  // value, when a client got it
        std::vector<std::thread> clients;
        for (int c = 0; c < kSubscribers; ++c)
            clients.emplace_back([&] {
                // Only W0 gets a client handle, which is how its value is found among the up to
                // 200 items of an answer.
                std::string items =
                    "<Items ItemName=\"" + ItemName(0) + "\" ClientItemHandle=\"w0\"/>";
                for (int k = 1; k < kSubscribedItems; ++k)
                    items += "<Items ItemName=\"" + ItemName(k) + "\"/>";
                auto sub = PostSoap(port, Envelope("<Subscribe xmlns=\"" + kNs +
                                                   "\" ReturnValuesOnReply=\"true\" "
                                                   "SubscriptionPingRate=\"10000\"><ItemList "
                                                   "RequestedSamplingRate=\"100\">" +
                                                   items + "</ItemList></Subscribe>"));
                const std::string handle = AttrOf(sub.Op(), "ServerSubHandle");
                // A client without a subscription ends here and adds nothing to the figures.
                if (handle.empty())
                    return;
                httplib::Client client("127.0.0.1", port);
                bench::KeepAlive(client);
                client.set_read_timeout(30, 0);
                while (!stop) {
                    // The hold time is sent to the service as a date, so it comes from the system
                    // clock; latencies use the steady clock, which is not affected by changes of
                    // the time of day.
                    const auto hold =
                        std::chrono::system_clock::now() + std::chrono::milliseconds(500);
                    auto r = client.Post(
                        "/DA",
                        Envelope("<SubscriptionPolledRefresh xmlns=\"" + kNs + "\" HoldTime=\"" +
                                 platform::opc::FormatDateTime(hold) +
                                 "\" WaitTime=\"2000\"><ServerSubHandles>" + handle +
                                 "</ServerSubHandles></SubscriptionPolledRefresh>"),
                        "text/xml");
                    // Taken before the body is searched and the mutex awaited, so neither adds to
                    // the latency.
                    const auto now = Clock::now();
                    ++polls;
                    // Early means more than a millisecond before the hold time. Both counters run
                    // ahead of the check of r, so a request that failed is counted as well.
                    if (std::chrono::system_clock::now() + std::chrono::milliseconds(1) < hold)
                        ++early;
                    if (!r)
                        continue;
                    const auto at = r->body.find("ClientItemHandle=\"w0\"");
                    // Looks for the end of the opening Value tag after the handle. An answer
                    // without W0, or without a value, ends up at npos and is skipped.
                    const auto open = at == std::string::npos
                                          ? at
                                          : r->body.find("\">", r->body.find("<Value", at));
                    if (open == std::string::npos)
                        continue;
                    std::lock_guard lock(mutex);
                    // The number begins two characters after the match, and atoi stops at the next
                    // tag: \">42</Value> gives 42.
                    seen.emplace_back(std::atoi(r->body.c_str() + open + 2), now);
                }
                // A refresh still open when stop is set is finished first, and then the
                // subscription is cancelled so that it does not burden the service afterwards.
                PostSoap(port, Envelope("<SubscriptionCancel xmlns=\"" + kNs +
                                        "\" ServerSubHandle=\"" + handle + "\"/>"));
            });
        httplib::Client writer("127.0.0.1", port);
        bench::KeepAlive(writer);
        const int pid = live.q.Service().Pid();
        const double cpu0 = CpuSeconds(pid);
        const auto start = Clock::now();
        // Counts up from 1 without repeating, so each value stands for exactly one write. At 250
        // ms or more per round, 30 s give about 120 values at most.
        for (int value = 1; Clock::now() - start < kLoad; ++value) {
            {
                // The time is stored before the write is sent, because a client may receive the
                // value before Post returns. The lock ends before Post, which would otherwise hold
                // up the clients trying to record theirs.
                std::lock_guard lock(mutex);
                sent[value] = Clock::now();
            }
            writer.Post("/DA",
                        Envelope("<Write xmlns=\"" + kNs +
                                 "\" ReturnValuesOnReply=\"false\"><ItemList><Items ItemName=\"" +
                                 ItemName(0) +
                                 "\"><Value xmlns:xsi=\"http://www.w3.org/2001/"
                                 "XMLSchema-instance\" xmlns:xsd=\"http://www.w3.org/2001/"
                                 "XMLSchema\" xsi:type=\"xsd:int\">" +
                                 std::to_string(value) + "</Value></Items></ItemList></Write>"),
                        "text/xml");
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
        }
        // Both readings come before stop is set, so the clients' last refreshes and the joins stay
        // out of the CPU share.
        const double wall = std::chrono::duration<double>(Clock::now() - start).count();
        const double cpu = CpuSeconds(pid) - cpu0;
        stop = true;
        for (auto& t : clients)
            t.join();
        std::vector<double> ms;
        // Values left over from earlier writes to W0 are sorted out here: one that was not sent in
        // this run is not in the map, and one seen before this run sent the same number fails the
        // time comparison. The threads are joined, so no lock is needed.
        for (const auto& [value, when] : seen)
            if (auto it = sent.find(value); it != sent.end() && when >= it->second)
                ms.push_back(std::chrono::duration<double, std::milli>(when - it->second).count());
        std::sort(ms.begin(), ms.end());
        // The index is rounded down: of 51 times, 0.5 picks element 25 and 0.99 picks element 49.
        // Without any times the result is 0.
        auto at = [&](double q) {
            return ms.empty() ? 0.0 : ms[static_cast<std::size_t>(q * (ms.size() - 1))];
        };
        // A share of one core, so a service busy on several can exceed 100: 45 s of CPU in 30 s
        // give 150.
        state.counters["cpu%"] = 100.0 * cpu / wall;
        state.counters["p50ms"] = at(0.5);
        state.counters["p99ms"] = at(0.99);
        state.counters["refreshes"] = static_cast<double>(polls);
        state.counters["early"] = static_cast<double>(early);
        // Counts deliveries and not writes: one write that reaches all fifty clients adds 50.
        state.counters["changes"] = static_cast<double>(ms.size());
    }
}
// One iteration already lasts the full 30 s of load, so the library is not left to choose a
// number.
BENCHMARK(BM_QuorvixFiftySubscribers)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
