// Reading 1,000 data block words from the same S7 test server (snap7's server) two ways: through
// TarvoSiemens, created by class id as Quorvix creates it (one array item, a fresh read each
// time), and with snap7's own client (Cli_DBRead). Turns alternate a read of each side, so a
// change of the machine's load meets both alike, and print each turn's ratio with their range.
//
// TarvoSiemens runs with the smallest interval between jobs the dialog allows (1 ms); both sides
// cut their jobs to the PDU the server grants (480 bytes). Two kinds of turns:
// - time: TarvoSiemens polled without a pause (the fastest answer) against snap7's client;
// - CPU: TarvoSiemens polled once a millisecond, as Quorvix's run cycle asks (the first look a
//   millisecond after the request): the CPU of its whole process over the turn (the
//   benchmark's own polling left out), against the CPU of snap7's client in this process
//   during its reads. Beside the CPU, the context switches of each side per read. A CPU turn
//   after a time turn starts TarvoSiemens anew, so it does not measure where the time turn's
//   polling left the program's threads.

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/S7Snap7Client.h"
#include "bench/TarvoDevice.h"
#include "bench/TurnBench.h"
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
constexpr int kTurns = 5;

// The server, TarvoSiemens with one started S7 TCP/IP object and its item, and snap7's client.
struct Peers {
    testkit::TempRoot root;
    sim::S7TestServerProcess server;
    bench::TarvoDevice device;
    XItemRef item{};
    S7Snap7Client client;
    std::vector<std::uint8_t> pattern;
    clockid_t tarvoClock{};

    bool Start(std::string& error) {
        if (!server.Start({"--address", "127.0.0.1", "--port", "0", "--db", "1:4096"})) {
            error = server.Error();
            return false;
        }
        pattern.resize(2 * kWords);
        Registry::SetDword(Hive::LocalMachine, "SOFTWARE\\Quorvix\\TarvoSiemens\\S7", "Port",
                           static_cast<std::uint32_t>(server.Port()));
        if (!client.Connect("127.0.0.1", server.Port(), 0, 2)) {
            error = "snap7's client did not connect";
            return false;
        }
        return StartTarvo(error);
    }

