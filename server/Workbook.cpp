// The workbook file: the configuration tree as XML, written and read by the tree.

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <optional>
#include <set>
#include <vector>

#include "base/LockAble.h"
#include "base/XParser.h"
#include "base/XParserElement.h"
#include "platform/DataRoot.h"
#include "platform/log/ProgramLog.h"
#include "platform/os/ServiceControl.h"
#include "platform/registry/Registry.h"
#include "server/Data.h"
#include "server/Device.h"
#include "server/Identifier.h"
#include "server/Lanes.h"
#include "server/Var.h"
#include "server/WorkbookProblems.h"

namespace quorvix {

namespace {

constexpr const char* kWorkbookElement = "QuorvixWorkbook";
// How many steps pass between two looks at the stop signal, both while the tree is read and in
// each lane of the address check.
constexpr std::uint32_t kItemsPerStopCheck = 2000;
constexpr const char* kDeclaration = "xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\"";

// Items of the node, built-in ones left out, under the node's lock so the cycle thread and
// the toolkit see a consistent list.
bool StoreItems(CIdentifier& node, xbase::CXParserElement& element) {
    // Waits without limit, yet the answer is kept, so that Unlock runs just when the lock was
    // taken.
    const bool locked = node.LockFor("CData::StoreXML", xbase::CLockAble::kInfinite);
    bool ok = true;
    for (int i = 0; i < node.GetVarCount(); ++i) {
        CVar* item = node.GetVar(i);
        if (item->IsBuiltIn())
            continue;
        // The call stands before `&& ok`, so the remaining items are still stored after one has
        // failed; the failure itself is kept.
        ok = item->StoreXML(*element.AddElement("Item")) && ok;
    }
    if (locked)
        node.Unlock();
    return ok;
}

}  // namespace

// Builds the whole document in memory first and touches the file in the last step. Without a root
// node a workbook with no devices is written.
bool CData::SaveWorkbook(const std::string& path) {
    xbase::CXParser parser;
    parser.Root().AddChild(std::make_unique<xbase::CXParserObject>(
        nullptr, xbase::CXParserObject::kProcessing, kDeclaration));
    xbase::CXParserElement* book = parser.Root().AddElement(kWorkbookElement);
    // A workbook that cannot be stored whole is not written: the old file stays.
    if (GetRoot() && !StoreXML(*book, GetRoot()))
        return false;
    return parser.SaveToFile(path);
}

// Walks the tree recursively, with one element for each device or group. The root node gets none,
// so the devices land directly under the workbook element. A node without an object is left out
// with its subtree, and that counts as success.
bool CData::StoreXML(xbase::CXParserElement& element, xbase::CXTreeNode* node) {
    if (!node)
        return false;
    xbase::CXParserElement* under = &element;
    if (node != GetRoot()) {
        xbase::CXObject* object = node->GetObject();
        if (!object)
            return true;
        if (object->GetKind() == xbase::kKindDevice) {
            under = element.AddElement("Device");
        } else if (object->GetKind() == xbase::kKindGroup) {
            under = element.AddElement("Group");
        } else {
            return true;  // not part of the file, nor is its subtree
        }
        // Devices and groups are both CIdentifier; the kind checks above are what makes this cast
        // valid.
        auto* identifier = static_cast<CIdentifier*>(object);
        if (!identifier->StoreXML(*under))
            return false;
        if (!StoreItems(*identifier, *under))
            return false;
    }
    // Child groups come after the node's own items, and go into `under`, which for the root is
    // still the element passed in.
    for (int i = 0; i < node->GetChildCount(); ++i)
        if (!StoreXML(*under, node->GetChild(i)))
            return false;
    return true;
}

// Called once per element about to be loaded; it asks for the signal on the 2000th call and then
// starts counting again. Once a stop has been seen the answer stays true, so each level of the
// recursion leaves in turn.
bool CData::LoadStopRequested() {
    if (!m_loadStopped && ++m_loadCount >= kItemsPerStopCheck) {
        m_loadCount = 0;
        m_loadStopped = platform::StopSignalPending();
    }
    return m_loadStopped;
}

// Reads the file in three stages: parse the XML, build devices, groups and items, then check the
// addresses. Entries that are refused or corrected are gathered in m_problems and do not by
// themselves make the answer false; an unreadable file or a stop does.
bool CData::LoadWorkbook(const std::string& path) {
    m_loadCount = 0;
    m_loadStopped = false;
    m_problems.clear();
    // The items' addresses are checked once the tree is read, every device's in its own lane.
    std::vector<LoadedAddress> loaded;
    // While this pointer is set, LoadItem puts addresses aside here instead of asking the device
    // at once.
    m_loadedAddresses = &loaded;
    // The pointer refers to a local vector, so it is cleared on every way out of the function,
    // early returns included.
    struct Reset {
        std::vector<LoadedAddress>*& pointer;
        ~Reset() { pointer = nullptr; }
    } reset{m_loadedAddresses};
    xbase::CXParser parser;
    parser.SetStopCheck(&platform::StopSignalPending);
    // The report that ended the parse, for the log: the engineer needs the line and column.
    WorkbookProblem error;
    // The lambda captures nothing and reaches the problem through `user`. The two codes left out
    // are not recorded; of the others the last report overwrites those before it.
    parser.SetErrorCallback(
        [](int code, const char* message, int line, int column, void* user) {
            if (code != xbase::CXParser::kErrBadEntity &&
                code != xbase::CXParser::kErrUnexpectedEndTag) {
                auto* e = static_cast<WorkbookProblem*>(user);
                e->line = line;
                e->column = column;
                e->reason = message;
            }
        },
        &error);
    if (!parser.ParseFile(path)) {
        // A stopped parse fails as well, so the signal is asked first; otherwise a stop would be
        // listed as a fault of the file.
        if (platform::StopSignalPending()) {
            platform::LogError("Parsing '%s' stopped", path.c_str());
            return false;
        }
        if (error.reason.empty())
            error.reason = "the file cannot be read as XML";
        platform::LogError("Parsing '%s' fails - %s", path.c_str(), DescribeProblem(error).c_str());
        m_problems.push_back(std::move(error));
        return false;
    }
    const xbase::CXParserElement* book = parser.Root().FindElement(kWorkbookElement, false);
    if (!book) {
        platform::LogError("Parsing '%s' fails - missing QuorvixWorkbook", path.c_str());
        m_problems.push_back({0, 0, {}, {}, {}, "no QuorvixWorkbook element: not a workbook"});
        return false;
    }
    // The root takes the file's name without folder and extension: "plant.xml" gives "plant".
    if (xbase::CXObject* root = GetRootObject())
        root->SetName(std::filesystem::path(path).stem().string());

    bool all = true;
    for (const auto& child : book->GetChildren()) {
        if (child->Kind() != xbase::CXParserObject::kElement)
            continue;
        const auto& element = static_cast<const xbase::CXParserElement&>(*child);
        // Device elements are matched without regard to case, whereas LoadChildren compares group
        // and item elements with case.
        if (!element.NameEquals("device", false)) {
            // "recordsets" holds database bindings, which a workbook does not keep.
            if (!element.NameEquals("recordsets", false))
                Problem(
                    element.Line(), {}, {}, {},
                    "element '" + element.Name() + "' skipped: a workbook holds Device elements");
            continue;
        }
        // Leaving the loop is enough: the flag is remembered and tested again below.
        if (LoadStopRequested())
            break;
        if (!LoadDeviceWorksheet(element)) {
            platform::LogError("Parsing '%s' fails - LoadDeviceWorksheet failed", path.c_str());
            all = false;
        }
    }
    // Checking can itself be stopped and then sets the flag, so the test that follows must come
    // after it.
    if (!m_loadStopped)
        CheckLoadedAddresses(loaded);
    if (m_loadStopped) {
        platform::LogError("Loading '%s' stopped", path.c_str());
        return false;
    }
    // Address problems are found after the whole tree has been read, so the list is not in file
    // order yet. The stable sort keeps problems of one line in the order they were found.
    std::stable_sort(
        m_problems.begin(), m_problems.end(),
        [](const WorkbookProblem& a, const WorkbookProblem& b) { return a.line < b.line; });
    for (const WorkbookProblem& problem : m_problems)
        platform::LogError("Workbook '%s': %s", path.c_str(), DescribeProblem(problem).c_str());
    return all;
}

void CData::Problem(int line, std::string device, std::string group, std::string item,
                    std::string reason) {
    // The column is 0, which DescribeProblem leaves out; the callers know just the element's line.
    m_problems.push_back(
        {line, 0, std::move(device), std::move(group), std::move(item), std::move(reason)});
}

// Climbs from `parent`, itself included, up to the device and puts each group name in front. For
// group B inside group A of device D it gives "D" and "A.B". Above an object of another kind it
// stops, and the device stays empty.
void CData::Where(xbase::CXObject* parent, std::string& device, std::string& group) const {
    device.clear();
    group.clear();
    for (xbase::CXObject* at = parent; at; at = at->GetParent()) {
        if (at->GetKind() == xbase::kKindDevice) {
            device = at->GetName();
            break;
        }
        if (at->GetKind() != xbase::kKindGroup)
            break;
        group = group.empty() ? at->GetName() : at->GetName() + "." + group;
    }
}

bool CData::LoadDeviceWorksheet(const xbase::CXParserElement& element) {
    auto* device = new CDevice;
    device->SetDocument(GetDocument());
    const xbase::CXAttribute* name = element.FindAttribute("Name", false);
    const std::string named = name ? name->GetValue() : std::string();
    // Stays 0 when LoadXML fails, so an unreadable device and one that could not be added share
    // the refusal below.
    int32_t id = 0;
    if (device->LoadXML(element))
        id = AddDevice(device);
    if (id == 0) {
        // A device without an id was not taken over, so the reference made by `new` is dropped
        // here.
        device->ReleaseShared();
        Problem(element.Line(), named, {}, {},
                !name           ? "a Device without a Name: refused with its groups and items"
                : named.empty() ? "a Device with an empty Name: refused with its groups and items"
                : !element.FindAttribute("CLSID", false)
                    ? "the device has no CLSID: refused with its groups and items"
                    : "the device cannot be added: refused with its groups and items");
        // The entry is refused and named; the rest of the workbook serves.
        return true;
    }
    // The name is compared with the text in the file, so a correction made while reading shows up
    // as a difference.
    if (device->GetName() != named)
        Problem(element.Line(), device->GetName(), {}, {},
                "the name '" + named +
                    "' holds a character device names cannot (\\ / blank . , |): read as '" +
                    device->GetName() + "'");
    // When the lookup by name answers another object, that one stands in front of this device. The
    // device is kept all the same.
    if (FindDeviceByName(device->GetName()) != device)
        Problem(element.Line(), device->GetName(), {}, {},
                "a second device of this name: its items cannot be reached by their names");
    // A registry lock held by another process keeps the server from being found or started:
    // that is the cause to name, not a missing registration.
    if (device->IsServerMissing())
        Problem(element.Line(), device->GetName(), {}, {},
                platform::Registry::LockGiveUps() > 0
                    ? "its communication server could not be created: the registry lock " +
                          (platform::DataRoot() / "registry.lock").string() +
                          " is held by another process"
                    : "no communication server is registered for its CLSID " +
                          element.FindAttribute("CLSID", false)->GetValue() +
                          ": the device is kept, its items fail");
    // A refused connection text is reported, and loading goes on with the groups and items, so the
    // workbook keeps its contents.
    if (const std::string refusal = device->GetConnectionRefusal(); !refusal.empty()) {
        const std::string reason = device->GetConnectionRefusalReason();
        const xbase::CXAttribute* connection = element.FindAttribute("Connection", false);
        Problem(element.Line(), device->GetName(), {}, {},
                "the connection text '" + (connection ? connection->GetValue() : std::string()) +
                    "' is refused by the device's server" + (reason.empty() ? "" : ": " + reason) +
                    ": the device is kept, it and its items fail");
    }
    // The answer may be dropped: false means a stop, which m_loadStopped remembers for the callers
    // above.
    LoadChildren(element, id);
    return true;
}

// Loads the elements under one device or group and calls itself for each group that was accepted.
// False means a stop was requested; refused or unknown elements are reported and passed over.
bool CData::LoadChildren(const xbase::CXParserElement& element, int32_t parentId) {
    // Names are compared among siblings, with groups and items apart: a group and an item may
    // share a name, and so may items in different groups.
    std::set<std::string> groups, items;
    for (const auto& child : element.GetChildren()) {
        if (child->Kind() != xbase::CXParserObject::kElement)
            continue;
        const auto& sub = static_cast<const xbase::CXParserElement&>(*child);
        if (LoadStopRequested())
            return false;
        // "Group" is what StoreXML writes; "Identifier" is read as the same thing.
        if (sub.NameEquals("Identifier", true) || sub.NameEquals("Group", true)) {
            // An id of 0 means the group was refused and already reported. Its contents are not
            // visited, so they cause no further messages.
            if (const int32_t id = LoadIdentifier(sub, parentId)) {
                if (!groups.insert(GetObjectById(id)->GetName()).second) {
                    std::string device, group;
                    Where(GetObjectById(id), device, group);
                    Problem(
                        sub.Line(), device, group, {},
                        "a second group of this name: its items cannot be reached by their names");
                }
                LoadChildren(sub, id);
            }
        } else if (sub.NameEquals("Item", true)) {
            // A refused item comes back as null and is not entered in the set. The corrected names
            // are compared, so "A.1" and "A_1" count as the same item name.
            if (CVar* item = LoadItem(sub, parentId);
                item && !items.insert(item->GetName()).second) {
                std::string device, group;
                Where(GetObjectById(parentId), device, group);
                Problem(sub.Line(), device, group, item->GetName(),
                        "a second item of this name: only the first is reached by its name");
            }
        } else {
            std::string device, group;
            Where(GetObjectById(parentId), device, group);
            Problem(sub.Line(), device, group, {},
                    "element '" + sub.Name() +
                        "' skipped: a device or group holds Item and Group elements (names "
                        "compared with case)");
        }
    }
    return true;
}

// Answers the id of the new group, or 0 after reporting the refusal.
int32_t CData::LoadIdentifier(const xbase::CXParserElement& element, int32_t parentId) {
    auto* group = new CIdentifier;
    group->SetDocument(GetDocument());
    int32_t id = 0;
    if (group->LoadXML(element))
        id = AddIdentifier(group, parentId);
    std::string device, path;
    if (id == 0) {
        // The group never got into the tree, so its reference is dropped and the problem is placed
        // at its parent.
        group->ReleaseShared();
        Where(GetObjectById(parentId), device, path);
        const xbase::CXAttribute* name = element.FindAttribute("Name", false);
        Problem(element.Line(), device, path, {},
                !name ? "a Group without a Name: refused with its groups and items"
                : name->GetValue().empty()
                    ? "a Group with an empty Name: refused with its groups and items"
                    : "the group cannot be added: refused with its groups and items");
        return 0;
    }
    const std::string named = element.FindAttribute("Name", false)->GetValue();
    if (group->GetName() != named) {
        Where(group, device, path);
        Problem(element.Line(), device, path, {},
                "the name '" + named +
                    "' holds a character group names cannot (\\ / blank . , |): read as '" +
                    group->GetName() + "'");
    }
    return id;
}

// Makes an item under the device or group and returns it, or null when it was refused. The tree
// holds the item after a successful AddVar; until then it belongs to this method.
CVar* CData::LoadItem(const xbase::CXParserElement& element, int32_t parentId) {
    xbase::CXObject* parent = GetObjectById(parentId);
    // Items hang under devices and groups; with another parent, or an id that finds nothing, no
    // item is made.
    if (!parent ||
        (parent->GetKind() != xbase::kKindDevice && parent->GetKind() != xbase::kKindGroup))
        return nullptr;
    auto* item = new CVar;
    item->SetDocument(GetDocument());
    // The item checks its address with its device while it reads, or (while a workbook is
    // read) once the workbook is read.
    item->SetParent(parent);
    std::optional<std::string> address;
    std::vector<std::string> notes;
    // During a workbook load the address is kept aside and corrections are collected; otherwise
    // LoadXML takes the address at once and `notes` stays empty.
    const bool read = m_loadedAddresses
                          ? item->LoadAttributes(element, FindParentDevice(parent), address, &notes)
                          : item->LoadXML(element, FindParentDevice(parent));
    std::string device, group;
    if (!read || !AddVar(item, parentId)) {
        // Not in the tree, so the reference is dropped here, before the problem is recorded at the
        // parent.
        item->ReleaseShared();
        Where(parent, device, group);
        Problem(element.Line(), device, group, {}, "an Item without a Name: refused");
        return nullptr;
    }
    // Most items have nothing to name: their place is looked up only for those that do.
    if (!notes.empty())
        Where(parent, device, group);
    for (std::string& note : notes)
        Problem(element.Line(), device, group, item->GetName(), std::move(note));
    // The data type is noted now, before the device is asked, so that a type changed by the
    // address can be told later. The entry points to the item without owning it, so the item has
    // to stay in the tree until the check is over.
    if (m_loadedAddresses)
        m_loadedAddresses->push_back(
            {item, std::move(address), element.Line(), item->GetDataType(), true, {}});
    return item;
}

// Works in two phases: the lanes ask the devices and write into their own entries, then a plain
// loop reports what was found. Problem is called in the second phase alone, because it appends to
// a list that has no lock here.
void CData::CheckLoadedAddresses(std::vector<LoadedAddress>& loaded) {
    // The lanes work on pointers into `loaded`, so that vector must not grow or shrink while they
    // run.
    std::vector<LoadedAddress*> entries;
    entries.reserve(loaded.size());
    for (LoadedAddress& entry : loaded)
        entries.push_back(&entry);
    // An item asks the device of its name: the items of one device name share a lane.
    const auto lanes = LanesByKey(
        entries, [](const LoadedAddress* entry) { return entry->item->GetDeviceName(); });
    // Shared by the lanes: when one of them sees the signal, the others leave at their next item.
    std::atomic<bool> stopped{false};
    RunLanes(lanes.size(), [&](std::size_t lane) {
        std::uint32_t count = 0;
        for (LoadedAddress* entry : lanes[lane]) {
            // The count is kept per lane, so a lane with fewer than 2000 items does not ask for
            // the signal itself.
            if (++count % kItemsPerStopCheck == 0 && platform::StopSignalPending())
                stopped = true;
            if (stopped)
                return;
            entry->taken = entry->item->TakeLoadedAddress(entry->address);
            // The device may have supplied the data type just now, so the conversion is fitted
            // after the address and not for a refused one.
            if (entry->taken)
                entry->item->FitConversion(entry->conversionNote);
        }
    });
    if (stopped) {
        // Passes the stop on to LoadWorkbook, which then gives up the load; what the lanes found
        // so far is not reported.
        m_loadStopped = true;
        return;
    }
    // Named in the file's order, once every lane is done.
    for (LoadedAddress& entry : loaded) {
        CVar& item = *entry.item;
        const std::int32_t type = item.GetDataType();
        // A declared 0 leaves the type to the address, and a resulting 0 means none was found;
        // neither is a contradiction. Declared 3 and answered 5 is one, and 5 is kept.
        const bool retyped = entry.declaredType != 0 && type != 0 && entry.declaredType != type;
        if (entry.taken && !retyped && entry.conversionNote.empty())
            continue;
        std::string device, group;
        Where(item.GetParent(), device, group);
        if (!entry.taken) {
            // The device is looked up by the item's device name and may be missing; the refusal is
            // then worded without a reason.
            CDevice* owner = FindDeviceByName(item.GetDeviceName());
            std::string why;
            if (owner && owner->IsServerMissing()) {
                // Named once with its device.
                why = "Device '" + device + "' has no communication server on this computer.";
            } else {
                // The rule the address breaks, when the server says it.
                const std::string reason =
                    owner ? owner->AddressRefusal(item.GetAddress()) : std::string();
                why = "The server of device '" + device + "' refuses the address '" +
                      item.GetAddress() + "'" + (reason.empty() ? "" : ": " + reason) + ".";
                Problem(entry.line, device, group, item.GetName(),
                        "the address '" + item.GetAddress() +
                            "' is refused by the device's server" +
                            (reason.empty() ? "" : ": " + reason) + ": the item is kept and fails");
            }
            // Set for a missing server as well, where no problem is listed for the item, so
            // GetRefusal can still say why it fails.
            item.SetRefusal(why);
            continue;
        }
        if (retyped)
            Problem(entry.line, device, group, item.GetName(),
                    "DataType " + std::to_string(entry.declaredType) +
                        " differs from the type the device's server gives the address (" +
                        std::to_string(type) + "): " + std::to_string(type) + " is taken");
        // Stands beside the type message, not instead of it: one item can have both its type and
        // its conversion corrected.
        if (!entry.conversionNote.empty())
            Problem(entry.line, device, group, item.GetName(), std::move(entry.conversionNote));
    }
}

std::string DescribeProblem(const WorkbookProblem& problem) {
    std::string text;
    if (problem.line > 0) {
        text = "line " + std::to_string(problem.line);
        if (problem.column > 0)
            text += ", column " + std::to_string(problem.column);
        text += ": ";
    }
    std::string where;
    auto part = [&](const char* what, const std::string& name) {
        if (name.empty())
            return;
        // The comma goes in front of later parts, so there is none at the start when the device is
        // empty.
        if (!where.empty())
            where += ", ";
        where += std::string(what) + " '" + name + "'";
    };
    part("device", problem.device);
    part("group", problem.group);
    part("item", problem.item);
    if (!where.empty())
        text += where + ": ";
    return text + problem.reason;
}

// One line per problem up to `limit`, then a count of the rest: 12 problems with a limit of 10
// give ten lines and "... and 2 more". An empty list gives an empty text.
std::string DescribeProblems(const std::vector<WorkbookProblem>& problems, std::size_t limit) {
    std::string text;
    for (std::size_t i = 0; i < problems.size() && i < limit; ++i)
        text += DescribeProblem(problems[i]) + "\n";
    if (problems.size() > limit)
        text += "... and " + std::to_string(problems.size() - limit) + " more (all in the log)\n";
    return text;
}

}  // namespace quorvix
