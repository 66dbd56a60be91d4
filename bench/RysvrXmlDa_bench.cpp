// 100 data points of four stations (25 each): an XML-DA Read of all of them from the real
// Quorvix service, whose device is RYSVR on the RY bus simulator (COM1), against the same 100
// points read with libRY_IO's ReadAnA export in this process, on a second simulator (COM2)
// with the same stations. Turns alternate rounds of both sides; the ratio of each turn and
// their range are printed.
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench/RyStations.h"
#include "bench/XmlDaBench.h"
#include "drivers/rybus/RYDentrolabServer.h"
#include "drivers/rybus/RYIoLibrary.h"
#include "libs/ryio/RyIo.h"
#include "platform/com/Guid.h"
#include "platform/os/SharedLibrary.h"
#include "platform/registry/Registry.h"
#include "sim/rybus/RyBusProcess.h"
#include "testkit/QuorvixProcess.h"
#include "testkit/SerialPorts.h"
#include "testkit/WaitFor.h"
#include "testkit/XmlDaClient.h"

namespace {

using Clock = std::chrono::steady_clock;
using platform::Hive;
using platform::Registry;
constexpr int kRounds = 50;
constexpr int kTurns = 7;

void BM_XmlDaThroughRysvrAgainstExports(benchmark::State& state) {
    testkit::QuorvixProcess q;
    auto project = q.Root() / "project";
    std::filesystem::create_directories(project);
    Registry::SetString(Hive::LocalMachine, "SOFTWARE\\Quorvix\\RY_IO", "ProjectFolder",
                        project.string());
    Registry::SetString(Hive::LocalMachine, "SOFTWARE\\Quorvix\\RY_IO", "NamePrefix",
                        "rysvrxmlda" + std::to_string(::getpid()) + "-");
    // RYSVR is pointed at the same library file that is loaded into this process below, so both
    // sides work with the same code.
    Registry::SetString(Hive::LocalMachine, rybus::kRysvrSettingsKey, "Library", RYIO_LIB);
    sim::RyBusProcess served, direct;
    if (!served.Start() || !direct.Start() || !bench::PopulateRyStations(served) ||
        !bench::PopulateRyStations(direct)) {
        state.SkipWithError("no simulator");
        return;
    }
    // COM1 is the port in the workbook's connection, COM2 the one that init names below; both must
    // lead to a simulator before the service starts and InitBus runs.
    testkit::MapSerialPort("COM1", served.DevicePath());
    testkit::MapSerialPort("COM2", direct.DevicePath());

    q.UseFreePort();
    q.RegisterTarvo(rybus::kRYDentrolabServerClsid, RYSVR_EXE, "RY - Server");
    std::string items;
    // Names run from P0 to P99 under Bus.Kessel, the prefix the read request is built from.
    // RyStation and RyPoint give the address here and in readDirect, so item i is the same point
    // on both sides.
    for (int i = 0; i < bench::kRyPoints; ++i)
        items += "<Item Name=\"P" + std::to_string(i) + "\" Address=\"Ust" +
                 std::to_string(bench::RyStation(i)) + ".DpA " + std::to_string(bench::RyPoint(i)) +
                 ", r\" DataType=\"7\" Conversion=\"0\" Readrate=\"100\" Format=\"0\"/>\n";
    q.ServiceFile(
        q.WriteWorkbook("Bus.opc", "<Device Name=\"Bus\" CLSID=\"" +
                                       platform::StringFromCLSID(rybus::kRYDentrolabServerClsid) +
                                       "\" Connection=\"com1,busA\">\n<Group Name=\"Kessel\">\n" +
                                       items + "</Group>\n</Device>\n"));
    if (!q.StartService()) {
        state.SkipWithError("Quorvix did not start");
        return;
    }
    const std::string read = bench::ReadEnvelope("Bus.Kessel.P", bench::kRyPoints);

    // The direct side: libRY_IO in this process on its own bus.
    void* lib = platform::LoadSharedLibrary(RYIO_LIB);
    auto initBus = reinterpret_cast<std::int32_t (*)(TBusInitRec*)>(
        lib ? platform::FindSymbol(lib, "InitBus") : nullptr);
    auto readAnA = reinterpret_cast<std::int16_t (*)(TDpARec*)>(
        lib ? platform::FindSymbol(lib, "ReadAnA") : nullptr);
    TBusInitRec init{2, 1};
    // The checks run left to right, so InitBus is called only when both exports were found; a
    // library that did not load leaves both pointers null and ends here too.
    if (!initBus || !readAnA || initBus(&init) < 0) {
        state.SkipWithError("libRY_IO did not open COM2");
        return;
    }
    auto readDirect = [&] {
        bool ok = true;
        for (int i = 0; i < bench::kRyPoints; ++i) {
            TDpARec r{2, static_cast<std::uint16_t>(bench::RyStation(i)), 0,
                      static_cast<std::uint16_t>(bench::RyPoint(i)), 0};
            // The call stands left of ok, so a bad point does not cut the pass short and the later
            // points are still read. Point 0 must hold 1000, point 99 must hold 1099.
            ok = readAnA(&r) != 0 && r.Value == 1000 + i && ok;
        }
        return ok;
    };
    httplib::Client client("127.0.0.1", q.Port());
    bench::KeepAlive(client);
    auto readServed = [&] {
        auto res = client.Post("/DA", read, "text/xml; charset=utf-8");
        // XML-DA marks a failed item with a ResultID while the HTTP status can still be 200, so
        // the body is searched for it. 1099 is the last point's value, 1000 + 99, as readDirect
        // expects it.
        return res && res->status == 200 && res->body.find("ResultID") == std::string::npos &&
               res->body.find(">1099<") != std::string::npos;
    };
    // Until both sides see every point.
    const bool ready = testkit::WaitFor(
        [&] {
            // The images go out again on each attempt, to both buses; the service is asked only
            // once the direct side has all its values.
            bench::SendRyImages(served);
            bench::SendRyImages(direct);
            return readDirect() && readServed();
        },
        std::chrono::seconds(120));

    for (auto _ : state) {
        if (!ready) {
            state.SkipWithError("the points never became valid on both sides");
            break;
        }
        std::vector<double> ratios;
        bool ok = true;
        for (int turn = 0; turn < kTurns && ok; ++turn) {
            auto t0 = Clock::now();
            for (int r = 0; r < kRounds && ok; ++r)
                ok = readServed();
            auto t1 = Clock::now();
            for (int r = 0; r < kRounds && ok; ++r)
                ok = readDirect();
            auto t2 = Clock::now();
            const double xmlda =
                std::chrono::duration<double, std::micro>(t1 - t0).count() / kRounds;
            // Per pass over the 100 points, not per call: 50 passes in 20,000 us give 400 us, and
            // 2,000 us on the XML-DA side would make the ratio 5.00.
            const double exports =
                std::chrono::duration<double, std::micro>(t2 - t1).count() / kRounds;
            ratios.push_back(xmlda / exports);
            std::printf(
                "turn %d: XML-DA Read through RYSVR %.0f us, 100 ReadAnA %.1f us, ratio %.2f\n",
                turn, xmlda, exports, xmlda / exports);
        }
        if (!ok) {
            state.SkipWithError("a read failed");
            break;
        }
        // Not reached after a failed read, so ratios holds all seven turns and lo and hi can be
        // dereferenced.
        auto [lo, hi] = std::minmax_element(ratios.begin(), ratios.end());
        std::printf("ratio XML-DA through RYSVR / exports over %zu turns: %.2f to %.2f\n",
                    ratios.size(), *lo, *hi);
        state.counters["ratio_min"] = *lo;
        state.counters["ratio_max"] = *hi;
    }
    q.StopService();
}
// One iteration, because the body does its own rounds and timing; a count chosen by the library
// could repeat the setup and all turns.
BENCHMARK(BM_XmlDaThroughRysvrAgainstExports)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
