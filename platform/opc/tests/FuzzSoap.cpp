// libFuzzer: the SOAP body reader takes any bytes a client sends and answers a tree or a
// reason, within its limits.

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/opc/SoapDom.h"

namespace {

// Every name a reply could be built from is resolved, as the service does.
void Walk(const platform::opc::XmlNode& node, unsigned depth) {
    std::string uri, local;
    for (const auto& a : node.attributes)
        node.ResolveQName(a.value, uri, local);
    node.LookupNamespace("", uri);
    node.Attr("ItemName");
    if (depth < 100)
        for (const auto& child : node.children)
            Walk(*child, depth + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    platform::opc::SoapLimits limits;
    limits.maxBytes = 256 * 1024;
    limits.maxElements = 5000;
    std::string error;
    const auto doc = platform::opc::ParseSoap(
        std::string(reinterpret_cast<const char*>(data), size), limits, error);
    if (doc)
        Walk(*doc, 0);
    return 0;
}
