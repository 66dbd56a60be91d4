#pragma once
// A small program binding for the toolkit's tests: a workbook of devices with item tables,
// shaped like the program's own (creator, server object, root, tags, handlers).

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/opc/Entry.h"
#include "platform/opc/Trace.h"

namespace platform::opc::test {

class TestWorkbook;

class TestTag : public Tag {
public:
    TestTag(std::shared_ptr<TestWorkbook> workbook, std::string name);
    // Uses the tree like a program's tag may, so a release under the toolkit's locks hangs.
    ~TestTag() override;

    void SetSim(Value v, Quality q = OPC_QUALITY_GOOD);
    // While a reason is set, reads and writes fail (E_FAIL, device failure) with it.
    void SetFailure(std::string reason);
    Value LastWritten() const;
    // While held, a write is taken (S_OK) but lands in the value only at LandWrites, as a
    // device's does some cycles later.
    void HoldWrites(bool hold);
    void LandWrites();
    int Reads() const { return reads_; }
    int Writes() const { return writes_; }

    std::string device;
    std::string address;

    void HandleRequest(Request& request) override;
    // While the run is on, a leaf below a tag is acknowledged and not inserted.
    bool AddLeaf(const std::shared_ptr<Tag>& tag) override;

private:
    std::weak_ptr<TestWorkbook> workbook_;
    mutable std::mutex mutex_;
    ValueQT value_;
    std::string failure_;
    Value written_;
    bool holdWrites_ = false;
    std::optional<Value> held_;
    std::atomic<int> reads_{0};
    std::atomic<int> writes_{0};
};

// The devices and items; a device refuses addresses that contain "BAD".
class TestWorkbook : public std::enable_shared_from_this<TestWorkbook> {
public:
    std::vector<std::string> devices{"Plc1", "Plc2"};
    std::atomic<bool> running{false};
    std::atomic<int> tagsCreated{0};
    std::atomic<int> tagsDestroyed{0};
    // The server object's validity questions, and what it does before it answers one (a
    // program's may ask another process).
    std::atomic<int> validations{0};
    std::function<void(const std::string& itemId)> whileValidating;

    bool DeviceAccepts(const std::string& device, const std::string& address) const;
    // The item id rule: device and address for an id, false when rejected.
    bool Resolve(const std::string& id, std::string& device, std::string& address) const;

    // A configured item, published below its device and group.
    std::shared_ptr<TestTag> AddItem(Entry& entry, const std::string& device,
                                     const std::string& group, const std::string& name,
                                     VarType type, Value value,
                                     unsigned access = OPC_ACCESS_READABLE | OPC_ACCESS_WRITEABLE);
    std::shared_ptr<TestTag> FindItem(const std::string& path) const;

private:
    mutable std::mutex mutex_;
    std::map<std::string, std::shared_ptr<TestTag>> items_;
};

class TestRoot : public Root {
public:
    explicit TestRoot(std::shared_ptr<TestWorkbook> wb) : workbook_(std::move(wb)) {}
    bool AddLeaf(const std::shared_ptr<Tag>& tag) override;

private:
    std::shared_ptr<TestWorkbook> workbook_;
};

class TestServerObject : public Server {
public:
    explicit TestServerObject(std::shared_ptr<TestWorkbook> wb) : workbook_(std::move(wb)) {}
    bool ValidateItemId(const std::string& itemId) override;
    bool MayServeUnknownItemIds() override { return true; }
    VarType GetItemDataType(const std::string& itemId) override;

private:
    std::shared_ptr<TestWorkbook> workbook_;
};

class TestCreator : public Creator {
public:
    TestCreator(std::shared_ptr<TestWorkbook> wb, Entry& entry)
        : workbook_(std::move(wb)), entry_(entry) {}
    std::shared_ptr<Server> CreateServer(unsigned instance) override;
    std::shared_ptr<Tag> CreateTag(const std::string& itemId) override;
    std::shared_ptr<Root> CreateRoot() override;

private:
    std::shared_ptr<TestWorkbook> workbook_;
    Entry& entry_;
};

class TestEventHandler : public EventHandler {
public:
    void OnLastObjectReleased() override;
    bool WaitReleased(int count, int timeoutMs);
    int released = 0;

private:
    std::mutex mutex_;
    std::condition_variable cv_;
};

class TestTraceHandler : public TraceHandler {
public:
    void GetUserMaskText(std::uint32_t mask, std::string& buffer) override;
    HRESULT SaveTraceOptions(const TraceOptions& options) override;
    std::atomic<int> saves{0};
};

// An entry set up with the test binding and a few items:
//   Plc1.Group1.Temp (r8 21.5), Plc1.Group1.Setpoint (i4 10), Plc1.Group1.Name (string "pump"),
//   Plc1.Group1.Flags (ui2 array 1,2,3), Plc1.Group1.Status (i4, read only),
//   Plc1.Group1.Command (i4, write only), Plc2.Counter (ui4 0).
struct TestBinding {
    TestBinding();
    ~TestBinding();
    Entry entry;
    std::shared_ptr<TestWorkbook> workbook = std::make_shared<TestWorkbook>();
    std::shared_ptr<TestEventHandler> events = std::make_shared<TestEventHandler>();
    std::shared_ptr<TestTraceHandler> traces = std::make_shared<TestTraceHandler>();
};

}  // namespace platform::opc::test
