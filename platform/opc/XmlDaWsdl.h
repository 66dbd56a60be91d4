#pragma once
// The WSDL of the XML-DA service (docs/QuorvixXmlDa.wsdl, built in), served at GET PATH?wsdl.

#include <string>

namespace platform::opc {

// The WSDL with the service's address: http://HOST PATH (https:// when the service speaks
// HTTPS, so a client that follows it never sends credentials in the clear), HOST the Host
// header of the request that fetched it when that is a plain host name or address with an
// optional port, else `fallbackHost` (the listening address and port). `path` is the
// service's own.
std::string XmlDaWsdl(const std::string& host, const std::string& fallbackHost,
                      const std::string& path, bool https = false);

}  // namespace platform::opc
