// The whole road under load: the real Quorvix serving workbooks of 1,000 to 100,000 items at
// 1 s read rate on 1 and 10 simulated TarvoSiemens devices. Per workbook: XML-DA reads of
// (at most 10,000 of) its items, the time from a write to its value in a polled refresh (and in
// a Read), and the footprint (resident memory of Quorvix and TarvoSiemens, their CPU while no
// client calls, start to every item good), and the start of 100,000 items on 10 and on 1
// device by itself (to the service's READY and to every item good). 10 devices of one item each are
// the base: what serving the run cycle's calls costs by itself. Arguments of each benchmark: items
// in all, devices.

#include <benchmark/benchmark.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "demo/DemoWorkbook.h"
#include "testkit/QuorvixProcess.h"
#include "testkit/RoadClient.h"

namespace {

using Clock = std::chrono::steady_clock;
using testkit::QuorvixProcess;

constexpr std::size_t kMaxRead = 10000;

std::set<pid_t> TarvoProcesses(const std::filesystem::path& root) {
    return road::ProcessesServing(TARVO_SIEMENS, root);
}

// VmRSS of a process in KiB.
long RssKiB(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return 0;
}

// User plus system time of a process in clock ticks.
long long CpuTicks(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto close = text.rfind(')');
    if (close == std::string::npos)
        return 0;
    // After the command: state is field 3; utime and stime are fields 14 and 15.
    std::vector<std::string> fields;
    std::size_t pos = close + 2;
    while (pos < text.size() && fields.size() < 13) {
        auto space = text.find(' ', pos);
        fields.push_back(text.substr(pos, space - pos));
        pos = space == std::string::npos ? text.size() : space + 1;
    }
    return fields.size() >= 13 ? std::atoll(fields[11].c_str()) + std::atoll(fields[12].c_str())
                               : 0;
}

// One running Quorvix per workbook; the benchmarks of one workbook share it.
struct Road {
    int items = 0;
    int devices = 0;
    std::unique_ptr<QuorvixProcess> q;
    std::unique_ptr<road::Client> client;
    std::vector<std::string> names;
    std::vector<std::string> readNames;  // what one Read asks for: at most 10,000, over all devices
    double secondsToReady = 0;           // the service's READY=1
    double secondsToAllGood = 0;         // every item read good
    long quorvixRssAtStart = 0;          // KiB, once every item reads good
    bool ok = false;
    std::string error;

