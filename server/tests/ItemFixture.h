#pragma once
// Test doubles around items: a device list of named devices that check addresses the way a
// communication server does (normalised to upper case, access from the suffix, data type from
// a table of address prefixes), a namespace branch per parent, and a document.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/XDocument.h"
#include "base/XObject.h"
#include "platform/opc/AddressSpace.h"
#include "platform/text/NoCase.h"
#include "server/ItemEnvironment.h"
#include "server/Var.h"

namespace itemtest {

struct FakeDocument : xbase::IXDocument {
    bool running = false;
    xbase::CTexte* texts = nullptr;
    xbase::CTexte* GetTexts() override { return texts; }
    quorvix::CDevices* GetDevices() override { return nullptr; }
    bool IsRunning() override { return running; }
};

class FakeEnvironment : public quorvix::IItemEnvironment {
public:
    // Device name -> refused address texts. Only these devices exist.
    std::map<std::string, std::vector<std::string>> devices{{"D", {"BAD"}}};
    std::vector<std::string> registered;
    std::shared_ptr<platform::opc::Root> root = std::make_shared<platform::opc::Root>();
    std::map<const xbase::CXObject*, std::shared_ptr<platform::opc::Branch>> branches;
    xbase::CXDateTime cycleTime = xbase::CXDateTime::GetNow();

    // Prefix of the address -> data type; the server's answer for access is the suffix.
    static std::int32_t TypeOf(const std::string& upper) {
        static const std::pair<const char*, std::int32_t> kTypes[] = {
            {"DBD", 10},   {"DBW", 8},    {"DBB", 6},   {"DBX", 4},   {"MD", 9},
            {"MW", 7},     {"MB", 5},     {"REAL", 3},  {"LREAL", 1}, {"TEXT", 2},
            {"BYTES", 16}, {"WORDS", 18}, {"BITS", 22}, {"DINTS", 19}};
        for (const auto& [prefix, type] : kTypes)
            if (upper.rfind(prefix, 0) == 0)
                return type;
        return 0;
    }

    bool CheckAddress(quorvix::CVar&, const std::string& device, std::string& address,
                      std::int32_t& access, std::int32_t& type) override {
        auto it = devices.find(device);
        if (it == devices.end())
            return false;
        if (address.empty())
            return true;  // a server is not asked for an empty text
        for (const std::string& bad : it->second)
            if (address.find(bad) != std::string::npos)
                return false;
        const std::string upper = platform::text::ToUpperAscii(address);
        type = TypeOf(upper);
        access = 2;
        if (upper.size() >= 2 && upper.compare(upper.size() - 2, 2, ",R") == 0)
            access = 1;
        if (upper.size() >= 2 && upper.compare(upper.size() - 2, 2, ",W") == 0)
            access = 3;
        address = upper;
        return true;
    }
    bool ValidateAddress(quorvix::CVar& item, const std::string& device,
                         const std::string& address) override {
        std::string copy = address;
        std::int32_t a = 0, t = 0;
        return CheckAddress(item, device, copy, a, t);
    }
    bool RegisterWithDevice(quorvix::CVar& item, const std::string& device) override {
        if (!devices.count(device))
            return false;
        registered.push_back(item.GetName());
        return true;
    }
    bool PublishTag(quorvix::CVar& item, const std::shared_ptr<platform::opc::Tag>& tag) override {
        auto it = branches.find(item.GetParent());
        if (it == branches.end())
            return false;
        return it->second->AddLeaf(tag);
    }
    xbase::CXDateTime CycleTime(const quorvix::CVar&) override { return cycleTime; }
    std::uint32_t DefaultReadRate() override { return 500; }
    bool DefaultReadOnly() override { return false; }
};

// An installed environment, a document and a device node "D" with its branch.
class ItemTest : public ::testing::Test {
protected:
    void SetUp() override {
        quorvix::SetItemEnvironment(&env);
        device.SetKind(xbase::kKindDevice);
        device.SetName("D");
        auto branch = std::make_shared<platform::opc::Branch>("D");
        env.root->AddBranch(branch);
        env.branches[&device] = branch;
    }
    void TearDown() override { quorvix::SetItemEnvironment(nullptr); }

    // A device-bound item of device D (not started).
    quorvix::CVar* NewItem(const std::string& name, const std::string& address) {
        auto* v = new quorvix::CVar;
        items.push_back(v);
        v->SetDocument(&document);
        v->SetParent(&device);
        v->SetName(name);
        v->SetDeviceName("D");
        v->AddFlagsA(quorvix::kVarDeviceBound);
        if (!address.empty()) {
            EXPECT_TRUE(v->SetAddress(address)) << address;
        }
        return v;
    }
    // An internal variable below device D's node (not bound to it).
    quorvix::CVar* NewInternal(const std::string& name) {
        auto* v = new quorvix::CVar;
        items.push_back(v);
        v->SetDocument(&document);
        v->SetParent(&device);
        v->SetName(name);
        v->SetState(quorvix::kStateConnected);
        return v;
    }

    ~ItemTest() override {
        for (quorvix::CVar* v : items) {
            v->Stop();
            v->ReleaseShared();
        }
    }

    FakeEnvironment env;
    FakeDocument document;
    xbase::CXObject device;
    std::vector<quorvix::CVar*> items;
};

}  // namespace itemtest
