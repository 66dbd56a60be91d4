// Reading and writing a large workbook, and finding items by their dotted path.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "server/Data.h"
#include "server/Device.h"
#include "server/Identifier.h"
#include "server/Var.h"
#include "testkit/TempRoot.h"

namespace {

constexpr int kDevices = 20, kGroups = 10, kItems = 50;  // 10000 items

// A workbook of that size written as a file.
std::string WriteLargeWorkbook(const std::filesystem::path& dir) {
    quorvix::CData data;
    data.NewRoot();
    for (int d = 0; d < kDevices; ++d) {
        auto* device = new quorvix::CDevice;
        device->SetName("Plc" + std::to_string(d));
        // The returned id is the parent for the groups below, as gid is for the items, so a node
        // has to be added before its children.
        const int32_t id = data.AddDevice(device);
        for (int g = 0; g < kGroups; ++g) {
            auto* group = new quorvix::CIdentifier;
            group->SetName("Group" + std::to_string(g));
            const int32_t gid = data.AddIdentifier(group, id);
            for (int i = 0; i < kItems; ++i) {
                auto* item = new quorvix::CVar;
                item->SetName("Item" + std::to_string(i));
                // A DBW is a two-byte word, so the offset steps by 2 and items do not overlap:
                // group 3, item 7 gets "DB3.DBW14,rw". The devices repeat the same addresses.
                item->SetAddressText("DB" + std::to_string(g) + ".DBW" + std::to_string(2 * i) +
                                     ",rw");
                item->SetComment("Kommentar Nr. " + std::to_string(i));
                data.AddVar(item, gid);
            }
        }
    }
    const std::string path = (dir / "large.opc").string();
    data.SaveWorkbook(path);
    return path;
}

void BM_LoadWorkbook(benchmark::State& state) {
    testkit::TempRoot root;
    const std::string path = WriteLargeWorkbook(root.path());
    for (auto _ : state) {
        // A new CData for each pass, so no load meets the items of the one before. Its NewRoot and
        // its destruction are timed along with the load.
        quorvix::CData data;
        data.NewRoot();
        benchmark::DoNotOptimize(data.LoadWorkbook(path));
    }
    // 20 * 10 * 50 = 10,000 items an iteration. The product starts from the 64-bit iteration
    // count, so it is not computed in int.
    state.SetItemsProcessed(state.iterations() * kDevices * kGroups * kItems);
}
BENCHMARK(BM_LoadWorkbook)->Unit(benchmark::kMillisecond);

void BM_SaveWorkbook(benchmark::State& state) {
    testkit::TempRoot root;
    const std::string path = WriteLargeWorkbook(root.path());
    quorvix::CData data;
    data.NewRoot();
    data.LoadWorkbook(path);
    // A name of its own keeps large.opc as it was written; from the second pass on, the save meets
    // the out.opc of the pass before.
    const std::string out = (root.path() / "out.opc").string();
    for (auto _ : state)
        benchmark::DoNotOptimize(data.SaveWorkbook(out));
    state.SetItemsProcessed(state.iterations() * kDevices * kGroups * kItems);
}
BENCHMARK(BM_SaveWorkbook)->Unit(benchmark::kMillisecond);

void BM_FindItemByPath(benchmark::State& state) {
    testkit::TempRoot root;
    const std::string path = WriteLargeWorkbook(root.path());
    quorvix::CData data;
    data.NewRoot();
    data.LoadWorkbook(path);
    // Also the last group of the last device, as the names count from 0. A search that compares
    // siblings in order would look at 20 + 10 + 50 = 80 names.
    const char* id = "Plc19.Group9.Item49";  // the last item of its group
    for (auto _ : state)
        benchmark::DoNotOptimize(data.FindItemByPath(id));
}
BENCHMARK(BM_FindItemByPath);

}  // namespace
