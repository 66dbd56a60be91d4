// Reading 1,000 data block words from the same S7 test server (snap7's server) two ways: through
// TarvoSiemens, created by class id as Quorvix creates it (one array item, a fresh read each
// time), and with snap7's own client (Cli_DBRead). Prints the ratio of the two at the end.
//
// TarvoSiemens runs with the smallest interval between jobs the dialog allows (1 ms) and moves
// at most 111 words per job (a 240-byte PDU); snap7's client uses the PDU the server grants.
// Beside the time, the CPU per read: TarvoSiemens's process (the benchmark's own polling of
// Read is left out: Quorvix asks once a cycle), against the CPU of snap7's client in this one.

#include <benchmark/benchmark.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/S7Snap7Client.h"
#include "bench/TarvoDevice.h"
#include "drivers/siemens/SiemensClasses.h"
#include "platform/registry/Registry.h"
#include "sim/s7server/S7TestServerProcess.h"
#include "testkit/TarvoProcess.h"
#include "testkit/TempRoot.h"
#include "xtarvo/XTarvo.h"

using namespace platform;
using namespace xtarvo;
using namespace siemens;

namespace {

constexpr int kWords = 1000;
constexpr int kStart = 0;

// The server, TarvoSiemens with one started S7 TCP/IP object and its item, and snap7's client.
struct Peers {
    testkit::TempRoot root;
    sim::S7TestServerProcess server;
    bench::TarvoDevice device;
    XItemRef item{};
    S7Snap7Client client;
    std::vector<std::uint8_t> pattern;

    bool Start(std::string& error) {
        if (!server.Start({"--address", "127.0.0.1", "--port", "0", "--db", "1:4096"})) {
            error = server.Error();
            return false;
        }
        pattern.resize(2 * kWords);
        Registry::SetDword(Hive::LocalMachine, "SOFTWARE\\Quorvix\\TarvoSiemens\\S7", "Port",
                           static_cast<std::uint32_t>(server.Port()));
        if (!device.Start(TARVO_SIEMENS, kClasses[kS7H1].clsid, "127.0.0.1,0,2,5000,5000,10000,1",
                          "", error))
            return false;
        item = testkit::AddItem(
            device.get(), "DB1.DBW" + std::to_string(kStart) + "[" + std::to_string(kWords) + "]");
        if (item.handle == 0 || item.count != kWords) {
            error = "the item was refused";
            return false;
        }
        if (!client.Connect("127.0.0.1", server.Port(), 0, 2)) {
            error = "snap7's client did not connect";
            return false;
        }
        // Both ways must read what the server holds before they are timed; twice, with other
        // words the second time, so a read is known to be fresh.
        for (int round = 0; round < 2; ++round) {
            for (std::size_t i = 0; i < pattern.size(); ++i)
                pattern[i] = static_cast<std::uint8_t>(i * (round ? 31 : 13) + 7);
            server.Set("DB", 1, kStart, pattern);
            std::vector<std::uint16_t> words;
            std::vector<std::uint8_t> bytes(pattern.size());
            if (!ReadThroughTarvo(&words) ||
                !client.DBRead(1, kStart, static_cast<int>(bytes.size()), bytes.data()) ||
                bytes != pattern) {
                error = "a first read failed";
                return false;
            }
            for (std::size_t i = 0; i < kWords; ++i)
                if (words.size() != kWords ||
                    words[i] != (pattern[2 * i] << 8 | pattern[2 * i + 1])) {
                    error = "TarvoSiemens read other words than the server holds";
                    return false;
                }
        }
        return true;
    }

