/*
 * Answers items from the configuration tree: device questions go through the item's device list to
 * the device of the given name, and a tag goes to the item's parent. Nothing is cached, so each
 * call looks the device or parent up again.
 */
#include "server/ModelEnvironment.h"

#include "server/Device.h"
#include "server/Devices.h"
#include "server/Identifier.h"
#include "server/Var.h"

namespace quorvix {

bool CModelEnvironment::CheckAddress(CVar& item, const std::string& deviceName,
                                     std::string& address, std::int32_t& access,
                                     std::int32_t& dataType) {
    CDevices* devices = item.GetDevices();
    return devices && devices->CheckAddress(deviceName, &address, &access, &dataType);
}

bool CModelEnvironment::ValidateAddress(CVar& item, const std::string& deviceName,
                                        const std::string& address) {
    CDevices* devices = item.GetDevices();
    return devices && devices->ValidateAddress(deviceName, address);
}

bool CModelEnvironment::RegisterWithDevice(CVar& item, const std::string& deviceName) {
    CDevices* devices = item.GetDevices();
    CDevice* device = devices ? devices->FindDevice(deviceName) : nullptr;
    // False covers three cases alike: no device list, no device of that name, and an AddItem that
    // returns false.
    return device && device->AddItem(item, true);
}

std::string CModelEnvironment::DeviceRefusal(CVar& item, const std::string& deviceName) {
    CDevices* devices = item.GetDevices();
    const CDevice* device = devices ? devices->FindDevice(deviceName) : nullptr;
    // A missing device also gives an empty text, so empty does not prove that the device exists.
    return device ? device->GetConnectionRefusal() : std::string();
}

bool CModelEnvironment::PublishTag(CVar& item, const std::shared_ptr<platform::opc::Tag>& tag) {
    // The cast gives null for a missing parent as well as for one that is no CIdentifier.
    auto* parent = dynamic_cast<CIdentifier*>(item.GetParent());
    return parent && parent->PublishTag(tag);
}

}  // namespace quorvix
