// A communication server for tests of the framework across processes: the dummy class of the
// framework's tests (items "name[,access[,type]]", workers keyed by the first field of the
// connection text, serving every read and write from memory).
//
// Started by activation with "-Embedding". It ends when it has held no object for 2 s, or 20 s
// after its start when no object was ever made. Its process id goes to "TestLinkServer.pid"
// in the data root.

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "driverkit/tests/DriverFixture.h"
#include "platform/DataRoot.h"
#include "platform/activation/ActivationServer.h"
#include "platform/loop/MessageLoop.h"

using namespace platform;
using namespace driverkit;

namespace {

struct Factory final : UnknownImpl<IClassFactory, IID_IClassFactory> {
    HRESULT CreateInstance(IUnknown* outer, const IID& iid, void** object) override {
        if (!object)
            return E_POINTER;
        *object = nullptr;
        if (outer)
            return CLASS_E_NOAGGREGATION;
        test::CDummyLink* link = test::CDummyLink::Create();
        HRESULT hr = link->QueryInterface(iid, object);
        link->Release();
        return hr;
    }
    HRESULT LockServer(bool) override { return S_OK; }
};

}  // namespace

int main() {
    {
        std::ofstream pid(DataRoot() / "TestLinkServer.pid", std::ios::trunc);
        pid << ::getpid() << "\n";
    }
    test::CDummyWorker::s_autoServeAll = true;
    MessageLoop loop;
    ActivationServer server(Apartment::MultiThreaded);
    auto factory = ComPtr<IClassFactory>::Adopt(new Factory);
    if (Failed(server.RegisterClassObject(test::CLSID_TestLinkServer, factory.get())))
        return 1;

    std::atomic<bool> stop{false};
    std::thread monitor([&] {
        using Clock = std::chrono::steady_clock;
        auto start = Clock::now(), idleSince = Clock::now();
        bool everMade = false;
        while (!stop) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            auto now = Clock::now();
            if (server.ObjectCount() > 0) {
                idleSince = now;
                everMade = true;
            }
            bool idle = everMade ? now - idleSince > std::chrono::seconds(2)
                                 : now - start > std::chrono::seconds(20);
            if (idle) {
                loop.Quit();
                return;
            }
        }
    });
    loop.Run();
    stop = true;
    monitor.join();
    server.RevokeAll();
    return 0;
}
