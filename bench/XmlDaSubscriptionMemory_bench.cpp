// The memory that buffered subscriptions take: 10 subscriptions of 10,000 buffered items each
// (the 100,000 items all subscriptions may hold), every item changing 30 times without a
// refresh. The byte bounds (1 MiB per subscription, 256 MiB in all: the defaults) against none
// (the anchor: only the 100 changes per item bound it), both in one run. The resident memory
// gained by each is in the counters.

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <chrono>
#include <fstream>
#include <limits>
#include <string>
#include <thread>

#include "platform/opc/Entry.h"
#include "platform/opc/tests/TestBinding.h"
#include "platform/opc/tests/XmlDaClient.h"
#include "platform/tests/TempRoot.h"

using namespace platform::opc;
using namespace platform::opc::test;

namespace {

constexpr int kSubscriptions = 10;
constexpr int kItems = 10000;
constexpr int kChanges = 30;

long RssKiB() {
    std::ifstream f("/proc/self/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return 0;
}

// state.range(0): 1 with the byte bound, 0 without.
void BM_BufferedSubscriptions(benchmark::State& state) {
    for (auto _ : state) {
        ::malloc_trim(0);
        const long before = RssKiB();
        {
            platform::test::TempRoot tmp;
            TestBinding b;
            EntryLimits limits;
            if (!state.range(0)) {
                limits.bufferBytesPerSubscription = std::numeric_limits<std::size_t>::max();
                limits.bufferBytesTotal = std::numeric_limits<std::size_t>::max();
            }
            b.entry.SetLimits(limits);
            b.entry.Start(0, "127.0.0.1");
            std::string items;
            for (int k = 0; k < kItems; ++k)
                items += "<Items ItemName=\"Plc2.Counter\"/>";
            const std::string subscribe = Envelope(
                std::string("<Subscribe xmlns=\"") + kDaNs +
                "\" ReturnValuesOnReply=\"true\" SubscriptionPingRate=\"600000\"><ItemList "
                "EnableBuffering=\"true\" RequestedSamplingRate=\"100\">" +
                items + "</ItemList></Subscribe>");
            for (int s = 0; s < kSubscriptions; ++s)
                if (PostSoap(b.entry.BoundPort(), subscribe).status != 200)
                    state.SkipWithError("subscribe failed");
            auto counter = b.workbook->FindItem("Plc2.Counter");
            for (int k = 1; k <= kChanges; ++k) {
                counter->SetSim(Value::Ui4(static_cast<std::uint32_t>(k)));
                std::this_thread::sleep_for(std::chrono::milliseconds(250));
            }
            state.counters["rss_gain_MiB"] = static_cast<double>(RssKiB() - before) / 1024.0;
            b.entry.Stop();
        }
    }
}
BENCHMARK(BM_BufferedSubscriptions)->Arg(1)->Arg(0)->Iterations(1)->UseRealTime();

}  // namespace
