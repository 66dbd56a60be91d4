/*
 * Simulates a small program behind the toolkit: a workbook of devices whose tags keep their values
 * in memory. The creator, root and server object share one workbook. An item id goes through
 * Resolve and DeviceAccepts, either to be validated by the server object or to become a tag in
 * CreateTag; a request on a tag then ends in HandleRequest, which answers from the simulated value
 * or the set failure. Items published by AddItem are also indexed by path, so tests can reach them
 * and steer their values.
 */
#include <chrono>

#include "platform/opc/tests/TestBinding.h"
#include "platform/text/NoCase.h"

namespace platform::opc::test {

TestTag::TestTag(std::shared_ptr<TestWorkbook> workbook, std::string name)
    : Tag(std::move(name)), workbook_(std::move(workbook)) {
    // The workbook's table owns its tags, so a tag refers back only weakly; a shared pointer here
    // would form a cycle and neither would be freed.
    if (auto wb = workbook_.lock())
        ++wb->tagsCreated;
}

TestTag::~TestTag() {
    (void)ItemId();
    if (auto wb = workbook_.lock())
        ++wb->tagsDestroyed;
}

void TestTag::SetSim(Value v, Quality q) {
    std::lock_guard lock(mutex_);
    value_ = {std::move(v), q, std::chrono::system_clock::now()};
}

void TestTag::SetFailure(std::string reason) {
    std::lock_guard lock(mutex_);
    failure_ = std::move(reason);
}

Value TestTag::LastWritten() const {
    std::lock_guard lock(mutex_);
    return written_;
}

void TestTag::HoldWrites(bool hold) {
    std::lock_guard lock(mutex_);
    holdWrites_ = hold;
}

void TestTag::LandWrites() {
    std::lock_guard lock(mutex_);
    // One held value is kept, so of two held writes, 5 and then 6, only 6 lands. Without a held
    // write the value and its timestamp stay as they are.
    if (held_)
        value_ = {*held_, OPC_QUALITY_GOOD, std::chrono::system_clock::now()};
    held_.reset();
}

void TestTag::HandleRequest(Request& request) {
    std::lock_guard lock(mutex_);
    if (!failure_.empty()) {
        // A failed read still counts, a failed write does not, and LastWritten keeps its earlier
        // value.
        reads_ += request.Kind() == RequestKind::Read;
        request.SetErrorText(failure_);
        request.SetQuality(OPC_QUALITY_DEVICE_FAILURE);
        request.Complete(E_FAIL);
        return;
    }
    if (request.Kind() == RequestKind::Read) {
        ++reads_;
        request.SetValue(value_.value);
        request.SetQuality(value_.quality);
        request.SetTimestamp(value_.timestamp);
    } else {
        ++writes_;
        written_ = request.WrittenValue();
        // LastWritten shows a held write at once, while reads go on returning the old value until
        // LandWrites.
        if (holdWrites_)
            held_ = written_;
        else
            value_ = {written_, OPC_QUALITY_GOOD, std::chrono::system_clock::now()};
    }
    request.Complete(S_OK);
}

bool TestTag::AddLeaf(const std::shared_ptr<Tag>& tag) {
    auto wb = workbook_.lock();
    if (wb && wb->running)
        return true;
    return Tag::AddLeaf(tag);
}

bool TestWorkbook::DeviceAccepts(const std::string& device, const std::string& address) const {
    bool known = false;
    for (const auto& d : devices)
        known = known || d == device;
    return known && !address.empty() && address.find("BAD") == std::string::npos;
}

// The first segment picks the device only when it names one exactly; otherwise the whole id,
// separators as given, is an address on the first device. Plc1/DB10/DBW4,r gives Plc1 and
// DB10.DBW4,r, while Unknown.MW10 gives Plc1 and Unknown.MW10. An id that ends right after the
// device's dot leaves an empty address and is rejected. Both outputs may be overwritten even when
// the answer is false.
bool TestWorkbook::Resolve(const std::string& id, std::string& device, std::string& address) const {
    std::string copy = id;
    for (auto& c : copy)
        if (c == '\\' || c == '/' || c == '|')
            c = '.';
    if (devices.empty())
        return false;
    const auto dot = copy.find('.');
    device = devices.front();
    address = id;
    if (dot != std::string::npos) {
        const std::string first = copy.substr(0, dot);
        for (const auto& d : devices)
            if (d == first)
                device = d, address = copy.substr(dot + 1);
    }
    return !address.empty();
}

std::shared_ptr<TestTag> TestWorkbook::AddItem(Entry& entry, const std::string& device,
                                               const std::string& group, const std::string& name,
                                               VarType type, Value value, unsigned access) {
    auto root = entry.GetRoot();
    std::shared_ptr<Element> parent = root->Find(device);
    // Branches are made on first use and shared afterwards: the second item of Plc1 finds the
    // branch the first one made.
    if (!parent) {
        auto b = entry.CreateBranch(device);
        root->AddBranch(b);
        parent = b;
    }
    if (!group.empty()) {
        auto g = root->Find(device + "." + group);
        if (!g) {
            auto b = entry.CreateBranch(group);
            parent->AddBranch(b);
            g = b;
        }
        parent = g;
    }
    auto tag = std::make_shared<TestTag>(shared_from_this(), name);
    tag->device = device;
    tag->address = name;
    tag->SetDataType(type);
    tag->SetAccessRights(access);
    tag->SetSim(std::move(value));
    parent->AddLeaf(tag);
    std::lock_guard lock(mutex_);
    // The key is the full path, which a tag has only once it hangs below the root, so this must
    // follow AddLeaf. Plc1, Group1 and Temp give Plc1.Group1.Temp.
    items_[tag->ItemId()] = tag;
    return tag;
}

std::shared_ptr<TestTag> TestWorkbook::FindItem(const std::string& path) const {
    std::lock_guard lock(mutex_);
    auto it = items_.find(path);
    return it == items_.end() ? nullptr : it->second;
}

bool TestRoot::AddLeaf(const std::shared_ptr<Tag>& tag) {
    if (workbook_->running)
        return true;  // acknowledged, nothing inserted
    return Root::AddLeaf(tag);
}

bool TestServerObject::ValidateItemId(const std::string& itemId) {
    // Counted before the checks, so refused and empty ids count too.
    ++workbook_->validations;
    if (workbook_->whileValidating)
        workbook_->whileValidating(itemId);
    std::string device, address;
    if (itemId.empty() || !workbook_->Resolve(itemId, device, address))
        return false;
    return workbook_->DeviceAccepts(device, address);
}

VarType TestServerObject::GetItemDataType(const std::string& itemId) {
    auto item = workbook_->FindItem(itemId);
    return item ? item->DataType() : VT_EMPTY;
}

std::shared_ptr<Server> TestCreator::CreateServer(unsigned) {
    return std::make_shared<TestServerObject>(workbook_);
}

std::shared_ptr<Root> TestCreator::CreateRoot() {
    return std::make_shared<TestRoot>(workbook_);
}

std::shared_ptr<Tag> TestCreator::CreateTag(const std::string& itemId) {
    std::string device, address;
    if (!workbook_->Resolve(itemId, device, address))
        return nullptr;
    // The name leaves out the suffix added below, so Plc1.MW4 keeps that path in the tree while
    // its address field becomes MW4,RW.
    auto tag = std::make_shared<TestTag>(workbook_, address);
    tag->device = device;
    tag->address = address;
    using text::EndsWithNoCase;
    if (!EndsWithNoCase(address, ",R") && !EndsWithNoCase(address, ",W") &&
        !EndsWithNoCase(address, ",RW") && !EndsWithNoCase(address, ",WR"))
        tag->address += ",RW";
    tag->SetDataType(VT_I4);
    // A refused address still yields a tag, but one with no simulated value set and outside the
    // tree.
    if (workbook_->DeviceAccepts(device, address)) {
        tag->SetSim(Value::I4(0), OPC_QUALITY_WAITING_FOR_INITIAL_DATA);
        if (auto branch = entry_.GetRoot()->Find(device))
            branch->AddLeaf(tag);
    }
    return tag;
}

void TestEventHandler::OnLastObjectReleased() {
    std::lock_guard lock(mutex_);
    ++released;
    cv_.notify_all();
}

bool TestEventHandler::WaitReleased(int count, int timeoutMs) {
    std::unique_lock lock(mutex_);
    // The condition is tested before the first wait, so releases that came earlier count; false
    // means the timeout passed first.
    return cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                        [&] { return released >= count; });
}

