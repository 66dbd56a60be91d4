#pragma once
// The configuration model's answers to what items ask of their surroundings: their device
// checks and registers them (through the document's device list), their device or group
// publishes their tag. The cycle time and the new-item options stay the defaults; the
// document derives from this class to add its own.

#include "server/ItemEnvironment.h"

namespace quorvix {

class CModelEnvironment : public IItemEnvironment {
public:
    bool CheckAddress(CVar& item, const std::string& deviceName, std::string& address,
                      std::int32_t& access, std::int32_t& dataType) override;
    bool ValidateAddress(CVar& item, const std::string& deviceName,
                         const std::string& address) override;
    bool RegisterWithDevice(CVar& item, const std::string& deviceName) override;
    std::string DeviceRefusal(CVar& item, const std::string& deviceName) override;
    bool PublishTag(CVar& item, const std::shared_ptr<platform::opc::Tag>& tag) override;
};

}  // namespace quorvix
