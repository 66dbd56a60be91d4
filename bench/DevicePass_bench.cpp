// One cycle of a device (read pass and write pass) with 100 items against the scripted fake
// communication server in its own process: every item due and answered, and 10 writes per
// cycle. The fake reads its script and appends its record on every call, so the figure is an
// upper bound of what the proxy itself costs.

#include <benchmark/benchmark.h>
#include <signal.h>

#include <fstream>
#include <string>

#include "platform/activation/Activation.h"
#include "platform/com/Guid.h"
#include "server/Device.h"
#include "server/ItemEnvironment.h"
#include "server/Var.h"
#include "server/tests/FakeTarvoServer.h"
#include "testkit/TempRoot.h"

using namespace quorvix;

namespace {

class Environment : public IItemEnvironment {
public:
    CDevice* device = nullptr;
    bool RegisterWithDevice(CVar& item, const std::string&) override {
        return device->AddItem(item, true);
    }
    bool PublishTag(CVar&, const std::shared_ptr<platform::opc::Tag>&) override { return true; }
};

void BM_DeviceCycle100Items(benchmark::State& state) {
    testkit::TempRoot root;
    platform::RegisterLocalServer(test::CLSID_FakeTarvo, FAKE_TARVO_SERVER);
    Environment env;
    SetItemEnvironment(&env);
    std::vector<CVar*> items;
    {
        CDevice device;
        env.device = &device;
        device.SetName("Plc1");
        CDevicePageData page;
        page.clsid = platform::StringFromCLSID(test::CLSID_FakeTarvo);
        page.connection = "COM1,OFFLINE";
        device.SetPage(page);
        device.Start();
        for (int k = 0; k < 100; ++k) {
            auto* item = new CVar;
            item->SetName("I" + std::to_string(k));
            item->AddFlagsA(kVarDeviceBound);
            item->SetAddressText("8:I" + std::to_string(k) + ",rw");
            item->SetParent(&device);
            item->Start();
            items.push_back(item);
        }
        for (auto _ : state) {
            for (int k = 0; k < 10; ++k) {
                items[k]->ModifyValues([&](CVarValues& v) { v.desired.number = k; });
                items[k]->AddFlagsB(kVarWriteRequested);
            }
            device.ReadPass();
            device.WritePass();
            std::ofstream(root.path() / "FakeTarvo.log", std::ios::trunc);
        }
        device.Stop();
    }
    for (CVar* item : items) {
        item->Stop();
        item->ReleaseShared();
    }
    SetItemEnvironment(nullptr);
    int pid = 0;
    std::ifstream(root.path() / "FakeTarvo.pid") >> pid;
    if (pid > 0)
        ::kill(pid, SIGKILL);
}
BENCHMARK(BM_DeviceCycle100Items)->Unit(benchmark::kMicrosecond);

}  // namespace
