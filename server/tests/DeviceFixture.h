#pragma once
// A device against the scripted fake communication server in its own process, with an item
// environment that registers items with that device and a cycle time the test drives.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/XDateTime.h"
#include "base/XDocument.h"
#include "server/Device.h"
#include "server/ItemEnvironment.h"
#include "server/Var.h"
#include "server/tests/FakeTarvoServer.h"
#include "testkit/TempRoot.h"

namespace devicetest {

struct RunDocument : xbase::IXDocument {
    bool running = false;
    xbase::CTexte* GetTexts() override { return nullptr; }
    quorvix::CDevices* GetDevices() override { return nullptr; }
    bool IsRunning() override { return running; }
};

class DeviceEnvironment : public quorvix::IItemEnvironment {
public:
    quorvix::CDevice* device = nullptr;
    xbase::CXDateTime cycleTime;

    bool CheckAddress(quorvix::CVar&, const std::string&, std::string& address,
                      std::int32_t& access, std::int32_t& type) override {
        return device && device->Request(address, &access, &type);
    }
    bool RegisterWithDevice(quorvix::CVar& item, const std::string&) override {
        return device && device->AddItem(item, true);
    }
    bool PublishTag(quorvix::CVar&, const std::shared_ptr<platform::opc::Tag>&) override {
        return true;
    }
    xbase::CXDateTime CycleTime(const quorvix::CVar&) override { return cycleTime; }
};

class DeviceTest : public ::testing::Test {
protected:
    DeviceTest();
    ~DeviceTest() override;

    // Replaces the fake server's script.
    void Script(const std::vector<std::string>& lines);
    // The fake's record lines that begin with the prefix (all when empty), and a fresh record.
    std::vector<std::string> Calls(const std::string& prefix = std::string()) const;
    void ClearCalls();
    // The fake server's process id (0 when none ran).
    int ServerPid() const;
    // Kills the fake server and waits until its process is gone.
    void KillServer();

    // Page data of a device of the fake class.
    quorvix::CDevicePageData FakePage() const;
    // A device-bound item of the device, not started.
    quorvix::CVar* NewItem(const std::string& name, const std::string& address,
                           std::int32_t readRate = 1000);
    // Starts the device and then every item made so far.
    bool StartAll();
    // Lists the fake class under the driver key with this title.
    void SetDriverTitle(const std::string& title);
    // Cycle time at an OLE date.
    void SetCycleTime(double date);

    testkit::TempRoot root;
    DeviceEnvironment env;
    RunDocument document;
    quorvix::CDevice device;
    std::vector<quorvix::CVar*> items;
};

// The handle part of a record entry "handle:rest" of the fake's record.
std::vector<std::string> Words(const std::string& line);

}  // namespace devicetest
