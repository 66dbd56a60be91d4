// Data-image polls of 32 A-bus stations through RY_IO's poll engine against a plain client that
// sends the same "!" requests and reads the answers. Each side talks to its own RY bus
// simulator with the same 32 stations, over its own pseudo-terminal pair. A library round asks
// for one point of every station (so that each station's image is polled) and ends when every
// station's poll is done; a plain round writes the 32 requests one after the other, each after
// the previous answer. Turns alternate rounds of each side; the ratio of each turn is printed
// with their range.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "bench/TurnBench.h"
#include "libs/ryio/Bus.h"
#include "libs/ryio/Com.h"
#include "libs/ryio/Library.h"
#include "libs/ryio/StatusBlock.h"
#include "platform/registry/Registry.h"
#include "sim/rybus/RyBusProcess.h"
#include "testkit/PtyPair.h"
#include "testkit/TempRoot.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kStations = 32;
constexpr int kRounds = 3;
constexpr int kTurns = 5;
// LF, "!", station, "A", 165 bytes as hex pairs, 0x1A, four sum digits, CR.
constexpr std::size_t kAnswer = 1 + 4 + 2 * 165 + 1 + 4 + 1;

std::string Framed(const std::string& body) {
    unsigned sum = 0;
    for (unsigned char c : body)
        sum += c;
    char digits[5];
    std::snprintf(digits, sizeof digits, "%04X", sum & 0xFFFF);
    return "\n" + body + "\x1A" + digits + "\r";
}

bool Setup(sim::RyBusProcess& bus) {
    if (!bus.Start() || bus.Command("interface Bench") != "ok")
        return false;
    for (int s = 1; s <= kStations; ++s)
        if (bus.Command("astation " + std::to_string(s) + " TELO 2.0") != "ok" ||
            bus.Command("analog " + std::to_string(s) + " 5 " + std::to_string(100 + s)) != "ok")
            return false;
    return true;
}

template <class Pred>
bool Until(Pred pred, std::chrono::seconds limit = std::chrono::seconds(60)) {
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
        {
            std::lock_guard lock(ryio::Lib().lock);
            if (pred())
                return true;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return false;
}

TBusDevice* Station(int s) {
    TComPort* p = ryio::Lib().ports[1];
    return p && p->stations ? p->stations[s] : nullptr;
}

bool LibraryRound() {
    {
        std::lock_guard lock(ryio::Lib().lock);
        for (int s = 1; s <= kStations; ++s) {
            TBusDevice* d = Station(s);
            if (!d)
                return false;
            // Heard, without data: a read asks for the image.
            d->flags &= static_cast<std::uint16_t>(~(ryio::kStationNew | ryio::kStationDataSeen));
            std::int32_t value = 0;
            RYReadAnalog(1, static_cast<std::uint16_t>(s), 5, &value);
        }
        ryio::SchedulePoll(1, false);
    }
    return Until([] {
        for (int s = 1; s <= kStations; ++s)
            if (Station(s)->flags & ryio::kStationPoll)
                return false;
        return true;
    });
}

bool PlainRound(int fd) {
    char station[3];
    std::vector<std::uint8_t> in(kAnswer);
    for (int s = 1; s <= kStations; ++s) {
        std::snprintf(station, sizeof station, "%02X", s);
        const std::string request = Framed(std::string("!") + station + "A");
        if (!testkit::WriteFully(fd, reinterpret_cast<const std::uint8_t*>(request.data()),
                                 request.size()) ||
            !bench::BareRead(fd, in.data(), kAnswer))
            return false;
    }
    return true;
}

void BM_DataImagePolls(benchmark::State& state) {
    testkit::TempRoot root;
    sim::RyBusProcess libraryBus, plainBus;
    if (!Setup(libraryBus) || !Setup(plainBus)) {
        state.SkipWithError("the simulators did not start");
        return;
    }
    int fd = ::open(plainBus.DevicePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    termios raw{};
    if (fd < 0 || ::tcgetattr(fd, &raw) != 0) {
        state.SkipWithError("no plain line");
        return;
    }
    ::cfmakeraw(&raw);
    ::tcsetattr(fd, TCSANOW, &raw);

    using platform::Hive;
    using platform::Registry;
    Registry::SetString(Hive::LocalMachine, ryio::kSettingsKey, "NamePrefix",
                        "rypoll" + std::to_string(::getpid()) + "-");
    Registry::SetString(Hive::LocalMachine, ryio::kSettingsKey, "ProjectFolder",
                        root.path().string());
    Registry::SetString(Hive::LocalMachine, "SOFTWARE\\Quorvix\\Serial", "COM1",
                        libraryBus.DevicePath());
    ryio::LibraryLoad();
    TBusInitRec rec{1, 1};
    // The scan and the identification of every station first.
    if (InitBus(&rec) != 1 || !Until([] {
            TComPort* p = ryio::Lib().ports[1];
            if (!p->interfacePresent || p->initPending || p->pollTimer)
                return false;
            for (int s = 1; s <= kStations; ++s)
                if (!Station(s) || !Station(s)->name[0])
                    return false;
            return true;
        })) {
        state.SkipWithError("the bus did not start");
        ryio::LibraryUnload();
        ::close(fd);
        return;
    }

    std::vector<double> ratios;
    double libSum = 0, plainSum = 0;
    for (auto _ : state) {
        for (int turn = 0; turn < kTurns; ++turn) {
            bool ok = true;
            auto t0 = Clock::now();
            for (int i = 0; i < kRounds && ok; ++i)
                ok = LibraryRound();
            auto t1 = Clock::now();
            for (int i = 0; i < kRounds && ok; ++i)
                ok = PlainRound(fd);
            auto t2 = Clock::now();
            if (!ok) {
                state.SkipWithError("a round lost an answer");
                break;
            }
            double lib = std::chrono::duration<double, std::milli>(t1 - t0).count() / kRounds;
            double plain = std::chrono::duration<double, std::milli>(t2 - t1).count() / kRounds;
            libSum += lib, plainSum += plain;
            ratios.push_back(lib / plain);
            std::printf("turn %d: library %.1f ms, plain %.1f ms, ratio %.1f\n", turn, lib, plain,
                        lib / plain);
        }
    }
    ryio::LibraryUnload();
    ::close(fd);
    if (!ratios.empty()) {
        auto [lo, hi] = std::minmax_element(ratios.begin(), ratios.end());
        std::printf("ratio library / plain over %zu turns: %.1f to %.1f\n", ratios.size(), *lo,
                    *hi);
        state.counters["ratio_min"] = *lo;
        state.counters["ratio_max"] = *hi;
        state.counters["library_ms"] = libSum / static_cast<double>(ratios.size());
        state.counters["plain_ms"] = plainSum / static_cast<double>(ratios.size());
    }
}
BENCHMARK(BM_DataImagePolls)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