    // One fresh read of the item: the request, then the values until the item's arrives.
    // pollPause: the pause between two Read calls while the value has not come (none: the
    // fastest answer; 1 ms: Quorvix's run cycle).
    bool ReadThroughTarvo(std::vector<std::uint16_t>* words = nullptr,
                          std::chrono::microseconds pollPause = {}) {
        XReadRequest read{item.handle, 0, 1, 0};
        std::int32_t* errors = nullptr;
        if (device->QueryRead(1, &read, &errors) != S_OK)
            return false;
        CoTaskMemFree(errors);
        for (int polls = 0; polls < 1000000; ++polls) {
            std::int32_t count = 0;
            XItemValue* values = nullptr;
            if (device->Read(&count, &values) != S_OK)
                return false;
            bool got = false, good = false;
            for (std::int32_t i = 0; i < count; ++i) {
                if (values[i].handle != item.handle)
                    continue;
                got = true;
                good = values[i].status == 0;
                const XArray& a = values[i].value.array;
                if (good && words && a.elements)
                    words->assign(static_cast<const std::uint16_t*>(a.elements),
                                  static_cast<const std::uint16_t*>(a.elements) + a.count);
            }
            FreeXItemValues(values, count);
            if (got)
                return good;
            if (pollPause.count() > 0)
                std::this_thread::sleep_for(pollPause);
        }
        return false;
    }
};

Peers* g_peers = nullptr;

// CPU seconds of a process so far (user and system), from /proc: whole clock ticks.
double ProcessCpuSeconds(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos)
        return 0;
    // Fields after the command: utime and stime are the 12th and 13th.
    std::size_t pos = close + 2;
    long long ticks = 0;
    for (int field = 1; field <= 13 && pos < text.size(); ++field) {
        const auto space = text.find(' ', pos);
        if (field >= 12)
            ticks += std::atoll(text.substr(pos, space - pos).c_str());
        pos = space == std::string::npos ? text.size() : space + 1;
    }
    return static_cast<double>(ticks) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

double OwnCpuSeconds() {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

void BM_S7Read1000Words_TarvoSiemens(benchmark::State& state) {
    const int pid = g_peers->device.ProgramPid();
    const double cpu0 = ProcessCpuSeconds(pid);
    const std::chrono::microseconds pause(state.range(0));
    for (auto _ : state)
        if (!g_peers->ReadThroughTarvo(nullptr, pause)) {
            state.SkipWithError("read through TarvoSiemens failed");
            break;
        }
    state.SetItemsProcessed(state.iterations() * kWords);
    state.counters["cpu_us/read"] =
        1e6 * (ProcessCpuSeconds(pid) - cpu0) /
        static_cast<double>(std::max<std::int64_t>(state.iterations(), 1));
}

void BM_S7Read1000Words_Snap7Client(benchmark::State& state) {
    std::vector<std::uint8_t> bytes(2 * kWords);
    const double cpu0 = OwnCpuSeconds();
    for (auto _ : state)
        if (!g_peers->client.DBRead(1, kStart, static_cast<int>(bytes.size()), bytes.data())) {
            state.SkipWithError("Cli_DBRead failed");
            break;
        }
    state.SetItemsProcessed(state.iterations() * kWords);
    state.counters["cpu_us/read"] =
        1e6 * (OwnCpuSeconds() - cpu0) /
        static_cast<double>(std::max<std::int64_t>(state.iterations(), 1));
    state.counters["pdu"] = g_peers->client.PduLength();
}

// The console report, keeping each benchmark's real time per iteration for the ratio (the
// mean when repetitions are asked for).
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.error_occurred)
                continue;
            const std::string& args = run.run_name.args;
            const std::string name =
                run.run_name.function_name + (args.empty() ? std::string() : "/" + args);
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "mean")
                means[name] = run.GetAdjustedRealTime();
            else if (run.run_type == Run::RT_Iteration)
                times[name] = run.GetAdjustedRealTime();
            if (auto cpu = run.counters.find("cpu_us/read"); cpu != run.counters.end())
                cpus[name] = cpu->second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    // Real time per iteration of a benchmark; 0 when it did not run.
    double Time(const std::string& name) const {
        if (auto m = means.find(name); m != means.end())
            return m->second;
        auto t = times.find(name);
        return t == times.end() ? 0.0 : t->second;
    }

private:
    std::map<std::string, double> times, means;

public:
    std::map<std::string, double> cpus;  // CPU per read of each benchmark
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    Peers peers;
    std::string error;
    if (!peers.Start(error)) {
        std::fprintf(stderr, "S7Read_bench: %s\n", error.c_str());
        return 1;
    }
    g_peers = &peers;
    // Polled without a pause (the time) and once a millisecond as Quorvix polls (the CPU).
    benchmark::RegisterBenchmark("BM_S7Read1000Words_TarvoSiemens", BM_S7Read1000Words_TarvoSiemens)
        ->Arg(0)
        ->Arg(1000)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("BM_S7Read1000Words_Snap7Client", BM_S7Read1000Words_Snap7Client)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    double tarvo = reporter.Time("BM_S7Read1000Words_TarvoSiemens/0");
    double snap7 = reporter.Time("BM_S7Read1000Words_Snap7Client");
    if (tarvo > 0 && snap7 > 0)
        std::printf("TarvoSiemens / snap7 client, time per 1000 words: %.2f\n", tarvo / snap7);
    double tarvoCpu = reporter.cpus["BM_S7Read1000Words_TarvoSiemens/1000"];
    double snap7Cpu = reporter.cpus["BM_S7Read1000Words_Snap7Client"];
    if (tarvoCpu > 0 && snap7Cpu > 0)
        std::printf("TarvoSiemens polled every 1 ms / snap7 client, CPU per read: %.2f\n",
                    tarvoCpu / snap7Cpu);
    benchmark::Shutdown();
    return 0;
}
