// 10,000 fetched archive records stored by RY_IO's archive thread (the fetch file read
// backwards in blocks, each block put in time order, the stations' cursors moved, the temporary
// file written, the records spread into two day files with their carry-over records) against
// writing the same records with plain writes into one file. In process, on an A-bus port whose
// line is a fake one. Each round starts from the same files, made before its clock runs. Turns
// alternate 20 rounds of each side; the ratio of each turn is printed with their range.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "bench/TurnBench.h"
#include "libs/ryio/Archive.h"
#include "libs/ryio/Bus.h"
#include "libs/ryio/Library.h"
#include "libs/ryio/StatusBlock.h"
#include "platform/registry/Registry.h"
#include "platform/serial/FakeLine.h"
#include "testkit/TempRoot.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRounds = 20;
constexpr int kTurns = 7;
constexpr int kRecords = 10000;

std::mutex gMutex;
std::condition_variable gStored;
int gStores = 0;

bool WriteAll(const std::string& path, const std::vector<ryio::ArchiveRecord>& records) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const bool ok = ryio::WriteRecords(fd, records.data(), records.size());
    ::close(fd);
    return ok;
}

// The records of a fetch as the station sends them: newest first, three points, every 2 s
// from 20:00 on, so the last 2,800 fall on the next day.
std::vector<ryio::ArchiveRecord> Fetched() {
    std::vector<ryio::ArchiveRecord> records;
    for (int i = kRecords - 1; i >= 0; --i) {
        ryio::ArchiveRecord r{};
        r.station = 5;
        r.point = static_cast<std::uint8_t>(3 + i % 3);
        const int s = 20 * 3600 + 2 * i;
        r.time =
            ryio::PackTime({2026, 12, 14 + s / 86400, s % 86400 / 3600, s % 3600 / 60, s % 60});
        r.value = static_cast<std::int16_t>(i);
        records.push_back(r);
    }
    return records;
}

void BM_StoreAgainstPlainWrites(benchmark::State& state) {
    testkit::TempRoot root;
    using platform::Hive;
    using platform::Registry;
    const std::string project = root.path().string();
    const std::string folder = project + "/Work/anlage1";
    std::filesystem::create_directories(folder);
    std::ofstream(folder + "/anlage1.apr") << "[Projekt]\n";
    std::ofstream(folder + "/anlage1.lzc")
        << "[LZDat]/0/0/0\n/0/5/3/0/0/0/0/0/0/0/0/0/0/0/0/0/A\n"
           "/0/5/4/0/0/0/0/0/0/0/0/0/0/0/0/0/B\n/0/5/5/0/0/0/0/0/0/0/0/0/0/0/0/0/C\n";
    std::ofstream(project + "/RY-IoDll.cfg") << "[Projekt]=1/Anlage1/0\n";
    auto line = platform::FakeLine::Create("rylzbench");
    Registry::SetString(Hive::LocalMachine, ryio::kSettingsKey, "NamePrefix",
                        "rylz" + std::to_string(::getpid()) + "-");
    Registry::SetString(Hive::LocalMachine, ryio::kSettingsKey, "ProjectFolder", project);
    Registry::SetString(Hive::LocalMachine, "SOFTWARE\\Quorvix\\Serial", "COM1", "fake:rylzbench");
    ryio::LibraryLoad();
    TBusInitRec rec{1, 1};
    if (InitBus(&rec) != 1) {
        state.SkipWithError("the port did not open");
        ryio::LibraryUnload();
        return;
    }
    {
        std::lock_guard lock(ryio::Lib().lock);
        ryio::Lib().tap = [](int, const std::string& text, int, int) {
            if (text.rfind("anlage1 Langzeitdaten Stop", 0) == 0) {
                std::lock_guard l(gMutex);
                ++gStores;
                gStored.notify_all();
            }
        };
        ryio::GetDevice(1, ryio::StationTable(ryio::Lib().ports[1]), 5, 1);
        ryio::ArchiveProjectAt(1)->fetchPath = folder + "/anlage1.lzp";
    }
    std::vector<ryio::ArchiveRecord> fetched = Fetched();
    fetched.insert(fetched.begin(), ryio::ArchiveRecord{});  // the header
    std::vector<ryio::ArchiveRecord> inOrder(fetched.rbegin(), fetched.rend() - 1);
    const std::string plain = root.path().string() + "/plain.lzb";

    Clock::duration a{}, b{};
    for (auto _ : state) {
        for (int r = 0; r < kRounds; ++r) {
            // Each side's clock runs over its store alone, not over making its files.
            for (const char* day : {"/20261214.lzb", "/20261215.lzb"})
                std::filesystem::remove(folder + day);
            WriteAll(folder + "/anlage1.lzp", fetched);
            {
                std::lock_guard lock(ryio::Lib().lock);
                ryio::ArchiveProjectAt(1)->dayFiles.clear();
            }
            // The archive thread has let go of the last store.
            for (;;) {
                std::lock_guard lock(ryio::Lib().lock);
                if (!(ryio::ArchiveFlags(1) & ryio::kArchiveStoreWaiting))
                    break;
            }
            int before = 0;
            {
                std::lock_guard l(gMutex);
                before = gStores;
            }
            auto t0 = Clock::now();
            {
                std::lock_guard lock(ryio::Lib().lock);
                TComPort* p = ryio::Lib().ports[1];
                ryio::TLZThread* t = ryio::ArchiveThread(1);
                std::lock_guard own(t->mutex);
                p->projectStoring = 1;
                p->archiveTransfer = 1;
                p->archiveFlags |= ryio::kArchiveStoreWaiting;
                t->wake.notify_all();
            }
            {
                std::unique_lock l(gMutex);
                if (!gStored.wait_for(l, std::chrono::seconds(30),
                                      [&] { return gStores > before; })) {
                    state.SkipWithError("the store did not end");
                    break;
                }
            }
            a += Clock::now() - t0;
            std::filesystem::remove(plain);
            t0 = Clock::now();
            if (!WriteAll(plain, inOrder)) {
                state.SkipWithError("the plain write failed");
                break;
            }
            b += Clock::now() - t0;
        }
    }
    const double n =
        static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1)) * kRounds;
    state.counters["store_us"] = std::chrono::duration<double, std::micro>(a).count() / n;
    state.counters["plain_us"] = std::chrono::duration<double, std::micro>(b).count() / n;
    if (b.count() > 0)
        state.counters["ratio"] = static_cast<double>(a.count()) / static_cast<double>(b.count());
    {
        std::lock_guard lock(ryio::Lib().lock);
        ryio::Lib().tap = nullptr;
    }
    ryio::LibraryUnload();
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    bench::RegisterTurns(kTurns, BM_StoreAgainstPlainWrites);
    bench::TurnReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    bench::PrintTurnRatios(reporter.ratios, "store / plain writes");
    benchmark::Shutdown();
    return 0;
}
