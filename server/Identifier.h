#pragma once
// CIdentifier: a group of the configuration tree, and the base of the device. It owns an
// ordered list of items, is published as a branch of the OPC namespace while the run is on,
// serves the item grid of the configuration window, and keeps the undo history of the edits
// of its items.
//
// Threads: the tree and the list change on the user-interface thread; the cycle thread and
// the toolkit's threads read the list. Writers of the workbook and the passes hold the
// node's lock (its CLockAble part) while they walk the list.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "base/LockAble.h"
#include "base/XObArray.h"
#include "base/XObject.h"
#include "server/History.h"

namespace xbase {
class CXParserElement;
}

namespace platform::opc {
class Branch;
class Tag;
}  // namespace platform::opc

namespace quorvix {

class CDevice;
class CVar;
class IVarGrid;

// Column ids of the item grid.
enum VarColumn : int {
    kColName = 0,
    kColComment = 1,
    kColAddress = 2,
    kColConversion = 3,
    kColReadRate = 5,
    kColFormat = 6,
    kColDesiredValue = 7,
    kColDesiredTime = 8,
    kColValue = 9,
    kColTime = 10,
    kColStatus = 11,
    kColReadOnly = 12,
};

class CIdentifier : public xbase::CXObject, public xbase::CLockAble {
    QUORVIX_DECLARE_CLASS(CIdentifier)
public:
    CIdentifier();
    ~CIdentifier() override;
    CIdentifier(const CIdentifier&) = delete;
    CIdentifier& operator=(const CIdentifier&) = delete;

    // Workbook attributes: "Name" and "ExpandTree".
    virtual bool StoreXML(xbase::CXParserElement& element);
    // "Name" is required (sanitised); false without it.
    virtual bool LoadXML(const xbase::CXParserElement& element);
    // Publishes the node as a branch and starts its items; false for a group whose parent is
    // neither a device nor a group.
    virtual bool Start();
    virtual bool Stop();

    // Items. The list owns them.
    int AddVar(CVar* item);
    bool InsertVar(int index, CVar* item);
    CVar* CreateNewVar();
    CVar* FindVar(const std::string& name) const;
    int IndexOfVar(const std::string& name) const;
    // Takes the item out of the list without ending it: 0; an index outside the list: 1.
    int RemoveVarAt(int index);
    int GetVarCount() const { return m_vars.GetSize(); }
    CVar* GetVar(int index) const;
    xbase::CXObject* FindItemByName(const std::string& name) override;

    bool IsExpanded() const { return m_expand != 0; }
    void SetExpanded(bool expanded) { m_expand = expanded ? 1 : 0; }
    bool IsAddingLeaf() const { return m_addingLeaf.load() != 0; }

    // The branch in the OPC namespace while the node is published; null otherwise.
    std::shared_ptr<platform::opc::Branch> GetBranch() const { return m_branch; }
    // Adds an item's tag below the branch; false when the node is not published.
    bool PublishTag(const std::shared_ptr<platform::opc::Tag>& tag);

    // Undo history of the edits of this node's items.
    CHistory& GetHistory() { return m_history; }

    // Item grid: the text of one cell (row = item index) and its edit. An edit of the
    // read-only column reaches every selected row.
    bool GetCellText(int row, int columnId, std::string& text);
    bool SetCellText(int row, int columnId, const std::string& text, IVarGrid* grid = nullptr);

    // The document reaches the item list and the history too.
    void SetDocument(xbase::IXDocument* document) override;
    void Serialize(platform::CArchive& ar) override;

protected:
    void ClearVars();

    xbase::CXTypedObArray<CVar> m_vars;
    int32_t m_expand = 0;
    std::atomic<int32_t> m_addingLeaf{0};
    std::shared_ptr<platform::opc::Branch> m_branch;
    CHistory m_history;

private:
    void Unpublish();
    bool SetReadOnlyCell(CVar& item, bool readOnly);
};

// The option "NewItem": the name of a new item. The options install their source; the
// option's default "NewItem" without one.
using NewItemNameSource = std::string (*)();
void SetNewItemNameSource(NewItemNameSource source);
std::string NewItemName();

// The first device above the object (the object itself when it is one), found by its kind;
// null when none. FindParentDevice (defined with the device) gives it as a CDevice.
xbase::CXObject* FindParentDeviceObject(xbase::CXObject* object);
CDevice* FindParentDevice(xbase::CXObject* object);

// Replaces each character of `forbidden` in the name by "_".
std::string SanitiseName(std::string name, const char* forbidden);
// Characters that names of devices and groups, and of items, never contain.
inline constexpr const char* kNodeNameForbidden = "\\/ .,|";
inline constexpr const char* kItemNameForbidden = "\\/.,|";

// The address without its access suffix (",rw" or ",wr", else ",w" or ",r", any case), and
// the suffix itself.
std::string StripAccessSuffix(const std::string& address, std::string* suffix = nullptr);
// A number as the grid shows it by the item's format code and data type.
std::string FormatGridNumber(double number, int32_t format, int32_t dataType,
                             const std::string& asIs);

}  // namespace quorvix
