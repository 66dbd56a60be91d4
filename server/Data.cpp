/*
 * Builds and searches the tree of devices and groups, and runs the walks that start, read, write
 * and stop them. Adding and lookup go through node ids or names, and a kind check or dynamic_cast
 * comes before an object is used as a device or group. The start walks split the root's children
 * into lanes that may run side by side, while reading, writing and stopping go through the devices
 * on the calling thread. ReadDevices compares the wake count with the one it saw last and begins
 * each device's cycle; WriteDevices then asks each device whether its write pass is due, and
 * devices that share a server are put in the order of their waiting writes.
 */
#include "server/Data.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "base/LockAble.h"
#include "base/StringHelpers.h"
#include "base/XParser.h"
#include "base/XParserElement.h"
#include "platform/log/ProgramLog.h"
#include "server/CycleThread.h"
#include "server/Device.h"
#include "server/Identifier.h"
#include "server/Lanes.h"
#include "server/Var.h"

namespace quorvix {

QUORVIX_IMPLEMENT_SERIAL(CData, xbase::CXTree, 0)

namespace {

// Null or an object of another kind is refused. AddVar relies on this check for its static_cast to
// CIdentifier.
bool IsNodeKind(const xbase::CXObject* object) {
    return object &&
           (object->GetKind() == xbase::kKindDevice || object->GetKind() == xbase::kKindGroup);
}

// A pre-order visitor over the groups of the tree.
class CGroupVisitor : public xbase::CTreeVisitor {
public:
    explicit CGroupVisitor(bool start) : m_start(start) {}
    bool Visit(xbase::CXTreeNode* node) override {
        xbase::CXObject* object = node->GetObject();
        // Devices are passed over here, although they hold items too: ConnectDevices starts them
        // and StopDevices stops them.
        if (object && object->GetKind() == xbase::kKindGroup) {
            auto* group = static_cast<CIdentifier*>(object);
            if (m_start)
                group->Start();
            else
                group->Stop();
        }
        return true;
    }

private:
    bool m_start;
};

// Whether every device-bound item of the node and the nodes below it names `device` (empty:
// none may be device-bound).
bool ItemsRegisterWith(xbase::CXTreeNode* node, const std::string& device) {
    // A node whose object is no CIdentifier has no items to check, but its children are still
    // searched.
    if (auto* identifier = dynamic_cast<CIdentifier*>(node->GetObject())) {
        for (int i = 0; i < identifier->GetVarCount(); ++i) {
            const CVar* item = identifier->GetVar(i);
            if (item && item->IsDeviceBound() &&
                (device.empty() || item->GetDeviceName() != device))
                return false;
        }
    }
    for (int i = 0; i < node->GetChildCount(); ++i)
        if (!ItemsRegisterWith(node->GetChild(i), device))
            return false;
    return true;
}

}  // namespace

CData::CData() {
    m_typeName = "Data";
}

CData::~CData() = default;

// ---- root and nodes -------------------------------------------------------------------------

void CData::NewRoot() {
    auto* root = new xbase::CXObject;
    root->SetDocument(GetDocument());
    root->SetName(Translate("Untitled", "Data"));
    CreateRoot(NextId(), root);
}

// Takes the object over in either case: after a refusal it has been deleted, so the caller must
// not use it again.
void CData::CreateRoot(int32_t id, xbase::CXObject* object) {
    if (SetRoot(id, object))
        m_rootId = id;
    else
        delete object;  // a tree that has a root keeps it
}

xbase::CXObject* CData::GetRootObject() const {
    xbase::CXTreeNode* root = GetRoot();
    return root ? root->GetObject() : nullptr;
}

xbase::CXObject* CData::GetObjectById(int32_t id) const {
    xbase::CXTreeNode* node = GetNode(id);
    return node ? node->GetObject() : nullptr;
}

CIdentifier* CData::GetIdentifierById(int32_t id) const {
    // The cast of a null pointer gives null, so an unknown id and an object of another type look
    // the same to the caller.
    return dynamic_cast<CIdentifier*>(GetObjectById(id));
}

int32_t CData::AddDevice(CDevice* device) {
    if (!device || !GetRoot())
        return 0;
    const int32_t id = NextId();
    return AddNode(id, GetRoot()->GetId(), device, kAppend) ? id : 0;
}

int32_t CData::AddIdentifier(CIdentifier* group, int32_t parentId) {
    xbase::CXObject* parent = GetObjectById(parentId);
    if (!group || !IsNodeKind(parent))
        return 0;
    group->SetParent(parent);
    const int32_t id = NextId();
    return AddNode(id, parentId, group, kAppend) ? id : 0;
}

bool CData::AddVar(CVar* item, int32_t parentId) {
    xbase::CXObject* parent = GetObjectById(parentId);
    if (!item || !IsNodeKind(parent))
        return false;
    static_cast<CIdentifier*>(parent)->AddVar(item);
    return true;
}

// ---- lookups --------------------------------------------------------------------------------

CVar* CData::FindItemByPath(const char* path) const {
    if (!path || !*path || !GetRoot())
        return nullptr;
    xbase::CStringArray parts;
    // Two parts are the least, a device or group and its item. "Dev1.Tanks.Level" gives three: the
    // loop walks from the root to Dev1 and on to Tanks, and Level is then sought in the item list
    // of Tanks. A name that itself contains a dot cannot be found this way.
    if (xbase::SplitByChar(path, parts, '.') < 2)
        return nullptr;
    xbase::CXTreeNode* node = GetRoot();
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        node = node->FindChildByName(parts[i]);
        if (!node)
            return nullptr;
    }
    auto* group = dynamic_cast<CIdentifier*>(node->GetObject());
    return group ? group->FindVar(parts.back()) : nullptr;
}

