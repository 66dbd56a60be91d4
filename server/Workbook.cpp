// The workbook file: the configuration tree as XML, written and read by the tree.

#include <atomic>
#include <filesystem>
#include <optional>
#include <vector>

#include "base/LockAble.h"
#include "base/XParser.h"
#include "base/XParserElement.h"
#include "platform/log/ProgramLog.h"
#include "platform/os/ServiceControl.h"
#include "server/Data.h"
#include "server/Device.h"
#include "server/Identifier.h"
#include "server/Lanes.h"
#include "server/Var.h"

namespace quorvix {

namespace {

constexpr const char* kWorkbookElement = "QuorvixWorkbook";
constexpr std::uint32_t kItemsPerStopCheck = 2000;
constexpr const char* kDeclaration = "xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\"";

// Items of the node, built-in ones left out, under the node's lock so the cycle thread and
// the toolkit see a consistent list.
bool StoreItems(CIdentifier& node, xbase::CXParserElement& element) {
    const bool locked = node.LockFor("CData::StoreXML", xbase::CLockAble::kInfinite);
    bool ok = true;
    for (int i = 0; i < node.GetVarCount(); ++i) {
        CVar* item = node.GetVar(i);
        if (item->IsBuiltIn())
            continue;
        ok = item->StoreXML(*element.AddElement("Item")) && ok;
    }
    if (locked)
        node.Unlock();
    return ok;
}

}  // namespace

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
        auto* identifier = static_cast<CIdentifier*>(object);
        if (!identifier->StoreXML(*under))
            return false;
        if (!StoreItems(*identifier, *under))
            return false;
    }
    for (int i = 0; i < node->GetChildCount(); ++i)
        if (!StoreXML(*under, node->GetChild(i)))
            return false;
    return true;
}

bool CData::LoadStopRequested() {
    if (!m_loadStopped && ++m_loadCount >= kItemsPerStopCheck) {
        m_loadCount = 0;
        m_loadStopped = platform::StopSignalPending();
    }
    return m_loadStopped;
}

bool CData::LoadWorkbook(const std::string& path) {
    m_loadCount = 0;
    m_loadStopped = false;
    // The items' addresses are checked once the tree is read, every device's in its own lane.
    std::vector<LoadedAddress> loaded;
    m_loadedAddresses = &loaded;
    struct Reset {
        std::vector<LoadedAddress>*& pointer;
        ~Reset() { pointer = nullptr; }
    } reset{m_loadedAddresses};
    xbase::CXParser parser;
    parser.SetStopCheck(&platform::StopSignalPending);
    // The report that ended the parse, for the log: the engineer needs the line.
    std::string reason;
    parser.SetErrorCallback(
        [](int code, const char* message, int line, int, void* user) {
            if (code != xbase::CXParser::kErrBadEntity &&
                code != xbase::CXParser::kErrUnexpectedEndTag)
                *static_cast<std::string*>(user) = "line " + std::to_string(line) + ": " + message;
        },
        &reason);
    if (!parser.ParseFile(path)) {
        if (platform::StopSignalPending())
            platform::LogError("Parsing '%s' stopped", path.c_str());
        else if (reason.empty())
            platform::LogError("Parsing '%s' fails", path.c_str());
        else
            platform::LogError("Parsing '%s' fails - %s", path.c_str(), reason.c_str());
        return false;
    }
    const xbase::CXParserElement* book = parser.Root().FindElement(kWorkbookElement, false);
    if (!book) {
        platform::LogError("Parsing '%s' fails - missing QuorvixWorkbook", path.c_str());
        return false;
    }
    if (xbase::CXObject* root = GetRootObject())
        root->SetName(std::filesystem::path(path).stem().string());

    bool all = true;
    for (const auto& child : book->GetChildren()) {
        if (child->Kind() != xbase::CXParserObject::kElement)
            continue;
        const auto& element = static_cast<const xbase::CXParserElement&>(*child);
        if (!element.NameEquals("device", false))
            continue;  // "recordsets" and the rest
        if (LoadStopRequested())
            break;
        if (!LoadDeviceWorksheet(element)) {
            platform::LogError("Parsing '%s' fails - LoadDeviceWorksheet failed", path.c_str());
            all = false;
        }
    }
    if (!m_loadStopped)
        CheckLoadedAddresses(loaded);
    if (m_loadStopped) {
        platform::LogError("Loading '%s' stopped", path.c_str());
        return false;
    }
    return all;
}

