/*
 * Test support that runs a device and its items against a fake driver server in a separate
 * process, using plain files under one root directory to exchange data with it. A test adds items
 * with NewItem and then calls StartAll, which starts the device before the items. Teardown stops
 * them in the same order and kills the server last.
 */
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/activation/Activation.h"
#include "platform/registry/Registry.h"
#include "server/tests/DeviceFixture.h"
#include "xtarvo/DriverKey.h"

using namespace quorvix;

namespace devicetest {

DeviceTest::DeviceTest() {
    EXPECT_TRUE(platform::RegisterLocalServer(test::CLSID_FakeTarvo, FAKE_TARVO_SERVER));
    SetCycleTime(45000.25);
    SetItemEnvironment(&env);
    env.device = &device;
    device.SetName("Plc1");
    device.SetDocument(&document);
}

DeviceTest::~DeviceTest() {
    device.Stop();
    for (CVar* item : items) {
        item->Stop();
        item->ReleaseShared();
    }
    // Cleared only after the items have stopped, and before the member env that it points to is
    // destroyed.
    SetItemEnvironment(nullptr);
    KillServer();
}

void DeviceTest::Script(const std::vector<std::string>& lines) {
    std::ofstream out(root.path() / "FakeTarvo.script", std::ios::trunc);
    for (const std::string& line : lines)
        out << line << "\n";
}

std::vector<std::string> DeviceTest::Calls(const std::string& prefix) const {
    std::vector<std::string> lines;
    std::ifstream in(root.path() / "FakeTarvo.log");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(prefix, 0) == 0)
            lines.push_back(line);
    return lines;
}

void DeviceTest::ClearCalls() {
    std::ofstream(root.path() / "FakeTarvo.log", std::ios::trunc);
}

int DeviceTest::ServerPid() const {
    std::ifstream in(root.path() / "FakeTarvo.pid");
    // Stays 0 when the file is missing, which KillServer takes as no server to kill.
    int pid = 0;
    in >> pid;
    return pid;
}

void DeviceTest::KillServer() {
    int pid = ServerPid();
    // kill() with zero or a negative pid would signal whole process groups, possibly including the
    // test itself.
    if (pid <= 0)
        return;
    ::kill(pid, SIGKILL);
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    // Signal 0 only probes whether the process still exists; the wait gives up after 15 seconds.
    while (::kill(pid, 0) == 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Without this, a later call could signal an unrelated process that has reused the pid.
    std::filesystem::remove(root.path() / "FakeTarvo.pid");
}

CDevicePageData DeviceTest::FakePage() const {
    CDevicePageData page;
    page.clsid = platform::StringFromCLSID(test::CLSID_FakeTarvo);
    page.connection = "COM1,9600,OFFLINE";
    page.password = "PW";
    return page;
}

CVar* DeviceTest::NewItem(const std::string& name, const std::string& address,
                          std::int32_t readRate) {
    auto* item = new CVar;
    items.push_back(item);
    item->SetDocument(&document);
    item->SetParent(&device);
    item->SetName(name);
    item->SetDeviceName(device.GetName());
    item->AddFlagsA(kVarDeviceBound);
    item->SetAddressText(address);
    item->SetReadRate(readRate);
    return item;
}

bool DeviceTest::StartAll() {
    // A page the test has already set is kept if its clsid is filled in.
    if (device.GetPage().clsid.empty())
        device.SetPage(FakePage());
    bool started = device.Start();
    // Items are started even when the device fails; the result reflects the device alone.
    for (CVar* item : items)
        item->Start();
    return started;
}

void DeviceTest::SetDriverTitle(const std::string& title) {
    // A failed ASSERT_TRUE returns from this helper only, so the calling test carries on.
    ASSERT_TRUE(platform::Registry::SetString(
        platform::Hive::ClassesRoot,
        xtarvo::DriverClassKey(platform::StringFromCLSID(test::CLSID_FakeTarvo)), "", title));
}

void DeviceTest::SetCycleTime(double date) {
    env.cycleTime.SetTime(date);
}

std::vector<std::string> Words(const std::string& line) {
    std::vector<std::string> words;
    std::istringstream in(line);
    std::string w;
    while (in >> w)
        words.push_back(w);
    return words;
}

}  // namespace devicetest