bool CData::FindChildByName(int32_t parentId, const char* name, xbase::CXObject** out) const {
    // Cleared first, so the caller holds null after a failed search and not a stale pointer.
    if (out)
        *out = nullptr;
    xbase::CXTreeNode* parent = GetNode(parentId);
    if (!parent || !name)
        return false;
    for (int i = 0; i < parent->GetChildCount(); ++i) {
        xbase::CXObject* object = parent->GetChild(i)->GetObject();
        if (object && object->GetName() == name) {
            if (out)
                *out = object;
            return true;
        }
    }
    return false;
}

bool CData::FindRootChild(const std::string& name, xbase::CXObject** out) const {
    if (out)
        *out = nullptr;
    if (!GetRoot())
        return false;
    return FindChildByName(GetRoot()->GetId(), name.c_str(), out);
}

CDevice* CData::FindDeviceByName(const std::string& name) const {
    xbase::CXObject* object = nullptr;
    // A successful search has set a non-null object, so its kind can be read without another
    // check.
    if (!FindRootChild(name, &object) || object->GetKind() != xbase::kKindDevice)
        return nullptr;
    return static_cast<CDevice*>(object);
}

CDevice* CData::GetFirstDevice() const {
    xbase::CXTreeNode* root = GetRoot();
    if (!root)
        return nullptr;
    for (int i = 0; i < root->GetChildCount(); ++i) {
        xbase::CXObject* object = root->GetChild(i)->GetObject();
        if (object && object->GetKind() == xbase::kKindDevice)
            return static_cast<CDevice*>(object);
    }
    return nullptr;
}

void CData::MakeUniqueName(int32_t parentId, std::string& name) const {
    // Joined, never formatted: a name may hold any character, "%" included.
    for (unsigned n = 1;; ++n) {
        // With Pump_1 and Pump_2 taken, "Pump" becomes "Pump_3": the first free number wins, so
        // gaps left by deleted nodes are filled again.
        std::string candidate = name + "_" + std::to_string(n);
        if (!FindChildByName(parentId, candidate.c_str(), nullptr)) {
            name = std::move(candidate);
            return;
        }
    }
}

