// Reading 1,000 data block words from the S7 test server two ways in one run: over MPI, through
// the adapter stand-in on a pseudo-terminal (the library cuts the read into pieces of 111 words,
// each an adapter exchange with acknowledgements), and over S7 TCP/IP straight to the same
// server. The ratio of each turn (MPI / TCP) is printed with their range; it is the cost of the
// serial path with its stand-in, not of a real adapter at a real baud rate.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "bench/TurnBench.h"
#include "drivers/siemens/Mpi.h"
#include "drivers/siemens/S7Tcp.h"
#include "platform/registry/Registry.h"
#include "sim/s7serial/S7SerialSimProcess.h"
#include "sim/s7server/S7TestServerProcess.h"
#include "testkit/TempRoot.h"

using namespace platform;
using namespace siemens;

namespace {

constexpr int kWords = 1000;
constexpr int kTurns = 5;

struct Peers {
    testkit::TempRoot root;
    sim::S7TestServerProcess server;
    sim::S7SerialSimProcess adapter;
    MpiConnection mpi;
    int tcp = -1;
    std::vector<std::uint16_t> expected;

    bool Start(std::string& error) {
        if (!server.Start({"--address", "127.0.0.1", "--port", "0", "--db", "1:4096"})) {
            error = server.Error();
            return false;
        }
        if (!adapter.Start("mpi", server.Address() + ":" + std::to_string(server.Port()))) {
            error = adapter.Error();
            return false;
        }
        Registry::SetString(Hive::LocalMachine, "SOFTWARE\\Quorvix\\Serial", "COM1",
                            adapter.DevicePath());
        Registry::SetDword(Hive::LocalMachine, "SOFTWARE\\Quorvix\\TarvoSiemens\\S7", "Port",
                           static_cast<std::uint32_t>(server.Port()));
        std::vector<std::uint8_t> pattern(2 * kWords);
        for (std::size_t i = 0; i < pattern.size(); ++i)
            pattern[i] = static_cast<std::uint8_t>(i * 13 + 7);
        server.Set("DB", 1, 0, pattern);
        for (int i = 0; i < kWords; ++i)
            expected.push_back(
                static_cast<std::uint16_t>(pattern[2 * i] << 8 | pattern[2 * i + 1]));
        if (!MpiOpen(mpi, 0, 2, 0, 187500, 0)) {
            error = "the MPI connection did not open";
            return false;
        }
        InitS7TcpLibrary();
        tcp = S7Connect(server.Address(), 0, 2, 0, 0, kS7ModePg, 5000, 5000, 5000);
        if (tcp < 0 || !ReadMpi() || !ReadTcp()) {
            error = "a first read failed";
            return false;
        }
        return true;
    }

    bool ReadMpi() {
        std::vector<std::uint16_t> words(kWords);
        return MpiReadDB(mpi, 1, 0, kWords, words.data()) == 1 && words == expected;
    }
    bool ReadTcp() {
        std::vector<std::uint16_t> words(kWords);
        return S7Read(tcp, 'D', 1, 0, kWords, words.data()) == kS7Ok && words == expected;
    }

    ~Peers() {
        MpiClose(mpi);
        if (tcp >= 0)
            S7Disconnect(tcp);
    }
};

Peers* g_peers = nullptr;

void BM_Turn(benchmark::State& state) {
    bench::TimeKeptTurn(
        state, "mpi", [] { return g_peers->ReadMpi(); }, "read over MPI failed", "tcp",
        [] { return g_peers->ReadTcp(); }, "read over S7 TCP/IP failed");
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    Peers peers;
    return bench::RunPeerTurns(
        "MpiRead_bench", peers, g_peers, kTurns, BM_Turn,
        "over MPI through the adapter stand-in / over S7 TCP/IP, reading 1,000 "
        "DB words from one snap7 server");
}
