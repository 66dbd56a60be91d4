#include "platform/opc/XmlDaWsdl.h"

#include "platform/opc/XmlDaWsdlText.h"  // generated from docs/QuorvixXmlDa.wsdl

namespace platform::opc {

namespace {

// A host as a client may name it: a name, an IPv4 address or a bracketed IPv6 address, and a
// port. Anything else (quotes, markup, a path) never reaches the document.
bool PlainHost(const std::string& host) {
    if (host.empty() || host.size() > 255)
        return false;
    for (char c : host) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '.' || c == '-' || c == ':' || c == '[' ||
                        c == ']';
        if (!ok)
            return false;
    }
    return true;
}

}  // namespace

std::string XmlDaWsdl(const std::string& host, const std::string& fallbackHost,
                      const std::string& path, bool https) {
    static const std::string kShipped = "http://127.0.0.1:8081/DA";
    std::string wsdl = kQuorvixXmlDaWsdl;
    const std::string address =
        (https ? "https://" : "http://") + (PlainHost(host) ? host : fallbackHost) + path;
    if (const auto at = wsdl.find("location=\"" + kShipped + "\""); at != std::string::npos)
        wsdl.replace(at + 10, kShipped.size(), address);
    return wsdl;
}

}  // namespace platform::opc
