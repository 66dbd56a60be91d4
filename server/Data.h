#pragma once
// CData: the configuration tree of a workbook. Below one root object (named after the
// workbook) stand the devices, below them groups, nested to any depth; items are not nodes
// but members of the item lists of devices and groups. The tree reads and writes the workbook
// file, answers lookups by name and dotted path, and runs the walks of the run cycle.
//
// Threads: the tree changes on the user-interface thread; the walks run on the cycle thread;
// the toolkit's threads look items up. The start walks and the reader's address checks spread
// the devices over a few threads while the calling thread waits (Lanes.h).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/XTree.h"
#include "server/WorkbookProblems.h"

namespace xbase {
class CXParserElement;
}

namespace quorvix {

class CDevice;
class CIdentifier;
class CVar;

class CData : public xbase::CXTree {
    QUORVIX_DECLARE_CLASS(CData)
public:
    CData();
    ~CData() override;

    // The root object, named with the translated "Untitled", under a new root node.
    void NewRoot();
    void CreateRoot(int32_t id, xbase::CXObject* object);
    int32_t GetRootId() const { return m_rootId; }
    xbase::CXObject* GetRootObject() const;
    xbase::CXObject* GetObjectById(int32_t id) const;
    CIdentifier* GetIdentifierById(int32_t id) const;

    // New nodes; the new id, 0 when the parent is missing or unfit (the caller keeps the
    // object).
    int32_t AddDevice(CDevice* device);
    int32_t AddIdentifier(CIdentifier* group, int32_t parentId);
    // Appends the item to the item list of the device or group; false otherwise (the caller
    // keeps the item).
    bool AddVar(CVar* item, int32_t parentId);

    // "Device.Group.Item"; null for every malformed or unknown path.
    CVar* FindItemByPath(const char* path) const;
    bool FindChildByName(int32_t parentId, const char* name, xbase::CXObject** out) const;
    bool FindRootChild(const std::string& name, xbase::CXObject** out) const;
    CDevice* FindDeviceByName(const std::string& name) const;
    CDevice* GetFirstDevice() const;

    // Makes the name unique among the children of the parent: name_1, name_2, ...; the name is
    // always suffixed (callers ask only for a name that is taken).
    void MakeUniqueName(int32_t parentId, std::string& name) const;
    // "Workbook - Device.Group" for a node; empty for the root.
    std::string GetPathText(int32_t id) const;
    // The node the window's tree selected last (0: none); a refill of the tree selects it again.
    int32_t GetCurrentNode() const { return m_currentNode; }
    void SetCurrentNode(int32_t id) { m_currentNode = id; }

    // The workbook file.
    bool SaveWorkbook(const std::string& path);
    bool StoreXML(xbase::CXParserElement& element, xbase::CXTreeNode* node);
    // Gives up (false) when the program is told to stop while it loads.
    bool LoadWorkbook(const std::string& path);
    bool LoadDeviceWorksheet(const xbase::CXParserElement& element);
    bool LoadChildren(const xbase::CXParserElement& element, int32_t parentId);
    int32_t LoadIdentifier(const xbase::CXParserElement& element, int32_t parentId);
    // The new item, null when it was refused.
    CVar* LoadItem(const xbase::CXParserElement& element, int32_t parentId);
    // What the last LoadWorkbook refused or corrected, in the file's order.
    const std::vector<WorkbookProblem>& GetLoadProblems() const { return m_problems; }

    // Walks of the run cycle. Device walks call every device even after one failed.
    // The two start walks start the devices at once, each device's calls in the tree's order
    // on one thread; ConnectDevices returns when every device has started, StartGroups when
    // every group has.
    bool ConnectDevices();
    bool StartGroups();
    // A device's passes run when they are due (CDevice::BeginCycle); after a wake of the run
    // cycle every device's do. IdleMs: how long none is due.
    bool ReadDevices();
    bool WriteDevices();
    std::uint32_t IdleMs();
    bool StopDevices();
    bool StopGroups();

private:
    // Asked as items load: whether the program was told to stop (looked at every few
    // thousand items).
    bool LoadStopRequested();
    // An item read from the workbook whose address is checked once the workbook is read.
    struct LoadedAddress {
        CVar* item;
        std::optional<std::string> address;
        int line = 0;
        std::int32_t declaredType = 0;  // the file's DataType
        bool taken = true;
        std::string conversionNote;
    };
    void Problem(int line, std::string device, std::string group, std::string item,
                 std::string reason);
    // The device and the dotted group path of a device or group object.
    void Where(xbase::CXObject* parent, std::string& device, std::string& group) const;
    std::vector<WorkbookProblem> m_problems;
    void CheckLoadedAddresses(std::vector<LoadedAddress>& loaded);
    std::uint32_t m_loadCount = 0;
    std::uint64_t m_seenWakes = 0;  // the run cycle's wakes the device walks have seen
    bool m_loadStopped = false;
    std::vector<LoadedAddress>* m_loadedAddresses = nullptr;  // while a workbook is read
    template <class F>
    bool ForEachDevice(F&& f);
    // The root's children in lanes that start at once: one lane per device name (devices of
    // one name in tree order) and one per other node; a single lane of all when an item below
    // one of them registers with a device of another lane.
    std::vector<std::vector<xbase::CXTreeNode*>> StartLanes() const;
    bool VisitGroups(bool start);
    // The write passes of devices of one server.
    static bool WriteInClientOrder(const std::vector<CDevice*>& shared);

    int32_t m_rootId = 0;
    int32_t m_currentNode = 0;
};

}  // namespace quorvix
