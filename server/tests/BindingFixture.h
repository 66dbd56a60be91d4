/*
 * Wires a creator, an event handler and an entry to a fake host, so that a test can drive the
 * binding and look at what came back. The host answers lookups from plain containers and flags
 * that a test may change, and it records or counts the calls made to it. The constructor installs
 * the item environment first and gives the devices their names before their branches; the
 * destructor removes the environment last.
 */
#pragma once
// The OPC binding in a toolkit entry: a host with a document and two devices Plc1 and Plc2 (each
// with its address-space branch), a configured item Plc1.Group1.Temp, and the item test
// environment, whose devices refuse addresses holding "BAD".

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/opc/Entry.h"
#include "server/OpcHost.h"
#include "server/ServerCreator.h"
#include "server/ServerEventHandler.h"
#include "server/tests/ItemFixture.h"
#include "testkit/TempRoot.h"

namespace bindingtest {

class FakeHost : public quorvix::IOpcHost {
public:
    itemtest::FakeDocument document;
    bool hasDocument = true;
    // Not owned: the pointers lead to the fixture's own plc1 and plc2.
    std::vector<xbase::CXObject*> devices;  // in workbook order
    // Keyed by the whole dotted path, so a lookup walks no tree and a path must match exactly.
    std::map<std::string, quorvix::CVar*> items;
    // In call order, an item detached twice standing here twice.
    std::vector<quorvix::CVar*> detached;
    bool hidden = false;
    // Atomic, so that a call from another thread can be counted while the test reads.
    std::atomic<int> waiterSignals{0};
    std::atomic<int> revokes{0};
    std::atomic<int> closes{0};

    xbase::IXDocument* GetCurrentDocument() override { return hasDocument ? &document : nullptr; }
    xbase::CXObject* FindDeviceByName(xbase::IXDocument&, const std::string& name) override {
        for (xbase::CXObject* d : devices)
            if (d->GetName() == name)
                return d;
        return nullptr;
    }
    xbase::CXObject* GetFirstDevice(xbase::IXDocument&) override {
        return devices.empty() ? nullptr : devices.front();
    }
    quorvix::CVar* FindItemByPath(xbase::IXDocument&, const std::string& path) override {
        auto it = items.find(path);
        return it == items.end() ? nullptr : it->second;
    }
    // Only notes the call: the item stays in `items`, and a later lookup still finds it.
    void DetachItem(quorvix::CVar& item) override { detached.push_back(&item); }
    bool IsHidden() override { return hidden; }
    void SignalShutdownWaiter() override { ++waiterSignals; }
    void RevokeClassObjects() override { ++revokes; }
    void PostCloseMainWindow() override { ++closes; }
};

// The item environment that also keeps the last text a device was asked to check.
class RecordingEnvironment : public itemtest::FakeEnvironment {
public:
    std::string LastChecked() {
        std::lock_guard lock(mutex);
        return lastChecked;
    }
    bool CheckAddress(quorvix::CVar& item, const std::string& device, std::string& address,
                      std::int32_t& access, std::int32_t& type) override {
        {
            // The text is kept as it arrived, before the base check, which takes the address by
            // reference. The inner block frees the mutex before that check runs.
            std::lock_guard lock(mutex);
            lastChecked = address;
        }
        return FakeEnvironment::CheckAddress(item, device, address, access, type);
    }

private:
    std::mutex mutex;  // checks come from the toolkit's threads
    std::string lastChecked;
};

class BindingTest : public ::testing::Test {
protected:
    BindingTest() {
        quorvix::SetItemEnvironment(&env);
        env.devices = {{"Plc1", {"BAD"}}, {"Plc2", {"BAD"}}};
        creator = std::make_shared<quorvix::CServerCreator>(host);
        entry.Initialize(quorvix::kQuorvixServerType, "{E4EBF7FA-CCAC-4125-A611-EAC4981C00EA}");
        entry.SetCreator(creator);
        entry.SetEventHandler(events);
        for (auto* d : {&plc1, &plc2}) {
            d->SetKind(xbase::kKindDevice);
            host.devices.push_back(d);
        }
        plc1.SetName("Plc1");
        plc2.SetName("Plc2");
        auto root = entry.GetRoot();
        // A second loop, because each branch takes its device's name, which is set only just
        // above.
        for (auto* d : {&plc1, &plc2}) {
            auto branch = entry.CreateBranch(d->GetName());
            root->AddBranch(branch);
            env.branches[d] = branch;
        }
        temp->SetDocument(&host.document);
        // The qualified call runs the Tag version itself, without virtual dispatch.
        temp->platform::opc::Tag::SetDataType(platform::opc::VT_R8);
        host.items["Plc1.Group1.Temp"] = temp;
    }
    ~BindingTest() override {
        // Client items go while the entry and the environment still stand. The environment pointer
        // is cleared last, before the member it points to is destroyed.
        creator->ReleaseClientItems(entry);
        entry.Terminate();
        temp->ReleaseShared();
        quorvix::SetItemEnvironment(nullptr);
    }

    // The client item behind a tag (null for none or another kind of tag).
    static quorvix::CVar* ItemOf(const std::shared_ptr<platform::opc::Tag>& tag) {
        return dynamic_cast<quorvix::CVar*>(tag.get());
    }

    testkit::TempRoot tempRoot;
    RecordingEnvironment env;
    FakeHost host;
    xbase::CXObject plc1, plc2;
    quorvix::CVar* temp = new quorvix::CVar;
    platform::opc::Entry entry;
    std::shared_ptr<quorvix::CServerCreator> creator;
    // Takes references to host and entry, so both must stay declared above it: members are
    // initialized in order of declaration.
    std::shared_ptr<quorvix::CServerEventHandler> events =
        std::make_shared<quorvix::CServerEventHandler>(host, entry);
};

}  // namespace bindingtest
