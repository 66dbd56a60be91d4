/*
 * Turns the OPC binding's lookups into calls on the document's CData, and a detachment into a call
 * on the item's parent device.
 */
#include "server/OpcHost.h"

#include "server/Data.h"
#include "server/Device.h"
#include "server/ServerDocument.h"
#include "server/Var.h"

namespace quorvix {

namespace {

CData* DataOf(xbase::IXDocument& document) {
    // A document that is no IServerDocument gives null here, and the lookups then answer null just
    // as when nothing is found.
    auto* server = dynamic_cast<IServerDocument*>(&document);
    return server ? server->GetData() : nullptr;
}

}  // namespace

xbase::CXObject* COpcModelHost::FindDeviceByName(xbase::IXDocument& document,
                                                 const std::string& name) {
    CData* data = DataOf(document);
    return data ? data->FindDeviceByName(name) : nullptr;
}

xbase::CXObject* COpcModelHost::GetFirstDevice(xbase::IXDocument& document) {
    CData* data = DataOf(document);
    return data ? data->GetFirstDevice() : nullptr;
}

CVar* COpcModelHost::FindItemByPath(xbase::IXDocument& document, const std::string& path) {
    CData* data = DataOf(document);
    return data ? data->FindItemByPath(path.c_str()) : nullptr;
}

void COpcModelHost::DetachItem(CVar& item) {
    // Does nothing when the item's parent is not a CDevice.
    if (auto* device = dynamic_cast<CDevice*>(item.GetParent()))
        device->DetachItem(item);
}

}  // namespace quorvix
