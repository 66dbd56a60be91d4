// Client item ids resolved on many toolkit threads while the cycle side starts and ends client
// items and the toolkit lets go of idle ones.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "server/tests/BindingFixture.h"

using namespace quorvix;
using namespace bindingtest;
namespace opc = platform::opc;

namespace {

TEST_F(BindingTest, ClientItemsUnderConcurrentClientsAndCycle) {
    entry.SetClientCheck(30000, 0, 0);
    opc::EntryLimits limits;
    limits.maxDynamicTags = 20;
    entry.SetLimits(limits);
    std::atomic<bool> stop{false};
    std::atomic<int> reads{0};

    std::thread cycle([&] {
        while (!stop) {
            creator->ServeClientItems();
            std::this_thread::yield();
        }
    });
    std::thread sweeper([&] {
        while (!stop) {
            entry.ReleaseIdleTags();
            std::this_thread::yield();
        }
    });
    std::vector<std::thread> clients;
    for (int t = 0; t < 4; ++t) {
        clients.emplace_back([&, t] {
            for (int i = 0; i < 300; ++i) {
                const std::string id = "Plc" + std::to_string(1 + (i + t) % 2) + ".MW" +
                                       std::to_string(2 * ((i * 7 + t) % 40));
                std::shared_ptr<opc::Tag> tag;
                if (entry.ResolveTag(id, tag) != platform::S_OK)
                    continue;
                opc::ValueQT v;
                entry.ReadTag(tag, opc::VT_EMPTY, v);
                entry.WriteTag(tag, opc::Value::I4(i));
                ++reads;
            }
        });
    }
    for (auto& c : clients)
        c.join();
    stop = true;
    cycle.join();
    sweeper.join();

    EXPECT_GT(reads.load(), 0);
    creator->ReleaseClientItems(entry);
    EXPECT_EQ(creator->ClientItemCount(), 0u);
    EXPECT_EQ(entry.DynamicTagCount(), 0u);
    // Every item that was registered with its device was detached again.
    EXPECT_EQ(host.detached.size(), env.registered.size());
}

}  // namespace
