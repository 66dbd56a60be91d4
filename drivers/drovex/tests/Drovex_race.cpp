// Two devices on one data file (two workers, each with its own open of the file) while clients
// of both add items, write and read at once: every write lands, under the range locks.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "drivers/drovex/Drovex.h"
#include "platform/com/Bstr.h"
#include "platform/os/SharedFile.h"
#include "testkit/TempRoot.h"
#include "testkit/WaitFor.h"
#include "xtarvo/XTarvo.h"

using namespace platform;
using namespace xtarvo;
using namespace std::chrono_literals;

namespace {

// Checks that two workers sharing one data file lose no writes. Four devices, each owned by a Link
// that gives up its reference with Release, are opened on the same path, and each gets its own
// client thread. A client adds one writable item, then ten times writes a value and polls until
// the write is reported, reading in the same poll. The threads are joined before the file is read
// through a separate open, and the devices are stopped last.
struct Link {
    drovex::CDrovex* p = new drovex::CDrovex;
    ~Link() { p->Release(); }
    drovex::CDrovex* operator->() { return p; }
};

TEST(DrovexRace, TwoWorkersOnOneFileAndClientsOfBoth) {
    testkit::TempRoot root;
    drovex::AddDrovexStrings();
    std::string path = (root.path() / "shared.dat").string();
    // A link per client (a link's answers go to whoever asks first): two per worker.
    Link links[4];
    for (int i = 0; i < 4; ++i) {
        // Links 0 and 2 use the text ending in 5, links 1 and 3 the one ending in 6. Differing
        // texts are what give one file two workers.
        Bstr connection(path + (i % 2 ? ",6" : ",5")), device("D");
        VARIANT_BOOL ok = VARIANT_FALSE;
        ASSERT_EQ(links[i]->Open(connection.get(), device.get(), &ok), S_OK);
        ASSERT_EQ(links[i]->Start(&ok), S_OK);
        ASSERT_EQ(ok, VARIANT_TRUE);
    }
    std::vector<std::thread> clients;
    std::atomic<int> written{0};
    for (int t = 0; t < 4; ++t) {
        // t is captured by value because the loop goes on changing it. The rest is captured by
        // reference and outlives the threads, which are joined below.
        clients.emplace_back([&, t] {
            drovex::CDrovex* link = links[t].p;
            Bstr address("VAL" + std::to_string(t) + ",rw");
            XItemRef ref{};
            link->AddItem(address.get(), &ref);
            if (ref.handle == 0)
                return;
            for (int round = 1; round <= 10; ++round) {
                XWriteRequest w{};
                w.handle = ref.handle;
                w.type = XT_DOUBLE;
                w.value.dbl = 100.0 * t + round;
                std::int32_t* errors = nullptr;
                link->Write(1, &w, &errors);
                CoTaskMemFree(errors);
                bool done = testkit::WaitFor(
                    [&] {
                        std::int32_t count = 0;
                        XItemValue* results = nullptr;
                        bool got = link->WriteReady(&count, &results) == S_OK && count > 0;
                        CoTaskMemFree(results);
                        // Reads are asked for on each poll to keep them running against the
                        // writes; their outcome does not count.
                        XReadRequest r{ref.handle, 0, 0, 0};
                        link->QueryRead(1, &r, &errors);
                        CoTaskMemFree(errors);
                        count = 0;
                        XItemValue* values = nullptr;
                        if (link->Read(&count, &values) == S_OK)
                            CoTaskMemFree(values);
                        return got;
                    },
                    30s);
                if (done)
                    ++written;
            }
        });
    }
    for (auto& c : clients)
        c.join();
    // Four clients with ten rounds each. A client whose item was refused leaves early and makes
    // this ten short.
    EXPECT_EQ(written.load(), 40);
    SharedFile file;
    ASSERT_TRUE(file.Open(path));
    for (int t = 0; t < 4; ++t) {
        double v = 0;
        // Client t owns slot t at byte 128 + 8 * t, so client 2 ends with 210 at byte 144.
        ASSERT_EQ(file.ReadAt(128 + 8 * t, &v, 8), 8);
        EXPECT_EQ(v, 100.0 * t + 10) << t;
    }
    for (auto& link : links)
        EXPECT_EQ(link->Stop(), S_OK);
}

}  // namespace
