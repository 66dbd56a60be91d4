// Reading 100 names from the Vistrel network server simulator two ways: through TarvoVistrel's
// worker, one read step as its job cycle runs it (the job built from 100 due items, the request,
// the reply parsed into the items under the worker lock), and with a plain TcpConnection that
// sends the same frame and receives the reply whole. Several turns run both sides in
// alternation; the ratio of each turn is printed with their range.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/TurnBench.h"
#include "drivers/vistrel/SpsChannel.h"
#include "drivers/vistrel/Vistrel.h"
#include "drivers/vistrel/VistrelProtocol.h"
#include "drivers/vistrel/VistrelWorker.h"
#include "platform/net/TcpConnection.h"
#include "sim/vistrel/VistrelSimProcess.h"
#include "testkit/DeviceText.h"
#include "testkit/TempRoot.h"

namespace {

using namespace vistrel;

constexpr int kNames = 100;
constexpr int kTurns = 5;

// No pauses and no connection log lines: the step alone is timed.
class BenchWorker : public CVistrelWorker {
protected:
    void Pause(uint32_t) override {}
};

struct Peers {
    testkit::TempRoot root;
    sim::VistrelSimProcess server;
    std::unique_ptr<BenchWorker> worker;
    std::vector<CSpsChannel*> items;
    platform::TcpConnection plain;
    std::string frame;

    ~Peers() {
        for (CSpsChannel* c : items)
            worker->ReleaseChannel(c);
    }

    bool Start(std::string& error) {
        if (!server.Start())
            return error = server.Error(), false;
        std::vector<std::string> names;
        for (int i = 0; i < kNames; ++i) {
            names.push_back("Plant.Area" + std::to_string(i % 7) + ".Value" + std::to_string(i));
            if (!server.Set(names.back(), std::to_string(i * 1.25)))
                return error = "the simulator took no value", false;
        }
        worker = std::make_unique<BenchWorker>();
        if (!testkit::OpenText(*worker, vistrel::ReadVistrelText,
                               server.Address() + "," + std::to_string(server.Port()), false))
            return error = "the worker did not connect", false;
        for (const std::string& name : names) {
            auto* channel = new CSpsChannel;
            channel->Parse(name);
            items.push_back(static_cast<CSpsChannel*>(worker->ShareChannel(channel)));
        }
        std::string body = ReadRequestBody("", names);
        char header[16];
        std::snprintf(header, sizeof header, "%6d", static_cast<int>(body.size()));
        frame = header + body;
        if (!plain.Create(2000, 2000, true) ||
            !plain.Connect(server.Address(), static_cast<uint16_t>(server.Port()), 2000))
            return error = "the plain client did not connect", false;
        return true;
    }

    bool ReadThroughWorker() {
        worker->Lock(xbase::CLockAble::kInfinite);
        for (CSpsChannel* c : items)
            c->RequestRead(0, 0);
        worker->Unlock();
        worker->DoRead();
        worker->Lock(xbase::CLockAble::kInfinite);
        bool ok = !items.back()->IsReadPending() && items.back()->GetErrorCode() == 0;
        worker->Unlock();
        return ok;
    }

    bool ReadPlain() {
        if (plain.Send(frame.data(), frame.size()) != frame.size())
            return false;
        char header[7] = {};
        if (plain.Receive(header, 6, 2000) != 6)
            return false;
        std::string reply(static_cast<size_t>(std::atoi(header)), '\0');
        if (reply.empty() || plain.Receive(reply.data(), reply.size(), 2000) != reply.size())
            return false;
        benchmark::DoNotOptimize(reply.data());
        return true;
    }
};

Peers* g_peers = nullptr;

void BM_Turn(benchmark::State& state) {
    bench::TimeKeptTurn(
        state, "worker", [] { return g_peers->ReadThroughWorker(); },
        "read through the worker failed", "plain", [] { return g_peers->ReadPlain(); },
        "plain read failed");
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    Peers peers;
    return bench::RunPeerTurns("VistrelRead_bench", peers, g_peers, kTurns, BM_Turn,
                               "worker / plain TcpConnection, time to read 100 names");
}
