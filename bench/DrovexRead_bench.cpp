// One read job of TarvoDrovex's worker serving 1024 number items (VAL0 to VAL1023, every one
// with a read asked for) from a binary data file, against a plain read of the same 8192 bytes
// of the number area through the shared file. Both in this process, on one file in a
// temporary folder; several turns run both in alternation and the ratio of each is printed
// with their range.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/TurnBench.h"
#include "drivers/drovex/Drovex.h"
#include "drivers/drovex/DrovexWorker.h"
#include "drivers/drovex/SpsChannel.h"
#include "platform/os/SharedFile.h"
#include "testkit/DeviceText.h"
#include "testkit/TempRoot.h"

namespace {

constexpr int kItems = 1024;
constexpr int kTurns = 5;

struct Peers {
    testkit::TempRoot root;
    drovex::CDrovex* link = new drovex::CDrovex;
    drovex::CDrovexWorker worker;
    std::vector<driverkit::CXChannel*> channels;
    platform::SharedFile plain;
    std::vector<unsigned char> bytes = std::vector<unsigned char>(8192);

    bool Start(std::string& error) {
        std::string path = (root.path() / "bench.dat").string();
        if (!testkit::OpenText(worker, drovex::ReadDrovexText, path, false) || !worker.IsReady()) {
            error = "the data file did not open";
            return false;
        }
        for (int i = 0; i < kItems; ++i) {
            auto* c = worker.ShareChannel(link->CreateChannel("VAL" + std::to_string(i)));
            if (!c) {
                error = "an item was refused";
                return false;
            }
            channels.push_back(c);
        }
        if (!plain.Open(path)) {
            error = "the plain side did not open the file";
            return false;
        }
        return true;
    }

    bool ReadJob() {
        worker.Lock(xbase::CLockAble::kInfinite, "bench");
        for (auto* c : channels)
            c->RequestRead(0, 0);
        worker.Unlock();
        if (!worker.ReadFromSPS(drovex::CSpsChannel::kNumbers, -1, 0, 0))
            return false;
        worker.Lock(xbase::CLockAble::kInfinite, "bench");
        bool served = !channels.back()->IsReadPending();
        worker.Unlock();
        return served;
    }

    bool PlainRead() { return plain.ReadAt(128, bytes.data(), bytes.size()) == 8192; }

    ~Peers() {
        for (auto* c : channels)
            worker.ReleaseChannel(c);
        link->Release();
    }
};

Peers* g_peers = nullptr;

void BM_Turn(benchmark::State& state) {
    bench::TimeKeptTurn(
        state, "job", [] { return g_peers->ReadJob(); }, "the read job failed", "plain",
        [] { return g_peers->PlainRead(); }, "the plain read failed");
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    Peers peers;
    return bench::RunPeerTurns("DrovexRead_bench", peers, g_peers, kTurns, BM_Turn,
                               "read job of 1024 number items / plain read of 8192 bytes");
}
