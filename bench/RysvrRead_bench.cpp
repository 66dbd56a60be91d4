// 100 analog points of four stations (25 each) read through RYSVR's object model (an item per
// point, each Read going station, root, binding, export) against the same 100 ReadAnA calls made
// straight into libRY_IO. The library serves both from its station image; the RY bus simulator on a
// pseudo-terminal only makes the station known. Turns alternate; the range of ratios is printed.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench/RyStations.h"
#include "drivers/rybus/BusObjects.h"
#include "libs/ryio/RyIo.h"
#include "platform/os/SharedLibrary.h"
#include "platform/registry/Registry.h"
#include "sim/rybus/RyBusProcess.h"
#include "testkit/TempRoot.h"

namespace {

using Clock = std::chrono::steady_clock;
// Passes over all 100 points per side and turn; the printed times are for one such pass.
constexpr int kRounds = 200;
constexpr int kTurns = 7;

void BM_ObjectModelAgainstExports(benchmark::State& state) {
    using platform::Hive;
    using platform::Registry;
    testkit::TempRoot root;
    auto project = root.path() / "project";
    std::filesystem::create_directories(project);
    // The settings are written before the root is created and opened, so they are in place when
    // the library comes to be used.
    Registry::SetString(Hive::LocalMachine, "SOFTWARE\\Quorvix\\RY_IO", "ProjectFolder",
                        project.string());
    Registry::SetString(Hive::LocalMachine, "SOFTWARE\\Quorvix\\RY_IO", "NamePrefix",
                        "rysvrbench" + std::to_string(::getpid()) + "-");
    // The same path is loaded for the direct calls below, so both sides run the same library code.
    Registry::SetString(Hive::LocalMachine, rybus::kRysvrSettingsKey, "Library", RYIO_LIB);
    sim::RyBusProcess bus;
    if (!bus.Start()) {
        state.SkipWithError("no simulator");
        return;
    }
    // The device path is asked for after the simulator has started, and COM1 has to point to it
    // before the tree opens com1.
    Registry::SetString(Hive::LocalMachine, "SOFTWARE\\Quorvix\\Serial", "COM1", bus.DevicePath());
    // The stations are set up before the bus is opened, so they are there from its start.
    if (!bench::PopulateRyStations(bus)) {
        state.SkipWithError("the simulator refused its stations");
        return;
    }

    rybus::IRYBusRootNode* tree = rybus::CreateBusRoot();
    tree->Open("com1,busA");
    std::vector<rybus::IRYBusItem*> items;
    for (int i = 0; i < bench::kRyPoints; ++i) {
        rybus::IRYBusItem* item = nullptr;
        // Point 30, for example, is on station 10 as point 5, which gives "Ust10.DpA 5, r".
        std::string text = "Ust" + std::to_string(bench::RyStation(i)) + ".DpA " +
                           std::to_string(bench::RyPoint(i)) + ", r";
        tree->Find(text.c_str(), rybus::IID_IRYBusItem, reinterpret_cast<void**>(&item));
        // Pushed even when Find left it null, so that items[i] stays point i; the check for
        // readiness below catches the null.
        items.push_back(item);
    }
    // The cast has to match the export's real signature, as the compiler cannot check it. A
    // missing symbol is caught in the wait below.
    auto readAnA = reinterpret_cast<std::int16_t (*)(TDpARec*)>(
        platform::FindSymbol(platform::LoadSharedLibrary(RYIO_LIB), "ReadAnA"));
    // Until the station's image holds every point.
    const auto until = Clock::now() + std::chrono::seconds(60);
    bool ready = false;
    while (!ready && Clock::now() < until) {
        // Asked for again on each pass, because the points may not have arrived after an earlier
        // one.
        bench::SendRyImages(bus);
        ready = readAnA != nullptr;
        for (int i = 0; i < bench::kRyPoints && ready; ++i) {
            TDpARec r{1, static_cast<std::uint16_t>(bench::RyStation(i)), 0,
                      static_cast<std::uint16_t>(bench::RyPoint(i)), 0};
            // Ready means that both ways work for each point. Comparing the value shows that the
            // right point was read: point 30 has to hold 1030. The two calls report success in
            // opposite ways, readAnA with a nonzero result and Read with 0.
            ready = readAnA(&r) != 0 && r.Value == 1000 + i && items[i] && items[i]->Read() == 0;
        }
        if (!ready)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    for (auto _ : state) {
        // Reported inside the loop and left by break, so the items and the tree are still released
        // below.
        if (!ready) {
            state.SkipWithError("the station's points never became valid");
            break;
        }
        std::vector<double> ratios;
        bool ok = true;
        for (int turn = 0; turn < kTurns && ok; ++turn) {
            auto t0 = Clock::now();
            // No null check is needed here, since ready was reached only with every item present.
            for (int r = 0; r < kRounds && ok; ++r)
                for (auto* item : items)
                    ok = ok && item->Read() == 0;
            auto t1 = Clock::now();
            for (int r = 0; r < kRounds && ok; ++r)
                for (int i = 0; i < bench::kRyPoints; ++i) {
                    TDpARec rec{1, static_cast<std::uint16_t>(bench::RyStation(i)), 0,
                                static_cast<std::uint16_t>(bench::RyPoint(i)), 0};
                    // After a failure the remaining calls are skipped and the round loop ends.
                    ok = ok && readAnA(&rec) != 0;
                }
            auto t2 = Clock::now();
            const double model =
                std::chrono::duration<double, std::micro>(t1 - t0).count() / kRounds;
            const double direct =
                std::chrono::duration<double, std::micro>(t2 - t1).count() / kRounds;
            // Above 1 the object model costs more than the direct calls: 30 us against 20 us gives
            // 1.5.
            ratios.push_back(model / direct);
            std::printf("turn %d: object model %.1f us, exports %.1f us, ratio %.3f\n", turn, model,
                        direct, model / direct);
        }
        // A failed turn has pushed a ratio from shortened loops, so this check has to come before
        // the range is taken. When it passes, all 7 turns are in ratios.
        if (!ok) {
            state.SkipWithError("a read failed");
            break;
        }
        auto [lo, hi] = std::minmax_element(ratios.begin(), ratios.end());
        std::printf("ratio object model / exports over %zu turns: %.3f to %.3f\n", ratios.size(),
                    *lo, *hi);
        state.counters["ratio_max"] = *hi;
    }
    // The items are given back before the tree they were found in is closed. Some may be null if
    // the points never became ready.
    for (auto* item : items)
        if (item)
            item->Release();
    tree->Close();
    tree->Release();
}
// One iteration is enough, as the body runs its own turns and takes the range over them.
BENCHMARK(BM_ObjectModelAgainstExports)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