    Road(int items_, int devices_) : items(items_), devices(devices_) {
        q = std::make_unique<QuorvixProcess>();
        q->UseFreePort();
        const std::string reg = std::string(TARVO_SIEMENS) + " -RegServer";
        if (std::system(reg.c_str()) != 0 || q->Run({"/regserver"}) != 0) {
            error = "registration failed";
            return;
        }
        const int perDevice = items / devices;
        for (int d = 1; d <= devices; ++d)
            for (int i = 0; i < perDevice; ++i) {
                char name[48];
                std::snprintf(name, sizeof name, "Plc%d.Words.W%05d", d, i);
                names.push_back(name);
            }
        const std::size_t step = (names.size() + kMaxRead - 1) / kMaxRead;
        for (std::size_t i = 0; i < names.size(); i += step)
            readNames.push_back(names[i]);
        auto workbook = q->Root() / "Load.opc";
        if (!demo::WriteWorkbook(workbook, demo::LoadWorkbookText(devices, perDevice, 1000),
                                 error) ||
            !demo::PrepareService(workbook, "127.0.0.1", q->Port(), error))
            return;
        const auto start = Clock::now();
        if (!q->StartService(600)) {
            error = "Quorvix did not start: " + q->ErrFile();
            return;
        }
        secondsToReady = std::chrono::duration<double>(Clock::now() - start).count();
        client = std::make_unique<road::Client>(q->Port());
        const auto end = start + std::chrono::seconds(600);
        // Read in slices of kMaxRead, from the first slice not yet wholly good.
        std::size_t first = 0;
        while (Clock::now() < end) {
            const std::size_t last = std::min(names.size(), first + kMaxRead);
            const std::vector<std::string> slice(names.begin() + static_cast<long>(first),
                                                 names.begin() + static_cast<long>(last));
            auto values = client->Read(slice);
            std::size_t good = 0;
            for (const auto& v : values)
                good += v.Good() ? 1 : 0;
            if (good == slice.size()) {
                first = last;
                if (first == names.size()) {
                    ok = true;
                    break;
                }
                continue;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        secondsToAllGood = std::chrono::duration<double>(Clock::now() - start).count();
        quorvixRssAtStart = RssKiB(q->Service().Pid());
        if (!ok)
            error = "not every item read good in time";
    }
};

std::unique_ptr<Road> current;

Road* Get(benchmark::State& state) {
    const int items = static_cast<int>(state.range(0));
    const int devices = static_cast<int>(state.range(1));
    if (!current || current->items != items || current->devices != devices) {
        current.reset();  // one Quorvix at a time: the data root lives in the environment
        current = std::make_unique<Road>(items, devices);
    }
    if (!current->ok) {
        state.SkipWithError(current->error.c_str());
        return nullptr;
    }
    return current.get();
}

void BM_ReadAllItems(benchmark::State& state) {
    Road* r = Get(state);
    if (!r)
        return;
    for (auto _ : state) {
        auto values = r->client->Read(r->readNames);
        if (values.size() != r->readNames.size()) {
            state.SkipWithError("a read failed");
            return;
        }
        benchmark::DoNotOptimize(values.data());
    }
    state.counters["reads/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["items/s"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * static_cast<double>(r->readNames.size()),
        benchmark::Counter::kIsRate);
}

// Writes id a new value an iteration and times until seen(text) finds it come back.
template <class Seen>
void TimeWriteUntilSeen(benchmark::State& state, Road* r, const std::string& id, Seen seen) {
    int value = 1;
    for (auto _ : state) {
        const std::string text = std::to_string(value++);
        const auto start = Clock::now();
        if (!r->client->Write(id, "xsd:unsignedShort", text)) {
            state.SkipWithError("write failed");
            break;
        }
        bool back = false;
        while (!back && Clock::now() - start < std::chrono::seconds(30))
            back = seen(text);
        if (!back) {
            state.SkipWithError("the written value did not come back");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
}

// A client subscribed to the items of a Read writes one of them; the time until the written value
// comes back in a polled refresh.
void BM_WriteToPolledRefresh(benchmark::State& state) {
    Road* r = Get(state);
    if (!r)
        return;
    road::Fault fault;
    const std::string handle = r->client->Subscribe(r->readNames, 100, &fault);
    if (handle.empty()) {
        state.SkipWithError(("subscribe failed: " + fault.code).c_str());
        return;
    }
    r->client->PolledRefresh(handle, 0);  // the initial values
    const std::string& id = r->readNames[r->readNames.size() / 2];
    TimeWriteUntilSeen(state, r, id, [&](const std::string& text) {
        bool seen = false;
        for (const auto& v : r->client->PolledRefresh(handle, 5000))
            seen = seen || (v.name == id && v.value == text);
        return seen;
    });
    r->client->Cancel(handle);
}

// The same write, polled with Read until the value is back: the road's own latency, without
// the subscription's sampling (at least 100 ms) in it.
void BM_WriteToRead(benchmark::State& state) {
    Road* r = Get(state);
    if (!r)
        return;
    const std::string& id = r->names[r->names.size() / 3];
    TimeWriteUntilSeen(state, r, id, [&](const std::string& text) {
        auto v = r->client->Read({id});
        return v.size() == 1 && v[0].value == text;
    });
}

// Resident memory after the reads above, and the CPU of Quorvix and TarvoSiemens over 10 s
// without a client: the run cycle alone.
void BM_Footprint(benchmark::State& state) {
    Road* r = Get(state);
    if (!r)
        return;
    const pid_t quorvix = r->q->Service().Pid();
    const auto servers = TarvoProcesses(r->q->Root());
    const double ticks = static_cast<double>(::sysconf(_SC_CLK_TCK));
    auto tarvoTicks = [&] {
        long long sum = 0;
        for (pid_t p : servers)
            sum += CpuTicks(p);
        return sum;
    };
    for (auto _ : state) {
        const long long before = CpuTicks(quorvix);
        const long long tarvoBefore = tarvoTicks();
        std::this_thread::sleep_for(std::chrono::seconds(10));
        const long long after = CpuTicks(quorvix);
        const long long tarvoAfter = tarvoTicks();
        state.counters["quorvix_idle_cpu_%"] =
            100.0 * static_cast<double>(after - before) / ticks / 10.0;
        state.counters["tarvo_idle_cpu_%"] =
            100.0 * static_cast<double>(tarvoAfter - tarvoBefore) / ticks / 10.0;
    }
    long tarvoRss = 0;
    for (pid_t p : servers)
        tarvoRss += RssKiB(p);
    state.counters["quorvix_rss_MiB"] = static_cast<double>(RssKiB(quorvix)) / 1024.0;
    state.counters["quorvix_rss_at_start_MiB"] = static_cast<double>(r->quorvixRssAtStart) / 1024.0;
    state.counters["tarvo_rss_MiB"] = static_cast<double>(tarvoRss) / 1024.0;
    state.counters["tarvo_processes"] = static_cast<double>(servers.size());
    state.counters["start_to_all_good_s"] = r->secondsToAllGood;
    state.counters["start_to_ready_s"] = r->secondsToReady;
}

// The start alone: from the service's start to its READY=1, and to every item read good; then
// the stop.
void BM_Start(benchmark::State& state) {
    for (auto _ : state) {
        current.reset();  // a start of its own
        Road* r = Get(state);
        if (!r)
            return;
        state.counters["start_to_ready_s"] = r->secondsToReady;
        state.counters["start_to_all_good_s"] = r->secondsToAllGood;
        state.counters["quorvix_rss_at_start_MiB"] =
            static_cast<double>(r->quorvixRssAtStart) / 1024.0;
        // And its stop, from SIGTERM to the end of the process.
        const auto stop = Clock::now();
        r->q->Service().Signal(SIGTERM);
        r->q->Service().Wait(600);
        state.counters["stop_s"] = std::chrono::duration<double>(Clock::now() - stop).count();
        current.reset();
    }
}

// 50,000 client ids the workbook does not hold, read in Reads of 1,000: Quorvix keeps a bounded
// number of client items and releases the rest, and the communication server gives their
// channels back. TarvoSiemens's resident memory before and after, and the time of its stop.
void BM_ClientIds(benchmark::State& state) {
    Road* r = Get(state);
    if (!r)
        return;
    const auto servers = TarvoProcesses(r->q->Root());
    if (servers.size() != 1) {
        state.SkipWithError("not one communication server");
        return;
    }
    const pid_t server = *servers.begin();
    const long before = RssKiB(server);
    for (auto _ : state) {
        constexpr int kIds = 50000, kPerRead = 1000;
        for (int first = 0; first < kIds; first += kPerRead) {
            std::vector<std::string> names;
            for (int i = first; i < first + kPerRead; ++i)
                names.push_back("Plc1.DB" + std::to_string(100 + i / 1000) + ".DBW" +
                                std::to_string(2 * (i % 1000)));
            if (r->client->Read(names).size() != names.size()) {
                state.SkipWithError("a read failed");
                return;
            }
        }
    }
    const long after = RssKiB(server);
    const auto stop = Clock::now();
    ::kill(server, SIGTERM);
    while (TarvoProcesses(r->q->Root()).count(server) &&
           Clock::now() - stop < std::chrono::minutes(5))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    state.counters["tarvo_rss_before_MiB"] = static_cast<double>(before) / 1024.0;
    state.counters["tarvo_rss_after_MiB"] = static_cast<double>(after) / 1024.0;
    state.counters["tarvo_stop_s"] = std::chrono::duration<double>(Clock::now() - stop).count();
    current.reset();  // its server was stopped
}

// Registered per workbook so that one Quorvix serves all of them before the next starts.
void Register() {
    for (auto [items, devices] :
         {std::pair{10, 10}, {1000, 1}, {1000, 10}, {10000, 1}, {10000, 10}, {100000, 10}}) {
        benchmark::RegisterBenchmark("BM_ReadAllItems", BM_ReadAllItems)
            ->Args({items, devices})
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->MinTime(3);
        benchmark::RegisterBenchmark("BM_WriteToPolledRefresh", BM_WriteToPolledRefresh)
            ->Args({items, devices})
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond)
            ->Iterations(20);
        benchmark::RegisterBenchmark("BM_WriteToRead", BM_WriteToRead)
            ->Args({items, devices})
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond)
            ->Iterations(20);
        benchmark::RegisterBenchmark("BM_Footprint", BM_Footprint)
            ->Args({items, devices})
            ->Unit(benchmark::kSecond)
            ->Iterations(1);
    }
    for (int devices : {10, 1})
        benchmark::RegisterBenchmark("BM_Start", BM_Start)
            ->Args({100000, devices})
            ->Unit(benchmark::kSecond)
            ->UseRealTime()
            ->Iterations(1);
    benchmark::RegisterBenchmark("BM_ClientIds", BM_ClientIds)
        ->Args({1000, 1})
        ->Unit(benchmark::kSecond)
        ->UseRealTime()
        ->Iterations(1);
}

const bool registered = (Register(), true);

}  // namespace
