/*
 * Puts one multithreaded server under load from eight threads, half of them on a shared object and
 * half on objects of their own. Each thread adds its own item, then repeats write, read request,
 * read and collection of the finished write. Mismatches and failed calls are summed in an atomic
 * counter that is checked after all threads have joined.
 */
#include <atomic>
#include <thread>
#include <vector>

#include "driverkit/tests/XTarvo_fixture.h"

using namespace platform;
using namespace driverkit;
using namespace xtarvo;
using namespace driverkit::test;

// Many objects of one multithreaded server, each driven by its own thread through whole
// cycles, and several threads sharing one object.
TEST_F(XTarvoServerTest, ManyConcurrentCallsOnOneMultithreadedServer) {
    ComPtr<IXTarvo> shared = Started();
    ASSERT_TRUE(shared);
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            // Threads 0, 2, 4 and 6 use the shared object; 1, 3, 5 and 7 start their own.
            ComPtr<IXTarvo> own = t % 2 ? Started() : shared;
            if (!own) {
                ++failures;
                return;
            }
            // The thread number in the name gives each thread an item of its own on the shared
            // object.
            std::string name = "2:Text" + std::to_string(t) + ",rw";
            XItemRef ref = Add(own.get(), name);
            if (ref.handle <= 0) {
                ++failures;
                return;
            }
            for (int i = 0; i < 50; ++i) {
                std::string value = "value " + std::to_string(t) + "/" + std::to_string(i);
                XWriteRequest w{ref.handle, XT_TEXT, {}, 1.0};
                w.value.text = BstrFromUtf8(value);
                std::int32_t* errors = nullptr;
                if (own->Write(1, &w, &errors) != S_OK || errors[0] != 0)
                    ++failures;
                CoTaskMemFree(errors);
                SysFreeString(w.value.text);
                XReadRequest r{ref.handle, 0, 1, 0};
                errors = nullptr;
                if (own->QueryRead(1, &r, &errors) != S_OK || errors[0] != 0)
                    ++failures;
                CoTaskMemFree(errors);
                // On the shared object another thread may collect this value first.
                std::int32_t n = 0;
                XItemValue* values = nullptr;
                if (own->Read(&n, &values) != S_OK)
                    ++failures;
                // A shared Read can also return other threads' items, so only values with this
                // thread's handle are compared.
                for (std::int32_t k = 0; k < n; ++k)
                    if (values[k].handle == ref.handle &&
                        Utf8FromBstr(values[k].value.text) != value)
                        ++failures;
                FreeXItemValues(values, n);
                // WriteReady leaves both untouched when nothing is ready, so without this reset
                // the block just freed would be freed again.
                n = 0, values = nullptr;
                if (own->WriteReady(&n, &values) != S_OK)
                    ++failures;
                FreeXItemValues(values, n);
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(failures, 0);
}
