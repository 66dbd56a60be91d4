// A telegram round trip through RY_IO's serial layer (SendTelegram, the receive thread, the
// hand-over to the owner thread, the parser and the answer handler) against a bare write and
// read of the same bytes over the same pseudo-terminal pair. The far end is an echo thread on
// the master for both sides. The library's port is open only during its own rounds, so its
// receive thread never takes the bare side's bytes. Turns alternate 200 rounds of each side;
// the ratio of each turn is printed with their range.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "bench/TurnBench.h"
#include "libs/ryio/Com.h"
#include "libs/ryio/StatusBlock.h"
#include "platform/registry/Registry.h"
#include "testkit/PtyPair.h"
#include "testkit/TempRoot.h"

namespace {

using Clock = std::chrono::steady_clock;
// Length in both directions: the parser waits for this many bytes and the bare side reads exactly
// as many.
constexpr std::size_t kTelegram = 32;
constexpr int kRounds = 200;
constexpr int kTurns = 7;

// Guards gAnswered between the thread that runs Handler and the one waiting in LibraryRound. It is
// separate from the library's own lock.
std::mutex gMutex;
std::condition_variable gDone;
bool gAnswered = false;

// Returns the number of bytes used up. With 20 bytes in the buffer it returns 0; once 32 are there
// it sets the answered flag and returns 32. The content is not compared with what was sent.
std::int16_t Parser(std::uint8_t port, std::uint8_t*, std::int32_t count, std::uint32_t) {
    if (count < static_cast<std::int32_t>(kTelegram))
        return 0;  // incomplete: keep the bytes
    ryio::SetComFlag(port, ryio::kComAnswered);
    return static_cast<std::int16_t>(kTelegram);
}

// Passes the flag set by Parser on to the waiting round. A call without that flag stores false, so
// the round stays in its wait until an answer or the time limit.
void Handler(std::uint8_t port) {
    bool answered = ryio::TakeComFlag(port, ryio::kComAnswered);
    std::lock_guard lock(gMutex);
    gAnswered = answered;
    gDone.notify_all();
}

// Sends one telegram and waits until Handler reports the answer; false after 10 s without one.
// gAnswered is cleared before sending, since clearing it afterwards could wipe out a fast answer.
// The library's lock is released before the wait, so it is not held against other threads
// meanwhile.
bool LibraryRound(const std::uint8_t* telegram) {
    {
        std::lock_guard lock(gMutex);
        gAnswered = false;
    }
    {
        std::lock_guard lock(ryio::Lib().lock);
        ryio::SendTelegram(1, Handler, telegram, kTelegram);
    }
    std::unique_lock lock(gMutex);
    // The condition is tested before sleeping too, so an answer that came before this line is not
    // missed.
    return gDone.wait_for(lock, std::chrono::seconds(10), [] { return gAnswered; });
}

bool BareRound(int fd, const std::uint8_t* telegram) {
    if (!testkit::WriteFully(fd, telegram, kTelegram))
        return false;
    std::uint8_t in[kTelegram];
    return bench::BareRead(fd, in, kTelegram);
}

void BM_TelegramRoundTrip(benchmark::State& state) {
    testkit::TempRoot root;
    testkit::PtyPair pty;
    if (!pty.ok()) {
        state.SkipWithError("no pseudo-terminal");
        return;
    }
    using platform::Hive;
    using platform::Registry;
    // The process id keeps the prefixes of two runs going on at once apart.
    Registry::SetString(Hive::LocalMachine, ryio::kSettingsKey, "NamePrefix",
                        "rybench" + std::to_string(::getpid()) + "-");
    Registry::SetString(Hive::LocalMachine, ryio::kSettingsKey, "ProjectFolder",
                        root.path().string());
    Registry::SetString(Hive::LocalMachine, "SOFTWARE\\Quorvix\\Serial", "COM1", pty.DevicePath());
    ryio::LibraryLoad();
    {
        std::lock_guard lock(ryio::Lib().lock);
        ryio::EnsureOwnerThread();
        // Parser is set once for the port, while Handler goes along with each telegram.
        ryio::SetLineParams(1, TLineParams{19200, 500, Parser, nullptr, nullptr, nullptr});
    }
    std::atomic<bool> stop{false};
    // Runs through all turns and serves both sides, so its own delay is contained in both times.
    std::thread echo([&] {
        std::uint8_t buf[256];
        while (!stop) {
            // The 50 ms limit lets the loop look at stop again when no bytes come; without it the
            // join at the end could hang.
            pollfd p{pty.master(), POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            // A telegram may arrive in pieces and is sent back in pieces; Parser's 0 for a short
            // count covers that on the library's side.
            ssize_t n = ::read(pty.master(), buf, sizeof buf);
            if (n > 0)
                testkit::WriteFully(pty.master(), buf, static_cast<std::size_t>(n));
        }
    });
    std::vector<std::uint8_t> telegram(kTelegram);
    for (std::size_t i = 0; i < kTelegram; ++i)
        telegram[i] = static_cast<std::uint8_t>('0' + i % 40);
    std::vector<double> ratios;
    double libSum = 0, bareSum = 0;
    for (auto _ : state) {
        for (int turn = 0; turn < kTurns; ++turn) {
            {
                std::lock_guard lock(ryio::Lib().lock);
                // Opened before t0 and closed between t1 and t2, so neither step is in a measured
                // time.
                ryio::OpenComPort(1);
                ryio::ClearComFlag(1, ryio::kComClockHold);
            }
            auto t0 = Clock::now();
            bool ok = true;
            for (int i = 0; i < kRounds && ok; ++i)
                ok = LibraryRound(telegram.data());
            auto t1 = Clock::now();
            {
                std::lock_guard lock(ryio::Lib().lock);
                ryio::CloseComPort(1);
            }
            auto t2 = Clock::now();
            for (int i = 0; i < kRounds && ok; ++i)
                ok = BareRound(pty.slave(), telegram.data());
            auto t3 = Clock::now();
            // Only the loop over the turns is left, so the clean-up below still runs. The echo
            // thread has to be joined in any case: destroying a joinable std::thread ends the
            // program.
            if (!ok) {
                state.SkipWithError("a round trip lost its answer");
                break;
            }
            double lib = std::chrono::duration<double, std::micro>(t1 - t0).count() / kRounds;
            double bare = std::chrono::duration<double, std::micro>(t3 - t2).count() / kRounds;
            libSum += lib, bareSum += bare;
            // Above 1 the library is slower than the bare line: 60 us against 20 us gives 3.
            ratios.push_back(lib / bare);
            std::printf("turn %d: library %.1f us, bare %.1f us, ratio %.2f\n", turn, lib, bare,
                        lib / bare);
        }
    }
    // The echo thread uses stop and the pseudo-terminal, both locals of this function, so it has
    // to end before they go.
    stop = true;
    echo.join();
    ryio::LibraryUnload();
    if (!ratios.empty()) {
        auto [lo, hi] = std::minmax_element(ratios.begin(), ratios.end());
        std::printf("ratio library / bare over %zu turns: %.2f to %.2f\n", ratios.size(), *lo, *hi);
        state.counters["ratio_min"] = *lo;
        state.counters["ratio_max"] = *hi;
        // Mean of the turns that were completed; a turn that lost an answer adds nothing to the
        // sums.
        state.counters["library_us"] = libSum / static_cast<double>(ratios.size());
        state.counters["bare_us"] = bareSum / static_cast<double>(ratios.size());
    }
}
BENCHMARK(BM_TelegramRoundTrip)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
