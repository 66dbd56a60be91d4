/*
 * Binds a client's item id to a device and an address, and answers the server's questions about
 * such ids against the host's current document. Validation runs the id through the binding rule,
 * then tries the resulting address on a temporary item. The data type query skips that rule and
 * looks the path up among the document's items. Without a current document an id is invalid and
 * its type is VT_EMPTY.
 */
#include "server/ServerRoot.h"

#include "base/StringHelpers.h"
#include "base/XObject.h"
#include "server/OpcHost.h"
#include "server/Var.h"

namespace quorvix {

bool ResolveItemId(IOpcHost& host, xbase::IXDocument& document, const std::string& itemId,
                   CItemIdBinding& binding) {
    binding = CItemIdBinding();
    std::string copy = itemId;
    for (char& c : copy)
        if (c == '\\' || c == '/' || c == '|')
            c = '.';
    xbase::CStringArray parts;
    xbase::SplitByChar(copy, parts, '.');

    if (parts.size() >= 2) {
        if (xbase::CXObject* device = host.FindDeviceByName(document, parts[0])) {
            binding.device = device;
            for (std::size_t i = 1; i < parts.size(); ++i) {
                if (i > 1)
                    binding.address += '.';
                binding.address += parts[i];
            }
        }
    }
    // The fallback takes the id as given, not the copy with dots: if no device is called "A", the
    // id "A/B" goes to the first device as "A/B".
    if (!binding.device) {
        binding.device = host.GetFirstDevice(document);
        binding.address = itemId;
    }
    // A named device whose address stays empty fails here, since the fallback does not run once a
    // device is found.
    return binding.device && !binding.address.empty();
}

void BindClientItem(CVar& item, xbase::IXDocument& document, xbase::CXObject& device) {
    item.SetDocument(&document);
    item.SetMark(true);
    item.SetParent(&device);
    item.AddFlagsA(kVarDeviceBound);
    item.SetDeviceName(device.GetName());
}

CServerRoot::CServerRoot(IOpcHost& host, unsigned instance) : m_host(host), m_instance(instance) {}

bool CServerRoot::ValidateItemId(const std::string& itemId) {
    if (itemId.empty())
        return false;
    xbase::IXDocument* document = m_host.GetCurrentDocument();
    if (!document)
        return false;
    CItemIdBinding binding;
    if (!ResolveItemId(m_host, *document, itemId, binding))
        return false;
    // A probe that never leaves this call; without a name and without the access suffix.
    CVar probe;
    BindClientItem(probe, *document, *binding.device);
    return probe.MatchesAddress(binding.address);
}

bool CServerRoot::MayServeUnknownItemIds() {
    return true;
}

platform::opc::VarType CServerRoot::GetItemDataType(const std::string& itemId) {
    xbase::IXDocument* document = m_host.GetCurrentDocument();
    if (!document)
        return platform::opc::VT_EMPTY;
    CVar* item = m_host.FindItemByPath(*document, itemId);
    // The qualified call runs Tag's own DataType, even where CVar overrides it.
    return item ? item->platform::opc::Tag::DataType() : platform::opc::VT_EMPTY;
}

}  // namespace quorvix
