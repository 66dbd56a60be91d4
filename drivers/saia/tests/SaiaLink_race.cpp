// Clients of one SAIA worker on threads of their own while its cycle runs against the stand-in
// PCD: writes, reads and answers cross the worker lock, a second link adds items and stops, and
// every write reads back.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "SaiaFixture.h"
#include "platform/com/Bstr.h"
#include "testkit/WaitFor.h"
#include "xtarvo/XTarvo.h"

namespace saia::test {
namespace {

using namespace xtarvo;

// Opens and starts a link with an empty device name. The caller owns the reference from new and
// gives it up with Release.
CSCOMM* Started(const std::string& text) {
    auto* link = new CSCOMM;
    platform::Bstr t(text), device("");
    VARIANT_BOOL ok = platform::VARIANT_FALSE;
    link->Open(t.get(), device.get(), &ok);
    link->Start(&ok);
    return link;
}

// The reference starts zeroed, so the handle is 0 if AddItem fills nothing in.
int32_t Add(CSCOMM* link, const std::string& address) {
    platform::Bstr a(address);
    XItemRef ref{};
    link->AddItem(a.get(), &ref);
    return ref.handle;
}

TEST(SaiaLinkRace, ClientsOnTheirOwnThreadsMeetTheCycle) {
    // Both texts have 34 commas before the 1 (2 + 32 in the first, 34 in the second), so the pause
    // is field 35 and the mode field 36 in each.
    for (const std::string& text : {std::string("1,2,3") + std::string(32, ',') + "1,ONLINE",
                                    std::string(34, ',') + "1,OFFLINE"}) {
        SaiaRoot root;
        TraySpy tray;
        CSCOMM* a = Started(text);
        CSCOMM* b = Started(text);
        // Equal texts share one worker; with two workers the links would not contend for one lock.
        ASSERT_EQ(a->GetWorker(), b->GetWorker());
        std::vector<int32_t> handles;
        for (int i = 0; i < 8; ++i)
            handles.push_back(Add(a, "R" + std::to_string(i) + ",rw"));

        std::atomic<bool> stop{false};
        std::thread adder([&] {
            for (int round = 0; !stop.load(); ++round) {
                // Addresses wrap after F49: round 53 names F3 again, so later rounds add known
                // addresses instead of new ones.
                const int32_t h = Add(b, "F" + std::to_string(round % 50) + ",rw");
                XReadRequest r{h, 0, 0, 0};
                int32_t* errors = nullptr;
                b->QueryRead(1, &r, &errors);
                platform::CoTaskMemFree(errors);
                int32_t count = 0;
                XItemValue* values = nullptr;
                b->Read(&count, &values);
                FreeXItemValues(values, count);
            }
        });

        // Each register gets its index plus 100 in one Write; then reads until all are back.
        std::vector<XWriteRequest> writes;
        for (size_t i = 0; i < handles.size(); ++i) {
            XWriteRequest w{};
            w.handle = handles[i];
            w.type = XT_UINT32;
            w.value.u32 = static_cast<uint32_t>(100 + i);
            writes.push_back(w);
        }
        int32_t* errors = nullptr;
        ASSERT_EQ(a->Write(static_cast<int32_t>(writes.size()), writes.data(), &errors),
                  platform::S_OK);
        platform::CoTaskMemFree(errors);
        // Each read is asked for again once answered, until it shows the written value.
        std::vector<bool> seen(handles.size(), false);
        // Asks for one read, due at once; the error array comes back allocated and is the caller's
        // to free.
        auto query = [&](int32_t h) {
            XReadRequest r{h, 0, 0, 0};
            int32_t* e = nullptr;
            a->QueryRead(1, &r, &e);
            platform::CoTaskMemFree(e);
        };
        for (int32_t h : handles)
            query(h);
        EXPECT_TRUE(testkit::WaitFor([&] {
            int32_t count = 0;
            XItemValue* values = nullptr;
            a->Read(&count, &values);
            for (int32_t k = 0; k < count; ++k) {
                for (size_t i = 0; i < handles.size(); ++i) {
                    if (values[k].handle != handles[i])
                        continue;
                    // A read may be answered with the value from before the write. Register 3
                    // counts only at 103 with status 0; anything else asks again, and a register
                    // once seen stays seen.
                    if (values[k].status == 0 && values[k].value.u32 == 100 + i)
                        seen[i] = true;
                    else
                        query(handles[i]);
                }
            }
            FreeXItemValues(values, count);
            // Write answers are drained as well, so WriteReady runs against the cycle too; the
            // values read back decide, not these results.
            int32_t written = 0;
            XItemValue* results = nullptr;
            a->WriteReady(&written, &results);
            FreeXItemValues(results, written);
            for (bool s : seen)
                if (!s)
                    return false;
            return true;
        })) << text;
        // The adder calls b until it sees the flag, so it must be joined before b is stopped and
        // released.
        stop = true;
        adder.join();
        b->Stop();
        b->Release();
        a->Stop();
        a->Release();
        // With both links stopped the shared worker must be gone before the next text starts.
        EXPECT_EQ(SaiaCollector().GetWorkerCount(), 0);
    }
}

}  // namespace
}  // namespace saia::test