std::string CData::GetPathText(int32_t id) const {
    // Id 0 stands for the root here and so gives an empty text.
    xbase::CXTreeNode* node = id == 0 ? GetRoot() : GetNode(id);
    if (!node || node == GetRoot())
        return std::string();
    std::string text = node->GetObject() ? node->GetObject()->GetName() : std::string();
    for (xbase::CXTreeNode* up = node->GetParentNode(); up; up = up->GetParentNode()) {
        if (!up->GetObject())
            continue;
        // The text grows from the node upwards. For group Tanks in device Dev1 of workbook Plant
        // it is "Tanks", then "Dev1.Tanks", then "Plant - Dev1.Tanks"; the node without a parent
        // is the root and gets the dash.
        const char* separator = up->GetParentNode() ? "." : " - ";
        text = up->GetObject()->GetName() + separator + text;
    }
    return text;
}

// ---- walks ----------------------------------------------------------------------------------

std::vector<std::vector<xbase::CXTreeNode*>> CData::StartLanes() const {
    xbase::CXTreeNode* root = GetRoot();
    if (!root)
        return {};
    std::vector<xbase::CXTreeNode*> children;
    for (int i = 0; i < root->GetChildCount(); ++i)
        children.push_back(root->GetChild(i));
    // Items find their device by name: devices of one name share a lane.
    auto deviceName = [](xbase::CXTreeNode* node) {
        const xbase::CXObject* object = node->GetObject();
        return object && object->GetKind() == xbase::kKindDevice ? object->GetName()
                                                                 : std::string();
    };
    std::vector<std::string> names;
    auto lanes = LanesByKey(children, deviceName, &names);
    // A single lane needs no check, as nothing runs beside it. Otherwise each device-bound item
    // must name the device of its own lane, and a lane without a device name may hold no such
    // item.
    for (std::size_t lane = 0; lane < lanes.size() && lanes.size() > 1; ++lane)
        for (xbase::CXTreeNode* node : lanes[lane])
            if (!ItemsRegisterWith(node, names[lane]))
                // An item below one lane registers with the device of another: one lane keeps
                // the tree's order for every device.
                return {children};
    return lanes;
}

template <class F>
bool CData::ForEachDevice(F&& f) {
    xbase::CXTreeNode* root = GetRoot();
    if (!root)
        return true;
    // A tree without devices counts as success, as does one without a root.
    bool all = true;
    for (int i = 0; i < root->GetChildCount(); ++i) {
        xbase::CXObject* object = root->GetChild(i)->GetObject();
        // The call stands before "&& all" on purpose: the other way round, the first failure would
        // keep the remaining devices from being called.
        if (object && object->GetKind() == xbase::kKindDevice)
            all = f(*static_cast<CDevice*>(object)) && all;
    }
    return all;
}

bool CData::ConnectDevices() {
    const auto lanes = StartLanes();
    // One char per lane, not vector<bool>: lanes on different threads write their own elements,
    // and packed bits would share memory between them.
    std::vector<char> started(lanes.size(), 1);
    RunLanes(lanes.size(), [&](std::size_t lane) {
        for (xbase::CXTreeNode* node : lanes[lane]) {
            xbase::CXObject* object = node->GetObject();
            // Start comes first in the expression, so a failed device does not keep later ones in
            // its lane from starting.
            if (object && object->GetKind() == xbase::kKindDevice)
                started[lane] = static_cast<CDevice*>(object)->Start() && started[lane];
        }
    });
    return std::all_of(started.begin(), started.end(), [](char ok) { return ok != 0; });
}

bool CData::ReadDevices() {
    // The count is taken before the passes. If 4 was seen last and it is now 5, the devices are
    // told of a wake; one that arrives during the walk makes it 6 and is noticed by the next walk.
    const std::uint64_t wakes = RunCycleWakes();
    const bool woken = wakes != m_seenWakes;
    m_seenWakes = wakes;
    // A device that is not due counts as a success, so a quiet cycle does not look like a failed
    // one.
    return ForEachDevice([woken](CDevice& d) { return d.BeginCycle(woken) ? d.ReadPass() : true; });
}