void TestTraceHandler::GetUserMaskText(std::uint32_t mask, std::string& buffer) {
    switch (mask) {
        case 0x10000000:
            buffer = "U1 ";
            break;
        case 0x20000000:
            buffer = "U2 ";
            break;
        case 0x40000000:
            buffer = "U3 ";
            break;
        case 0x80000000:
            buffer = "U4 ";
            break;
        // Other masks leave the caller's buffer as it was.
        default:
            break;
    }
}

HRESULT TestTraceHandler::SaveTraceOptions(const TraceOptions&) {
    ++saves;
    return S_OK;
}

TestBinding::TestBinding() {
    entry.SetTraceHandler(traces);
    entry.Initialize(1, "{E4EBF7FA-CCAC-4125-A611-EAC4981C00EA}");
    // Must come before the first AddItem, which hangs its branches below the root that this
    // creator makes.
    entry.SetCreator(std::make_shared<TestCreator>(workbook, entry));
    entry.SetEventHandler(events);
    RegistrationData reg;
    reg.vendor = "Quorvix by kv";
    reg.majorVersion = 1;
    reg.build = 1;
    entry.SetRegistration(reg);
    entry.SetXmlDaPath("/DA");
    entry.SetClientCheck(30000, 0, 180000);
    entry.SetMinUpdateRate(100);
    workbook->AddItem(entry, "Plc1", "Group1", "Temp", VT_R8, Value::R8(21.5));
    workbook->AddItem(entry, "Plc1", "Group1", "Setpoint", VT_I4, Value::I4(10));
    workbook->AddItem(entry, "Plc1", "Group1", "Name", VT_BSTR, Value::String("pump"));
    workbook->AddItem(entry, "Plc1", "Group1", "Flags", VT_ARRAY | VT_UI2,
                      Value::Array(VT_UI2, {Value::Ui2(1), Value::Ui2(2), Value::Ui2(3)}));
    workbook->AddItem(entry, "Plc1", "Group1", "Status", VT_I4, Value::I4(3), OPC_ACCESS_READABLE);
    workbook->AddItem(entry, "Plc1", "Group1", "Command", VT_I4, Value::I4(0),
                      OPC_ACCESS_WRITEABLE);
    workbook->AddItem(entry, "Plc2", "", "Counter", VT_UI4, Value::Ui4(0));
}

TestBinding::~TestBinding() {
    // Runs while the workbook and the handlers are still members, so the entry can use them as it
    // shuts down.
    entry.Terminate();
}

}  // namespace platform::opc::test