bool CData::LoadDeviceWorksheet(const xbase::CXParserElement& element) {
    auto* device = new CDevice;
    device->SetDocument(GetDocument());
    int32_t id = 0;
    if (device->LoadXML(element))
        id = AddDevice(device);
    if (id == 0) {
        device->ReleaseShared();
        platform::LogError("Loading DeviceWorksheet fails");
        return false;
    }
    LoadChildren(element, id);
    return true;
}

bool CData::LoadChildren(const xbase::CXParserElement& element, int32_t parentId) {
    for (const auto& child : element.GetChildren()) {
        if (child->Kind() != xbase::CXParserObject::kElement)
            continue;
        const auto& sub = static_cast<const xbase::CXParserElement&>(*child);
        if (LoadStopRequested())
            return false;
        if (sub.NameEquals("Identifier", true) || sub.NameEquals("Group", true)) {
            if (const int32_t id = LoadIdentifier(sub, parentId))
                LoadChildren(sub, id);
        } else if (sub.NameEquals("Item", true)) {
            LoadItem(sub, parentId);
        }
    }
    return true;
}

int32_t CData::LoadIdentifier(const xbase::CXParserElement& element, int32_t parentId) {
    auto* group = new CIdentifier;
    group->SetDocument(GetDocument());
    int32_t id = 0;
    if (group->LoadXML(element))
        id = AddIdentifier(group, parentId);
    if (id == 0)
        group->ReleaseShared();
    return id;
}

bool CData::LoadItem(const xbase::CXParserElement& element, int32_t parentId) {
    xbase::CXObject* parent = GetObjectById(parentId);
    if (!parent ||
        (parent->GetKind() != xbase::kKindDevice && parent->GetKind() != xbase::kKindGroup))
        return false;
    auto* item = new CVar;
    item->SetDocument(GetDocument());
    // The item checks its address with its device while it reads, or (while a workbook is
    // read) once the workbook is read.
    item->SetParent(parent);
    std::optional<std::string> address;
    const bool read = m_loadedAddresses
                          ? item->LoadAttributes(element, FindParentDevice(parent), address)
                          : item->LoadXML(element, FindParentDevice(parent));
    if (!read || !AddVar(item, parentId)) {
        item->ReleaseShared();
        return false;
    }
    if (m_loadedAddresses)
        m_loadedAddresses->push_back({item, std::move(address)});
    return true;
}

void CData::CheckLoadedAddresses(std::vector<LoadedAddress>& loaded) {
    std::vector<LoadedAddress*> entries;
    entries.reserve(loaded.size());
    for (LoadedAddress& entry : loaded)
        entries.push_back(&entry);
    // An item asks the device of its name: the items of one device name share a lane.
    const auto lanes = LanesByKey(
        entries, [](const LoadedAddress* entry) { return entry->item->GetDeviceName(); });
    std::atomic<bool> stopped{false};
    RunLanes(lanes.size(), [&](std::size_t lane) {
        std::uint32_t count = 0;
        for (LoadedAddress* entry : lanes[lane]) {
            if (++count % kItemsPerStopCheck == 0 && platform::StopSignalPending())
                stopped = true;
            if (stopped)
                return;
            entry->item->TakeLoadedAddress(entry->address);
        }
    });
    if (stopped)
        m_loadStopped = true;
}

}  // namespace quorvix
