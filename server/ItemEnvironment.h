#pragma once
// What an item asks of the program around it: its device (address check, registration), the
// OPC namespace branch of its device or group, the document's cycle time and the options for
// new items. The device list, the device proxy, the groups and the document install their
// answers here; until one is installed the defaults below apply (no devices: every check
// fails and nothing registers or is published; the time is now; the option defaults).

#include <cstdint>
#include <memory>
#include <string>

#include "base/XDateTime.h"

namespace platform::opc {
class Tag;
}

namespace quorvix {

class CVar;

class IItemEnvironment {
public:
    virtual ~IItemEnvironment() = default;

    // The device list's check of `address` by the device `deviceName` (its server normalises
    // the text and tells access and data type). False when the device is missing or refuses.
    virtual bool CheckAddress(CVar& item, const std::string& deviceName, std::string& address,
                              std::int32_t& access, std::int32_t& dataType);
    // The same check on a copy; the caller's text stays.
    virtual bool ValidateAddress(CVar& item, const std::string& deviceName,
                                 const std::string& address);
    // Finds the device by name and registers the item with it (added to its attached list).
    // False when there is no such device.
    virtual bool RegisterWithDevice(CVar& item, const std::string& deviceName);
    // Why the device `deviceName` serves none of its items (its server refused its connection
    // text), for the items to answer; empty when it serves them or there is no such device.
    virtual std::string DeviceRefusal(CVar& item, const std::string& deviceName);
    // Adds the item's tag to the namespace branch of its parent (a device or group), with the
    // parent's adding-leaf flag set meanwhile. False when the parent has no branch.
    virtual bool PublishTag(CVar& item, const std::shared_ptr<platform::opc::Tag>& tag);
    // The document's cycle time: the time stamp of values set in this cycle.
    virtual xbase::CXDateTime CycleTime(const CVar& item);
    // Options of new items: "Readrate(ms)" and whether "ReadOnly(0/1)" is set.
    virtual std::uint32_t DefaultReadRate();
    virtual bool DefaultReadOnly();
};

// The environment in use (the defaults when none is installed). Install once at start-up,
// before items exist; the object must outlive every item.
IItemEnvironment& ItemEnvironment();
void SetItemEnvironment(IItemEnvironment* environment);

}  // namespace quorvix