bool CData::WriteDevices() {
    std::vector<CDevice*> devices;
    ForEachDevice([&](CDevice& d) {
        devices.push_back(&d);
        return true;
    });
    bool all = true;
    // Order matters among devices with the same server key; between servers no order is kept.
    for (const std::vector<CDevice*>& shared :
         LanesByKey(devices, [](const CDevice* d) { return d->GetServerKey(); })) {
        if (shared.size() == 1) {
            // A device alone on its server shares no channel with another, so its pass needs no
            // limit.
            CDevice& d = *shared.front();
            all = (d.WritePassDue() ? d.WritePass() : true) && all;
        } else {
            all = WriteInClientOrder(shared) && all;
        }
    }
    return all;
}

std::uint32_t CData::IdleMs() {
    // Stays at the maximum when there is no device; the cycle thread caps the pause at its own
    // longest value.
    std::uint32_t idle = UINT32_MAX;
    ForEachDevice([&idle](CDevice& d) {
        idle = std::min(idle, d.MsToDue());
        return true;
    });
    return idle;
}

// Devices of one server may name one address in two items, which then share a channel there
// that keeps the last value handed to it: their writes go over in the order clients made them,
// whichever device names them. The device with the oldest write passes first, and each hands
// over only writes older than every write still waiting on another. Writes made during the walk
// wait for the next one, so a device passed later never hands over a write made after one that
// waits on a device passed before.
bool CData::WriteInClientOrder(const std::vector<CDevice*>& shared) {
    // Stands for "nothing waiting": such a device sorts last and never lowers another's limit.
    constexpr std::uint64_t kNone = UINT64_MAX;
    const std::uint64_t end = CVar::NextWriteNumber();
    std::vector<std::uint64_t> oldest;
    for (const CDevice* d : shared)
        oldest.push_back(d->OldestWaitingWrite(end).value_or(kNone));
    std::vector<std::size_t> order(shared.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    // Stable, so devices with equal numbers, such as several with nothing waiting, keep the order
    // they were passed in.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return oldest[a] < oldest[b]; });
    bool all = true;
    for (std::size_t i : order) {
        // Say end is 9, device A waits with write 5 and B with 3 and 7. B passes first with limit
        // 5 and hands over 3, which leaves 7 as its oldest. A then passes with limit 7 and hands
        // over 5. Write 7 stays for a later walk.
        std::uint64_t before = end;
        for (std::size_t j = 0; j < shared.size(); ++j)
            if (j != i)
                before = std::min(before, oldest[j]);
        // A device with nothing due has no write waiting: a client's write wakes every device.
        all = (shared[i]->WritePassDue() ? shared[i]->WritePass(before) : true) && all;
        // Asked again after the pass, because what this device still holds back limits the devices
        // after it. The same end is used, so newer writes do not count.
        oldest[i] = shared[i]->OldestWaitingWrite(end).value_or(kNone);
    }
    return all;
}

bool CData::StopDevices() {
    return ForEachDevice([](CDevice& d) { return d.Stop(); });
}

bool CData::VisitGroups(bool start) {
    if (!GetRoot())
        return false;
    CGroupVisitor visitor(start);
    Walk(GetRoot()->GetId(), &visitor, nullptr);
    return true;
}

bool CData::StartGroups() {
    xbase::CXTreeNode* root = GetRoot();
    if (!root)
        return false;
    // The lanes cover the root's children and what lies below them, so the root itself is visited
    // here, before any lane starts.
    CGroupVisitor visitor(true);
    visitor.Visit(root);
    const auto lanes = StartLanes();
    RunLanes(lanes.size(), [&](std::size_t lane) {
        // Each lane has its own visitor, so the threads share no visitor state.
        CGroupVisitor laneVisitor(true);
        for (xbase::CXTreeNode* node : lanes[lane])
            Walk(node->GetId(), &laneVisitor, nullptr);
    });
    return true;
}

bool CData::StopGroups() {
    // Stopping takes one walk from the root without lanes, and gives false when there is no root.
    return VisitGroups(false);
}

}  // namespace quorvix