    // TarvoSiemens anew (the one before shut down), with its item; both ways then read what the
    // server holds before they are timed: twice, with other words the second time, so a read is
    // known to be fresh.
    bool StartTarvo(std::string& error) {
        device.Stop();
        if (!device.Start(TARVO_SIEMENS, kClasses[kS7H1].clsid, "127.0.0.1,0,2,5000,5000,10000,1",
                          "", error))
            return false;
        if (::clock_getcpuclockid(device.ProgramPid(), &tarvoClock) != 0) {
            error = "no CPU clock of TarvoSiemens";
            return false;
        }
        item = testkit::AddItem(
            device.get(), "DB1.DBW" + std::to_string(kStart) + "[" + std::to_string(kWords) + "]");
        if (item.handle == 0 || item.count != kWords) {
            error = "the item was refused";
            return false;
        }
        for (int round = 0; round < 2; ++round) {
            for (std::size_t i = 0; i < pattern.size(); ++i)
                pattern[i] = static_cast<std::uint8_t>(i * (round ? 31 : 13) + 7);
            server.Set("DB", 1, kStart, pattern);
            std::vector<std::uint16_t> words;
            std::vector<std::uint8_t> bytes(pattern.size());
            if (!ReadThroughTarvo(&words) || !ReadWithSnap7(bytes) || bytes != pattern) {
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
    // pollPause: the pause before each Read call while the value has not come (none: the
    // fastest answer; 1 ms: Quorvix's run cycle, which looks for an answer a cycle after it
    // asked at the earliest, never in the pass that asked).
    bool ReadThroughTarvo(std::vector<std::uint16_t>* words = nullptr,
                          std::chrono::microseconds pollPause = {}) {
        XReadRequest read{item.handle, 0, 1, 0};
        std::int32_t* errors = nullptr;
        if (device->QueryRead(1, &read, &errors) != S_OK)
            return false;
        CoTaskMemFree(errors);
        for (int polls = 0; polls < 1000000; ++polls) {
            if (pollPause.count() > 0)
                std::this_thread::sleep_for(pollPause);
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
        }
        return false;
    }

    bool ReadWithSnap7(std::vector<std::uint8_t>& bytes) {
        return client.DBRead(1, kStart, static_cast<int>(bytes.size()), bytes.data());
    }

    double TarvoCpuSeconds() const { return Seconds(tarvoClock); }

    // Context switches of all of TarvoSiemens's threads so far.
    long TarvoSwitches() const {
        long sum = 0;
        std::error_code ec;
        const std::string tasks = "/proc/" + std::to_string(device.ProgramPid()) + "/task";
        for (const auto& task : std::filesystem::directory_iterator(tasks, ec)) {
            std::ifstream in(task.path() / "status");
            for (std::string line; std::getline(in, line);)
                if (line.rfind("voluntary_ctxt_switches:", 0) == 0 ||
                    line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
                    sum += std::atol(line.substr(line.find(':') + 1).c_str());
        }
        return sum;
    }

    static double Seconds(clockid_t clock) {
        timespec t{};
        ::clock_gettime(clock, &t);
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
    }
};

Peers* g_peers = nullptr;
// A time turn ran since TarvoSiemens started.
bool g_polledWithoutPause = false;

// Context switches of the calling thread so far (snap7's client works on it).
long OwnSwitches() {
    rusage u{};
    ::getrusage(RUSAGE_THREAD, &u);
    return u.ru_nvcsw + u.ru_nivcsw;
}

void BM_TimeTurn(benchmark::State& state) {
    std::vector<std::uint8_t> bytes(2 * kWords);
    g_polledWithoutPause = true;
    bench::TimeKeptTurn(
        state, "tarvo", [] { return g_peers->ReadThroughTarvo(); },
        "read through TarvoSiemens failed", "snap7", [&] { return g_peers->ReadWithSnap7(bytes); },
        "Cli_DBRead failed");
}

void BM_CpuTurn(benchmark::State& state) {
    // Polling without a pause leaves TarvoSiemens's connection thread and worker on different
    // cores, and the scheduler keeps them there: a CPU turn after it would measure that placement
    // rather than the polling once a millisecond, so it starts from a fresh program.
    if (g_polledWithoutPause) {
        std::string error;
        if (!g_peers->StartTarvo(error)) {
            state.SkipWithError(error.c_str());
            return;
        }
        g_polledWithoutPause = false;
    }
    std::vector<std::uint8_t> bytes(2 * kWords);
    const double tarvo0 = g_peers->TarvoCpuSeconds();
    const long tarvoSwitches0 = g_peers->TarvoSwitches();
    double snap7 = 0;
    long snap7Switches = 0;
    for (auto _ : state) {
        if (!g_peers->ReadThroughTarvo(nullptr, std::chrono::milliseconds(1))) {
            state.SkipWithError("read through TarvoSiemens failed");
            return;
        }
        const long s0 = OwnSwitches();
        const double c0 = Peers::Seconds(CLOCK_PROCESS_CPUTIME_ID);
        if (!g_peers->ReadWithSnap7(bytes)) {
            state.SkipWithError("Cli_DBRead failed");
            return;
        }
        snap7 += Peers::Seconds(CLOCK_PROCESS_CPUTIME_ID) - c0;
        snap7Switches += OwnSwitches() - s0;
    }
    const double n =
        static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
    const double tarvo = g_peers->TarvoCpuSeconds() - tarvo0;
    state.counters["tarvo_cpu_us"] = 1e6 * tarvo / n;
    state.counters["snap7_cpu_us"] = 1e6 * snap7 / n;
    state.counters["tarvo_switches"] =
        static_cast<double>(g_peers->TarvoSwitches() - tarvoSwitches0) / n;
    state.counters["snap7_switches"] = static_cast<double>(snap7Switches) / n;
    state.counters["ratio"] = snap7 > 0 ? tarvo / snap7 : 0;
}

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
    std::printf("PDU granted to snap7's client: %d bytes\n", peers.client.PduLength());
    for (int t = 1; t <= kTurns; ++t) {
        benchmark::RegisterBenchmark("BM_TimeTurn", BM_TimeTurn)
            ->Arg(t)
            ->Unit(benchmark::kMillisecond)
            ->MinTime(1.0)
            ->UseRealTime();
        benchmark::RegisterBenchmark("BM_CpuTurn", BM_CpuTurn)
            ->Arg(t)
            ->Unit(benchmark::kMillisecond)
            ->MinTime(1.0)
            ->UseRealTime();
    }
    bench::TurnReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    bench::PrintTurnRatios(reporter.byBenchmark["BM_TimeTurn"],
                           "TarvoSiemens / snap7 client, time per 1000 words");
    bench::PrintTurnRatios(reporter.medianByBenchmark["BM_TimeTurn"],
                           "TarvoSiemens / snap7 client, time per 1000 words, median rounds");
    bench::PrintTurnRatios(reporter.byBenchmark["BM_CpuTurn"],
                           "TarvoSiemens polled every 1 ms / snap7 client, CPU per read");
    benchmark::Shutdown();
    return 0;
}
