#pragma once
// CServerRoot: the toolkit's server object of Quorvix. It answers the toolkit's questions about
// item ids that the address space does not hold: whether an id names something a device
// accepts, that such ids may be served at all, and the data type of a configured item.
// Also here: the item id rule that binds a client's id to a device and an address.

#include <string>

#include "platform/opc/Entry.h"

namespace xbase {
class CXObject;
class IXDocument;
}  // namespace xbase

namespace quorvix {

class CVar;
class IOpcHost;

// A client's item id bound to a device of the workbook.
struct CItemIdBinding {
    xbase::CXObject* device = nullptr;
    std::string address;
};

// "Plc1.DB10.DBW4" (also with "/", "|" or "\" between the parts) binds to the device Plc1 with
// the address "DB10.DBW4". An id whose first part names no device, and an id of one part,
// binds to the first device with the whole id as the client gave it: clients rely on that.
// False when there is no device or the address is empty.
bool ResolveItemId(IOpcHost& host, xbase::IXDocument& document, const std::string& itemId,
                   CItemIdBinding& binding);

// Makes `item` an item of a client's id: document, mark, the device as parent, device-bound,
// the device's name. The name and address are the caller's.
void BindClientItem(CVar& item, xbase::IXDocument& document, xbase::CXObject& device);

class CServerRoot : public platform::opc::Server {
public:
    CServerRoot(IOpcHost& host, unsigned instance);

    // Whether the id's device accepts its address (checked on a probe item, nothing stays).
    bool ValidateItemId(const std::string& itemId) override;
    // Ids outside the address space are served: their tags are made on request.
    bool MayServeUnknownItemIds() override;
    // The tag type of the configured item at the dotted path; VT_EMPTY otherwise.
    platform::opc::VarType GetItemDataType(const std::string& itemId) override;

    unsigned GetInstance() const { return m_instance; }

private:
    IOpcHost& m_host;
    unsigned m_instance;
};

}  // namespace quorvix
