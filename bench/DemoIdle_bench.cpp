// The CPU of every program of the demo at rest: Quorvix serving the demo workbook as ./run.sh
// does, its communication servers each with its demo items read every 500 ms, and no client
// calling. Once every item reads good, the CPU time each process takes over 10 s, as a share of
// one core ("<program>_cpu_%"). Argument 0 is the demo as written; 1 the same with the SAIA
// device's pause field left empty, as the demo wrote it before, so the server's own default
// must keep its worker from spinning.

#include <benchmark/benchmark.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "demo/DemoWorkbook.h"
#include "testkit/Paths.h"
#include "testkit/QuorvixProcess.h"
#include "testkit/RoadClient.h"
#include "tests/DemoSetup.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kMeasured = std::chrono::seconds(10);

// CPU time of a process, all its threads (ended ones too), in seconds; negative when it is
// gone. The kernel's own count to the nanosecond: /proc's clock ticks move a figure of 10 s by
// a tenth of a per cent, as much as the margin at rest.
double CpuSeconds(pid_t pid) {
    clockid_t clock{};
    timespec t{};
    if (::clock_getcpuclockid(pid, &clock) != 0 || ::clock_gettime(clock, &t) != 0)
        return -1;
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

std::vector<std::string> DemoItemIds() {
    std::vector<std::string> ids;
    auto add = [&](const std::string& device, const std::vector<demo::DemoItem>& items) {
        for (const auto& item : items)
            ids.push_back(device + "." + item.group + "." + item.name);
    };
    for (const auto& device : demo::DemoDevices())
        add(device, demo::DemoItems());
    add(demo::kDemoPump, demo::DemoPumpItems());
    add(demo::kDemoPcd, demo::DemoPcdItems());
    add(demo::kDemoCoupler, demo::DemoCouplerItems());
    add(demo::kDemoTank, demo::DemoTankItems());
    return ids;
}

// Empties the pause field (the 35th) of the SAIA device's connection text in the workbook.
bool EmptySaiaPause(const std::filesystem::path& workbook) {
    std::ifstream in(workbook);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto device = text.find(std::string("Name=\"") + demo::kDemoPcd + "\"");
    const auto start = text.find("Connection=\"", device);
    if (device == std::string::npos || start == std::string::npos)
        return false;
    const auto end = text.find('"', start + 12);
    const auto last = text.rfind(',', end);
    const auto pause = text.rfind(',', last - 1);
    if (end == std::string::npos || pause == std::string::npos || pause < start)
        return false;
    text.erase(pause + 1, last - pause - 1);
    std::ofstream(workbook, std::ios::trunc) << text;
    return true;
}

void BM_DemoAtRest(benchmark::State& state) {
    testkit::QuorvixProcess q;
    q.UseFreePort();
    if (!demosetup::SetUpDemo(q) || (state.range(0) && !EmptySaiaPause(q.Root() / "Demo.opc"))) {
        state.SkipWithError("the demo could not be set up");
        return;
    }
    if (!q.StartService()) {
        state.SkipWithError("Quorvix did not start");
        return;
    }
    road::Client client(q.Port());
    const auto ids = DemoItemIds();
    const auto giveUp = Clock::now() + std::chrono::seconds(120);
    for (bool good = false; !good;) {
        if (Clock::now() > giveUp) {
            state.SkipWithError("not every demo item read good");
            return;
        }
        const auto values = client.Read(ids);
        good = values.size() == ids.size();
        for (const auto& v : values)
            good = good && v.Good();
        if (!good)
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }

    struct Program {
        const char* name;
        const char* path;
        pid_t pid = 0;
        double before = 0;
    };
    std::vector<Program> programs = {{"Quorvix", testkit::QuorvixExecutable()},
                                     {"TarvoSiemens", TARVO_SIEMENS},
                                     {"TarvoModbus", TARVO_MODBUS},
                                     {"TarvoSAIA", TARVO_SAIA},
                                     {"TarvoWAGO", TARVO_WAGO},
                                     {"TarvoDrovex", TARVO_DROVEX}};
    for (auto& p : programs) {
        const auto pids = road::ProcessesServing(p.path, q.Root());
        if (pids.size() != 1) {
            state.SkipWithError((std::string("not one process of ") + p.name).c_str());
            return;
        }
        p.pid = *pids.begin();
    }
    for (auto _ : state) {
        for (auto& p : programs)
            p.before = CpuSeconds(p.pid);
        const auto start = Clock::now();
        std::this_thread::sleep_for(kMeasured);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        for (auto& p : programs) {
            const double after = CpuSeconds(p.pid);
            if (p.before < 0 || after < 0) {
                state.SkipWithError((std::string(p.name) + " ended").c_str());
                return;
            }
            state.counters[std::string(p.name) + "_cpu_%"] = 100.0 * (after - p.before) / seconds;
        }
    }
    q.StopService();
}
BENCHMARK(BM_DemoAtRest)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
